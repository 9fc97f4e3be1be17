// Disk files with access and share modes, byte-range locks and directory search.
//
// The engine builds Windows-style paths (backslash separators, drive-less).
// Every function here accepts both separators: a path that exists on disk as
// written is taken as written (a backslash is an ordinary character of a
// Linux file name, so a file found by a folder listing opens under its own
// name); otherwise a backslash is taken as "/". Names compare without regard
// to case: when a path does not exist as written, each component is looked up
// in its folder case-insensitively (the first match in sorted order wins), so
// "B.txt" opens "b.TXT".
//
// Errors are reported as system error numbers (errno values); LastError()
// keeps the last one per thread (the engine maps them to its file codes).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Access { Read, ReadWrite };

// Share modes. An exclusive open takes an exclusive flock on the file, a shared
// one a shared flock, so opens of other processes (and other File objects of
// this process) are excluded the same way.
enum class Share { None, ReadWrite };

enum class Disposition {
  CreateAlways,  // create, or truncate an existing file to 0 bytes
  OpenExisting,  // fail with ENOENT when missing
};

// Open flags.
constexpr unsigned kFlagTemporary = 1;      // temporary file: removed when closed
constexpr unsigned kFlagDeleteOnClose = 2;  // removed when closed
constexpr unsigned kFlagSequential = 4;     // sequential-scan hint
constexpr unsigned kFlagExactPath = 8;      // a native path, used as written (no case-insensitive lookup)

// Attribute bits of a directory entry or file.
constexpr unsigned kAttrReadOnly = 0x01;
constexpr unsigned kAttrDirectory = 0x10;

// Last system error of the calling thread (0 when the last call succeeded).
int LastError();

// "a\b/c" -> "a/b/c".
std::string NativePath(std::string_view path);

// The path as it exists on disk: the path itself when it exists as written,
// else NativePath(path) with its components matched without regard to case.
// The last component is kept as written when no entry matches it (so that a
// file can be created); a missing folder on the way leaves the rest as written.
std::string ResolvePath(std::string_view path);

// One open disk file (a descriptor, its share-mode flock and its byte-range
// locks). Byte-range locks follow Windows semantics: a range that overlaps any
// range held through this object fails, even from the same caller; an
// open-file-description lock (F_OFD_SETLK) on the descriptor makes other
// processes (and other File objects) fail as well. Lock ranges are kept in
// Locks_ under LocksMutex_; the rest is used by one thread at a time (the
// engine's file objects hold their own lock around every call).
//
// The file position is kept here, not in the descriptor: Read and Write are
// positioned calls (pread/pwrite) at Position_ and advance it, Seek only sets
// it (asking the system for the size when seeking from the end), so a seek and
// a read or write cost one system call, and learning the position none.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Returns 0 or a system error number (also kept in LastError()).
  int Open(std::string_view path, Access access, Share share, Disposition disposition,
           unsigned flags = kFlagSequential);
  // Closes the descriptor, releasing its locks; removes a delete-on-close file.
  void Close();
  bool IsOpen() const { return Fd_ >= 0; }

  // Bytes transferred at the current position, which advances by as many, or
  // -1 with LastError() set (the position is then unchanged). Short only at end
  // of file.
  int64_t Read(void* buffer, int64_t count);
  int64_t Write(const void* buffer, int64_t count);
  // The same at `offset`, leaving the current position alone.
  int64_t ReadAt(int64_t offset, void* buffer, int64_t count);
  int64_t WriteAt(int64_t offset, const void* buffer, int64_t count);
  // origin 0 = start, 1 = current, 2 = end. New position, or -1 (EINVAL for a
  // position before the start, which changes nothing).
  int64_t Seek(int origin, int64_t offset);
  int64_t Position() const { return Position_; }
  int64_t Size();  // -1 on failure
  // Truncates or extends the file to the current position.
  bool SetEndOfFile();
  bool Flush();

  // Offsets and lengths are 64-bit; a range may lie far past the end of file.
  // Length must be > 0 and offset >= 0.
  bool LockRegion(int64_t offset, int64_t length);
  // Releases a range locked with exactly this offset and length.
  bool UnlockRegion(int64_t offset, int64_t length);

 private:
  struct Range {
    int64_t start;
    int64_t end;  // inclusive
    int64_t length;
  };
  bool OsLock(int type, int64_t offset, int64_t length);

  int Fd_ = -1;
  int64_t Position_ = 0;
  Access Access_ = Access::Read;
  bool DeleteOnClose_ = false;
  std::string Path_;
  std::mutex LocksMutex_;
  std::vector<Range> Locks_;  // guarded by LocksMutex_
};

