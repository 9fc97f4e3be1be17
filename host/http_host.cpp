// The HTTP server: routing, request limits, and the bridge to the module's
// control block.
#include "host/http_host.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace velmorra_host {
namespace {

// Longest request target (path and query) served; longer ones get 414.
constexpr std::size_t kMaxTarget = 8192;
// Room for one connection's request line, headers and reply headers.
constexpr std::size_t kConnectionMemory = 64u << 10;
// How much of a too large chunked body is read and dropped before the
// connection is closed without a reply.
constexpr std::size_t kDrainLimit = 8u << 20;

// Headers the host adds to every reply that lacks them.
constexpr char kContentTypeOptions[] = "X-Content-Type-Options";
constexpr char kContentSecurityPolicy[] = "Content-Security-Policy";
constexpr char kHostPolicy[] = "default-src 'none'; frame-ancestors 'self'";

struct TConnectionState;

// One request, from its request line until the server library reports it
// complete. The control block points into it; the module may use the block
// until it calls DoneWithRequest.
struct TModuleRequest {
  std::string target;  // as sent: path and query, not decoded
  std::string path;    // decoded, without the query
  bool started = false;
  bool too_large = false;  // the body passed max_body and is being dropped
  std::size_t dropped = 0;  // bytes of it dropped so far
  int later_status = 0;     // a reply decided before the body: 302 or 404
  std::string later_text;   // its location or title
  MHD_Connection* connection = nullptr;
  TConnectionState* served = nullptr;  // never null
  std::string method, version;

