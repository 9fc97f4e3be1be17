// Loading an application module.
#include "host/extension_module.h"

#include <dlfcn.h>

namespace velmorra_host {

// Opens a shared object, resolves its three entry points and keeps them for the host to call.
// Destruction ends the module before unloading it, because terminate_ points into the mapped code;
// a handle left by a Load that missed an export is closed here too.
TExtensionModule::~TExtensionModule() {
  Stop();
  if (handle_ != nullptr) dlclose(handle_);
}

bool TExtensionModule::Load(const std::string& path, std::string& error) {
  path_ = path;
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + path;
    return false;
  }
  version_ = reinterpret_cast<WFGetExtensionVersionFn>(dlsym(handle_, "GetExtensionVersion"));
  proc_ = reinterpret_cast<WFHttpExtensionProcFn>(dlsym(handle_, "HttpExtensionProc"));
  terminate_ = reinterpret_cast<WFTerminateExtensionFn>(dlsym(handle_, "TerminateExtension"));
  if (version_ == nullptr || proc_ == nullptr || terminate_ == nullptr) {
    error = path + " does not export GetExtensionVersion, HttpExtensionProc and TerminateExtension";
    return false;
  }
  return true;
}

bool TExtensionModule::Start(WFExtensionVersion& version) {
  if (version_ == nullptr) return false;
  // Set only when the module returned nonzero, so a refused start is not followed by
  // TerminateExtension.
  started_ = version_(&version) != 0;
  return started_;
}

void TExtensionModule::Stop() {
  if (started_ && terminate_ != nullptr) terminate_(0);
  started_ = false;
}

}  // namespace velmorra_host
