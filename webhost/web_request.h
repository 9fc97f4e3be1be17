// The request handed to the controller's events and to page processing.
#ifndef VELMORRA_WEBHOST_WEB_REQUEST_H_
#define VELMORRA_WEBHOST_WEB_REQUEST_H_

#include <map>
#include <string>

#include "webhost/name_value_list.h"

namespace webframe {

// One HTTP request, decoded once when it arrives and read-only afterwards.
// Built by the server object from the extension control block (or by tests
// directly through the setters).
class TWebRequest {
 public:
  TWebRequest() = default;

  const std::string& Method() const { return Method_; }
  // The URL prefix of the application, e.g. "/Velmora2009".
  const std::string& ScriptName() const { return ScriptName_; }
  // The path below ScriptName, "" or starting with "/".
  const std::string& PathInfo() const { return PathInfo_; }
  // ScriptName followed by PathInfo.
  std::string Path() const { return ScriptName_ + PathInfo_; }
  // The raw query string, without "?".
  const std::string& Query() const { return Query_; }
  const std::string& ContentType() const { return ContentType_; }
  // The raw body.
  const std::string& Content() const { return Content_; }

  // Decoded pairs of the query string.
  const TNameValueList& QueryFields() const { return QueryFields_; }
  // Decoded pairs of the body when it is form-encoded
  // ("application/x-www-form-urlencoded"), else empty.
  const TNameValueList& ContentFields() const { return ContentFields_; }

  // A server variable ("REMOTE_ADDR", "HTTP_USER_AGENT", ...), or "".
  std::string ServerVariable(const std::string& name) const;
  std::string UserAgent() const { return ServerVariable("HTTP_USER_AGENT"); }
  std::string RemoteAddr() const { return ServerVariable("REMOTE_ADDR"); }

  // Setters; SetQuery and SetContent decode the fields.
  void SetMethod(std::string method) { Method_ = std::move(method); }
  void SetScriptName(std::string name) { ScriptName_ = std::move(name); }
  void SetPathInfo(std::string path) { PathInfo_ = std::move(path); }
  void SetQuery(std::string query);
  void SetContent(std::string content_type, std::string content);
  void SetServerVariable(const std::string& name, std::string value) { Variables_[name] = std::move(value); }

 private:
  std::string Method_ = "GET";
  std::string ScriptName_;
  std::string PathInfo_;
  std::string Query_;
  std::string ContentType_;
  std::string Content_;
  TNameValueList QueryFields_;
  TNameValueList ContentFields_;
  std::map<std::string, std::string> Variables_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_WEB_REQUEST_H_
