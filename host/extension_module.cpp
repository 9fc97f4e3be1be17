// Loading an application module.
#include "host/extension_module.h"

#include <dlfcn.h>

namespace velmorra_host {

// Holds a shared library from Load to destruction, stopping the module before its code is
// unmapped.
TExtensionModule::~TExtensionModule() {
  Stop();
  if (Handle_ != nullptr) dlclose(Handle_);
}

bool TExtensionModule::Load(const std::string& path, std::string& error) {
  Path_ = path;
  // RTLD_NOW resolves the functions the module needs at load time, so a missing one fails here and
  // not in a later request.
  Handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle_ == nullptr) {
    const char* why = dlerror();
    error = why ? why : "cannot load " + path;
    return false;
  }
  Version_ = reinterpret_cast<WFGetExtensionVersionFn>(dlsym(Handle_, "GetExtensionVersion"));
  Proc_ = reinterpret_cast<WFHttpExtensionProcFn>(dlsym(Handle_, "HttpExtensionProc"));
  Terminate_ = reinterpret_cast<WFTerminateExtensionFn>(dlsym(Handle_, "TerminateExtension"));
  if (Version_ == nullptr || Proc_ == nullptr || Terminate_ == nullptr) {
    error = path + " does not export GetExtensionVersion, HttpExtensionProc and TerminateExtension";
    // The handle stays open on this path and is closed by the destructor.
    return false;
  }
  return true;
}

bool TExtensionModule::Start(WFExtensionVersion& version) {
  if (Version_ == nullptr) return false;
  Started_ = Version_(&version) != 0;
  return Started_;
}

void TExtensionModule::Stop() {
  // Only a module that accepted its start is terminated, and clearing the flag makes a second call
  // do nothing.
  if (Started_ && Terminate_ != nullptr) Terminate_(0);
  Started_ = false;
}

}  // namespace velmorra_host
