// Process services on Linux.
#include "platform/process.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {

std::string ModuleFileName() {
  // Looks up the object that holds this function's own address, so a shared library reports its
  // own path and not the program's.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/')
    return info.dli_fname;
  // The main program reports a bare name through dladdr; ask the kernel.
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the string below is built from the count n.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return info.dli_fname ? info.dli_fname : "";
  return std::string(buffer, size_t(n));
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (!::getcwd(buffer, sizeof buffer)) return ".";
  std::string dir(buffer);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string TempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps dir non-empty for back() below.
  std::string dir = env && *env ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

uint32_t CurrentThreadId() { return uint32_t(::syscall(SYS_gettid)); }

void SleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace platform
