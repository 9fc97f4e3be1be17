// Folder change notices through inotify.
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                             IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch() : Fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (Fd_ < 0) Broken_ = true;
}

FolderWatch::~FolderWatch() {
  if (Fd_ >= 0) ::close(Fd_);
}

bool FolderWatch::Add(const std::string& folder) {
  if (Fd_ < 0 || ::inotify_add_watch(Fd_, folder.c_str(), kEvents | IN_ONLYDIR) < 0) {
    Broken_ = true;
    return false;
  }
  return true;
}

bool FolderWatch::Pending() const {
  if (Broken_) return true;
  int bytes = 0;
  // FIONREAD tells how many bytes of events are queued without taking them, so repeated calls keep
  // reporting a change until Drain runs. A failing query counts as a change.
  if (::ioctl(Fd_, FIONREAD, &bytes) != 0) return true;
  return bytes > 0;
}

void FolderWatch::Drain() {
  if (Fd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  // The descriptor is non-blocking, so read fails instead of waiting once the queue is empty,
  // which ends the loop.
  while (::read(Fd_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace platform
