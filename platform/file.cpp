// Disk files, byte-range locks and directory search on POSIX.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/locale.h"

namespace platform {

namespace {

// Each thread keeps its own last error, so a failure in one thread never overwrites the code
// another is about to read. Open, FindFiles and ReadFolder reset it to 0 on success; the other
// calls leave the old value standing, so it means something only after a call has reported
// failure.
thread_local int t_last_error = 0;
// Shared by all threads, unlike the last error: a hook set in one thread applies to file calls in
// every thread.
std::atomic<FileFaultHook> g_fault_hook{nullptr};

// The error the fault hook injects for this call, or 0.
int InjectedFault(FileOp op) {
  // Loaded once into a local, so a hook that is cleared between the test and the call cannot lead
  // to a call through null.
  FileFaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  return hook ? hook(op) : 0;
}

// Records the error and hands it back, which lets Open return it directly. Callers with another
// result type use the comma operator: "return Fail(EBADF), -1" records EBADF and returns -1.
int Fail(int error) {
  t_last_error = error;
  return error;
}

// The cast to uint8_t keeps bytes from 0x80 up from becoming negative table indexes where char is
// signed.
uint8_t Fold(char c) { return UpperTable1252()[uint8_t(c)]; }

// Folding maps one byte to one byte, so names of different length can never match and are refused
// before any byte is compared.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Splits "a/b/c" into its components; keeps whether it started at the root.
std::vector<std::string> SplitPath(const std::string& path, bool* absolute) {
  // Empty components are dropped: "/a//b/" gives "a" and "b" with *absolute true. The trailing
  // slash is lost here, so ResolvePath puts it back from its own copy of the path.
  std::vector<std::string> parts;
  *absolute = !path.empty() && path[0] == '/';
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The entry of `folder` whose name equals `name` ignoring case; the smallest
// in byte order when several do. Empty when none.
std::string FindCaseVariant(const std::string& folder, const std::string& name) {
  // An empty folder means the current directory. A folder that cannot be opened gives the same
  // empty result as one without a match, and the last error is not touched.
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return {};
  std::string best;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    // readdir returns entries in no fixed order; keeping the smallest name makes the choice the
    // same on every run.
    if (SameNameIgnoringCase(n, name) && (best.empty() || n < best)) best = std::string(n);
  }
  ::closedir(dir);
  return best;
}

}  // namespace

int LastError() { return t_last_error; }
void SetFileFaultHook(FileFaultHook hook) { g_fault_hook.store(hook); }

std::string NativePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Turns a path with backslashes and arbitrary letter case into one that exists, if it can. With
// "data/BOOK.db" on disk, "Data\Book.DB" becomes "Data/Book.DB"; "Data" is missing, so the variant
// "data" is taken, then "BOOK.db" is found inside "data/". A path that exists as written is
// returned without any directory scan.
std::string ResolvePath(std::string_view path) {
  // On POSIX a backslash is a legal character in a name, so an entry that really carries one wins
  // over reading it as a separator.
  if (path.find('\\') != std::string_view::npos && PathExists(std::string(path))) return std::string(path);
  std::string native = NativePath(path);
  if (native.empty() || PathExists(native)) return native;
  bool absolute = false;
  std::vector<std::string> parts = SplitPath(native, &absolute);
  std::string current = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = current + part;
    // An exact match is preferred at each level; the folder is scanned only when the component is
    // missing as written. "." and ".." are passed through, since FindCaseVariant skips them.
    if (part != "." && part != ".." && !PathExists(candidate)) {
      std::string variant = FindCaseVariant(current, part);
      if (variant.empty()) {
        // Nothing matches: keep the rest as written.
        for (size_t k = i; k < parts.size(); ++k) {
          current += parts[k];
          if (k + 1 < parts.size()) current += '/';
        }
        if (native.back() == '/') current += '/';
        return current;
      }
      candidate = current + variant;
    }
    current = candidate;
    if (i + 1 < parts.size()) current += '/';
  }
  if (native.back() == '/' && (current.empty() || current.back() != '/')) current += '/';
  return current;
}

// ---------------------------------------------------------------------------
// File

File::~File() { Close(); }

