// Process services: module name, folders, thread id, sleeping, critical sections.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

// Full path of the shared object or program that contains this code.
std::string ModuleFileName();
// The working directory, without a trailing separator.
std::string CurrentDirectory();
// The temporary-files folder (TMPDIR, else /tmp) with a trailing "/".
std::string TempDirectory();
// The kernel's id of the calling thread.
uint32_t CurrentThreadId();
void SleepMs(uint32_t milliseconds);

// A re-entrant critical section; usable with std::lock_guard.
class CriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform
