// The HTTP server: routing, request limits, and the bridge to the module's
// control block.
#include "host/http_host.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <strings.h>
#include <ctime>

namespace velmorra_host {
namespace {

// One request on its way through the module. The control block points into
// it; it lives on the serving thread's stack until the module is done.
struct TModuleRequest {
  WFExtensionControlBlock ecb{};
  const httplib::Request* request = nullptr;
  std::string script_name, path_info, query, content_type, body;

  int status = 500;
  httplib::Headers headers;
  std::string reply_type;
  std::string reply;
  bool headers_sent = false;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // guarded by mutex
};

// How much of a too large chunked body is read and dropped before giving up
// on the connection.
constexpr std::size_t kDrainLimit = 8u << 20;

TModuleRequest* Of(WFConnection connection) { return static_cast<TModuleRequest*>(connection); }

bool EqualsNoCase(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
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

int GetServerVariable(WFConnection connection, const char* name, char* buffer, std::size_t* size) {
  if (name == nullptr || size == nullptr) return 0;
  TModuleRequest& r = *Of(connection);
  const httplib::Request& req = *r.request;
  const std::string n = name;
  std::string value;
  if (n == "REMOTE_ADDR") value = req.remote_addr;
  else if (n == "REMOTE_PORT") value = std::to_string(req.remote_port);
  else if (n == "SERVER_NAME") value = req.local_addr;
  else if (n == "SERVER_PORT") value = std::to_string(req.local_port);
  else if (n == "SERVER_PROTOCOL") value = req.version;
  else if (n == "REQUEST_METHOD") value = req.method;
  else if (n == "SCRIPT_NAME") value = r.script_name;
  else if (n == "PATH_INFO") value = r.path_info;
  else if (n == "QUERY_STRING") value = r.query;
  else if (n == "CONTENT_TYPE") value = r.content_type;
  else if (n == "CONTENT_LENGTH") value = std::to_string(r.body.size());
  else if (n.rfind("HTTP_", 0) == 0 && n.size() > 5) {
    const std::string header = HeaderName(n);
    const std::size_t count = req.get_header_value_count(header);
    if (count == 0) return 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) value += ", ";
      value += req.get_header_value(header, i);
    }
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
      r.headers.emplace(name, value);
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

std::string RawQuery(const httplib::Request& req) {
  const std::size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

void SendSimple(httplib::Response& res, int status, const std::string& title) {
  res.status = status;
  res.set_content("<html><body><h1>" + title + "</h1></body></html>", "text/html");
}

bool IsHexSegment(const std::string& s) {
  if (s.size() < 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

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

THttpHost::THttpHost(THostOptions options, TExtensionModule& module)
    : options_(std::move(options)), module_(module), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& svr = *server_;
  const int threads = options_.threads > 0 ? options_.threads : 1;
  svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
  svr.set_tcp_nodelay(true);
  // Address reuse for quick restarts, but no port sharing: a second host on
  // the same port must fail to start, not take half of the connections.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_keep_alive_max_count(static_cast<std::size_t>(options_.keep_alive_max_count));
  svr.set_keep_alive_timeout(options_.keep_alive_timeout_sec);
  svr.set_read_timeout(options_.read_timeout_sec, 0);
  svr.set_write_timeout(options_.write_timeout_sec, 0);
  svr.set_payload_max_length(options_.max_body);

  if (!options_.access_log.empty()) {
    log_.open(options_.access_log, std::ios::app);
    svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      char when[32];
      std::time_t now = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&now, &tm);
      std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
      LogAccess(std::string(when) + " " + req.remote_addr + " \"" + req.method + " " +
                LoggedPath(req.path) + "\" " + std::to_string(res.status) + " " +
                std::to_string(res.body.size()));
    });
  }

  const std::string script = options_.script_name;
  // Checks made before any body is read.
  svr.set_pre_routing_handler([this, script](const httplib::Request& req, httplib::Response& res) {
    if (req.path.find('\0') != std::string::npos) {
      SendSimple(res, 400, "Bad request");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool ours = req.path.rfind(script + "/", 0) == 0;
    const std::string te = req.get_header_value("Transfer-Encoding");
    if (!te.empty() && (req.method != "POST" || !ours)) {
      // Only the module's POST reads a chunked body, and it counts what it reads.
      SendSimple(res, 413, "Request too large");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto to_app = [script](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(script + "/");
  };
  svr.Get("/", to_app);
  svr.Get(script, to_app);

  auto forward = [this, script](const httplib::Request& req, httplib::Response& res,
                                std::string body) {
    TModuleRequest r;
    r.request = &req;
    r.script_name = script;
    r.path_info = req.path.substr(script.size());
    r.query = RawQuery(req);
    r.content_type = req.get_header_value("Content-Type");
    r.body = std::move(body);
    WFExtensionControlBlock& ecb = r.ecb;
    ecb.Size = sizeof(WFExtensionControlBlock);
    ecb.Version = WF_EXTENSION_VERSION;
    ecb.Connection = &r;
    ecb.Method = req.method.c_str();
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

    const int result = module_.Proc(&ecb);
    if (result == WF_STATUS_PENDING) {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.finished.wait(lock, [&r] { return r.done; });
    } else if (result != WF_STATUS_SUCCESS && !r.headers_sent) {
      SendSimple(res, 500, "Internal error");
      return;
    }
    res.status = r.status;
    for (const auto& [name, value] : r.headers) res.set_header(name, value);
    res.set_content(std::move(r.reply), r.reply_type.empty() ? "text/html" : r.reply_type.c_str());
  };

  const std::string pattern = script + "/.*";
  svr.Get(pattern, [forward](const httplib::Request& req, httplib::Response& res) {
    forward(req, res, req.body);
  });
  const std::size_t max_body = options_.max_body;
  svr.Post(pattern, [forward, max_body](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    // Past the limit the body is read on and dropped (up to a bound), so
    // that the connection stays in step and the client reads the 413.
    std::string body;
    std::size_t dropped = 0;
    const bool announced_too_large = req.get_header_value<std::uint64_t>("Content-Length") > max_body;
    const bool read = reader([&](const char* data, std::size_t length) {
      if (dropped == 0 && body.size() + length <= max_body) {
        body.append(data, length);
        return true;
      }
      body.clear();
      dropped += length;
      return dropped <= kDrainLimit;
    });
    if (announced_too_large || dropped != 0) {
      SendSimple(res, 413, "Request too large");
      if (!read) res.set_header("Connection", "close");
      return;
    }
    if (!read) {
      SendSimple(res, 400, "Bad request");
      res.set_header("Connection", "close");
      return;
    }
    forward(req, res, std::move(body));
  });
}

THttpHost::~THttpHost() = default;

int THttpHost::Bind() {
  if (options_.port == 0) return server_->bind_to_any_port(options_.address);
  return server_->bind_to_port(options_.address, options_.port) ? options_.port : -1;
}

bool THttpHost::Listen() { return server_->listen_after_bind(); }

void THttpHost::Stop() { server_->stop(); }

void THttpHost::LogAccess(const std::string& line) {
  std::lock_guard<std::mutex> guard(log_mutex_);
  log_ << line << '\n';
  log_.flush();
}

}  // namespace velmorra_host
