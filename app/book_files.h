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
// are never entered.
#pragma once

#include <string>

#include "framework/string_list.h"

namespace webframe {
class TWebResponse;
}

namespace velmorra {

// Folder of the book below the application directory, and of its texts.
inline constexpr const char* kBookFolder = "files/book";
inline constexpr const char* kBookTextFolder = "/files/book/txt";
// Longest pdfname the book table stores.
inline constexpr std::size_t kPdfNameSize = 100;

// Appends to list the full path of every file below directory whose name
// matches mask (wildcards, letter case ignored): first the directory's own
// files, then, depth first, those of its subdirectories; within a directory
// in name order (upper-cased byte order). Folders beginning with "." are
// skipped. A directory that does not exist adds nothing.
void CollectFiles(vdb::TStringList& list, std::string directory, const std::string& mask);

// The pdfname of a text file: the file name part of path with its first
// ".txt" (letter case ignored) replaced by ".pdf", cut to kPdfNameSize.
std::string PdfNameOf(const std::string& path);

// A text file's content as the book stores it: cut at the first NUL, every
// line break (CR LF, a lone LF or a lone CR) written as CR LF, and a CR LF
// after a last line that has none; an empty text stays empty. That is the
// text of a string list loaded from the file, made in one pass without a
// string per line. Throws vdb::EStreamError when the file cannot be opened.
std::string BookFileText(const std::string& path);
// The same for text already read.
std::string WithCrLfLines(const std::string& raw);

// The path, relative to bookFolder and "/"-separated, of the first PDF named
// fileName (letter case ignored) found below bookFolder in CollectFiles
// order; "" when fileName is not a plain PDF file name (separators, wildcards,
// NUL, not ending in ".pdf") or no such PDF exists.
std::string FindBookPdf(const std::string& bookFolder, const std::string& fileName);

// Answers a request for the book PDF fileName: the PDF found by FindBookPdf
// below bookFolder with content type "application/pdf", or 404. Never sends
// a file outside bookFolder.
void ServeBookPdf(const std::string& bookFolder, const std::string& fileName,
                  webframe::TWebResponse& response);

}  // namespace velmorra
