// The HTTP server: event loops, routing, request limits, and the bridge to
// the module's control block.
#include "host/http_host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

// After the standard headers: this Boost release's Asio uses std::exchange
// without including <utility> itself.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "extension/extension_control_block.h"
#include "host/extension_module.h"

namespace velmorra_host {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Longest request target (path and query) served; longer ones get 414.
constexpr std::size_t kMaxTarget = 8192;
// Longest request head (request line and headers); longer ones get 431.
constexpr std::uint32_t kMaxHead = 64u << 10;
// How much of a refused request's rest is read and dropped, and for how
// long, before its connection is closed.
constexpr std::size_t kDrainLimit = 8u << 20;
constexpr auto kDrainTime = std::chrono::seconds(2);
// Read sizes: while waiting for a request's first bytes, and while reading the rest.
constexpr std::size_t kFirstRead = 4096;
constexpr std::size_t kReadSize = 16384;

// Headers the host adds to every reply that lacks them.
constexpr char kContentTypeOptions[] = "X-Content-Type-Options";
constexpr char kContentSecurityPolicy[] = "Content-Security-Policy";
constexpr char kSniffLockLine[] = "X-Content-Type-Options: nosniff\r\n";
constexpr char kHostPolicyLine[] = "Content-Security-Policy: default-src 'none'; frame-ancestors 'self'\r\n";

using THeaders = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;
// How often each loop closes the connections past their deadline.
constexpr auto kSweepEvery = std::chrono::milliseconds(250);

// Both ends of a connection, as numeric text, and the client it counts for.
struct TEnds {
  std::string peer_host, peer_port, local_host, local_port, client;
};

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool EqualsNoCase(beast::string_view a, beast::string_view b) { return beast::iequals(a, b); }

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

std::string SimplePage(const std::string& title) { return "<html><body><h1>" + title + "</h1></body></html>"; }

bool IsHexSegment(const std::string& s) {
  if (s.size() < 16) return false;
  for (char c : s) {
    if (HexDigit(c) < 0) return false;
  }
  return true;
}

// "Date: <now>\r\n", made once a second per thread.
const std::string& DateLine() {
  thread_local std::time_t made = 0;
  thread_local std::string line;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    made = now;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[64];
    std::strftime(text, sizeof text, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &tm);
    line = text;
  }
  return line;
}

std::string LogTime() {
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return when;
}

}  // namespace

std::string LoggedText(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127 || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string ForwardedClient(const std::string& forwarded_for, const std::string& peer) {
  const std::size_t comma = forwarded_for.rfind(',');
  std::string last = comma == std::string::npos ? forwarded_for : forwarded_for.substr(comma + 1);
  const std::size_t first = last.find_first_not_of(" \t");
  if (first == std::string::npos) return peer;
  last = last.substr(first, last.find_last_not_of(" \t") - first + 1);
  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(last, ec);
  return ec ? peer : address.to_string();
}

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
  return LoggedText(out);
}

// One event loop and the connections it owns (touched by its thread only).
struct TLoop {
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
  asio::steady_timer sweep{context};
  std::unordered_set<THttpHost::TConnection*>* connections = nullptr;  // set by TServing
  std::thread thread;
};

struct THttpHost::TServing {
  std::vector<std::unique_ptr<TLoop>> loops;
  std::vector<std::unique_ptr<std::unordered_set<TConnection*>>> owned;  // one per loop
  std::unique_ptr<tcp::acceptor> acceptor;                               // on loops[0]
  std::unique_ptr<asio::steady_timer> retry;                             // accept retry after a failure
  std::size_t next = 0;                                                  // the loop of the next connection
};

// One request handed to the module, from the moment its body is in until
// the module is done with it. The control block points into it; the module
// may use the block until DoneWithRequest, also after the connection is gone.
struct TModuleRequest {
  std::shared_ptr<THttpHost::TConnection> connection;  // where the reply goes
  std::shared_ptr<const TEnds> ends;
  std::string client;  // REMOTE_ADDR: the peer, or the client a trusted proxy names
  http::request<http::string_body> message;
  std::string method, version, script_name, path_info, query, content_type;

