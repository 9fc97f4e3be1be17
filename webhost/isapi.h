// The module's entry points: the three exports the HTTP server calls, the
// module's own location, and the start-up error log.
#ifndef VELMORRA_WEBHOST_ISAPI_H_
#define VELMORRA_WEBHOST_ISAPI_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "extension/extension_control_block.h"

namespace webframe {

// The bodies of the exports. GetExtensionVersion creates the server object
// (and through it the controller) for the module's directory; a failure is
// appended to the ".err" file beside the module and reported as 0.
// HttpExtensionProc processes the request on the calling thread when one of
// the worker places is free, answers and returns WF_STATUS_SUCCESS; otherwise
// it queues the request for a worker and returns WF_STATUS_PENDING, and the
// worker answers and calls DoneWithRequest.
// TerminateExtension lets queued and running requests finish and frees
// everything. REQUIRES: no HttpExtensionProc call is running or follows
// (the server stops accepting first).
int IsapiGetExtensionVersion(WFExtensionVersion* version);
int IsapiHttpExtensionProc(WFExtensionControlBlock* ecb);
int IsapiTerminateExtension(std::uint32_t flags);

// Bodies above a request's size limit get 413 without being processed.
inline constexpr std::size_t kMaxRequestBody = 1 << 20;

// The file the calling code was loaded from (the module, or the program when
// linked into it), as the system reports it.
std::string ModuleFileName();
// The directory of `module_file` with a leading "\\?\" removed, ending in '/'.
std::string ApplicationDirectory(const std::string& module_file);
// Appends "Error: " + message + CR LF to the file beside `module_file` that
// has its name with the extension ".err".
void AppendStartupError(const std::string& module_file, const std::string& message);

}  // namespace webframe

// Defines the module's three exports with C linkage. Use once in the module.
#define WEBFRAME_ISAPI_EXPORTS()                                                                           \
  extern "C" __attribute__((visibility("default"))) int GetExtensionVersion(WFExtensionVersion* version) { \
    return ::webframe::IsapiGetExtensionVersion(version);                                                  \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) int HttpExtensionProc(WFExtensionControlBlock* ecb) {  \
    return ::webframe::IsapiHttpExtensionProc(ecb);                                                        \
  }                                                                                                        \
  extern "C" __attribute__((visibility("default"))) int TerminateExtension(std::uint32_t flags) {          \
    return ::webframe::IsapiTerminateExtension(flags);                                                     \
  }

#endif  // VELMORRA_WEBHOST_ISAPI_H_