  WFExtensionControlBlock ecb{};
  std::string script_name, path_info, query, content_type, body;

  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string reply_type;
  std::string reply;
  bool headers_sent = false;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
};

// One connection: its two ends, and how many replies it has carried.
struct TConnectionState {
  std::string peer_host, peer_port, local_host, local_port;
  int requests = 0;
};

TModuleRequest* Of(WFConnection connection) { return static_cast<TModuleRequest*>(connection); }

bool EqualsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string DecodePath(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int high = -1, low = -1;
    if (raw[i] == '%' && i + 2 < raw.size() && (high = HexDigit(raw[i + 1])) >= 0 &&
        (low = HexDigit(raw[i + 2])) >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// "HTTP_USER_AGENT" -> "USER-AGENT" (header names compare without case).
std::string HeaderName(const std::string& variable) {
  std::string name = variable.substr(5);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

bool CopyOut(const std::string& value, char* buffer, std::size_t* size) {
  const std::size_t need = value.size() + 1;
  const bool fits = buffer != nullptr && *size >= need;
  if (fits) std::memcpy(buffer, value.c_str(), need);
  *size = need;
  return fits;
}

// Numeric host and port of a socket address.
bool AddressText(const sockaddr* address, socklen_t length, std::string& host, std::string& port) {
  char h[NI_MAXHOST], p[NI_MAXSERV];
  if (address == nullptr ||
      getnameinfo(address, length, h, sizeof h, p, sizeof p, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return false;
  host = h;
  port = p;
  return true;
}

// Both ends of a new connection, as text.
void NoteAddresses(MHD_Connection* connection, TConnectionState& state) {
  const MHD_ConnectionInfo* peer =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (peer != nullptr && peer->client_addr != nullptr) {
    const socklen_t length = peer->client_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                      : sizeof(sockaddr_in);
    AddressText(peer->client_addr, length, state.peer_host, state.peer_port);
  }
  const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (fd != nullptr && getsockname(fd->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    AddressText(reinterpret_cast<sockaddr*>(&local), length, state.local_host, state.local_port);
}

struct THeaderLookup {
  const std::string* name;
  std::string value;
  int count = 0;
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  THeaderLookup& lookup = *static_cast<THeaderLookup*>(cls);
  if (key != nullptr && EqualsNoCase(*lookup.name, key)) {
    if (lookup.count++) lookup.value += ", ";
    if (value != nullptr) lookup.value += value;
  }
  return MHD_YES;
}

int GetServerVariable(WFConnection connection, const char* name, char* buffer, std::size_t* size) {
  if (name == nullptr || size == nullptr) return 0;
  TModuleRequest& r = *Of(connection);
  const std::string n = name;
  std::string value;
  if (n == "REMOTE_ADDR") {
    value = r.served->peer_host;
  } else if (n == "REMOTE_PORT") {
    value = r.served->peer_port;
  } else if (n == "SERVER_NAME") {
    value = r.served->local_host;
  } else if (n == "SERVER_PORT") {
    value = r.served->local_port;
  } else if (n == "SERVER_PROTOCOL") {
    value = r.version;
  } else if (n == "REQUEST_METHOD") {
    value = r.method;
  } else if (n == "SCRIPT_NAME") {
    value = r.script_name;
  } else if (n == "PATH_INFO") {
    value = r.path_info;
  } else if (n == "QUERY_STRING") {
    value = r.query;
  } else if (n == "CONTENT_TYPE") {
    value = r.content_type;
  } else if (n == "CONTENT_LENGTH") {
    value = std::to_string(r.body.size());
  } else if (n.rfind("HTTP_", 0) == 0 && n.size() > 5) {
    const std::string header = HeaderName(n);
    THeaderLookup lookup{&header, {}, 0};
    MHD_get_connection_values(r.connection, MHD_HEADER_KIND, &CollectHeader, &lookup);
    if (lookup.count == 0) return 0;
    value = std::move(lookup.value);
  } else {
    return 0;
  }
  return CopyOut(value, buffer, size) ? 1 : 0;
}

int SendResponseHeaders(WFConnection connection, int status, const char* headers) {
  TModuleRequest& r = *Of(connection);
  if (r.headers_sent) return 0;
  r.headers_sent = true;
  r.status = status >= 100 && status <= 599 ? status : 500;
  const std::string block = headers ? headers : "";
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find("\r\n", start);
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(start, end - start);
    start = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (EqualsNoCase(name, "Content-Type")) {
      r.reply_type = value;
    } else if (!EqualsNoCase(name, "Content-Length")) {
      r.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  return 1;
}

int WriteClient(WFConnection connection, const void* data, std::size_t length) {
  TModuleRequest& r = *Of(connection);
  if (length != 0 && data != nullptr) r.reply.append(static_cast<const char*>(data), length);
  return 1;
}

int DoneWithRequest(WFConnection connection, int) {
  TModuleRequest& r = *Of(connection);
  // Notify under the lock: the request may be freed as soon as done is seen.
  std::lock_guard<std::mutex> guard(r.mutex);
  r.done = true;
  r.finished.notify_all();
  return 1;
}

std::string SimplePage(const std::string& title) {
  return "<html><body><h1>" + title + "</h1></body></html>";
}

bool IsHexSegment(const std::string& s) {
  if (s.size() < 16) return false;
  for (char c : s) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

void FreeReply(void* reply) { delete static_cast<std::string*>(reply); }

}  // namespace

std::string LoggedPath(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  const std::string p = path.substr(0, path.find('?'));
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    const std::string segment = p.substr(start, end == std::string::npos ? end : end - start);
    out += IsHexSegment(segment) ? "-" : segment;
    if (end == std::string::npos) break;
    out += '/';
    start = end + 1;
  }
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 32 || c == '"') c = '?';
  }
  return out;
}

// The server library calls these on its connection threads.
struct THttpHost::TCallbacks {
  // The raw request target, before the library decodes it (the module wants
  // the query as sent).
  static void* BeginRequest(void* cls, const char* uri, MHD_Connection* connection) {
    THttpHost& host = *static_cast<THttpHost*>(cls);
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return nullptr;  // Access refuses it
    auto* r = new TModuleRequest;
    r->target = uri != nullptr ? uri : "";
    r->connection = connection;
    r->served = static_cast<TConnectionState*>(info->socket_context);
    std::lock_guard<std::mutex> guard(host.state_mutex_);
    ++host.active_;
    return r;
  }

  static void EndRequest(void* cls, MHD_Connection*, void** con_cls,
                         MHD_RequestTerminationCode) {
    THttpHost& host = *static_cast<THttpHost*>(cls);
    if (*con_cls == nullptr) return;
    delete static_cast<TModuleRequest*>(*con_cls);
    *con_cls = nullptr;
    std::lock_guard<std::mutex> guard(host.state_mutex_);
    --host.active_;
    // Only Listen's drain waits for the count; waking it at every request
    // would cost the serving thread a wake-up of the main thread each time.
    if (host.stopping_ && host.active_ == 0) host.state_changed_.notify_all();
  }

  static void ConnectionEvent(void*, MHD_Connection* connection, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new TConnectionState;
      *socket_context = state;
      NoteAddresses(connection, *state);
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) {
        int yes = 1;
        setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      }
    } else {
      delete static_cast<TConnectionState*>(*socket_context);
      *socket_context = nullptr;
    }
  }

  // Queues the reply; `close` ends the connection after it.
  static MHD_Result Reply(THttpHost& host, TModuleRequest& r, int status,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& type, std::string body, bool close) {
    const std::size_t length = body.size();
    auto* owned = new std::string(std::move(body));
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        owned->size(), owned->data(), &FreeReply, owned);
    if (response == nullptr) {
      delete owned;
      return MHD_NO;
    }
    bool sniff_lock = false, policy = false;
    for (const auto& [name, value] : headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
      sniff_lock = sniff_lock || EqualsNoCase(name, kContentTypeOptions);
      policy = policy || EqualsNoCase(name, kContentSecurityPolicy);
    }
    // Every reply is kept from being sniffed as another type, or run or
    // framed by another site, unless the module chose its own policy.
    if (!sniff_lock) MHD_add_response_header(response, kContentTypeOptions, "nosniff");
    if (!policy) MHD_add_response_header(response, kContentSecurityPolicy, kHostPolicy);
    if (!type.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());

    if (++r.served->requests >= host.options_.keep_alive_max_count) close = true;
    {
      std::lock_guard<std::mutex> guard(host.state_mutex_);
      if (host.stopping_) close = true;
    }
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");

    const MHD_Result queued = MHD_queue_response(r.connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    if (host.log_.is_open()) {
      char when[32];
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
      host.LogAccess(std::string(when) + " " + r.served->peer_host + " \"" + r.method + " " + LoggedPath(r.path) +
                     "\" " + std::to_string(status) + " " + std::to_string(length));
    }
    return queued;
  }

  static MHD_Result Simple(THttpHost& host, TModuleRequest& r, int status, const std::string& title,
                           bool close = false) {
    return Reply(host, r, status, {}, "text/html", SimplePage(title), close);
  }

  static MHD_Result Access(void* cls, MHD_Connection*, const char*, const char* method,
                           const char* version, const char* upload_data,
                           std::size_t* upload_data_size, void** con_cls) {
    THttpHost& host = *static_cast<THttpHost*>(cls);
    auto* request = static_cast<TModuleRequest*>(*con_cls);
    if (request == nullptr) return MHD_NO;  // not begun by BeginRequest
    TModuleRequest& r = *request;
    if (!r.started) {
      r.started = true;
      r.method = method != nullptr ? method : "";
      r.version = version != nullptr ? version : "";
      return Begin(host, r);
    }
    if (*upload_data_size != 0) {
      const std::size_t length = *upload_data_size;
      *upload_data_size = 0;
      if (!r.too_large && r.body.size() + length <= host.options_.max_body) {
        r.body.append(upload_data, length);
        return MHD_YES;
      }
      // Past the limit the body is read on and dropped (up to a bound), so
      // that the client gets to read the 413; the library takes a reply only
      // once the body is all in.
      if (!r.too_large) r.dropped = r.body.size();
      r.too_large = true;
      r.body = std::string();
      r.dropped += length;
      return r.dropped <= kDrainLimit ? MHD_YES : MHD_NO;
    }
    if (r.too_large) return Simple(host, r, 413, "Request too large", true);
    if (r.later_status != 0) return Later(host, r, false);
    return RunModule(host, r);
  }

  // Checks made before any body is read. Returns with a reply queued, or
  // with the request waiting for its body. A reply queued before the body
  // is read closes the connection, so replies that keep it are given on the
  // next call when no body is announced.
  static MHD_Result Begin(THttpHost& host, TModuleRequest& r) {
    const std::string& script = host.options_.script_name;
    if (r.target.size() > kMaxTarget) return Simple(host, r, 414, "Request-URI too long", true);
    const std::size_t q = r.target.find('?');
    r.path = DecodePath(r.target.substr(0, q));
    if (r.path.find('\0') != std::string::npos) return Simple(host, r, 400, "Bad request", true);
    const bool get = r.method == "GET" || r.method == "HEAD";
    const bool ours = r.path.rfind(script + "/", 0) == 0;
    const char* te =
        MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
    if (te != nullptr && (r.method != "POST" || !ours)) {
      // Only the module's POST reads a chunked body, and it counts what it reads.
      return Simple(host, r, 413, "Request too large", true);
    }
    const char* length =
        MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    const unsigned long long announced = length != nullptr ? std::strtoull(length, nullptr, 10) : 0;
    const bool body_follows = te != nullptr || announced != 0;
    if (get && (r.path == "/" || r.path == script)) {
      r.later_status = 302;
      r.later_text = script + "/";
    } else if (!ours || (!get && r.method != "POST")) {
      r.later_status = 404;
      r.later_text = "Not found";
    } else if (announced > host.options_.max_body) {
      return Simple(host, r, 413, "Request too large", true);
    }
    if (r.later_status != 0) return body_follows ? Later(host, r, true) : MHD_YES;

    r.body.reserve(static_cast<std::size_t>(announced));
    r.script_name = script;
    r.path_info = r.path.substr(script.size());
    r.query = q == std::string::npos ? std::string() : r.target.substr(q + 1);
    const char* type =
        MHD_lookup_connection_value(r.connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    r.content_type = type != nullptr ? type : "";
    return MHD_YES;
  }

  // The reply Begin decided on.
  static MHD_Result Later(THttpHost& host, TModuleRequest& r, bool close) {
    if (r.later_status == 302) {
      return Reply(host, r, 302, {{MHD_HTTP_HEADER_LOCATION, r.later_text}}, "", "", close);
    }
    return Simple(host, r, r.later_status, r.later_text, close);
  }

  static MHD_Result RunModule(THttpHost& host, TModuleRequest& r) {
    WFExtensionControlBlock& ecb = r.ecb;
    ecb.Size = sizeof(WFExtensionControlBlock);
    ecb.Version = WF_EXTENSION_VERSION;
    ecb.Connection = &r;
    ecb.Method = r.method.c_str();
    ecb.ScriptName = r.script_name.c_str();
    ecb.PathInfo = r.path_info.c_str();
    ecb.QueryString = r.query.c_str();
    ecb.ContentType = r.content_type.c_str();
    ecb.Body = reinterpret_cast<const unsigned char*>(r.body.data());
    ecb.BodyLength = r.body.size();
    ecb.GetServerVariable = &GetServerVariable;
    ecb.SendResponseHeaders = &SendResponseHeaders;
    ecb.WriteClient = &WriteClient;
    ecb.DoneWithRequest = &DoneWithRequest;

    const int result = host.module_.Proc(&ecb);
    if (result == WF_STATUS_PENDING) {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.finished.wait(lock, [&r] { return r.done; });
    } else if (result != WF_STATUS_SUCCESS && !r.headers_sent) {
      return Simple(host, r, 500, "Internal error");
    }
    return Reply(host, r, r.status, r.headers, r.reply_type.empty() ? "text/html" : r.reply_type,
                 std::move(r.reply), false);
  }
};

THttpHost::THttpHost(THostOptions options, TExtensionModule& module)
    : options_(std::move(options)), module_(module) {
  if (!options_.access_log.empty()) log_.open(options_.access_log, std::ios::app);
}

THttpHost::~THttpHost() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  else if (listen_fd_ >= 0) close(listen_fd_);
}

int THttpHost::Bind() {
  if (listen_fd_ >= 0 || options_.port < 0 || options_.port > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(options_.port);
  if (getaddrinfo(options_.address.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Address reuse for quick restarts, but no port sharing: a second host
    // on the same port must fail to start, not take half of the connections.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, SOMAXCONN) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  std::string host, bound_port;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      !AddressText(reinterpret_cast<sockaddr*>(&bound), length, host, bound_port)) {
    close(fd);
    return -1;
  }
  listen_fd_ = fd;
  return std::stoi(bound_port);
}

bool THttpHost::Listen() {
  if (listen_fd_ < 0 || daemon_ != nullptr) return false;
  const int timeout = std::max(
      1, std::min({options_.read_timeout_sec, options_.write_timeout_sec, options_.keep_alive_timeout_sec}));
  const unsigned limit = static_cast<unsigned>(options_.threads > 0 ? options_.threads : 1);
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC,
      0, nullptr, nullptr, &TCallbacks::Access, this,
      MHD_OPTION_LISTEN_SOCKET, listen_fd_,
      MHD_OPTION_CONNECTION_LIMIT, limit,
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(timeout),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_URI_LOG_CALLBACK, &TCallbacks::BeginRequest, this,
      MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::EndRequest, this,
      MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::ConnectionEvent, this,
      MHD_OPTION_END);
  if (daemon_ == nullptr) return false;

  std::unique_lock<std::mutex> lock(state_mutex_);
  state_changed_.wait(lock, [this] { return stop_requested_; });
  // Stop accepting; let the running requests finish (their replies close
  // their connections), then close what is left.
  stopping_ = true;
  lock.unlock();
  const MHD_socket listening = MHD_quiesce_daemon(daemon_);
  if (listening != MHD_INVALID_SOCKET) close(listening);
  listen_fd_ = -1;
  lock.lock();
  state_changed_.wait(lock, [this] { return active_ == 0; });
  lock.unlock();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  return true;
}

void THttpHost::Stop() {
  std::lock_guard<std::mutex> guard(state_mutex_);
  stop_requested_ = true;
  state_changed_.notify_all();
}

void THttpHost::LogAccess(const std::string& line) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_ << line << '\n';
  log_.flush();
}

}  // namespace velmorra_host
