// Disk files through the platform layer.
#include "engine/storage/physical_file.h"

#include <cerrno>
#include <mutex>

#include "engine/base/engine_error.h"

namespace vdb {

// Serves all handle ids of an object from one system handle, through the platform layer. The first
// create or open opens OsHandle, later opens only add an id, and closing the last id closes it.
// Reads, writes and seeks check the id, act on the position OsHandle holds and then note the new
// position for that id. Calls that return a number report failure as a negative engine code; the
// flush and the region locks return false.
int32_t MappedSystemError() { return -EngineCodeOfSystemError(platform::LastError()); }

namespace {
// The name the system sees: names match blank-trimmed, so they are opened so.
std::string OsName(const std::string& name) {
  // For "  a.dat " b is 2 and the last non-blank is at 6, so 5 characters from 2 give "a.dat". A
  // name of blanks only becomes empty.
  size_t b = name.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return name.substr(b, name.find_last_not_of(' ') - b + 1);
}
}  // namespace

TPhysicalFile::~TPhysicalFile() { OsHandle.Close(); }

int64_t TPhysicalFile::GetSize() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // A closed file reports 0, the same as an empty one; only a negative result is an error.
  if (!OsHandle.IsOpen()) return 0;
  int64_t size = OsHandle.Size();
  return size < 0 ? MappedSystemError() : size;
}

int32_t TPhysicalFile::CreateFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // CreateAlways empties an existing file, so creation is refused while an id is still open on it.
  if (OpenCount != 0) return -kErrAccessDenied;
  // A created file is never delete-on-close, even when temporary.
  if (OsHandle.Open(OsName(FileName), platform::Access::ReadWrite, platform::Share::None,
                    platform::Disposition::CreateAlways, platform::kFlagSequential) != 0)
    return MappedSystemError();
  ReadOnly = false;
  ReadOnlyOnDisk = false;
  int32_t id = AddHandle();
  // No id was given out, so no later CloseFile would close the system handle.
  if (id < 0) OsHandle.Close();
  return id;
}

int32_t TPhysicalFile::OpenFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // The first open settles access, sharing and the read-only flags; later ids take them as they
  // are.
  if (OpenCount == 0) {
    ReadOnly = false;
    ReadOnlyOnDisk = false;
    int attributes = platform::GetAttributes(OsName(FileName));
    if (attributes < 0) return MappedSystemError();
    if (attributes & platform::kAttrDirectory) return -kErrAccessDenied;
    if (attributes & platform::kAttrReadOnly) ReadOnly = ReadOnlyOnDisk = true;
    platform::Share share = Exclusive ? platform::Share::None : platform::Share::ReadWrite;
    unsigned flags = platform::kFlagSequential;
    if (Temporary) flags |= platform::kFlagTemporary | platform::kFlagDeleteOnClose;
    platform::Access access = ReadOnly ? platform::Access::Read : platform::Access::ReadWrite;
    int error = OsHandle.Open(OsName(FileName), access, share, platform::Disposition::OpenExisting, flags);
    // A file we may not write opens read-only; a refused share lock (another
    // holder) is no reason to: it is reported, so that a writer waits or
    // fails instead of going on read-only when the holder has let go.
    if ((error == EACCES || error == EPERM || error == EROFS) && access == platform::Access::ReadWrite) {
      error =
          OsHandle.Open(OsName(FileName), platform::Access::Read, share, platform::Disposition::OpenExisting, flags);
      if (error == 0) ReadOnly = true;
    }
    // MappedSystemError reads the thread's last error, so no other system call may come between
    // the failed open and this line. After a read-only retry, the retry's error is the one
    // reported.
    if (error != 0) return MappedSystemError();
  }
  int32_t id = AddHandle();
  // With OpenCount above 0 other ids still use the system handle, so only a failed first open
  // closes it.
  if (id < 0 && OpenCount == 0) OsHandle.Close();
  return id;
}

void TPhysicalFile::CloseFile(int32_t HandleId) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (FindHandle(HandleId) < 0) return;
  TAbstractFile::CloseFile(HandleId);
  if (OpenCount == 0) OsHandle.Close();
}

int32_t TPhysicalFile::RenameFile(const std::string& NewName) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (!platform::RenameFile(OsName(FileName), OsName(NewName))) return MappedSystemError();
  // Changed only after the system has renamed, so a failed rename leaves the object with the old
  // name.
  FileName = NewName;
  return 0;
}

int32_t TPhysicalFile::DeleteFile() {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (!platform::DeleteFile(OsName(FileName))) return MappedSystemError();
  return 0;
}

int32_t TPhysicalFile::ReadBuffer(int32_t HandleId, void* Buffer, int32_t Count) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  if (Count <= 0) return 0;
  // The read starts where OsHandle stands, not at this id's Position: if id 1 seeks to 100 and
  // then id 2 to 500, a read by id 1 starts at 500. A failed read leaves Position as it was.
  int64_t n = OsHandle.Read(Buffer, Count);
  if (n < 0) return -kErrRead;
  Handles[size_t(i)].Position = OsHandle.Position();
  return int32_t(n);
}

int32_t TPhysicalFile::WriteBuffer(int32_t HandleId, const void* Buffer, int32_t Count) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  if (Count < 0) return -kErrWrite;
  // A write of 0 bytes sets the end of the file at the current position: after a seek to 5000 the
  // file is 5000 bytes long. Buffer is not used then.
  if (Count == 0) return OsHandle.SetEndOfFile() ? 0 : -kErrWrite;
  int64_t n = OsHandle.Write(Buffer, Count);
  if (n < 0) return -kErrWrite;
  Handles[size_t(i)].Position = OsHandle.Position();
  return int32_t(n);
}

bool TPhysicalFile::FlushFile(int32_t HandleId) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  if (FindHandle(HandleId) < 0) return false;
  // The id is only checked; the flush goes to OsHandle, which carries the writes of every id.
  return OsHandle.Flush();
}

int64_t TPhysicalFile::Seek(int32_t HandleId, int Origin, int64_t Offset) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  int i = FindHandle(HandleId);
  if (i < 0) return -kErrBadHandle;
  int64_t pos = OsHandle.Seek(Origin, Offset);
  if (pos < 0) return MappedSystemError();
  Handles[size_t(i)].Position = pos;
  return pos;
}

bool TPhysicalFile::LockRegion(int64_t Offset, int64_t Length) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  // The lock is taken on OsHandle and not for an id, so the ids of this object share it. A closed
  // file gives false.
  return OsHandle.IsOpen() && OsHandle.LockRegion(Offset, Length);
}

bool TPhysicalFile::UnlockRegion(int64_t Offset, int64_t Length) {
  std::lock_guard<platform::CriticalSection> guard(AccessLock);
  return OsHandle.IsOpen() && OsHandle.UnlockRegion(Offset, Length);
}

}  // namespace vdb
