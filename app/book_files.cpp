// Finding the book's text files and PDFs.
#include "app/book_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "common/db_error.h"
#include "framework/framework_messages.h"
#include "framework/stream.h"
#include "framework/string_list.h"
#include "platform/file.h"
#include "platform/folder_watch.h"
#include "webhost/isapi.h"
#include "webhost/web_response.h"

namespace velmorra {

namespace {

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of the first occurrence of needle in hay, ASCII letter case
// ignored, or npos.
std::size_t FindNoCase(const std::string& hay, const std::string& needle) {
  if (needle.size() > hay.size()) return std::string::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && UpperAscii(hay[i + k]) == UpperAscii(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// The name after the last "/": the walk joins names with "/" only, and a
// backslash belongs to the name.
std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::mutex g_error_log_mutex;
TBookErrorLog g_error_log;  // guarded by g_error_log_mutex

struct TFolderId {
  uint64_t Device;
  uint64_t Inode;
  bool operator<(const TFolderId& o) const { return Device != o.Device ? Device < o.Device : Inode < o.Inode; }
};

// One walk: the real path of its root, and the folders entered so far.
struct TWalk {
  std::vector<TBookFile>& Files;
  const std::string& Mask;
  const std::function<void(const std::string&)>& OnFolder;
  std::string Root;  // real path
  std::set<TFolderId> Entered;

  // Whether an entry reached through a link stays below the root.
  bool Inside(const std::string& path) const {
    const std::string real = platform::RealPath(path);
    return !real.empty() && platform::PathWithin(real, Root);
  }

  void Folder(const std::string& directory, const std::string& real) {
    if (OnFolder) OnFolder(real);
    std::vector<platform::FolderEntry> entries;
    if (!platform::ReadFolder(directory, entries)) {
      LogBookError("Book folder left out: " + directory + ": " + std::strerror(platform::LastError()));
      return;
    }
    std::vector<std::pair<std::string, std::string>> subfolders;  // path, real path
    for (const platform::FolderEntry& e : entries) {
      const std::string path = directory + e.name;
      if (e.regular) {
        if (!platform::MatchesMask(e.name, Mask)) continue;
        if (e.link && !Inside(path)) continue;
        Files.push_back({path, e.size, e.modified_ns, e.device, e.inode});
      } else if (e.directory && e.name[0] != '.') {
        if (!Entered.insert({e.device, e.inode}).second) continue;  // seen: a loop or a second way in
        std::string sub_real = e.link ? platform::RealPath(path) : real + "/" + e.name;
        if (sub_real.empty() || !platform::PathWithin(sub_real, Root)) continue;
        subfolders.emplace_back(path + "/", std::move(sub_real));
      }
    }
    for (const auto& [path, sub_real] : subfolders) Folder(path, sub_real);
  }
};

}  // namespace

TBookErrorLog SetBookErrorLog(TBookErrorLog log) {
  std::lock_guard<std::mutex> guard(g_error_log_mutex);
  std::swap(g_error_log, log);
  return log;
}

void LogBookError(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_error_log_mutex);
  if (g_error_log) {
    g_error_log(line);
  } else {
    webframe::AppendStartupError(webframe::ModuleFileName(), line);
  }
}

void WalkBookFolder(std::vector<TBookFile>& files, std::string directory, const std::string& mask,
                    const std::function<void(const std::string&)>& onFolder) {
  if (!EndsWithSeparator(directory)) directory += '/';
  TWalk walk{files, mask, onFolder, platform::RealPath(directory), {}};
  uint64_t device = 0, inode = 0;
  if (walk.Root.empty() || !platform::FileIdentity(walk.Root, device, inode)) return;
  walk.Entered.insert({device, inode});
  walk.Folder(directory, walk.Root);
}

void CollectFiles(vdb::TStringList& list, std::string directory, const std::string& mask) {
  std::vector<TBookFile> files;
  WalkBookFolder(files, std::move(directory), mask);
  for (TBookFile& f : files) list.Add(std::move(f.Path));
}

std::string PdfNameOf(const std::string& path) {
  std::string name = FileNamePart(path);
  std::size_t at = FindNoCase(name, ".txt");
  if (at != std::string::npos) name.replace(at, 4, ".pdf");
  if (name.size() > kPdfNameSize) name.resize(kPdfNameSize);
  return name;
}

namespace {

// Number of LF bytes in [p, end).
std::size_t CountLf(const char* p, const char* end) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Each compare gives -1 per LF byte; subtracting counts them per byte lane,
  // and the lanes are summed before any can pass 255.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i lanes = zero;
    for (int blocks = 0; blocks < 255 && end - p >= 16; ++blocks, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; p < end; ++p) n += *p == '\n';
  return n;
}

// Copies [p, end), a text without CR, to w with CR LF for every LF. REQUIRES:
// room for the result and 16 bytes more at w. Returns the end of what it wrote.
char* CopyLfAsCrLf(const char* p, const char* end, char* w) {
#if defined(__SSE2__)
  // Sixteen bytes at a time; a block holding a LF is written whole, and the
  // bytes from its first LF on are then written over.
  const __m128i lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
    if (mask == 0) {
      p += 16;
      w += 16;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    w += k;
    *w++ = '\r';
    *w++ = '\n';
    p += k + 1;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') *w++ = '\r';
    *w++ = *p;
  }
  return w;
}

}  // namespace

std::string WithCrLfLines(const std::string& raw) {
  // The text ends at its first NUL.
  const char* p = raw.data();
  const void* nul = std::memchr(p, '\0', raw.size());
  const char* const end = nul ? static_cast<const char*>(nul) : p + raw.size();
  const std::size_t length = static_cast<std::size_t>(end - p);
  if (length == 0) return std::string();
  const bool endsWithBreak = end[-1] == '\n' || end[-1] == '\r';
  if (std::memchr(p, '\r', length) == nullptr) {
    // Only LF ends lines: one more byte per line, two for a last line
    // without a break, and 16 of room for the block copy.
    std::string out(length + CountLf(p, end) + 2 + 16, '\0');
    char* w = CopyLfAsCrLf(p, end, out.data());
    if (!endsWithBreak) {
      *w++ = '\r';
      *w++ = '\n';
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
  }
  // CR LF, LF and a lone CR each end a line.
  std::string out(2 * length + 2, '\0');
  char* w = out.data();
  while (p < end) {
    const char c = *p++;
    if (c == '\r' || c == '\n') {
      *w++ = '\r';
      *w++ = '\n';
      if (c == '\r' && p < end && *p == '\n') ++p;
    } else {
      *w++ = c;
    }
  }
  if (!endsWithBreak) {
    *w++ = '\r';
    *w++ = '\n';
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

std::string BookFileText(const std::string& path) {
  vdb::TFileStream file(path, vdb::fmOpenRead);
  // Read in one piece into a buffer of the file's size; a file that grows
  // meanwhile is read on to its end.
  const std::size_t expected = static_cast<std::size_t>(std::max<int64_t>(0, file.Seek(0, vdb::soEnd)));
  file.Seek(0, vdb::soBeginning);
  std::string raw(expected, '\0');
  std::size_t got = 0;
  while (got < expected) {
    const int64_t n = file.Read(raw.data() + got, static_cast<int64_t>(expected - got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  raw.resize(got);
  char more;
  if (got == expected && file.Read(&more, 1) == 1) {
    raw += more;
    raw += file.ReadAll();
  }
  return WithCrLfLines(raw);
}

std::string BookFileText(const TBookFile& file) {
  const auto refuse = [&](const char* reason) {
    throw vdb::EStreamError(vdb::FormatMessage(vdb::msg::kSFOpenError, file.Path.c_str(), reason));
  };
  const int fd = ::open(file.Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) refuse(std::strerror(errno));
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_dev) != file.Device || uint64_t(st.st_ino) != file.Inode)
    refuse("It is no longer the file the book folder held");
  // Read to the end, from the size the file has now.
  std::string raw(static_cast<std::size_t>(std::max<off_t>(0, st.st_size)), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == raw.size()) raw.resize(raw.size() + 65536);
    const ssize_t n = ::read(fd, raw.data() + got, raw.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  raw.resize(got);
  return WithCrLfLines(raw);
}

namespace {

// Whether fileName may name a PDF of the book: one plain name ending in
// ".pdf".
bool IsPdfFileName(const std::string& fileName) {
  if (fileName.empty() || fileName.find_first_of(std::string("/\\*?\0", 5)) != std::string::npos || fileName == "." ||
      fileName == "..") {
    return false;
  }
  return fileName.size() >= 4 && FindNoCase(fileName.substr(fileName.size() - 4), ".pdf") == 0;
}

std::string UpperName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

}  // namespace

TBookPdfList::TBookPdfList(std::string bookFolder) : Folder_(std::move(bookFolder)) {}

TBookPdfList::~TBookPdfList() = default;

std::unique_ptr<platform::FolderWatch> TBookPdfList::RebuildLocked() {
  // The new watch follows each folder before the walk lists it, so that a
  // change made while the walk runs is seen at the next look-up.
  auto watch = std::make_unique<platform::FolderWatch>();
  std::string root = Folder_;
  if (!EndsWithSeparator(root)) root += '/';
  const std::string rootReal = platform::RealPath(root);
  // Until the folder exists, nothing can follow it: every look-up walks
  // again, which for a missing folder is one failing call.
  if (rootReal.empty()) watch->Add(root);
  std::vector<TBookFile> files;
  WalkBookFolder(files, root, "*.pdf", [&](const std::string& real) { watch->Add(real); });
  Pdfs_.clear();
  for (const TBookFile& f : files) {
    std::string relative = f.Path.substr(root.size());
    std::string key = UpperName(FileNamePart(relative));
    std::string real = platform::RealPath(f.Path);
    if (real.empty()) continue;
    Pdfs_.try_emplace(std::move(key), TEntry{std::move(relative), std::move(real)});
  }
  std::swap(Watch_, watch);
  return watch;
}

std::string TBookPdfList::Lookup(const std::string& fileName, std::string TEntry::*part) {
  if (!IsPdfFileName(fileName)) return "";
  const std::string key = UpperName(fileName);
  {
    std::shared_lock<std::shared_mutex> shared(Mutex_);
    if (Watch_ && !Watch_->Pending()) {
      auto it = Pdfs_.find(key);
      return it == Pdfs_.end() ? std::string() : it->second.*part;
    }
  }
  // The old watch goes after the lock is left: closing one waits for the
  // system (some milliseconds), and look-ups need not wait with it.
  std::unique_ptr<platform::FolderWatch> old;
  std::unique_lock<std::shared_mutex> alone(Mutex_);
  if (!Watch_ || Watch_->Pending()) old = RebuildLocked();
  auto it = Pdfs_.find(key);
  std::string found = it == Pdfs_.end() ? std::string() : it->second.*part;
  alone.unlock();
  return found;
}

std::string TBookPdfList::Find(const std::string& fileName) { return Lookup(fileName, &TEntry::RealPath); }

std::string TBookPdfList::FindRelative(const std::string& fileName) { return Lookup(fileName, &TEntry::Relative); }

TBookPdfList& BookPdfList(const std::string& bookFolder) {
  // Nearly always one folder: the last one used is found without the lock.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<TBookPdfList>> lists;  // guarded by mutex; never shrinks
  static std::atomic<TBookPdfList*> last{nullptr};
  TBookPdfList* l = last.load(std::memory_order_acquire);
  if (l && l->Folder() == bookFolder) return *l;
  std::lock_guard<std::mutex> guard(mutex);
  for (const auto& list : lists) {
    if (list->Folder() == bookFolder) {
      last.store(list.get(), std::memory_order_release);
      return *list;
    }
  }
  lists.push_back(std::make_unique<TBookPdfList>(bookFolder));
  last.store(lists.back().get(), std::memory_order_release);
  return *lists.back();
}

std::string FindBookPdf(const std::string& bookFolder, const std::string& fileName) {
  return BookPdfList(bookFolder).FindRelative(fileName);
}

namespace {

// The bytes of the plain file at realPath, which must still be the file the
// list found: no link in its place.
bool ReadPdf(const std::string& realPath, std::string& bytes) {
  const int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return ok;
}

}  // namespace

void ServeBookPdf(const std::string& bookFolder, const std::string& fileName, webframe::TWebResponse& response) {
  std::string real = BookPdfList(bookFolder).Find(fileName);
  std::string bytes;
  if (!real.empty() && ReadPdf(real, bytes)) {
    response.SetStatusCode(200);
    response.SetContentType("application/pdf");
    response.SetCustomHeader("X-Content-Type-Options", "nosniff");
    response.SetContent(std::move(bytes));
    return;
  }
  response.SetStatusCode(404);
  response.SetContentType("text/html");
  response.SetContent("<!DOCTYPE html><title>Not found</title><p>This chapter is not in the book.</p>");
}

}  // namespace velmorra
