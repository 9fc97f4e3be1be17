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

  const std::string& Method() const { return method_; }
  // The URL prefix of the application, e.g. "/Velmora2009".
  const std::string& ScriptName() const { return script_name_; }
  // The path below ScriptName, "" or starting with "/".
  const std::string& PathInfo() const { return path_info_; }
  // ScriptName followed by PathInfo.
  std::string Path() const { return script_name_ + path_info_; }
  // The raw query string, without "?".
  const std::string& Query() const { return query_; }
  const std::string& ContentType() const { return content_type_; }
  // The raw body.
  const std::string& Content() const { return content_; }

  // Decoded pairs of the query string.
  const TNameValueList& QueryFields() const { return query_fields_; }
  // Decoded pairs of the body when it is form-encoded
  // ("application/x-www-form-urlencoded"), else empty.
  const TNameValueList& ContentFields() const { return content_fields_; }

  // A server variable ("REMOTE_ADDR", "HTTP_USER_AGENT", ...), or "".
  std::string ServerVariable(const std::string& name) const;
  std::string UserAgent() const { return ServerVariable("HTTP_USER_AGENT"); }
  std::string RemoteAddr() const { return ServerVariable("REMOTE_ADDR"); }

  // Setters; SetQuery and SetContent decode the fields.
  void SetMethod(std::string method) { method_ = std::move(method); }
  void SetScriptName(std::string name) { script_name_ = std::move(name); }
  void SetPathInfo(std::string path) { path_info_ = std::move(path); }
  void SetQuery(std::string query);
  void SetContent(std::string content_type, std::string content);
  void SetServerVariable(const std::string& name, std::string value) { variables_[name] = std::move(value); }

 private:
  std::string method_ = "GET";
  std::string script_name_;
  std::string path_info_;
  std::string query_;
  std::string content_type_;
  std::string content_;
  TNameValueList query_fields_;
  TNameValueList content_fields_;
  std::map<std::string, std::string> variables_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_WEB_REQUEST_H_
