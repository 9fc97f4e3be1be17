// Notice of changes below a set of folders, without looking at them again.
//
// A FolderWatch follows folders added with Add: an entry made, removed,
// renamed, written or touched in one of them, or the folder itself moved or
// removed, leaves a pending event that Pending reports until Drain takes it.
// When the system cannot watch (no watch left, or none could be made), the
// watch counts as changed at every call, so a caller that rebuilds on a
// change falls back to rebuilding every time and never serves stale state.
//
// Locking: Pending may be called from any number of threads at once (it asks
// the system and changes nothing); Add and Drain are for one thread at a
// time, the caller's rebuild.
#pragma once

#include <string>

namespace platform {

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Starts following `folder` (taken as written). False when it cannot be
  // followed; the watch then counts as changed from now on.
  bool Add(const std::string& folder);
  // Whether a change is pending (or the watch does not work). Never blocks.
  bool Pending() const;
  // Takes every pending event.
  void Drain();

 private:
  int Fd_ = -1;
  bool Broken_ = false;  // an Add failed: always pending
};

}  // namespace platform