// Returns 0 or an errno value. The members are set only after every step has succeeded, so a
// failed call leaves the object closed, whatever it held before.
int File::Open(std::string_view path, Access access, Share share, Disposition disposition, unsigned flags) {
  Close();
  std::string resolved = flags & kFlagExactPath ? std::string(path) : ResolvePath(path);
  int oflags = O_CLOEXEC | (access == Access::ReadWrite ? O_RDWR : O_RDONLY);
  if (disposition == Disposition::CreateAlways) oflags |= O_CREAT;
  int fd = ::open(resolved.c_str(), oflags, 0666);
  if (fd < 0) return Fail(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return Fail(error);
  }
  // The share mode: taken before any truncation, so a refused create leaves
  // the other holder's contents alone.
  int how = (share == Share::None ? LOCK_EX : LOCK_SH) | LOCK_NB;
  if (::flock(fd, how) != 0) {
    // errno is saved first because close may overwrite it.
    int error = errno;
    ::close(fd);
    return Fail(error);
  }
  if (disposition == Disposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    return Fail(error);
  }
  if (flags & kFlagSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Fd_ = fd;
  Position_ = 0;
  Access_ = access;
  DeleteOnClose_ = (flags & (kFlagTemporary | kFlagDeleteOnClose)) != 0;
  // The resolved name is kept because Close unlinks by it; resolving again later could pick a
  // different entry.
  Path_ = resolved;
  t_last_error = 0;
  return 0;
}

// Does nothing on a closed file, so the destructor and Open can call it freely. Closing the
// descriptor also releases the flock share mode and the byte-range locks, so Locks_ only has to be
// emptied, with no unlock calls.
void File::Close() {
  if (Fd_ < 0) return;
  ::close(Fd_);
  Fd_ = -1;
  Position_ = 0;
  if (DeleteOnClose_) ::unlink(Path_.c_str());
  DeleteOnClose_ = false;
  std::lock_guard<std::mutex> guard(LocksMutex_);
  Locks_.clear();
}

// Reads at an explicit offset without using or moving Position_. pread may return less than asked,
// so it loops until count is reached or the file ends; a result below count means end of file. An
// error midway returns -1, even if some bytes are already in the buffer.
int64_t File::ReadAt(int64_t offset, void* buffer, int64_t count) {
  if (Fd_ < 0) return Fail(EBADF), -1;
  if (offset < 0 || count < 0) return Fail(EINVAL), -1;
  int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::pread(Fd_, p + done, size_t(count - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int64_t File::WriteAt(int64_t offset, const void* buffer, int64_t count) {
  if (Fd_ < 0) return Fail(EBADF), -1;
  if (offset < 0 || count < 0) return Fail(EINVAL), -1;
  // The fault is injected before the first pwrite, so an injected failure leaves the file
  // unchanged.
  if (int fault = InjectedFault(FileOp::Write)) return Fail(fault), -1;
  int64_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::pwrite(Fd_, p + done, size_t(count - done), off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t File::Read(void* buffer, int64_t count) {
  int64_t n = ReadAt(Position_, buffer, count);
  // The position moves by the bytes actually transferred, and stays put on failure or at end of
  // file.
  if (n > 0) Position_ += n;
  return n;
}

int64_t File::Write(const void* buffer, int64_t count) {
  int64_t n = WriteAt(Position_, buffer, count);
  if (n > 0) Position_ += n;
  return n;
}

// Origin 1 counts from the current position, 2 from the end, and any other value from the start.
// Only Position_ changes, so a place beyond the end is accepted and the file does not grow by it.
int64_t File::Seek(int origin, int64_t offset) {
  if (Fd_ < 0) return Fail(EBADF), -1;
  int64_t base = 0;
  if (origin == 1) {
    base = Position_;
  } else if (origin == 2) {
    base = Size();
    if (base < 0) return -1;
  }
  // Checked before adding, so the sum can neither go negative nor overflow: at position 10, offset
  // -11 is refused because 10 < 11, while -10 gives 0.
  if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) return Fail(EINVAL), -1;
  Position_ = base + offset;
  return Position_;
}

int64_t File::Size() {
  if (Fd_ < 0) return Fail(EBADF), -1;
  struct stat st;
  if (::fstat(Fd_, &st) != 0) return Fail(errno), -1;
  return st.st_size;
}

// Cuts or extends the file to Position_, so callers Seek first; the position itself is unchanged.
bool File::SetEndOfFile() {
  if (Fd_ < 0) return Fail(EBADF), false;
  if (int fault = InjectedFault(FileOp::Truncate)) return Fail(fault), false;
  if (::ftruncate(Fd_, off_t(Position_)) != 0) return Fail(errno), false;
  return true;
}

bool File::Flush() {
  if (Fd_ < 0) return Fail(EBADF), false;
  if (int fault = InjectedFault(FileOp::Flush)) return Fail(fault), false;
  if (::fdatasync(Fd_) != 0) return Fail(errno), false;
  return true;
}

bool File::OsLock(int type, int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = short(type);
  fl.l_whence = SEEK_SET;
  fl.l_start = off_t(offset);
  fl.l_len = off_t(length);
  // Open file description locks require l_pid to be 0; the kernel refuses the request with EINVAL
  // otherwise.
  fl.l_pid = 0;
  if (::fcntl(Fd_, F_OFD_SETLK, &fl) != 0) return Fail(errno), false;
  return true;
}

// Takes a lock without waiting. The kernel does not treat locks of one open file description as
// conflicting, so overlaps within this object are caught by Locks_, and OsLock covers other
// holders. The mutex spans both steps, so two threads cannot both pass the check.
bool File::LockRegion(int64_t offset, int64_t length) {
  if (Fd_ < 0) return Fail(EBADF), false;
  // The last byte, offset + length - 1, must fit in int64_t; the test is arranged so that it
  // cannot overflow itself.
  if (offset < 0 || length <= 0 || offset > INT64_MAX - length + 1) return Fail(EINVAL), false;
  int64_t end = offset + length - 1;
  std::lock_guard<std::mutex> guard(LocksMutex_);
  for (const Range& r : Locks_) {
    // Ends are inclusive. With 10..14 held, a request for 14..20 is refused, and one for 15..20 is
    // granted.
    if ((offset >= r.start && offset <= r.end) || (r.start >= offset && r.start <= end))
      return Fail(EWOULDBLOCK), false;
  }
  // A descriptor opened for reading can only take a read lock; it still
  // excludes other processes' write locks.
  if (!OsLock(Access_ == Access::ReadWrite ? F_WRLCK : F_RDLCK, offset, length)) return false;
  Locks_.push_back({offset, end, length});
  return true;
}

// Only a range locked with the same offset and length can be released; part of one, or two
// neighbours together, gives ENOLCK. The entry is erased after the kernel has released the lock,
// so a failure keeps the list and the kernel in step.
bool File::UnlockRegion(int64_t offset, int64_t length) {
  if (Fd_ < 0) return Fail(EBADF), false;
  std::lock_guard<std::mutex> guard(LocksMutex_);
  for (auto it = Locks_.begin(); it != Locks_.end(); ++it) {
    if (it->start == offset && it->length == length) {
      if (!OsLock(F_UNLCK, offset, length)) return false;
      Locks_.erase(it);
      return true;
    }
  }
  return Fail(ENOLCK), false;
}

// ---------------------------------------------------------------------------
// Paths

int GetAttributes(std::string_view path) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return Fail(errno), -1;
  unsigned attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  // Read-only reflects the owner's write bit, not whether this process may write.
  if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
  return int(attributes);
}

bool SetReadOnly(std::string_view path, bool read_only) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0) return Fail(errno), false;
  mode_t mode = st.st_mode & 07777;
  // Setting clears all three write bits, clearing restores the owner's alone: 0664 becomes 0444,
  // and then 0644.
  mode = read_only ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
  if (::chmod(resolved.c_str(), mode) != 0) return Fail(errno), false;
  return true;
}

bool DeleteFile(std::string_view path) {
  std::string resolved = ResolvePath(path);
  struct stat st;
  // lstat does not follow links, so a link to a directory is removed as a link, while a real
  // directory is refused.
  if (::lstat(resolved.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EISDIR), false;
  if (int fault = InjectedFault(FileOp::Delete)) return Fail(fault), false;
  if (::unlink(resolved.c_str()) != 0) return Fail(errno), false;
  return true;
}

bool RenameFile(std::string_view old_path, std::string_view new_path) {
  std::string from = ResolvePath(old_path);
  if (!PathExists(from)) return Fail(ENOENT), false;
  if (int fault = InjectedFault(FileOp::Rename)) return Fail(fault), false;
  // The new name keeps its letter case; an existing entry that differs only in
  // case is the same name, so it blocks the rename unless it is the source.
  std::string existing = ResolvePath(new_path);
  if (PathExists(existing) && existing != from) return Fail(EEXIST), false;
  std::string native = NativePath(new_path);
  size_t slash = native.rfind('/');
  // Only the folder part is resolved; the last component is taken as given. Renaming "Book.db" to
  // "BOOK.db" thus has existing equal to "Book.db", the source, but to equal to "BOOK.db".
  std::string to =
      slash == std::string::npos ? native : ResolvePath(native.substr(0, slash + 1)) + native.substr(slash + 1);
  if (to == from) return true;
  if (existing == from) {
    // A change of letter case only.
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno), false;
    return true;
  }
  // The kernel checks and renames in one step, so a target created since the check above is not
  // overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return Fail(errno), false;
  // File systems without no-replace renames.
  if (PathExists(to)) return Fail(EEXIST), false;
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno), false;
  return true;
}

// Syncs the folder that holds the entry, which is what makes a create, rename or delete in it last
// through a crash; File::Flush covers only a file's data.
bool SyncDirectoryOf(std::string_view path) {
  std::string native = ResolvePath(path);
  size_t slash = native.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : native.substr(0, slash + 1);
  if (int fault = InjectedFault(FileOp::Flush)) return Fail(fault), false;
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno), false;
  bool ok = ::fsync(fd) == 0;
  if (!ok) Fail(errno);
  ::close(fd);
  return ok;
}

