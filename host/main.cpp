// velmorra-host: serves an application module over HTTP.
//
//   velmorra-host [--listen ADDR:PORT] [--threads N] [--access-log FILE]
//                 [--shutdown-grace SECONDS] [--max-connections-per-client N] [--trust-proxy] ... MODULE
//
// Prints "Listening on http://ADDR:PORT/" once it accepts requests. SIGINT or
// SIGTERM stops accepting, gives running requests --shutdown-grace seconds
// to finish, closes what is left, terminates the module and exits 0.
#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "host/extension_module.h"
#include "host/http_host.h"

namespace {

bool ParseListen(const std::string& text, std::string& address, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']')
    address = address.substr(1, address.size() - 2);
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(digits);
  return port <= 65535;
}

// Why ADDRESS:PORT cannot be listened on, in the system's words: tried again
// here, since the host reports only that its own attempt failed.
std::string ListenFailure(const std::string& address, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return gai_strerror(rc);
  std::string reason = "the address was free when tried again";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 1) != 0) reason = std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(found);
  return reason;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Serves an application module over HTTP"};
  std::string listen = "127.0.0.1:8080";
  int threads = 64;
  std::string access_log;
  std::string module_path;
  app.add_option("--listen", listen, "Address and port to listen on (port 0: any free port)");
  velmorra_host::THostOptions options;
  app.add_option("--threads", threads, "Threads serving connections; each runs its module requests")
      ->check(CLI::Range(1, 4096));
  app.add_option("--access-log", access_log, "Append one line per request to this file");
  app.add_option("--shutdown-grace", options.shutdown_grace_sec, "Seconds running requests get to finish after SIGTERM")
      ->check(CLI::Range(0, 3600));
  app.add_option("--request-timeout", options.request_timeout_sec,
                 "Seconds a client has to send a whole request, head and body")
      ->check(CLI::Range(1, 3600));
  app.add_option("--keep-alive-timeout", options.keep_alive_timeout_sec,
                 "Seconds a connection may wait idle for its next request")
      ->check(CLI::Range(1, 3600));
  app.add_option("--max-connections", options.max_connections, "Connections open at once")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--max-connections-per-client", options.max_connections_per_client,
                 "Connections open at once from one client address (0: no limit)")
      ->check(CLI::Range(0, 1000000));
  app.add_flag("--trust-proxy", options.trust_proxy,
               "Behind a proxy of our own: take the client's address from X-Forwarded-For, for the "
               "application and the access log; the proxy's connections count for no client");
  app.add_option("MODULE", module_path, "The application module")->required();
  CLI11_PARSE(app, argc, argv);

  if (!ParseListen(listen, options.address, options.port)) {
    std::cerr << "velmorra-host: --listen wants ADDR:PORT, not " << listen << "\n";
    return 2;
  }
  options.threads = threads;
  options.access_log = access_log;
  // Every connection comes from the proxy, which holds many clients' requests:
  // the per-client connection limit is the proxy's to apply.
  if (options.trust_proxy) options.client_address = [](const std::string&) { return std::string(); };
  if (!access_log.empty() && !std::ofstream(access_log, std::ios::app)) {
    std::cerr << "velmorra-host: cannot write the access log " << access_log << "\n";
    return 2;
  }

  // Signals are taken by one thread with sigwait; every other thread, the
  // module's included, inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Idle connections cost a descriptor each, not a thread: allow as many as
  // the system lets this process have.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(module_path, ec);
  velmorra_host::TExtensionModule module;
  std::string error;
  if (!module.Load(ec ? module_path : absolute.string(), error)) {
    std::cerr << "velmorra-host: " << error << "\n";
    return 1;
  }
  WFExtensionVersion version{};
  if (!module.Start(version)) {
    std::filesystem::path err = absolute;
    err.replace_extension(".err");
    std::cerr << "velmorra-host: the module did not start; see " << err.string() << "\n";
    return 1;
  }

  velmorra_host::THttpHost host(options, module);
  const int port = host.Bind();
  if (port < 0) {
    std::cerr << "velmorra-host: cannot listen on " << listen << ": " << ListenFailure(options.address, options.port)
              << "\n";
    module.Stop();
    return 1;
  }

  std::thread stopper([&host, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    host.Stop();
  });

  const std::string shown =
      options.address.find(':') != std::string::npos ? "[" + options.address + "]" : options.address;
  // The start line names the application by its module, not by the
  // controller's generic description.
  std::printf("Listening on http://%s:%d/ (%s)\n", shown.c_str(), port, absolute.stem().string().c_str());
  std::fflush(stdout);

  host.Listen();
  module.Stop();
  // The stopper has returned when a signal ended Listen; otherwise wake it.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}
