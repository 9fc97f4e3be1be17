// Finding the book's text files and PDFs.
#include "app/book_files.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "framework/stream.h"

#include "platform/file.h"
#include "webhost/internal_files.h"
#include "webhost/web_response.h"

namespace velmorra {

namespace {

bool EndsWithSeparator(const std::string& s) {
  return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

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

std::string FileNamePart(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void CollectFiles(vdb::TStringList& list, std::string directory, const std::string& mask) {
  if (!EndsWithSeparator(directory)) directory += '/';
  // One listing of the folder gives both its matching files and its
  // sub-folders, each in the listing's order.
  std::vector<std::string> subdirectories;
  for (const platform::FindEntry& e : platform::FindFiles(directory + "*", platform::kAttrDirectory)) {
    if ((e.attributes & platform::kAttrDirectory) == 0) {
      if (platform::MatchesMask(e.name, mask)) list.Add(directory + e.name);
    } else if (!e.name.empty() && e.name[0] != '.') {
      subdirectories.push_back(directory + e.name);
    }
  }
  for (const std::string& sub : subdirectories) CollectFiles(list, sub, mask);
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

std::string FindBookPdf(const std::string& bookFolder, const std::string& fileName) {
  if (fileName.empty() || fileName.find_first_of(std::string("/\\*?\0", 5)) != std::string::npos ||
      fileName == "." || fileName == "..") {
    return "";
  }
  if (fileName.size() < 4 || FindNoCase(fileName.substr(fileName.size() - 4), ".pdf") != 0) {
    return "";
  }
  std::string root = bookFolder;
  if (!EndsWithSeparator(root)) root += '/';
  vdb::TStringList found;
  CollectFiles(found, root, fileName);
  if (found.Count() == 0) return "";
  std::string path = found[0].substr(root.size());
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

void ServeBookPdf(const std::string& bookFolder, const std::string& fileName,
                  webframe::TWebResponse& response) {
  std::string relative = FindBookPdf(bookFolder, fileName);
  if (!relative.empty() && webframe::ServeFolderFile(bookFolder, relative, true, response)) {
    response.SetContentType("application/pdf");
    return;
  }
  response.SetStatusCode(404);
  response.SetContentType("text/html");
  response.SetContent("<!DOCTYPE html><title>Not found</title><p>This chapter is not in the book.</p>");
}

}  // namespace velmorra
