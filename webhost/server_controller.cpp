// The server controller base and its registration.
#include "webhost/server_controller.h"

namespace webframe {
namespace {

TIWServerControllerClass& ControllerSlot() {
  // A function-local static is built on first use, so registration objects in other source files
  // can fill the slot during static initialization, in whatever order they run.
  static TIWServerControllerClass slot;
  return slot;
}

}  // namespace

TIWServerControllerBase::TIWServerControllerBase() = default;
TIWServerControllerBase::~TIWServerControllerBase() = default;

void TIWServerControllerBase::Attach(std::string content_path, TIWSessionList* sessions) {
  content_path_ = std::move(content_path);
  sessions_ = sessions;
}

void SetServerControllerClass(TIWServerControllerClass controller_class) {
  // A later registration replaces an earlier one.
  ControllerSlot() = std::move(controller_class);
}

const TIWServerControllerClass& ServerControllerClass() { return ControllerSlot(); }

}  // namespace webframe
