// The request handed to events and page processing.
#include "webhost/web_request.h"

namespace webframe {
namespace {

// True for "application/x-www-form-urlencoded", parameters and case aside.
bool IsFormEncoded(const std::string& content_type) {
  static const char kForm[] = "application/x-www-form-urlencoded";
  // Without a ';' find gives npos and substr keeps the whole text.
  std::string type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::size_t lead = type.find_first_not_of(" \t");
  type = lead == std::string::npos ? std::string() : type.substr(lead);
  // sizeof counts the terminating NUL, hence the minus one. Equal lengths also keep kForm[i] in
  // range below.
  if (type.size() != sizeof(kForm) - 1) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kForm[i]) return false;
  }
  return true;
}

}  // namespace

// The lookup is case-sensitive, and an absent variable cannot be told from an empty one.
std::string TWebRequest::ServerVariable(const std::string& name) const {
  auto it = Variables_.find(name);
  return it == Variables_.end() ? std::string() : it->second;
}

void TWebRequest::SetQuery(std::string query) {
  Query_ = std::move(query);
  // Decodes the member because the parameter has already been moved from.
  QueryFields_ = DecodeFields(Query_);
}

void TWebRequest::SetContent(std::string content_type, std::string content) {
  ContentType_ = std::move(content_type);
  Content_ = std::move(content);
  // Any other content type clears the fields, so pairs from an earlier call do not outlive their
  // body. ContentType_ and Content_ must be assigned first, since both are read here.
  ContentFields_ = IsFormEncoded(ContentType_) ? DecodeFields(Content_) : TNameValueList();
}

}  // namespace webframe
