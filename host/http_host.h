// The HTTP server that hands the application's requests to its module.
#ifndef VELMORRA_HOST_HTTP_HOST_H_
#define VELMORRA_HOST_HTTP_HOST_H_

#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <mutex>
#include <string>

#include "host/extension_module.h"

struct MHD_Daemon;

namespace velmorra_host {

struct THostOptions {
  std::string address = "127.0.0.1";
  int port = 8080;                   // 0: any free port
  int threads = 64;                  // connections served at once
  std::string access_log;            // "" = none
  std::string script_name = "/Velmora2009";
  std::size_t max_body = 1 << 20;    // larger bodies get 413
  // A connection is closed once it has been idle for the smallest of the
  // three (waiting for request bytes, for the client to take reply bytes, or
  // for the next request).
  int read_timeout_sec = 10;
  int write_timeout_sec = 10;
  int keep_alive_timeout_sec = 5;
  int keep_alive_max_count = 1000;   // requests on one connection
};

// Routes:
//   /                     302 to <script_name>/  (GET, HEAD)
//   <script_name>         302 to <script_name>/  (GET, HEAD)
//   <script_name>/...     the module (GET, HEAD, POST)
//   anything else         404
// Bodies are read up to max_body (chunked or not); beyond it the reply is
// 413 and the connection is closed, as it is for a Transfer-Encoding on
// anything but a POST to the module. Paths holding NUL get 400, request
// targets longer than 8 KiB 414.
//
// Threads: one per connection, at most `threads` connections at once (more
// wait in the listen queue). A request runs the module on its connection's
// thread, which also waits there for a pending module request.
//
// Locking: state_mutex_ guards stop_requested_ and active_; log_mutex_
// guards log_. Neither is held while the other is taken.
class THttpHost {
 public:
  THttpHost(THostOptions options, TExtensionModule& module);
  THttpHost(const THttpHost&) = delete;
  THttpHost& operator=(const THttpHost&) = delete;
  ~THttpHost();

  // Binds the listening socket; returns the port, or -1 on failure. The
  // port is never shared: a second host on a busy port fails here.
  int Bind();
  // Serves until Stop; returns once the running requests have finished.
  // REQUIRES: Bind succeeded.
  bool Listen();
  // Stops accepting; Listen returns when running requests are done. Safe
  // from any thread except a signal handler.
  void Stop();

 private:
  struct TCallbacks;  // the server library's callbacks
  friend struct TCallbacks;

  void LogAccess(const std::string& line);

  THostOptions options_;
  TExtensionModule& module_;
  int listen_fd_ = -1;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex state_mutex_;
  std::condition_variable state_changed_;
  bool stop_requested_ = false;  // guarded by state_mutex_
  bool stopping_ = false;        // guarded by state_mutex_; replies close their connection
  int active_ = 0;               // guarded by state_mutex_; requests not yet completed

  std::mutex log_mutex_;
  std::ofstream log_;  // guarded by log_mutex_
};

// The request path as written to the access log: no query, and path segments
// of 16 or more hex digits (session identifiers) shown as "-".
std::string LoggedPath(const std::string& path);

}  // namespace velmorra_host

#endif  // VELMORRA_HOST_HTTP_HOST_H_
