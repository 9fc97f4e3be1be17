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

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) broken_ = true;
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderWatch::Add(const std::string& folder) {
  if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), kEvents | IN_ONLYDIR) < 0) {
    broken_ = true;
    return false;
  }
  return true;
}

bool FolderWatch::Pending() const {
  if (broken_) return true;
  int bytes = 0;
  if (::ioctl(fd_, FIONREAD, &bytes) != 0) return true;
  return bytes > 0;
}

void FolderWatch::Drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  while (::read(fd_, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace platform