  WFExtensionControlBlock ecb{};
  int status = 500;
  THeaders headers;
  std::string reply_type;
  std::string reply;
  bool headers_sent = false;
  std::atomic<bool> finished{false};
  std::shared_ptr<TModuleRequest> self;  // keeps the block alive while pending
};

namespace {

TModuleRequest* Of(WFConnection connection) { return static_cast<TModuleRequest*>(connection); }

int GetServerVariable(WFConnection connection, const char* name, char* buffer, std::size_t* size) {
  if (name == nullptr || size == nullptr) return 0;
  TModuleRequest& r = *Of(connection);
  const std::string n = name;
  std::string value;
  if (n == "REMOTE_ADDR") {
    value = r.client;
  } else if (n == "REMOTE_PORT") {
    value = r.ends->peer_port;
  } else if (n == "SERVER_NAME") {
    value = r.ends->local_host;
  } else if (n == "SERVER_PORT") {
    value = r.ends->local_port;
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
    value = std::to_string(r.message.body().size());
  } else if (n.rfind("HTTP_", 0) == 0 && n.size() > 5) {
    const std::string header = HeaderName(n);
    int count = 0;
    for (const auto& field : r.message) {
      if (!EqualsNoCase(field.name_string(), header)) continue;
      if (count++) value += ", ";
      value.append(field.value().data(), field.value().size());
    }
    if (count == 0) return 0;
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
    } else if (!EqualsNoCase(name, "Content-Length") && !EqualsNoCase(name, "Connection") &&
               !EqualsNoCase(name, "Transfer-Encoding")) {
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

void FinishModuleRequest(TModuleRequest& r, int result);

int DoneWithRequest(WFConnection connection, int status) {
  FinishModuleRequest(*Of(connection), status);
  return 1;
}

}  // namespace

// One connection, on one loop. Life: WaitForRequest -> ReadHead -> Parse (and
// ReadMore) -> OnHead -> RunModule or a reply of the host's own -> Reply ->
// Written -> WaitForRequest again, or Drain -> Close. Every step but the module call is an
// asynchronous operation on the loop; while the module works, nothing is pending on the socket.
class THttpHost::TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  TConnection(THttpHost& host, TLoop& loop, tcp::socket socket, std::shared_ptr<const TEnds> ends)
      : Host_(host), Loop_(loop), Socket_(std::move(socket)), Ends_(std::move(ends)) {}

  ~TConnection() {
    EndRequest();
    Host_.ReleaseClient(Ends_->client);
    Host_.Open_.fetch_sub(1);
  }

  void Start() {
    Loop_.connections->insert(this);
    beast::error_code ec;
    Socket_.set_option(tcp::no_delay(true), ec);
    Socket_.non_blocking(true, ec);
    WaitForRequest();
  }

  // Closes the connection if its step has run past its deadline (the loop's
  // sweep calls this a few times a second).
  void CloseIfLate(Clock::time_point now) {
    if (now > Deadline_) Close();
  }

  // Closes the connection if it is waiting for a request (Stop's first step).
  void CloseIfIdle() {
    if (Waiting_) Close();
  }

  void Close() {
    if (Closed_) return;
    Closed_ = true;
    Waiting_ = false;
    Loop_.connections->erase(this);
    beast::error_code ec;
    Socket_.shutdown(tcp::socket::shutdown_both, ec);
    Socket_.close(ec);
  }

  // The module's reply, on this connection's loop.
  void ModuleDone(TModuleRequest& r) {
    if (Closed_) return;
    Reply(r.status, r.headers, r.reply_type.empty() ? "text/html" : r.reply_type, std::move(r.reply), false);
  }

  asio::any_io_executor Executor() { return Socket_.get_executor(); }

 private:
  void WaitForRequest() {
    if (Closed_) return;
    if (Host_.Stopping_.load()) return Close();
    if (Buffer_.size() != 0) return ReadHead();  // the next request is already in
    Waiting_ = true;
    DueIn(std::chrono::seconds(Host_.Options_.keep_alive_timeout_sec));
    Socket_.async_read_some(Buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->Waiting_ = false;
                              if (ec) return self->Close();
                              self->Buffer_.commit(n);
                              self->ReadHead();
                            });
  }

