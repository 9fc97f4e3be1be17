// The reply of a request.
#include "webhost/web_response.h"

#include "webhost/template_processor.h"

namespace webframe {
namespace {

// Characters are dropped, not replaced: "a\r\nb" becomes "ab".
std::string HeaderSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void TWebResponse::SetContentType(std::string type) { ContentType_ = HeaderSafe(type); }

// Colons and spaces are also taken out of the name, as a colon would end it early: "X-A: b"
// becomes "X-Ab". A name with nothing left is ignored silently.
void TWebResponse::SetCustomHeader(const std::string& name, const std::string& value) {
  std::string clean_name;
  for (char c : HeaderSafe(name)) {
    if (c != ':' && c != ' ') clean_name.push_back(c);
  }
  if (clean_name.empty()) return;
  // Appends without replacing, so a repeated name yields several lines, of which CustomHeader
  // returns the first.
  Headers_.emplace_back(clean_name, HeaderSafe(value));
}

std::string TWebResponse::CustomHeader(const std::string& name) const {
  for (const auto& [n, v] : Headers_) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::string();
}

// Replaces the content type and body but keeps custom headers added before. The URL goes into
// Location unescaped and into the link escaped: "/a?x=1&y=2" has "&amp;" only in the body, where a
// quote would otherwise end the href.
void TWebResponse::SendRedirect(const std::string& url) {
  Status_ = 302;
  SetCustomHeader("Location", url);
  ContentType_ = "text/html";
  Content_ = "<html><body><a href=\"" + HtmlEscape(HeaderSafe(url)) + "\">Continue</a></body></html>";
}

// Custom headers follow in the order they were added. The status and the blank line that ends a
// header section are not included, and an empty content type gives no line.
std::string TWebResponse::HeaderBlock() const {
  std::string block;
  if (!ContentType_.empty()) block += "Content-Type: " + ContentType_ + "\r\n";
  for (const auto& [name, value] : Headers_) block += name + ": " + value + "\r\n";
  return block;
}

}  // namespace webframe
