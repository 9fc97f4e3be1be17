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
  void Enter() { Mutex_.lock(); }
  void Leave() { Mutex_.unlock(); }
  bool TryEnter() { return Mutex_.try_lock(); }
  void lock() { Mutex_.lock(); }
  void unlock() { Mutex_.unlock(); }
  bool try_lock() { return Mutex_.try_lock(); }

 private:
  std::recursive_mutex Mutex_;
};

}  // namespace platform