  void ReadHead() {
    if (Closed_) return;
    BeginRequest();
    // One deadline for the whole request, head and body, however the bytes come.
    DueIn(std::chrono::seconds(Host_.Options_.request_timeout_sec));
    Parser_.emplace();
    Parser_->header_limit(kMaxHead);
    Parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    HeadSeen_ = false;
    Parse();
  }

  // Feeds the parser what the buffer holds: the head is checked once it is
  // complete, the module runs once the body is; more is read as needed.
  void Parse() {
    while (!Closed_) {
      beast::error_code ec;
      std::size_t used = 0;
      if (Buffer_.size() != 0) {
        used = Parser_->put(Buffer_.data(), ec);
        Buffer_.consume(used);
      } else {
        ec = http::error::need_more;
      }
      if (ec == http::error::need_more) {
        if (used != 0) continue;
        return ReadMore();
      }
      if (ec) return Refused(ec);
      if (!HeadSeen_ && Parser_->is_header_done()) {
        HeadSeen_ = true;
        if (!OnHead()) return;  // answered, or waiting to tell the client to go on
      }
      if (Parser_->is_done()) return RunModule();
    }
  }

  void ReadMore() {
    Socket_.async_read_some(Buffer_.prepare(kReadSize),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (self->Closed_) return;
                              if (ec == asio::error::eof) {
                                // The client's end: complete only a message that needs no more.
                                beast::error_code end;
                                self->Parser_->put_eof(end);
                                if (end) return self->Close();
                                return self->Parse();
                              }
                              if (ec) return self->Close();
                              self->Buffer_.commit(n);
                              self->Parse();
                            });
  }

  // A failed read: nothing is answered when the client left or took too
  // long; a request the parser refused gets one reply.
  void Refused(beast::error_code ec) {
    if (ec == http::error::header_limit) return Simple(431, "Request header fields too large", true);
    if (ec == http::error::body_limit) return Simple(413, "Request too large", true);
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
        ec == http::error::partial_message)
      return Close();
    Simple(400, "Bad request", true);
  }

  // Checks a complete head; true when the body is to be read (or the
  // request is complete), false when a reply or a write is under way.
  bool OnHead() {
    auto& m = Parser_->get();
    Method_ = std::string(m.method_string());
    Client_ = Ends_->peer_host;
    if (Host_.Options_.trust_proxy) {
      // The last of several headers is the proxy's, as is a list's last entry.
      const auto forwarded = m.equal_range("X-Forwarded-For");
      for (auto it = forwarded.first; it != forwarded.second; ++it)
        Client_ = ForwardedClient(std::string(it->value()), Ends_->peer_host);
    }
    const std::string target(m.target());
    const std::string& script = Host_.Options_.script_name;
    if (target.size() > kMaxTarget) {
      Simple(414, "Request-URI too long", true);
      return false;
    }
    const std::size_t q = target.find('?');
    Path_ = DecodePath(target.substr(0, q));
    if (Path_.find('\0') != std::string::npos) {
      Simple(400, "Bad request", true);
      return false;
    }
    const bool get = Method_ == "GET" || Method_ == "HEAD";
    const bool ours = Path_.rfind(script + "/", 0) == 0;
    const bool chunked = Parser_->chunked();
    if (m.find(http::field::transfer_encoding) != m.end() && (Method_ != "POST" || !ours)) {
      // Only the module's POST reads a chunked body, and it counts what it reads.
      Simple(413, "Request too large", true);
      return false;
    }
    const std::uint64_t announced = Parser_->content_length().value_or(0);
    const bool body_follows = chunked || announced != 0;
    if (get && (Path_ == "/" || Path_ == script)) {
      // A refused body is not read: the connection closes after the reply.
      Reply(302, {{"Location", script + "/"}}, "", "", body_follows);
      return false;
    }
    if (!ours || (!get && Method_ != "POST")) {
      Simple(404, "Not found", body_follows);
      return false;
    }
    if (announced > Host_.Options_.max_body) {
      Simple(413, "Request too large", true);
      return false;
    }

    auto r = std::make_shared<TModuleRequest>();
    r->script_name = script;
    r->path_info = Path_.substr(script.size());
    r->query = q == std::string::npos ? std::string() : target.substr(q + 1);
    const auto type = m.find(http::field::content_type);
    if (type != m.end()) r->content_type = std::string(type->value());
    r->method = Method_;
    r->client = Client_;
    r->version = m.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    ModuleRequest_ = std::move(r);
    if (Parser_->is_done()) return true;
    Parser_->body_limit(Host_.Options_.max_body);
    Parser_->eager(true);
    const auto expect = m.find(http::field::expect);
    if (expect != m.end() && EqualsNoCase(expect->value(), "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(Socket_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->Close();
                          self->Parse();
                        });
      return false;
    }
    return true;
  }

  void RunModule() {
    Deadline_ = Clock::time_point::max();  // the module's time is not the client's
    std::shared_ptr<TModuleRequest> r = std::move(ModuleRequest_);
    r->connection = shared_from_this();
    r->ends = Ends_;
    r->message = Parser_->release();
    Parser_.reset();
    KeepAlive_ = r->message.keep_alive();
    WFExtensionControlBlock& ecb = r->ecb;
    ecb.Size = sizeof(WFExtensionControlBlock);
    ecb.Version = WF_EXTENSION_VERSION;
    ecb.Connection = r.get();
    ecb.Method = r->method.c_str();
    ecb.ScriptName = r->script_name.c_str();
    ecb.PathInfo = r->path_info.c_str();
    ecb.QueryString = r->query.c_str();
    ecb.ContentType = r->content_type.c_str();
    ecb.Body = reinterpret_cast<const unsigned char*>(r->message.body().data());
    ecb.BodyLength = r->message.body().size();
    ecb.GetServerVariable = &GetServerVariable;
    ecb.SendResponseHeaders = &SendResponseHeaders;
    ecb.WriteClient = &WriteClient;
    ecb.DoneWithRequest = &DoneWithRequest;
    r->self = r;
    // The module runs on this loop's thread, as a thread per connection
    // would run it: no hand-off to another thread and back for a request it
    // answers at once. Requests of other loops go on meanwhile.
    const int result = Host_.Module_.Proc(&r->ecb);
    if (result != WF_STATUS_PENDING) FinishModuleRequest(*r, result);
  }

  void Simple(int status, const std::string& title, bool close) {
    Reply(status, {}, "text/html", SimplePage(title), close);
  }

  // Writes a reply; `close` ends the connection after it.
  void Reply(int status, const THeaders& headers, const std::string& type, std::string body, bool close) {
    if (Closed_) return;
    const bool head = Method_ == "HEAD";
    if (Parser_ && Parser_->is_header_done() && !Parser_->get().keep_alive()) close = true;
    if (!Parser_ && !KeepAlive_) close = true;
    if (++Requests_ >= Host_.Options_.keep_alive_max_count) close = true;
    if (Host_.Stopping_.load()) close = true;

    Head_.clear();
    char number[64];
    Head_ += "HTTP/1.1 ";
    Head_.append(number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "%d ", status)));
    const beast::string_view reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    Head_.append(reason.data(), reason.size());
    Head_ += "\r\n";
    Head_ += DateLine();
    bool sniff_lock = false, policy = false;
    for (const auto& [name, value] : headers) {
      Head_ += name;
      Head_ += ": ";
      Head_ += value;
      Head_ += "\r\n";
      sniff_lock = sniff_lock || EqualsNoCase(name, kContentTypeOptions);
      policy = policy || EqualsNoCase(name, kContentSecurityPolicy);
    }
    // Every reply is kept from being sniffed as another type, or run or
    // framed by another site, unless the module chose its own policy.
    if (!sniff_lock) Head_ += kSniffLockLine;
    if (!policy) Head_ += kHostPolicyLine;
    if (!type.empty()) {
      Head_ += "Content-Type: ";
      Head_ += type;
      Head_ += "\r\n";
    }
    Head_.append(
        number, static_cast<std::size_t>(std::snprintf(number, sizeof number, "Content-Length: %zu\r\n", body.size())));
    if (close) Head_ += "Connection: close\r\n";
    Head_ += "\r\n";
    const std::size_t length = body.size();
    Body_ = head ? std::string() : std::move(body);

    if (Host_.Log_.is_open()) {
      Host_.LogAccess(LogTime() + " " + (Client_.empty() ? Ends_->peer_host : Client_) + " \"" +
                      (Method_.empty() ? "-" : LoggedText(Method_)) + " " + (Path_.empty() ? "-" : LoggedPath(Path_)) +
                      "\" " + std::to_string(status) + " " + std::to_string(length));
    }
    // Most replies fit the socket's buffer: written at once, without a
    // deadline or a round through the loop; the rest waits for the client.
    std::array<asio::const_buffer, 2> buffers{asio::buffer(Head_), asio::buffer(Body_)};
    beast::error_code ec;
    const std::size_t written = Socket_.write_some(buffers, ec);
    if (ec && ec != asio::error::would_block) return Written(ec, close);
    if (written == Head_.size() + Body_.size()) return Written({}, close);
    DueIn(std::chrono::seconds(Host_.Options_.write_timeout_sec));
    if (written < Head_.size()) {
      Head_.erase(0, written);
    } else {
      Body_.erase(0, written - Head_.size());
      Head_.clear();
    }
    buffers = {asio::buffer(Head_), asio::buffer(Body_)};
    asio::async_write(Socket_, buffers, [self = shared_from_this(), close](beast::error_code e, std::size_t) {
      self->Written(e, close);
    });
  }

  void Written(beast::error_code ec, bool close) {
    EndRequest();
    Body_.clear();
    if (ec) return Close();
    if (close) return Drain();
    Parser_.reset();
    Method_.clear();
    Path_.clear();
    WaitForRequest();
  }

  void DueIn(Clock::duration limit) { Deadline_ = Clock::now() + limit; }

  // After a closing reply: no more is sent, and what the client still sends
  // is read and dropped (up to a bound, for a short time) until it closes
  // its end, so that closing with unread bytes does not reset the
  // connection before the client has read the reply.
  void Drain() {
    beast::error_code ec;
    Socket_.shutdown(tcp::socket::shutdown_send, ec);
    Buffer_.consume(Buffer_.size());
    Dropped_ = 0;
    DueIn(kDrainTime);
    DrainSome();
  }

  void DrainSome() {
    Socket_.async_read_some(Buffer_.prepare(16384), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->Dropped_ += n;
      if (ec || self->Dropped_ > kDrainLimit) return self->Close();
      self->DrainSome();
    });
  }

  void BeginRequest() {
    if (RequestOpen_) return;
    RequestOpen_ = true;
    Host_.RequestBegun();
  }

  void EndRequest() {
    if (!RequestOpen_) return;
    RequestOpen_ = false;
    Host_.RequestEnded();
  }

  THttpHost& Host_;
  TLoop& Loop_;
  tcp::socket Socket_;
  beast::flat_buffer Buffer_;
  Clock::time_point Deadline_ = Clock::time_point::max();  // of the step under way
  std::shared_ptr<const TEnds> Ends_;
  std::optional<http::request_parser<http::string_body>> Parser_;
  std::shared_ptr<TModuleRequest> ModuleRequest_;  // from the head until the module gets it
  std::string Method_, Path_;                      // of the request being served
  std::string Client_;                             // its client (see THostOptions::trust_proxy)
  std::string Head_, Body_;                        // of the reply being written
  std::size_t Dropped_ = 0;
  int Requests_ = 0;
  bool KeepAlive_ = true;     // of the request the module has
  bool Waiting_ = false;      // for a request's first bytes
  bool RequestOpen_ = false;  // counted in the host's Active_
  bool HeadSeen_ = false;     // the parser's head has been checked
  bool Closed_ = false;
};

