// Loading an application module and calling its three entry points.
#ifndef VELMORRA_HOST_EXTENSION_MODULE_H_
#define VELMORRA_HOST_EXTENSION_MODULE_H_

#include <string>

#include "extension/extension_control_block.h"

namespace velmorra_host {

// One loaded module. Load, then Start once; Proc for every request (from any
// thread); Stop once no request runs any more. Unloads when destroyed.
class TExtensionModule {
 public:
  TExtensionModule() = default;
  TExtensionModule(const TExtensionModule&) = delete;
  TExtensionModule& operator=(const TExtensionModule&) = delete;
  ~TExtensionModule();

  // Opens the module at `path` and finds its exports. On failure returns
  // false and sets error.
  bool Load(const std::string& path, std::string& error);
  // GetExtensionVersion; false when the module refuses to start.
  bool Start(WFExtensionVersion& version);
  int Proc(WFExtensionControlBlock* ecb) { return Proc_(ecb); }
  // TerminateExtension, once.
  void Stop();

  const std::string& Path() const { return Path_; }

 private:
  std::string Path_;
  void* Handle_ = nullptr;
  WFGetExtensionVersionFn Version_ = nullptr;
  WFHttpExtensionProcFn Proc_ = nullptr;
  WFTerminateExtensionFn Terminate_ = nullptr;
  bool Started_ = false;
};

}  // namespace velmorra_host

#endif  // VELMORRA_HOST_EXTENSION_MODULE_H_
