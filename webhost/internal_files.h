// Serving the files of one folder, never anything outside it.
#ifndef VELMORRA_WEBHOST_INTERNAL_FILES_H_
#define VELMORRA_WEBHOST_INTERNAL_FILES_H_

#include <string>

namespace webframe {

class TWebResponse;

// The content type for a file name's extension ("application/octet-stream"
// for an unknown one).
std::string ContentTypeForFile(const std::string& file_name);

// Answers `relative` (a decoded path below `folder`, "/" separated, as it came
// in the URL) with the file's bytes and content type, or with 404 when the
// file does not exist, is not a regular file, lies in a sub-folder while
// allow_sub_folders is false, or would lie outside `folder` (".." segments,
// backslashes, NUL, absolute paths, symbolic links leading out). Returns true
// when the file was sent.
bool ServeFolderFile(const std::string& folder, const std::string& relative, bool allow_sub_folders,
                     TWebResponse& response);

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_INTERNAL_FILES_H_
