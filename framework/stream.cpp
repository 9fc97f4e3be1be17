// Streams: the abstract byte stream, memory streams and file streams.
#include "framework/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/db_error.h"
#include "framework/framework_messages.h"

namespace vdb {

// TStream derives its helpers from three virtual calls, Read, Write and Seek, and the two concrete
// streams supply those over a string in memory and over a POSIX descriptor. The buffer calls turn
// a short transfer into EStreamError, while plain Read and Write just return the smaller count.
// Loading a memory stream from a file, or saving it to one, opens a local TFileStream and hands it
// to the stream version, so the descriptor closes when that call ends, also by an exception. A
// size is found by seeking to the end and back, unless the stream overrides Size.
int64_t TStream::Size() {
  int64_t Pos = Seek(0, soCurrent);
  int64_t End = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return End;
}

// The default for a stream that cannot be resized; both concrete streams override it.
void TStream::SetSize(int64_t) { throw EStreamError(msg::kSWriteError); }

// A zero count returns before Read is called, so the buffer is not used and the position stays.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count != 0 && Read(Buffer, Count) != Count) throw EStreamError(msg::kSReadError);
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw EStreamError(msg::kSWriteError);
}

// Moves the bytes in blocks of at most 65536, so memory use does not grow with the source. A Count
// of 150000 goes as 65536, 65536 and 18928 bytes. A short read or write raises, and the blocks
// written before it stay in the target.
int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    // The rewind comes first because the reads below start at the position of Source, while Size
    // covers the whole of it. An empty source leaves Count at 0 and the loop does not run.
    Source.SetPosition(0);
    Count = Source.Size();
  }
  std::vector<char> Buf(Count < 65536 ? static_cast<size_t>(Count) : 65536);
  int64_t Left = Count;
  while (Left > 0) {
    int64_t N = Left < static_cast<int64_t>(Buf.size()) ? Left : static_cast<int64_t>(Buf.size());
    Source.ReadBuffer(Buf.data(), N);
    WriteBuffer(Buf.data(), N);
    Left -= N;
  }
  return Count;
}

std::string TStream::ReadAll() {
  std::string Out;
  char Buf[65536];
  for (;;) {
    int64_t N = Read(Buf, sizeof Buf);
    if (N <= 0) break;
    Out.append(Buf, static_cast<size_t>(N));
  }
  return Out;
}

// --- TMemoryStream ---

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  // Seek may leave the position past the end; that reads as end of data and keeps the subtraction
  // below positive.
  if (Count <= 0 || FPosition >= Size()) return 0;
  int64_t N = Size() - FPosition;
  if (N > Count) N = Count;
  std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(N));
  FPosition += N;
  return N;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return 0;
  // Grows the block only when the write passes its end; bytes inside it are overwritten. After a
  // seek past the end, resize fills the gap with zero bytes.
  if (FPosition + Count > Size()) FData.resize(static_cast<size_t>(FPosition + Count));
  std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
  FPosition += Count;
  return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = Size() + Offset; break;
  }
  // A position before the start becomes 0, but one past the end is kept for a later Write to fill
  // up to.
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  FData.resize(static_cast<size_t>(NewSize < 0 ? 0 : NewSize));
  // A shrunken block pulls the position back to its new end.
  if (FPosition > Size()) FPosition = Size();
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& Source) {
  Source.SetPosition(0);
  FData = Source.ReadAll();
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead);
  LoadFromStream(F);
}

void TMemoryStream::SaveToStream(TStream& Dest) { Dest.WriteBuffer(FData.data(), Size()); }

void TMemoryStream::SaveToFile(const std::string& FileName) {
  TFileStream F(FileName, fmCreate);
  SaveToStream(F);
}

// --- TFileStream ---

// A backslash is a separator of the engine's paths, and an ordinary character
// of a Linux file name: a path that exists as written is kept as written.
std::string NativePath(const std::string& Path) {
  // With no backslash the disk is not asked. lstat does not follow links, so a link whose target
  // is gone still counts as existing. Otherwise "data\book.txt" becomes "data/book.txt".
  struct stat St;
  if (Path.find('\\') == std::string::npos || ::lstat(Path.c_str(), &St) == 0) return Path;
  std::string P = Path;
  for (char& C : P)
    if (C == '\\') C = '/';
  return P;
}

TFileStream::TFileStream(const std::string& FileName, unsigned Mode) : FFileName(FileName) {
  std::string Path = NativePath(FileName);
  // fmCreate must be tested before the mask below: 0xFF00 & 0x3 is 0, which would open the file
  // for reading only.
  if (Mode == fmCreate) {
    FHandle = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0) throw EStreamError(FormatMessage(msg::kSFCreateError, FileName.c_str(), std::strerror(errno)));
    return;
  }
  int Flags = O_CLOEXEC;
  switch (Mode & 0x3) {
    case fmOpenWrite: Flags |= O_WRONLY; break;
    case fmOpenReadWrite: Flags |= O_RDWR; break;
    default: Flags |= O_RDONLY; break;
  }
  FHandle = ::open(Path.c_str(), Flags);
  if (FHandle >= 0) {
    struct stat St;
    // Linux lets a directory be opened for reading, so it is refused here. The descriptor is
    // closed by hand because the destructor does not run when a constructor throws, and errno is
    // set after the close, which may change it.
    if (::fstat(FHandle, &St) == 0 && S_ISDIR(St.st_mode)) {
      ::close(FHandle);
      FHandle = -1;
      errno = EISDIR;
    }
  }
  if (FHandle < 0) throw EStreamError(FormatMessage(msg::kSFOpenError, FileName.c_str(), std::strerror(errno)));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t Done = 0;
  char* P = static_cast<char*>(Buffer);
  // One read may return fewer bytes than asked, so the loop goes on until Count is reached, the
  // file ends or an error occurs. A signal that interrupts the call only repeats it.
  while (Done < Count) {
    ssize_t N = ::read(FHandle, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t Done = 0;
  const char* P = static_cast<const char*>(Buffer);
  while (Done < Count) {
    ssize_t N = ::write(FHandle, P + Done, static_cast<size_t>(Count - Done));
    if (N < 0 && errno == EINTR) continue;
    // The count so far is returned on an error; WriteBuffer turns the shortfall into an exception.
    if (N <= 0) break;
    Done += N;
  }
  return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  return R < 0 ? -1 : static_cast<int64_t>(R);
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0) throw EStreamError(msg::kSWriteError);
  // ftruncate leaves the file position alone, so a position past the new end is moved back, as in
  // the memory stream.
  if (Position() > NewSize) SetPosition(NewSize);
}

}  // namespace vdb