namespace {

void FinishModuleRequest(TModuleRequest& r, int result) {
  if (r.finished.exchange(true)) return;
  if (result != WF_STATUS_SUCCESS && !r.headers_sent) {
    r.status = 500;
    r.headers.clear();
    r.reply_type = "text/html";
    r.reply = SimplePage("Internal error");
  }
  // The reply goes out on the connection's loop (at once when this is that
  // loop's thread); the block lives until then.
  std::shared_ptr<TModuleRequest> keep = std::move(r.self);
  auto connection = keep->connection;
  asio::dispatch(connection->Executor(), [keep = std::move(keep)] { keep->connection->ModuleDone(*keep); });
}

}  // namespace

THttpHost::THttpHost(THostOptions options, TExtensionModule& module) : Options_(std::move(options)), Module_(module) {
  if (!Options_.access_log.empty()) Log_.open(Options_.access_log, std::ios::app);
}

THttpHost::~THttpHost() {
  if (Serving_) {
    for (auto& loop : Serving_->loops) {
      loop->work.reset();
      loop->context.stop();
      if (loop->thread.joinable()) loop->thread.join();
    }
    Serving_.reset();
  }
  if (ListenFd_ >= 0) close(ListenFd_);
}

int THttpHost::Bind() {
  if (ListenFd_ >= 0 || Options_.port < 0 || Options_.port > 65535) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(Options_.port);
  if (getaddrinfo(Options_.address.c_str(), port.c_str(), &hints, &found) != 0) return -1;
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
  ListenFd_ = fd;
  return std::stoi(bound_port);
}

