/*
 * Checks the host from the outside, over real loopback sockets, and its text helpers by direct
 * calls. The fixture binds a host to a free port and runs Listen on a second thread, while the
 * test's own thread writes raw request bytes and judges the raw replies, so malformed or half-sent
 * requests can be tried as well. Start has to come before Connect, which needs port_. Tests that
 * read the access log or the freed port first stop the host and join its thread; TearDown copes
 * with both a running and a finished host.
 */
#include "host/http_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/extension_module.h"

namespace velmorra_host {
namespace {

TEST(LoggedPathTest, HidesQueriesAndSessionIdentifiers) {
  struct {
    // Bytes from 0x80 up, such as the UTF-8 pair in the last case, pass through unescaped; only
    // the ASCII specials change.
    const char* path;
    const char* logged;
  } cases[] = {
      {"/Velmora2009/", "/Velmora2009/"},
      {"/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=secret", "/Velmora2009/"},
      {"/Velmora2009/EXEC/3/0123456789abcdef0123456789abcdef", "/Velmora2009/EXEC/3/-"},
      {"/Velmora2009/Files/style.css", "/Velmora2009/Files/style.css"},
      {"/a\"b\nc\x1b[2J\\\x7f\xc3\xa9", "/a\\x22b\\x0ac\\x1b[2J\\x5c\\x7f\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.path), c.logged) << c.path;
  EXPECT_EQ(LoggedText("GET"), "GET");
  EXPECT_EQ(LoggedText("G\"E\x1b]0;x\x07T"), "G\\x22E\\x1b]0;x\\x07T");
}

// A host in this process answering only its own routes (no module is
// loaded, and none of these requests reaches one), and raw connections to it.
class HostConnectionTest : public ::testing::Test {
 protected:
  // Tests connect as soon as this returns, without waiting for the thread, so they rely on Bind
  // alone to make the port reachable. If Bind fails, the assertion leaves before a thread exists.
  void Start(THostOptions options = {}) {
    options.port = 0;
    host_ = std::make_unique<THttpHost>(options, module_);
    port_ = host_->Bind();
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { host_->Listen(); });
  }

  // Stop must precede join, since Listen returns only after it. The thread uses host_, so it has
  // to end before the host is destroyed. Tests that have joined already, or reset host_, pass
  // through the two checks.
  void TearDown() override {
    if (host_) host_->Stop();
    if (serving_.joinable()) serving_.join();
    for (int fd : fds_) close(fd);
  }

  // A connection from `from`, one of the loopback addresses.
  int Connect(const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Recorded at once so that TearDown closes it whatever the test does; a test that closes one
    // itself must also take it out of fds_.
    fds_.push_back(fd);
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      inet_pton(AF_INET, from, &source.sin_addr);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // After five seconds without data recv fails instead of blocking, so a host that never answers
    // fails the test rather than hanging it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Sends `request` and reads one reply, its head and Content-Length bytes
  // of body; "" when the connection ends first.
  static std::string Exchange(int fd, const std::string& request) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test process.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return "";
    std::string reply;
    // npos means the length is not known yet, and being the largest size_t it keeps the loop
    // reading until the head is complete.
    std::size_t want = std::string::npos;
    char buffer[4096];
    while (reply.size() < want) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      reply.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = reply.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        const std::size_t at = reply.find("Content-Length: ");
        // Without the header in the head (a match past head_end is body text) there is no length
        // to wait for, so what has arrived so far is returned.
        if (at == std::string::npos || at > head_end) return reply;
        // 16 is the length of "Content-Length: " and 4 that of the blank line. With head_end at
        // 100 and a length of 45, the reply is complete at 149 bytes.
        want = head_end + 4 + std::stoul(reply.substr(at + 16));
      }
    }
    return reply;
  }

  // Only an orderly end of stream gives 0. A reset or a timeout gives -1 and unread reply data
  // gives 1, so both count as not closed.
  static bool Closed(int fd) {
    char byte;
    return recv(fd, &byte, 1, 0) == 0;
  }

