// Request fields as a list of "name=value" lines, and the decoding of URL
// query strings and form-encoded bodies into such lists.
#ifndef VELMORRA_WEBHOST_NAME_VALUE_LIST_H_
#define VELMORRA_WEBHOST_NAME_VALUE_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webframe {

// An ordered list of lines, each normally "name=value". Lines keep the order
// in which the fields arrived, repeated names included.
//
// Look-up by name: the name of a line is the text before its first '='; a
// line without '=' has no name. Names compare without regard to ASCII case;
// the first matching line wins.
class TNameValueList {
 public:
  TNameValueList() = default;

  std::size_t Count() const { return Lines_.size(); }
  bool Empty() const { return Lines_.empty(); }
  const std::string& operator[](std::size_t i) const { return Lines_[i]; }
  const std::vector<std::string>& Lines() const { return Lines_; }

  void Add(std::string line) { Lines_.push_back(std::move(line)); }
  void Add(std::string_view name, std::string_view value);
  void Clear() { Lines_.clear(); }

  // Index of the first line named `name`, or -1.
  int IndexOfName(std::string_view name) const;
  // The text after the first '=' of the first line named `name`, or "".
  std::string Values(std::string_view name) const;

 private:
  std::vector<std::string> Lines_;
};

// Decodes one component of a query string or form body: "+" becomes a blank,
// "%hh" the byte hh. A '%' not followed by two hex digits stays as it is.
// The result holds bytes as sent (NUL and non-UTF-8 bytes included).
std::string UrlDecode(std::string_view text);

// Encodes bytes for a query string or form body ("application/x-www-form-
// urlencoded"): letters, digits and "-._~" stay, blank becomes "+", the rest
// "%HH".
std::string UrlEncode(std::string_view bytes);

// Splits "a=1&b=2" (a raw query string or a form-encoded body) at '&' into
// decoded lines "a=1", "b=2". Empty pieces are skipped; a piece without '='
// becomes a line without '=' (a field with no name). At most `max_fields`
// lines are kept; later pieces are dropped.
TNameValueList DecodeFields(std::string_view encoded, std::size_t max_fields = 1000);

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_NAME_VALUE_LIST_H_
