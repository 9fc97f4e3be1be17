/*
 * Tests the host from two sides: LoggedPath as a plain function, and a live THttpHost over raw
 * loopback sockets. The fixture binds a host to a free port, runs Listen on its own thread, and
 * keeps the descriptors from Connect open until TearDown. Exchange sends one request and reads one
 * reply, so requests can follow each other on a connection; Closed then tells whether the server
 * ended it. Start has to come before Connect, which uses the port it stored.
 */
#include "host/http_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

namespace velmorra_host {
namespace {

TEST(LoggedPathTest, HidesQueriesAndSessionIdentifiers) {
  struct {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/Velmora2009/", "/Velmora2009/"},
      {"/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=secret", "/Velmora2009/"},
      {"/Velmora2009/EXEC/3/0123456789abcdef0123456789abcdef", "/Velmora2009/EXEC/3/-"},
      {"/Velmora2009/Files/style.css", "/Velmora2009/Files/style.css"},
      {"/a\"b\nc", "/a?b?c"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.path), c.logged) << c.path;
}

// A host in this process answering only its own routes (no module is
// loaded, and none of these requests reaches one), and raw connections to it.
class HostConnectionTest : public ::testing::Test {
 protected:
  void Start(THostOptions options = {}) {
    options.port = 0;
    host_ = std::make_unique<THttpHost>(options, module_);
    port_ = host_->Bind();
    // A failed assertion returns from Start here, before the thread exists, so Listen never runs
    // without a successful Bind.
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { host_->Listen(); });
  }

  // Stop has to come first, since Listen returns only after it and the join would otherwise hang.
  // A test that joined the thread itself leaves nothing to join here.
  void TearDown() override {
    if (host_) host_->Stop();
    if (serving_.joinable()) serving_.join();
    for (int fd : fds_) close(fd);
  }

  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    fds_.push_back(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Sends `request` and reads one reply, its head and Content-Length bytes
  // of body; "" when the connection ends first.
  static std::string Exchange(int fd, const std::string& request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return "";
    std::string reply;
    // npos is the largest size_t, so the loop keeps reading until the head is complete and sets
    // the real length.
    std::size_t want = std::string::npos;
    char buffer[4096];
    while (reply.size() < want) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      reply.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head_end = reply.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        const std::size_t at = reply.find("Content-Length: ");
        if (at == std::string::npos || at > head_end) return reply;
        // 16 is the length of "Content-Length: " and 4 that of the CRLF pair ending the head: a
        // head_end of 100 with a length of 5 gives 109 bytes.
        want = head_end + 4 + std::stoul(reply.substr(at + 16));
      }
    }
    return reply;
  }

  static bool Closed(int fd) {
    char byte;
    // recv gives 0 for an orderly close; a timeout or reset gives -1 and an unexpected byte gives
    // 1, and neither counts as closed.
    return recv(fd, &byte, 1, 0) == 0;
  }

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
  for (const auto& c : cases) {
    const std::string reply = Exchange(fd, c.request);
    EXPECT_EQ(reply.substr(0, 12), c.status) << c.request;
    // An empty header is found at position 0, so those cases check only the status and the kept
    // connection.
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

TEST_F(HostConnectionTest, StopEndsListenAndClosesIdleConnections) {
  Start();
  const int idle = Connect();
  // A full exchange first makes sure the server has accepted the connection, which is then idle
  // and not still in the listen queue.
  ASSERT_EQ(Exchange(idle, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").substr(0, 12), "HTTP/1.1 302");
  host_->Stop();
  serving_.join();
  EXPECT_TRUE(Closed(idle));
  // The port is free again.
  THostOptions again;
  again.port = port_;
  // host_ still exists here, so Bind succeeds only if stopping released the port without waiting
  // for the destructor.
  THttpHost next(again, module_);
  EXPECT_EQ(next.Bind(), port_);
}

}  // namespace
}  // namespace velmorra_host
