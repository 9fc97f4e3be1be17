// Filter text, search key and HTML fragment of a book search.
#include "app/result_fragment.h"

#include <algorithm>
#include <cstring>

namespace velmorra {

namespace {

// Turns a search text into an upper-case key and a filter expression, and records into an HTML
// list. TResultFragment opens the list when constructed, takes one item per AddRecord and closes
// it in Finish, which moves the text out and so must be the last call. The key has to be upper
// case already, as BookSearchKey returns it, because matching folds only the record's text. Case
// folding covers ASCII letters alone.
constexpr std::string_view kLineEnd = "\r\n";

// Without the cast, a byte such as 0xE9 would be negative where char is signed, and would be
// trimmed as if it were a blank.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string EscapeHtml(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string UpperCaseAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::string BookSearchKey(std::string_view searchText) {
  std::size_t first = 0;
  std::size_t last = searchText.size();
  while (first < last && IsTrimmed(searchText[first])) ++first;
  while (last > first && IsTrimmed(searchText[last - 1])) --last;
  return UpperCaseAscii(searchText.substr(first, last - first));
}

// A quote inside the search is doubled so that it does not end the quoted string: a"b becomes
// TEXTSEARCH("a""b" IN text).
std::string BookSearchFilter(std::string_view searchText) {
  std::string out = "TEXTSEARCH(\"";
  for (char c : searchText) {
    if (c == '"') out += '"';
    out += c;
  }
  out += "\" IN text)";
  return out;
}

// The result counts from 1, and is also 1 when nothing matches, so the excerpt then begins at the
// start of the text. For "The Pilot" and the key PILOT it is 5.
std::size_t ExcerptStart(std::string_view text, std::string_view key) {
  if (key.empty() || key.size() > text.size()) return 1;
  // The key's first character in either case: the candidates are found with
  // memchr and only there is the rest compared, so the text is neither copied
  // nor upper-cased as a whole.
  const char first = key[0];
  const char other = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
  const char* const begin = text.data();
  // The last position where the whole key still fits, which keeps the comparison below from
  // reading past the text.
  const std::size_t lastStart = text.size() - key.size();
  auto next = [&](char c, std::size_t from) -> std::size_t {
    if (from > lastStart) return std::string_view::npos;
    const void* hit = std::memchr(begin + from, c, lastStart - from + 1);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - begin) : std::string_view::npos;
  };
  std::size_t atFirst = next(first, 0);
  std::size_t atOther = other == first ? std::string_view::npos : next(other, 0);
  while (atFirst != std::string_view::npos || atOther != std::string_view::npos) {
    // npos is the largest size_t, so min picks the real hit when one case has run out. Taking the
    // nearer hit each time finds the earliest match.
    const std::size_t pos = std::min(atFirst, atOther);
    std::size_t i = 1;
    while (i < key.size() && UpperAscii(begin[pos + i]) == key[i]) ++i;
    if (i == key.size()) return pos + 1;
    if (pos == atFirst)
      atFirst = next(first, pos + 1);
    else
      atOther = next(other, pos + 1);
  }
  return 1;
}

std::string EscapeHtmlText(std::string_view text) { return EscapeHtml(text, false); }

std::string EscapeHtmlAttribute(std::string_view text) { return EscapeHtml(text, true); }

// Escapes in two layers, script first and HTML second, because a browser undoes them in the
// opposite order. A line feed in the name becomes \x0A.
std::string PdfNameArgument(std::string_view pdfName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string script = "'";
  for (char c : pdfName) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      script += '\\';
      script += c;
    } else if (u < 32 || u == 127) {
      script += "\\x";
      script += kHex[u >> 4];
      script += kHex[u & 15];
    } else {
      script += c;
    }
  }
  script += '\'';
  return EscapeHtmlAttribute(script);
}

TResultFragment::TResultFragment() { AddLine("<ul >"); }

void TResultFragment::AddLine(std::string_view line) {
  Lines_ += line;
  Lines_ += kLineEnd;
}

void TResultFragment::AddRecord(std::string_view text, std::string_view pdfName, std::string_view key) {
  std::size_t start = ExcerptStart(text, key) - 1;
  std::string_view link = text.substr(start, kLinkExcerptLength);
  // Continues from the link's actual length, so for a short text the offset is at most text.size()
  // and substr returns an empty view instead of throwing.
  std::string_view rest = text.substr(start + link.size(), kTextExcerptLength);

  std::string line = "<li><A style=\"cursor:hand\" href=\"#\" onClick=\"OpenPdfByFileName(";
  line += PdfNameArgument(pdfName);
  line += ");\"> ";
  line += EscapeHtmlText(link);
  line += "</A>";
  AddLine(line);

  line = "<div class=\"searchtext\">";
  line += EscapeHtmlText(rest);
  line += "</div>";
  AddLine(line);
  AddLine("</li>");
}

std::string TResultFragment::Finish() {
  AddLine("</ul>");
  return std::move(Lines_);
}

}  // namespace velmorra