// Makes the directory entries of `path`'s folder (a created, renamed or deleted name) durable.
bool SyncDirectoryOf(std::string_view path);

// A stand-in for a failing disk, for tests: when set, it is asked before every write, truncation,
// flush, rename and delete of a disk file (and every directory sync). A non-zero answer is the
// system error the call then fails with, having done nothing. Process-wide; set it before the files
// are used.
enum class FileOp { Write, Truncate, Flush, Rename, Delete };
using FileFaultHook = int (*)(FileOp op);
void SetFileFaultHook(FileFaultHook hook);

// Attributes of a path (kAttr*), or -1 with LastError() set.
int GetAttributes(std::string_view path);
// Sets or clears the read-only attribute (the owner's write permission).
bool SetReadOnly(std::string_view path, bool read_only);
// Each returns true, or false with LastError() set.
bool DeleteFile(std::string_view path);
// Fails (EEXIST) when the new name exists, as a move does.
bool RenameFile(std::string_view old_path, std::string_view new_path);
bool CreateDirectory(std::string_view path);
bool FileExists(std::string_view path);       // exists and is not a directory
bool ExactFileExists(std::string_view path);  // the same for a native path, as written
bool DirectoryExists(std::string_view path);

struct FindEntry {
  std::string name;  // name as stored on disk, no folder part
  unsigned attributes = 0;
  int64_t size = 0;
};

// Upper-cased byte order of names, the order FindFiles returns.
bool NameLess(std::string_view a, std::string_view b);
// '*' and '?' wildcards, letter case ignored.
bool MatchesMask(std::string_view name, std::string_view mask);

// Entries of the folder of `pattern` (the folder as ResolvePath finds it)
// whose names match its last component (a
// wildcard mask such as "*.txt"). Plain files are always returned; folders
// only when `attributes` includes kAttrDirectory. "." and ".." are never
// returned. Sorted by NameLess. A missing folder gives an empty list with
// LastError() set.
std::vector<FindEntry> FindFiles(std::string_view pattern, unsigned attributes);

// One entry of a folder as ReadFolder reports it: what the name leads to,
// symbolic links followed.
struct FolderEntry {
  std::string name;  // as stored on disk
  bool directory = false;
  bool regular = false;  // a plain file
  bool link = false;     // the entry itself is a symbolic link
  uint64_t device = 0;   // device and inode of what the entry leads to
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // modification time, nanoseconds since 1970
};

// The entries of `folder`, sorted by NameLess, "." and ".." left out, each
// described by what it leads to (a link that leads nowhere is left out).
// The folder's path is used exactly as given: no separator is converted and
// no letter case matched, so names read from the disk reach the disk
// unchanged. False with LastError() set when the folder cannot be read.
bool ReadFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Device and inode of what `path` (taken as given) leads to. False with
// LastError() set when it cannot be reached.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode);

// The absolute path of `path` (taken as given) with every symbolic link,
// "." and ".." resolved, or "" with LastError() set.
std::string RealPath(const std::string& path);

// Whether `path`, a path RealPath returned, is `folder` (another such path)
// or lies below it.
bool PathWithin(const std::string& path, const std::string& folder);

}  // namespace platform
