// The book's files on disk: finding the text files to load, naming their
// PDFs, and finding a PDF by its file name for the reader.
//
// Layout of an application directory's book:
//
//   files/book/            the book folder; nothing outside it is served
//   files/book/txt/...     one text file per chapter (*.txt, any depth), each
//                          beside the PDF of the same name (*.pdf)
//
// Folders whose name begins with "." (version-control folders and the like)
// are never entered. A walk enters each folder once (by device and inode, so
// a symbolic link that leads back up ends there) and takes nothing whose real
// path leaves the folder it walks: a link to a file or folder outside it is
// passed over. Names are taken as they are on disk: a backslash is a
// character of a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vdb {
class TStringList;
}

namespace webframe {
class TWebResponse;
}

namespace platform {
class FolderWatch;
}

namespace velmorra {

// Folder of the book below the application directory, and of its texts.
inline constexpr const char* kBookFolder = "files/book";
inline constexpr const char* kBookTextFolder = "/files/book/txt";
// Longest pdfname the book table stores.
inline constexpr std::size_t kPdfNameSize = 100;

// A file found by a walk of the book folder.
struct TBookFile {
  std::string Path;  // directory + "/" + the names on the way
  int64_t Size = 0;
  int64_t ModifiedNs = 0;
  uint64_t Device = 0;
  uint64_t Inode = 0;

  bool operator==(const TBookFile& other) const {
    return Path == other.Path && Size == other.Size && ModifiedNs == other.ModifiedNs && Device == other.Device &&
           Inode == other.Inode;
  }
};

// Appends to files every plain file below directory whose name matches mask
// (wildcards, letter case ignored): first the directory's own files, then,
// depth first, those of its subdirectories; within a directory in name order
// (upper-cased byte order). Folders beginning with "." are skipped, each
// folder is entered once, and a file or folder whose real path is not below
// directory's real path is left out. A directory that does not exist adds
// nothing; a folder that cannot be listed is left out with a line in the
// book's error log. onFolder, when given, is called with the real path of
// each folder before it is listed.
void WalkBookFolder(std::vector<TBookFile>& files, std::string directory, const std::string& mask,
                    const std::function<void(const std::string&)>& onFolder = nullptr);

// The paths WalkBookFolder finds, appended to list.
void CollectFiles(vdb::TStringList& list, std::string directory, const std::string& mask);

// Where the book's file errors go: a line each, naming the file and the
// reason. By default the module's error log (the ".err" file beside it);
// SetBookErrorLog replaces the destination (nullptr restores the default)
// and returns the one it replaced.
using TBookErrorLog = std::function<void(const std::string& line)>;
TBookErrorLog SetBookErrorLog(TBookErrorLog log);
void LogBookError(const std::string& line);

// The pdfname of a text file: the file name part of path with its first
// ".txt" (letter case ignored) replaced by ".pdf", cut to kPdfNameSize.
std::string PdfNameOf(const std::string& path);

// A text file's content as the book stores it: cut at the first NUL, every
// line break (CR LF, a lone LF or a lone CR) written as CR LF, and a CR LF
// after a last line that has none; an empty text stays empty. That is the
// text of a string list loaded from the file, made in one pass without a
// string per line. Throws vdb::EStreamError when the file cannot be opened.
std::string BookFileText(const std::string& path);
// The same for a file of a walk, read only when the file opened is still the
// one the walk found (same device and inode, a plain file): an entry swapped
// for a link to somewhere else after the walk is refused, so nothing outside
// the folder walked is read. Throws vdb::EStreamError naming the file and the
// reason.
std::string BookFileText(const TBookFile& file);
// The same for text already read.
std::string WithCrLfLines(const std::string& raw);

// The PDFs of one book folder by file name, kept between requests and made
// again when the folder changes (a FolderWatch on every folder of the walk).
// Names map, letter case ignored, to the first PDF of that name in
// WalkBookFolder order.
//
// Locking: Mutex_ guards Watch_ and Pdfs_; a look-up holds it shared, so
// look-ups of many threads run at once; the rebuild after a change holds it
// alone.
class TBookPdfList {
 public:
  explicit TBookPdfList(std::string bookFolder);
  ~TBookPdfList();

  // The real path of the PDF fileName, or "" when fileName is not a plain PDF
  // file name (separators, wildcards, NUL, not ending in ".pdf") or no such
  // PDF is in the folder.
  std::string Find(const std::string& fileName);
  // The path of that PDF relative to the folder, "/"-separated, or "".
  std::string FindRelative(const std::string& fileName);

  const std::string& Folder() const { return Folder_; }

 private:
  struct TEntry {
    std::string Relative;
    std::string RealPath;
  };
  // Lists the folder again under a new watch; returns the old watch.
  std::unique_ptr<platform::FolderWatch> RebuildLocked();
  // The part of fileName's entry, copied under the lock; "" when none.
  std::string Lookup(const std::string& fileName, std::string TEntry::*part);

  const std::string Folder_;
  std::shared_mutex Mutex_;
  std::unique_ptr<platform::FolderWatch> Watch_;  // guarded by Mutex_
  std::unordered_map<std::string, TEntry> Pdfs_;  // guarded by Mutex_; key upper-cased
};

// The process's list for bookFolder (made at its first use, kept until the
// process ends).
TBookPdfList& BookPdfList(const std::string& bookFolder);

// The path, relative to bookFolder and "/"-separated, of the first PDF named
// fileName (letter case ignored) below bookFolder, as TBookPdfList finds it.
std::string FindBookPdf(const std::string& bookFolder, const std::string& fileName);

// Answers a request for the book PDF fileName: that PDF with content type
// "application/pdf", or 404. Never sends a file outside bookFolder.
void ServeBookPdf(const std::string& bookFolder, const std::string& fileName, webframe::TWebResponse& response);

}  // namespace velmorra
