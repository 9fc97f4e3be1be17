// The reply an event or the page processing fills and the server sends.
#ifndef VELMORRA_WEBHOST_WEB_RESPONSE_H_
#define VELMORRA_WEBHOST_WEB_RESPONSE_H_

#include <string>
#include <utility>
#include <vector>

namespace webframe {

// Status 200 and content type "text/html" unless changed. The content is any
// bytes; its length is sent with it.
class TWebResponse {
 public:
  TWebResponse() = default;

  int StatusCode() const { return Status_; }
  void SetStatusCode(int status) { Status_ = status; }

  const std::string& ContentType() const { return ContentType_; }
  void SetContentType(std::string type);

  const std::string& Content() const { return Content_; }
  // Sets the body (and so its length).
  void SetContent(std::string content) { Content_ = std::move(content); }

  // Adds a header line. CR, LF and NUL are removed from name and value so
  // that no header can be split or injected.
  void SetCustomHeader(const std::string& name, const std::string& value);
  // The value of the first custom header `name` (ASCII case ignored), or "".
  std::string CustomHeader(const std::string& name) const;

  // 302 to `url` with a short body.
  void SendRedirect(const std::string& url);

  // The "Name: value\r\n" lines for the control block, Content-Type first.
  std::string HeaderBlock() const;

 private:
  int Status_ = 200;
  std::string ContentType_ = "text/html";
  std::string Content_;
  std::vector<std::pair<std::string, std::string>> Headers_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_WEB_RESPONSE_H_