bool CreateDirectory(std::string_view path) {
  // Resolving first means that a folder differing only in case makes mkdir fail with EEXIST
  // instead of creating a second one.
  std::string resolved = ResolvePath(path);
  if (::mkdir(resolved.c_str(), 0777) != 0) return Fail(errno), false;
  return true;
}

// Takes the path exactly as written, with no case or backslash matching, and leaves the last error
// alone, unlike FileExists.
bool ExactFileExists(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileExists(std::string_view path) {
  int attributes = GetAttributes(path);
  return attributes >= 0 && !(attributes & kAttrDirectory);
}

bool DirectoryExists(std::string_view path) {
  int attributes = GetAttributes(path);
  return attributes >= 0 && (attributes & kAttrDirectory);
}

bool NameLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint8_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names equal but for case: a stable tie-break
}

// Matches without recursion by remembering the last star. On a mismatch it returns there and lets
// the star take one more byte: for "a.b.txt" and "*.txt", the first "." matches, "b" fails against
// "t", and the search resumes after that "." until ".txt" fits. A "?" needs exactly one byte, so
// "a?" does not match "a".
bool MatchesMask(std::string_view name, std::string_view mask) {
  // "*.*" stands for every name, including those without a dot.
  if (mask == "*.*" || mask == "*") return true;
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || Fold(mask[m]) == Fold(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// An empty result has two meanings: the last error is 0 when nothing matched, and nonzero when the
// folder could not be opened.
std::vector<FindEntry> FindFiles(std::string_view pattern, unsigned attributes) {
  std::vector<FindEntry> entries;
  // The mask is the last component; the folder before it may hold
  // backslashes of its own name (see ResolvePath).
  size_t slash = pattern.find_last_of("/\\");
  std::string folder = slash == std::string::npos ? "" : std::string(pattern.substr(0, slash + 1));
  std::string mask = std::string(slash == std::string::npos ? pattern : pattern.substr(slash + 1));
  std::string resolved = folder.empty() ? "" : ResolvePath(folder);
  if (!resolved.empty() && resolved.back() != '/') resolved += '/';
  DIR* dir = ::opendir(resolved.empty() ? "." : resolved.c_str());
  if (!dir) {
    Fail(errno);
    return entries;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    if (!MatchesMask(name, mask)) continue;
    struct stat st;
    std::string full = resolved + std::string(name);
    if (::stat(full.c_str(), &st) != 0) continue;  // dangling link or vanished
    FindEntry entry;
    entry.name = std::string(name);
    if (S_ISDIR(st.st_mode)) entry.attributes |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) entry.attributes |= kAttrReadOnly;
    // Directories are listed only on request; read-only files are listed whatever the caller asked
    // for.
    if ((entry.attributes & kAttrDirectory) && !(attributes & kAttrDirectory)) continue;
    entry.size = st.st_size;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FindEntry& a, const FindEntry& b) { return NameLess(a.name, b.name); });
  t_last_error = 0;
  return entries;
}

