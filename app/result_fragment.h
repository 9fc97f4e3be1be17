// Builds the reply of a book search: the filter text, the search key and the
// HTML fragment that the page inserts as its result list.
//
// The fragment, every line ending in CR LF (the last one too):
//
//   <ul >
//   <li><A style="cursor:hand" href="#" onClick="OpenPdfByFileName('<pdf>');"> <link excerpt></A>
//   <div class="searchtext"><text excerpt></div>
//   </li>
//   ... (three lines per matching record)
//   </ul>
//
// Positions count characters from 1, one character per byte (the book's text
// is Windows-1252). The link excerpt is up to 50 characters of the text from
// the first occurrence of the search key (or from 1 when the key does not
// occur), the text excerpt the up to 250 characters after it. Excerpts are
// cut first and HTML-escaped afterwards, so book text holding markup
// characters shows as text. <pdf> is a JavaScript string literal inside a
// double-quoted HTML attribute: escaped for the script first, then for the
// attribute.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmorra {

inline constexpr std::size_t kLinkExcerptLength = 50;
inline constexpr std::size_t kTextExcerptLength = 250;

// The search text with the characters of code 0 to 32 removed from both ends
// and the letters a to z upper-cased (nothing else changes, so positions in
// an upper-cased text equal positions in the text itself).
std::string BookSearchKey(std::string_view searchText);

// Upper-cases the letters a to z only.
std::string UpperCaseAscii(std::string_view text);

// The filter that selects the records whose `text` holds every word of the
// search text: TEXTSEARCH("<text>" IN text), the search text untrimmed, as one
// double-quoted string constant with each double quote doubled.
std::string BookSearchFilter(std::string_view searchText);

// 1-based position of the first occurrence of key in text with its letters a
// to z upper-cased (text itself is not changed); 1 when the key is empty or
// does not occur. REQUIRES: key is upper-cased as BookSearchKey does.
std::size_t ExcerptStart(std::string_view text, std::string_view key);

// `&`, `<` and `>` as character references, for text content.
std::string EscapeHtmlText(std::string_view text);

// As EscapeHtmlText, and `"` too, for a double-quoted attribute value.
std::string EscapeHtmlAttribute(std::string_view text);

// pdfName as a single-quoted JavaScript string literal (a backslash before
// every backslash and single quote, control characters as \xHH), then escaped
// for a double-quoted HTML attribute.
std::string PdfNameArgument(std::string_view pdfName);

// Collects the lines of one fragment. Usage: construct (writes "<ul >"), call
// AddRecord for each matching record in order, then Finish once.
class TResultFragment {
 public:
  TResultFragment();

  // REQUIRES: key is BookSearchKey of the search text.
  void AddRecord(std::string_view text, std::string_view pdfName, std::string_view key);

  // Appends the closing line and returns the whole fragment.
  std::string Finish();

 private:
  void AddLine(std::string_view line);

  std::string Lines_;
};

}  // namespace velmorra
