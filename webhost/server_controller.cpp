// The server controller base and its registration.
#include "webhost/server_controller.h"

namespace webframe {
namespace {

// The function-local static is constructed on the first call, so a registration object in another
// source file can store its factory during static initialization, whatever order the files are
// initialized in. Until something is stored it is an empty function.
TIWServerControllerClass& RegisteredControllerClass() {
  static TIWServerControllerClass controller_class;
  return controller_class;
}

}  // namespace

TIWServerControllerBase::TIWServerControllerBase() = default;
TIWServerControllerBase::~TIWServerControllerBase() = default;

void TIWServerControllerBase::Attach(std::string content_path, TIWSessionList* sessions) {
  ContentPath_ = std::move(content_path);
  Sessions_ = sessions;
}

void SetServerControllerClass(TIWServerControllerClass controller_class) {
  RegisteredControllerClass() = std::move(controller_class);
}

const TIWServerControllerClass& ServerControllerClass() { return RegisteredControllerClass(); }

}  // namespace webframe
