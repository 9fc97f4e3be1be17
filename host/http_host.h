// The HTTP server that hands the application's requests to its module.
#ifndef VELMORRA_HOST_HTTP_HOST_H_
#define VELMORRA_HOST_HTTP_HOST_H_

#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "host/extension_module.h"

namespace httplib {
class Server;
}

namespace velmorra_host {

struct THostOptions {
  std::string address = "127.0.0.1";
  int port = 8080;                   // 0: any free port
  int threads = 64;                  // connections served at once
  std::string access_log;            // "" = none
  std::string script_name = "/Velmora2009";
  std::size_t max_body = 1 << 20;    // larger bodies get 413
  int read_timeout_sec = 10;
  int write_timeout_sec = 10;
  int keep_alive_timeout_sec = 5;
  int keep_alive_max_count = 1000;
};

// Routes:
//   /                     302 to <script_name>/
//   <script_name>         302 to <script_name>/
//   <script_name>/...     the module (GET, HEAD, POST)
//   anything else         404
// Bodies are read up to max_body (chunked or not); beyond it the reply is
// 413 and the connection is closed. Paths holding NUL get 400.
class THttpHost {
 public:
  THttpHost(THostOptions options, TExtensionModule& module);
  THttpHost(const THttpHost&) = delete;
  THttpHost& operator=(const THttpHost&) = delete;
  ~THttpHost();

  // Binds the listening socket; returns the port, or -1 on failure.
  int Bind();
  // Serves until Stop; returns once the running requests have finished.
  bool Listen();
  // Stops accepting; Listen returns when running requests are done. Safe
  // from any thread except a signal handler.
  void Stop();

 private:
  void LogAccess(const std::string& line);

  THostOptions options_;
  TExtensionModule& module_;
  std::unique_ptr<httplib::Server> server_;
  std::mutex log_mutex_;
  std::ofstream log_;  // guarded by log_mutex_
};

// The request path as written to the access log: no query, and path segments
// of 16 or more hex digits (session identifiers) shown as "-".
std::string LoggedPath(const std::string& path);

}  // namespace velmorra_host

#endif  // VELMORRA_HOST_HTTP_HOST_H_
