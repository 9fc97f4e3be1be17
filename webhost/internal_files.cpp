// Serving the files of one folder.
#include "webhost/internal_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "webhost/web_response.h"

namespace webframe {
namespace {

namespace fs = std::filesystem;

// Gives the text after the last dot in lower case, or "" when there is none. A dot before the last
// slash belongs to a folder, so "v1.2/readme" has no extension, while "a/Logo.PNG" gives "png".
std::string LowerExtension(const std::string& file_name) {
  std::size_t dot = file_name.rfind('.');
  std::size_t slash = file_name.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = file_name.substr(dot + 1);
  for (char& c : ext) {
    // Only ASCII letters change, by the fixed distance of 32 between the cases, so the result does
    // not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return ext;
}

// Each refusal in ServeFolderFile ends here, so a missing file and a forbidden path look the same
// to the browser.
void NotFound(TWebResponse& response) {
  response.SetStatusCode(404);
  response.SetContentType("text/html");
  response.SetContent("<html><body><h1>Not found</h1></body></html>");
}

// True when `relative` names a file below the folder by plain segments.
bool IsPlainRelativePath(const std::string& relative, bool allow_sub_folders) {
  // A NUL would end the path early in system calls, and a backslash is a separator on some
  // systems.
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos)
    return false;
  std::size_t start = 0, segments = 0;
  for (;;) {
    std::size_t end = relative.find('/', start);
    std::string segment = relative.substr(start, end == std::string::npos ? end : end - start);
    // An empty segment comes from a leading, doubled or trailing slash. "/etc/x" is refused on its
    // first segment, which matters because joining an absolute path to the root would drop the
    // root.
    if (segment.empty() || segment == "." || segment == "..") return false;
    ++segments;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return allow_sub_folders || segments == 1;
}

}  // namespace

std::string ContentTypeForFile(const std::string& file_name) {
  // Keys are lower case without the dot, to match what LowerExtension returns.
  static const std::vector<std::pair<std::string, std::string>> kTypes = {
      {"html", "text/html"},        {"htm", "text/html"},
      {"css", "text/css"},          {"js", "text/javascript"},
      {"json", "application/json"}, {"txt", "text/plain"},
      {"xml", "text/xml"},          {"pdf", "application/pdf"},
      {"png", "image/png"},         {"gif", "image/gif"},
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"webp", "image/webp"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"zip", "application/zip"},   {"swf", "application/x-shockwave-flash"},
  };
  const std::string ext = LowerExtension(file_name);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

bool ServeFolderFile(const std::string& folder, const std::string& relative, bool allow_sub_folders,
                     TWebResponse& response) {
  if (!IsPlainRelativePath(relative, allow_sub_folders)) {
    NotFound(response);
    return false;
  }
  std::error_code ec;
  // The folder's own links are resolved too, so that both sides of the later comparison are in the
  // same form.
  const fs::path root = fs::canonical(fs::path(folder), ec);
  if (ec) {
    NotFound(response);
    return false;
  }
  // Resolving links and then comparing with the folder keeps out a link that
  // leads elsewhere.
  const fs::path file = fs::canonical(root / fs::path(relative), ec);
  if (ec || !fs::is_regular_file(file, ec)) {
    NotFound(response);
    return false;
  }
  // The added slash makes the prefix end at a segment border. Without it "/srv/files2/a" would
  // pass as lying in "/srv/files".
  const std::string root_text = root.string() + "/";
  if (file.string().compare(0, root_text.size(), root_text) != 0) {
    NotFound(response);
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    NotFound(response);
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // The reply is filled in only after the file was opened and read into memory, so the refusals
  // above start from an untouched response.
  response.SetStatusCode(200);
  response.SetContentType(ContentTypeForFile(file.filename().string()));
  response.SetCustomHeader("X-Content-Type-Options", "nosniff");
  response.SetContent(bytes.str());
  return true;
}

}  // namespace webframe
