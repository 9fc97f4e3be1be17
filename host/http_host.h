// The HTTP server that hands the application's requests to its module.
#ifndef VELMORRA_HOST_HTTP_HOST_H_
#define VELMORRA_HOST_HTTP_HOST_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace velmorra_host {

class TExtensionModule;

struct TLoop;
struct TModuleRequest;

struct THostOptions {
  std::string address = "127.0.0.1";
  int port = 8080;         // 0: any free port
  int threads = 64;        // event loops, each running its module requests
  std::string access_log;  // "" = none
  std::string script_name = "/Velmora2009";
  std::size_t max_body = 1 << 20;  // larger bodies get 413
  // Time limits, in seconds. A connection waits keep_alive_timeout_sec for
  // the first byte of each request (the first one too), then has
  // request_timeout_sec for the whole request, head and body, however the
  // bytes trickle in, and write_timeout_sec for the client to take a reply.
  int keep_alive_timeout_sec = 5;
  int request_timeout_sec = 10;
  int write_timeout_sec = 10;
  int keep_alive_max_count = 1000;       // requests on one connection
  int max_connections = 20000;           // open at once; more are closed at accept
  int max_connections_per_client = 128;  // open at once per client; 0: no limit
  // After Stop, requests begun get this long to finish before every
  // connection left is closed.
  int shutdown_grace_sec = 3;
  // The client a new connection counts for under max_connections_per_client,
  // from the peer's numeric address; "" counts it for nobody. Unset: the
  // peer's address itself.
  std::function<std::string(const std::string& peer_host)> client_address;
  // The host sits behind a proxy of its own (nginx) that writes the client's
  // address into X-Forwarded-For: a request's client, as REMOTE_ADDR and in
  // the access log, is that header's last address (see ForwardedClient).
  // Off, the header is ignored: any client could write it.
  bool trust_proxy = false;
};

// The client of a request that came through a trusted proxy: the last
// address of its X-Forwarded-For value (the one the proxy itself wrote), as
// numeric text; `peer` when the header is missing or that entry is not an IP
// address.
std::string ForwardedClient(const std::string& forwarded_for, const std::string& peer);

// Routes:
//   /                     302 to <script_name>/  (GET, HEAD)
//   <script_name>         302 to <script_name>/  (GET, HEAD)
//   <script_name>/...     the module (GET, HEAD, POST)
//   anything else         404
// Bodies are read up to max_body (chunked or not); beyond it the reply is
// 413 and the connection is closed, as it is for a Transfer-Encoding on
// anything but a POST to the module. A request the parser refuses (a
// Content-Length that is not a decimal number that fits 64 bits, a bad
// method, line or chunk) gets one 400 and the connection is closed. Paths
// holding NUL get 400, request targets longer than 8 KiB 414, heads longer
// than 64 KiB 431. A reply that closes its connection says
// "Connection: close"; the rest of the request, if any, is read and dropped
// (up to a bound) so that the client gets to read the reply.
//
// Threads: connections are served by `threads` event loops, one thread
// each, a loop owning the connections it was given at accept (in turn); a
// connection waiting for or reading a request, or writing a reply, costs no
// thread. A request complete in full runs the module on its loop's thread,
// so at most `threads` module requests run at once; while one runs, the
// loop's other connections wait, the other loops' go on. Its reply is
// written by the loop once the module is done (at once, or when the module
// calls DoneWithRequest from any thread).
//
// Locking: StateMutex_ guards StopRequested_ (and the drain's wait for
// Active_, an atomic the serving threads change without it); ClientsMutex_
// guards Clients_; LogMutex_ guards Log_. None is held while another is
// taken. A connection's own state is touched only by its loop's thread.
class THttpHost {
 public:
  THttpHost(THostOptions options, TExtensionModule& module);
  THttpHost(const THttpHost&) = delete;
  THttpHost& operator=(const THttpHost&) = delete;
  ~THttpHost();

  // Binds the listening socket; returns the port, or -1 on failure. The
  // port is never shared: a second host on a busy port fails here.
  int Bind();
  // Serves until Stop; then stops accepting, closes idle connections, gives
  // the requests begun shutdown_grace_sec to finish (their replies close
  // their connections), closes what is left and returns once the module
  // calls running on the loops have returned. REQUIRES: Bind succeeded.
  bool Listen();
  // Makes Listen return as described there. Safe from any thread except a
  // signal handler.
  void Stop();

 private:
  class TConnection;
  struct TServing;  // the event loops and the acceptor
  friend class TConnection;
  friend struct TLoop;
  friend struct TModuleRequest;

  // Whether a new connection from `client` may open; counts it if so.
  bool AdmitClient(const std::string& client);
  void ReleaseClient(const std::string& client);
  void RequestBegun();
  void RequestEnded();
  void LogAccess(const std::string& line);
  // Closes, a few times a second, the loop's connections whose step (waiting
  // for a request, receiving it, writing a reply) has run past its deadline.
  static void Sweep(TLoop& loop);

  THostOptions Options_;
  TExtensionModule& Module_;
  int ListenFd_ = -1;
  std::unique_ptr<TServing> Serving_;
  std::atomic<bool> Stopping_{false};  // replies close their connections
  std::atomic<int> Open_{0};

  std::mutex StateMutex_;
  std::condition_variable StateChanged_;
  bool StopRequested_ = false;  // guarded by StateMutex_
  std::atomic<int> Active_{0};  // requests begun and not answered; Listen waits on it under StateMutex_

  std::mutex ClientsMutex_;
  std::map<std::string, int> Clients_;  // guarded by ClientsMutex_; open connections per client

  std::mutex LogMutex_;
  std::ofstream Log_;  // guarded by LogMutex_
};

// The request path as written to the access log: no query, and path segments
// of 16 or more hex digits (session identifiers) shown as "-"; escaped as
// LoggedText does.
std::string LoggedPath(const std::string& path);

// A client-supplied text as written to the access log: control bytes, DEL,
// '"' and '\' as \xHH, so that no field can end early or reach a terminal as
// an escape sequence.
std::string LoggedText(const std::string& text);

}  // namespace velmorra_host

#endif  // VELMORRA_HOST_HTTP_HOST_H_
