// Request field lists and URL decoding.
#include "webhost/name_value_list.h"

namespace webframe {
namespace {

// Folds only ASCII letters; bytes from 0x80 up must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The name is stored as given. If it contains '=', look-ups split the line earlier: "k=x" with "v"
// is found under "k", with the value "x=v".
void TNameValueList::Add(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 1 + value.size());
  line.append(name).append(1, '=').append(value);
  Lines_.push_back(std::move(line));
}

int TNameValueList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < Lines_.size(); ++i) {
    const std::string& line = Lines_[i];
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (EqualsIgnoreCase(std::string_view(line).substr(0, eq), name)) return static_cast<int>(i);
  }
  return -1;
}

// Returns "" for a missing field as well as an empty one; IndexOfName tells them apart.
std::string TNameValueList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  if (i < 0) return std::string();
  const std::string& line = Lines_[static_cast<std::size_t>(i)];
  return line.substr(line.find('=') + 1);
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      // A literal plus sign must therefore arrive as "%2B".
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      // "%E9" gives 14 * 16 + 9 = 233. The output is not scanned again, so "%2541" becomes "%41"
      // and not "A".
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string UrlEncode(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 as an index into kHex.
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

TNameValueList DecodeFields(std::string_view encoded, std::size_t max_fields) {
  TNameValueList list;
  std::size_t start = 0;
  // Empty pieces do not count towards max_fields. With `<=`, text ending in '&' gets one more,
  // empty round, after which start passes the end.
  while (start <= encoded.size() && list.Count() < max_fields) {
    std::size_t end = encoded.find('&', start);
    if (end == std::string_view::npos) end = encoded.size();
    std::string_view piece = encoded.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // Splitting comes before decoding, so an encoded '&' or '=' stays part of its name or
        // value.
        list.Add(UrlDecode(piece));
      } else {
        list.Add(UrlDecode(piece.substr(0, eq)), UrlDecode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return list;
}

}  // namespace webframe