// Opens the folder name as given, without ResolvePath. The entries are cleared first, so the list
// is empty after a failure.
bool ReadFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return Fail(errno), false;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st;
    const int fd = ::dirfd(dir);
    // Flag 0 follows links, so type, size, identity and time describe the target; only entry.link
    // tells that the name is a link.
    if (::fstatat(fd, e->d_name, &st, 0) != 0) continue;  // dangling link or vanished
    FolderEntry entry;
    entry.name = std::string(name);
    entry.directory = S_ISDIR(st.st_mode);
    entry.regular = S_ISREG(st.st_mode);
    if (e->d_type == DT_LNK) {
      entry.link = true;
    } else if (e->d_type == DT_UNKNOWN) {
      struct stat own;
      entry.link = ::fstatat(fd, e->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
    }
    entry.device = uint64_t(st.st_dev);
    entry.inode = uint64_t(st.st_ino);
    entry.size = int64_t(st.st_size);
    entry.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return NameLess(a.name, b.name); });
  t_last_error = 0;
  return true;
}

// Device and inode together identify a file, so two paths, hard links included, can be compared by
// them.
bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(errno), false;
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return true;
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which must be released with free.
  char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (!real) return Fail(errno), std::string();
  std::string out(real);
  ::free(real);
  return out;
}

// Compares text only, so both paths should be in the form RealPath gives, with no slash at the end
// of folder. The byte after the prefix must be a slash: "/a/bc" is not within "/a/b", but "/a/b/c"
// and "/a/b" itself are. The root is handled apart because it ends in its own slash.
bool PathWithin(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace platform
