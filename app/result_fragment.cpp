// Filter text, search key and HTML fragment of a book search.
#include "app/result_fragment.h"

namespace velmorra {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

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
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string BookSearchKey(std::string_view searchText) {
  std::size_t first = 0;
  std::size_t last = searchText.size();
  while (first < last && IsTrimmed(searchText[first])) ++first;
  while (last > first && IsTrimmed(searchText[last - 1])) --last;
  return UpperCaseAscii(searchText.substr(first, last - first));
}

std::string BookSearchFilter(std::string_view searchText) {
  std::string out = "TEXTSEARCH(\"";
  for (char c : searchText) {
    if (c == '"') out += '"';
    out += c;
  }
  out += "\" IN text)";
  return out;
}

std::size_t ExcerptStart(std::string_view upperText, std::string_view key) {
  if (key.empty()) return 1;
  std::size_t pos = upperText.find(key);
  return pos == std::string_view::npos ? 1 : pos + 1;
}

std::string EscapeHtmlText(std::string_view text) { return EscapeHtml(text, false); }

std::string EscapeHtmlAttribute(std::string_view text) { return EscapeHtml(text, true); }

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
  fLines += line;
  fLines += kLineEnd;
}

void TResultFragment::AddRecord(std::string_view text, std::string_view pdfName,
                                std::string_view key) {
  std::size_t start = ExcerptStart(UpperCaseAscii(text), key) - 1;
  std::string_view link = text.substr(start, kLinkExcerptLength);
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
  return std::move(fLines);
}

}  // namespace velmorra