  // Everything the host sends until it closes the connection.
  static std::string ReadToEnd(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // Declared before host_, hence destroyed after it: the host keeps a reference to the module.
  TExtensionModule module_;
  std::unique_ptr<THttpHost> host_;
  std::thread serving_;
  std::vector<int> fds_;
  int port_ = 0;
};

TEST_F(HostConnectionTest, RedirectsAndRefusalsKeepTheConnection) {
  Start();
  const int fd = Connect();
  struct {
    const char* request;
    const char* status;
    const char* header;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 302", "Location: /Velmora2009/\r\n"},
      {"HEAD /Velmora2009 HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 302", "Location: /Velmora2009/\r\n"},
      {"GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", "Content-Type: text/html\r\n"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404", ""},
      {"DELETE /Velmora2009/x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404", ""},
  };
  // All cases share one connection, so a host that closed after any of them would also fail the
  // next Exchange.
  for (const auto& c : cases) {
    const std::string reply = Exchange(fd, c.request);
    // Twelve characters cover "HTTP/1.1 " and the three-digit status.
    EXPECT_EQ(reply.substr(0, 12), c.status) << c.request;
    EXPECT_NE(reply.find(c.header), std::string::npos) << c.request << reply;
    EXPECT_EQ(reply.find("Connection: close"), std::string::npos) << c.request << reply;
  }
  // A refused body ends the connection: the rest of it is never read.
  EXPECT_EQ(Exchange(fd, "POST /elsewhere HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc").substr(0, 12),
            "HTTP/1.1 404");
  EXPECT_TRUE(Closed(fd));
}

TEST_F(HostConnectionTest, AConnectionCarriesAtMostTheKeepAliveCount) {
  THostOptions options;
  options.keep_alive_max_count = 2;
  Start(options);
  const int fd = Connect();
  EXPECT_EQ(Exchange(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").find("Connection: close"), std::string::npos);
  EXPECT_NE(Exchange(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").find("Connection: close"), std::string::npos);
  EXPECT_TRUE(Closed(fd));
}

TEST_F(HostConnectionTest, PipelinedRequestsPastTheKeepAliveCountEndCleanly) {
  THostOptions options;
  options.keep_alive_max_count = 2;
  Start(options);
  const int fd = Connect();
  const std::string one = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // Sent in one go so that the third request can already be waiting when the host closes. Closing
  // a TCP socket with unread input sends a reset, which could cost the client the replies.
  ASSERT_EQ(send(fd, (one + one + one).data(), one.size() * 3, MSG_NOSIGNAL), ssize_t(one.size() * 3));
  // Two replies, the last saying so, then a clean end (no reset) although a
  // third request was sent.
  const std::string all = ReadToEnd(fd);
  EXPECT_EQ(Count(all, "HTTP/1.1 302"), 2) << all;
  EXPECT_EQ(Count(all, "Connection: close\r\n"), 1) << all;
  // The single close header lies beyond the last status line, so it belongs to the second reply.
  EXPECT_GT(all.find("Connection: close"), all.rfind("HTTP/1.1 302"));
  EXPECT_EQ(recv(fd, nullptr, 0, 0), 0);
}

TEST_F(HostConnectionTest, BadContentLengthsGetOneReply) {
  Start();
  // 18446744073709551616 is 2^64, one more than 64 bits can hold. The last value smuggles in a
  // line break, giving the request two Content-Length headers that disagree.
  const char* values[] = {"-1",
                          "abc",
                          "1e9",
                          "0x10",
                          "+5",
                          "18446744073709551616",
                          "99999999999999999999999",
                          "5 5",
                          "4\r\nContent-Length: 5"};
  for (const char* path : {"/Velmora2009/", "/elsewhere"}) {
    for (const char* value : values) {
      const int fd = Connect();
      const std::string request =
          std::string("POST ") + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + value + "\r\n\r\nabcde";
      ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
      const std::string all = ReadToEnd(fd);
      EXPECT_EQ(all.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << value << "\n" << all;
      // The five body bytes left after the refused head must not be taken for another request and
      // earn a second reply.
      EXPECT_EQ(Count(all, "HTTP/1."), 1) << value << "\n" << all;
      EXPECT_EQ(Count(all, "\r\n\r\n"), 1) << value << "\n" << all;
      EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos) << value;
      const std::size_t body = all.find("\r\n\r\n") + 4;
      EXPECT_EQ(all.substr(body), "<html><body><h1>Bad request</h1></body></html>") << value;
    }
  }
}

TEST_F(HostConnectionTest, TheAccessLogEscapesWhatClientsSend) {
  // The process id keeps test runs going on at the same time from sharing a log.
  const std::string log = ::testing::TempDir() + "host_access_" + std::to_string(getpid()) + ".log";
  std::remove(log.c_str());
  THostOptions options;
  options.access_log = log;
  Start(options);
  const int fd = Connect();
  // The log shows the decoded path with its own escaping: %1b becomes \x1b, while %22 and the bare
  // quote both become \x22. The odd method consists of legal token characters and is logged
  // unchanged.
  EXPECT_EQ(Exchange(fd, "PATCH'|~ /x%1b]0;title%07%22%5c\"/%0a HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12),
            "HTTP/1.1 404");
  const int bad = Connect();
  EXPECT_EQ(Exchange(bad, "G\x1b[2JT / HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12), "HTTP/1.1 400");
  // The log is read only once Listen has returned and no event loop is left to write to it.
  host_->Stop();
  serving_.join();
  std::ifstream in(log, std::ios::binary);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" \"PATCH'|~ /x\\x1b]0;title\\x07\\x22\\x5c\\x22/\\x0a\" 404 "), std::string::npos)
      << lines[0];
  // A request the parser refused has no method or path to log, so dashes stand in for both.
  EXPECT_NE(lines[1].find(" \"- -\" 400 "), std::string::npos) << lines[1];
  for (const std::string& l : lines) {
    // The two quotes are the log's own, around method and path; any from the client would raise
    // the count.
    EXPECT_EQ(Count(l, "\""), 2) << l;
    // Where char is signed, bytes from 0x80 up would compare as negative without the cast.
    for (char c : l) EXPECT_GE(static_cast<unsigned char>(c), 32) << l;
  }
  std::remove(log.c_str());
}

TEST(ForwardedClientTest, TakesTheProxysEntryWhenItIsAnAddress) {
  struct {
    const char* header;
    const char* client;
  } cases[] = {
      {"203.0.113.9", "203.0.113.9"},    {"198.51.100.7, 203.0.113.9", "203.0.113.9"},  // the entry the proxy wrote
      {" 203.0.113.9\t", "203.0.113.9"}, {"2001:db8::1", "2001:db8::1"},
      {"2001:DB8:0::1", "2001:db8::1"},  {"", "127.0.0.1"},
      {"203.0.113.9, ", "127.0.0.1"},    {"unknown", "127.0.0.1"},
      {"203.0.113.9:8080", "127.0.0.1"}, {"<script>", "127.0.0.1"},
      {"1.2.3.4.5", "127.0.0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ForwardedClient(c.header, "127.0.0.1"), c.client) << c.header;
}

// The access log names the client the proxy forwarded only when the host
// trusts its proxy; otherwise the header is any client's to write.
TEST_F(HostConnectionTest, TheLogNamesTheForwardedClientOnlyBehindATrustedProxy) {
  for (const bool trusted : {false, true}) {
    const std::string log = ::testing::TempDir() + "host_forwarded_" + std::to_string(getpid()) + ".log";
    std::remove(log.c_str());
    THostOptions options;
    options.access_log = log;
    options.trust_proxy = trusted;
    Start(options);
    const int fd = Connect("127.0.0.5");
    for (const char* header : {"X-Forwarded-For: 203.0.113.9\r\n", "X-Forwarded-For: bogus\r\n", ""})
      EXPECT_EQ(Exchange(fd, std::string("GET / HTTP/1.1\r\nHost: x\r\n") + header + "\r\n").substr(0, 12),
                "HTTP/1.1 302");
    host_->Stop();
    // Start assigns a new thread to serving_ on the next pass, and assigning over a joinable
    // std::thread terminates the program.
    serving_.join();
    host_.reset();
    std::ifstream in(log, std::ios::binary);
    std::vector<std::string> clients;
    for (std::string line; std::getline(in, line);)
      clients.push_back(line.substr(line.find(' ') + 1, line.find(" \"") - line.find(' ') - 1));
    const std::vector<std::string> expected = trusted
                                                  ? std::vector<std::string>{"203.0.113.9", "127.0.0.5", "127.0.0.5"}
                                                  : std::vector<std::string>{"127.0.0.5", "127.0.0.5", "127.0.0.5"};
    EXPECT_EQ(clients, expected) << trusted;
    std::remove(log.c_str());
  }
}

TEST_F(HostConnectionTest, ConnectionsPerClientAreLimited) {
  THostOptions options;
  options.max_connections_per_client = 3;
  // Connections from 127.0.0.4 count for nobody, as a trusted proxy's would.
  options.client_address = [](const std::string& peer) { return peer == "127.0.0.4" ? "" : peer; };
  Start(options);
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<int> held;
  // connect succeeds as soon as the kernel has completed the handshake; the answered request is
  // what proves the host admitted and counted the connection.
  for (int i = 0; i < 3; ++i) {
    held.push_back(Connect("127.0.0.2"));
    EXPECT_EQ(Exchange(held.back(), get).substr(0, 12), "HTTP/1.1 302") << i;
  }
  const int over = Connect("127.0.0.2");
  EXPECT_EQ(Exchange(over, get), "");  // closed at accept
  EXPECT_EQ(Exchange(Connect("127.0.0.3"), get).substr(0, 12), "HTTP/1.1 302");
  // Five connections, all held open until TearDown, exceed the limit of 3.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Exchange(Connect("127.0.0.4"), get).substr(0, 12), "HTTP/1.1 302") << i;
  // One of the three leaves: its place is free again.
  close(held[0]);
  // Otherwise TearDown would close the same number again, and a later socket may have been given
  // it.
  fds_.erase(std::find(fds_.begin(), fds_.end(), held[0]));
  std::string again;
  // The host learns of the close on its own thread, some time later, so the test retries, sleeping
  // at most 50 times 20 ms, one second in total.
  for (int i = 0; i < 50 && again.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    again = Exchange(Connect("127.0.0.2"), get);
  }
  EXPECT_EQ(again.substr(0, 12), "HTTP/1.1 302");
}

TEST_F(HostConnectionTest, AWholeRequestMustArriveWithinTheRequestTimeout) {
  THostOptions options;
  options.request_timeout_sec = 1;
  options.keep_alive_timeout_sec = 1;
  Start(options);
  // Each byte restarts no clock: a client trickling its head is cut off
  // long before it is done.
  const int fd = Connect();
  // The head is 137 bytes, which at 100 ms each would take over 13 seconds against a limit of one.
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
  std::size_t sent = 0;
  while (sent < head.size() && send(fd, head.data() + sent, 1, MSG_NOSIGNAL) == 1) {
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The loop ended because send failed, not because the head was complete.
  EXPECT_LT(sent, head.size());
  EXPECT_EQ(ReadToEnd(fd).find("HTTP/1.1"), std::string::npos);
}

TEST_F(HostConnectionTest, StopEndsListenAndClosesIdleConnections) {
  Start();
  const int idle = Connect();
  // The answered request makes sure the connection was accepted and is now idle, not still queued,
  // when Stop comes.
  ASSERT_EQ(Exchange(idle, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12), "HTTP/1.1 302");
  host_->Stop();
  serving_.join();
  EXPECT_TRUE(Closed(idle));
  // The port is free again.
  THostOptions again;
  again.port = port_;
  THttpHost next(again, module_);
  // The first host object still exists here, so Listen itself must have given up the port, not the
  // destructor.
  EXPECT_EQ(next.Bind(), port_);
}

}  // namespace
}  // namespace velmorra_host