bool THttpHost::AdmitClient(const std::string& client) {
  if (client.empty()) return true;
  std::lock_guard<std::mutex> guard(ClientsMutex_);
  int& count = Clients_[client];
  if (Options_.max_connections_per_client > 0 && count >= Options_.max_connections_per_client) {
    if (count == 0) Clients_.erase(client);
    return false;
  }
  ++count;
  return true;
}

void THttpHost::ReleaseClient(const std::string& client) {
  if (client.empty()) return;
  std::lock_guard<std::mutex> guard(ClientsMutex_);
  auto it = Clients_.find(client);
  if (it != Clients_.end() && --it->second <= 0) Clients_.erase(it);
}

void THttpHost::RequestBegun() { Active_.fetch_add(1); }

void THttpHost::RequestEnded() {
  // Only Listen's drain waits for the count, under the lock: the serving
  // threads take it only then, not at every request.
  if (Active_.fetch_sub(1) == 1 && Stopping_.load()) {
    std::lock_guard<std::mutex> guard(StateMutex_);
    StateChanged_.notify_all();
  }
}

bool THttpHost::Listen() {
  if (ListenFd_ < 0 || Serving_) return false;
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return false;
  const tcp protocol = bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4();

  Serving_ = std::make_unique<TServing>();
  TServing& s = *Serving_;
  const unsigned loops = static_cast<unsigned>(std::max(1, Options_.threads));
  for (unsigned i = 0; i < loops; ++i) {
    s.loops.push_back(std::make_unique<TLoop>());
    s.owned.push_back(std::make_unique<std::unordered_set<TConnection*>>());
    s.loops.back()->connections = s.owned.back().get();
  }
  s.acceptor = std::make_unique<tcp::acceptor>(s.loops[0]->context);
  s.retry = std::make_unique<asio::steady_timer>(s.loops[0]->context);
  beast::error_code ec;
  s.acceptor->assign(protocol, ListenFd_, ec);
  if (ec) return false;
  ListenFd_ = -1;  // the acceptor owns it now

  std::function<void()> accept_next;
  accept_next = [this, &s, &accept_next] {
    TLoop& target = *s.loops[s.next++ % s.loops.size()];
    s.acceptor->async_accept(
        target.context, [this, &s, &target, &accept_next](beast::error_code ec, tcp::socket socket) {
          if (ec == asio::error::operation_aborted || !s.acceptor->is_open()) return;
          if (ec) {
            // Out of descriptors or memory: try again shortly instead of spinning.
            s.retry->expires_after(std::chrono::milliseconds(50));
            s.retry->async_wait([&accept_next](beast::error_code e) {
              if (!e) accept_next();
            });
            return;
          }
          auto ends = std::make_shared<TEnds>();
          beast::error_code e;
          const tcp::endpoint peer = socket.remote_endpoint(e);
          const tcp::endpoint local = socket.local_endpoint(e);
          if (!e) {
            ends->peer_host = peer.address().to_string();
            ends->peer_port = std::to_string(peer.port());
            ends->local_host = local.address().to_string();
            ends->local_port = std::to_string(local.port());
            ends->client = Options_.client_address ? Options_.client_address(ends->peer_host) : ends->peer_host;
          }
          if (e || Stopping_.load() || Open_.load() >= Options_.max_connections || !AdmitClient(ends->client)) {
            socket.close(e);
          } else {
            Open_.fetch_add(1);
            auto connection = std::make_shared<TConnection>(*this, target, std::move(socket), std::move(ends));
            asio::post(target.context, [connection] { connection->Start(); });
          }
          accept_next();
        });
  };
  accept_next();
  for (auto& loop : s.loops) {
    TLoop* l = loop.get();
    Sweep(*l);
    l->thread = std::thread([l] { l->context.run(); });
  }

  std::unique_lock<std::mutex> lock(StateMutex_);
  StateChanged_.wait(lock, [this] { return StopRequested_; });
  lock.unlock();
  // Stop accepting (the port is free again) and close the idle connections;
  // replies from now on close theirs.
  Stopping_ = true;
  auto on_each_loop = [&s](std::function<void(TLoop&)> step) {
    std::vector<std::future<void>> done;
    for (auto& loop : s.loops) {
      auto task = std::make_shared<std::packaged_task<void()>>([step, l = loop.get()] { step(*l); });
      done.push_back(task->get_future());
      asio::post(loop->context, [task] { (*task)(); });
    }
    for (auto& d : done) d.wait();
  };
  asio::post(s.loops[0]->context, [&s] {
    beast::error_code e;
    s.acceptor->close(e);
    s.retry->cancel();
  });
  on_each_loop([](TLoop& l) {
    std::vector<TConnection*> idle(l.connections->begin(), l.connections->end());
    for (TConnection* c : idle) c->CloseIfIdle();
  });
  // The grace for the requests begun, then the rest is closed.
  lock.lock();
  StateChanged_.wait_for(lock, std::chrono::seconds(std::max(0, Options_.shutdown_grace_sec)),
                         [this] { return Active_.load() == 0; });
  lock.unlock();
  on_each_loop([](TLoop& l) {
    std::vector<TConnection*> all(l.connections->begin(), l.connections->end());
    for (TConnection* c : all) c->Close();
  });
  for (auto& loop : s.loops) {
    loop->work.reset();
    loop->context.stop();
    loop->thread.join();
  }
  return true;
}

void THttpHost::Sweep(TLoop& loop) {
  loop.sweep.expires_after(kSweepEvery);
  loop.sweep.async_wait([&loop](beast::error_code ec) {
    if (ec) return;
    const Clock::time_point now = Clock::now();
    std::vector<TConnection*> all(loop.connections->begin(), loop.connections->end());
    for (TConnection* c : all) c->CloseIfLate(now);
    Sweep(loop);
  });
}

void THttpHost::Stop() {
  std::lock_guard<std::mutex> guard(StateMutex_);
  StopRequested_ = true;
  StateChanged_.notify_all();
}

void THttpHost::LogAccess(const std::string& line) {
  std::lock_guard<std::mutex> guard(LogMutex_);
  Log_ << line << '\n';
  Log_.flush();
}

}  // namespace velmorra_host
