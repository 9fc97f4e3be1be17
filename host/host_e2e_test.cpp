// Starts velmorra-host with a test module on a free loopback port and speaks
// HTTP to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own application directory, forks the host on a port chosen by the system and
// learns that port from the first line the host prints. Requests then go through an HTTP client,
// or through raw sockets where the test must control the bytes and their timing. Launch sets pid_,
// out_ and port_, which the other helpers and TearDown rely on, so it has to come before any
// request. Marker files in the directory let the tests steer the module and see how far it has
// got.
const char kChrome[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// A file that cannot be opened reads as "", so a missing marker fails the comparison in the test.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // host starts.
  std::ofstream(path, std::ios::binary) << text;
}

// An application directory with a copy of the test module, and the host
// serving it.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A write to a connection the host has closed must fail, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    // Process id and test name together keep tests that run at the same time apart; the removal
    // below clears what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("velmorra_host_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    module_ = dir_ / "TestApp2009.so";
    fs::copy_file(VELMORRA_TEST_MODULE, module_);
    WriteFile(dir_ / "Templates/IWMainForm.html",
              "<!DOCTYPE html>\n<html><head><title>x</title></head><body>MARKER-PAGE</body></html>\n");
    WriteFile(dir_ / "Files/style.css", "body { color: red }");
    // Lies beside the Files folder, not in it, so its text in a reply shows that a path has
    // climbed out.
    WriteFile(dir_ / "secret.txt", "do not serve");
  }

  void TearDown() override {
    // The check matters beyond tidiness: kill with -1 signals every process the user may signal.
    // WaitExit sets pid_ to -1 once the host is reaped.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
    fs::remove_all(dir_);
  }

  // Starts the host; returns its first line of output.
  std::string Launch(std::vector<std::string> extra = {}, const std::string& listen = "127.0.0.1:0") {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    // Port 0 makes the system pick a free port, so tests do not compete for a fixed one.
    std::vector<std::string> args = {VELMORRA_HOST_BINARY, "--listen", listen};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(module_.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change between here and execv.
    // The null pointer after them ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The host must not outlive a test that dies.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Standard output becomes the write end of the pipe, so the parent can read what the host
      // prints.
      dup2(pipe_fds[1], 1);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves at once, so the child does not run the rest of
      // the test or its cleanup.
      _exit(127);
    }
    // While the parent held this end open, a host that exits without printing would leave fgets
    // waiting for ever instead of at end of file.
    close(pipe_fds[1]);
    out_ = fdopen(pipe_fds[0], "r");
    char line[512] = {0};
    if (fgets(line, sizeof line, out_) == nullptr) return "";
    std::string text = line;
    const std::string key = "http://127.0.0.1:";
    std::size_t at = text.find(key);
    // stoi stops at the first character that is not a digit. When the line names no port, port_
    // keeps its former value.
    if (at != std::string::npos) port_ = std::stoi(text.substr(at + key.size()));
    return text;
  }

  // Waits for the host to exit; returns its exit status, or -1 on a signal or time-out.
  int WaitExit(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      // WNOHANG returns at once, so the loop can watch the time limit; a plain waitpid would hang
      // the test with a host that does not stop.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The process id may now be reused by the system, so TearDown must not signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // Sends `head`, then `piece` `repeat` times (stopping when the host closes),
  // and returns what the host answered, up to the end of its first page.
  std::string RawExchange(const std::string& head, const std::string& piece, int repeat, const std::string& tail = "") {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return "";
    }
    // Five seconds without progress end a send or a receive, so a silent host fails the test
    // instead of blocking it.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A failed or short send only stops the sending. The host may refuse a body and close before
    // all of it has arrived, and its reply is still read below.
    bool open = send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    for (int i = 0; open && i < repeat; ++i)
      open = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) == ssize_t(piece.size());
    if (open && !tail.empty()) send(fd, tail.data(), tail.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
      // A kept-alive connection does not end after the reply, so the end of the page stops the
      // loop; otherwise it would run into the time-out.
      if (reply.find("</html>") != std::string::npos) break;
    }
    close(fd);
    return reply;
  }

  // A plain connection to the host, or -1.
  int ConnectRaw() {
    // The caller owns the returned descriptor and has to close it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Whether the host still holds `fd` open (nothing to read, no end seen).
  static bool StillOpen(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Poll with no waiting time gives 0 when there is nothing to read and no end, which is an open
    // idle connection. Otherwise recv tells data, which counts as open and loses one byte, from an
    // end or a reset.
    if (poll(&p, 1, 0) == 0) return true;
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) > 0;
  }

  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_default_headers({{"User-Agent", kChrome}});
    c.set_read_timeout(5, 0);
    c.set_url_encode(false);  // the tests write their own escapes
    return c;
  }

  // Starts a session; returns its identifier from the page.
  std::string NewSession(httplib::Client& c) {
    auto r = c.Get("/Velmora2009/");
    if (!r || r->status != 200) return "";
    const std::string key = "var GAppID = \"";
    std::size_t at = r->body.find(key);
    // Takes the 32 characters after the key. A failed start gives "", and so callers check the
    // length before using the result.
    return at == std::string::npos ? "" : r->body.substr(at + key.size(), 32);
  }

  fs::path dir_;
  fs::path module_;
  // -1 when there is no host process left to stop.
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

TEST_F(HostTest, ServesThePageSessionsSearchesAndFiles) {
  // The log goes into the test directory because its content is checked at the end.
  ASSERT_NE(Launch({"--access-log", (dir_ / "access.log").string()}).find("Listening on"), std::string::npos);
  httplib::Client c = Client();

  for (const char* to_app : {"/", "/Velmora2009"}) {
    auto r = c.Get(to_app);
    ASSERT_TRUE(r) << to_app;
    EXPECT_EQ(r->status, 302) << to_app;
    EXPECT_EQ(r->get_header_value("Location"), "/Velmora2009/") << to_app;
  }
  auto elsewhere = c.Get("/elsewhere");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->status, 404);
  EXPECT_EQ(elsewhere->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(elsewhere->get_header_value("Content-Security-Policy"), "default-src 'none'; frame-ancestors 'self'");

  auto page = c.Get("/Velmora2009/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("MARKER-PAGE"), std::string::npos);  // this folder's template
  const std::string id = NewSession(c);
  ASSERT_EQ(id.size(), 32u);

  // The "+" must reach the module as a blank: the reply below lists "apt get".
  const std::string search = "/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=apt+get&IW_SessionID=" + id;
  auto found = c.Get(search.c_str());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->get_header_value("Content-Type"), "text/html");
  // One policy and one content-type lock per reply: the module's, not doubled by the host.
  EXPECT_EQ(found->get_header_value_count("Content-Security-Policy"), 1u);
  EXPECT_EQ(found->get_header_value_count("X-Content-Type-Options"), 1u);
  EXPECT_NE(found->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'nonce-"), std::string::npos);
  EXPECT_EQ(found->body, "<ul >\r\n<li>apt get</li>\r\n</ul>\r\n");

  // The parameter name is in lower case here and still works, while the request after it, with the
  // value in lower case, is refused.
  auto posted = c.Post("/Velmora2009/", "oper=SEARCHBOOK&SEARCHSTRING=nothing&IW_SessionID=" + id,
                       "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "KO");

  auto invalid = c.Get(("/Velmora2009/?OPER=searchbook&IW_SessionID=" + id).c_str());
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->body, "Invalid request");

  auto css = c.Get("/Velmora2009/Files/style.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css");
  auto head = c.Head("/Velmora2009/Files/style.css");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  // Several spellings of a way out of Files: plain dots, escaped dots, an escaped slash and an
  // escaped NUL. They reach the host as written because the client does no escaping of its own.
  for (const char* outside : {"/Velmora2009/Files/../secret.txt", "/Velmora2009/Files/%2e%2e/secret.txt",
                              "/Velmora2009/Files/..%2fsecret.txt", "/Velmora2009/Files/style.css%00.txt"}) {
    auto r = c.Get(outside);
    ASSERT_TRUE(r) << outside;
    EXPECT_NE(r->status, 200) << outside;
    EXPECT_EQ(r->body.find("do not serve"), std::string::npos) << outside;
  }

  // Going back to the previous page ends the session and leaves for the guides.
  auto back = c.Get(("/Velmora2009/EXEC/0/" + id).c_str());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 302);
  EXPECT_EQ(back->get_header_value("Location"), "http://127.0.0.1:9/guides");
  // The same search that succeeded above now fails, which shows that the session itself has ended.
  auto expired = c.Get(search.c_str());
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->body, "Session expired");

  // Read while the host is still running, so the entry must already be in the file. The session
  // identifier is logged as "-", and the query is left out.
  const std::string log = ReadFile(dir_ / "access.log");
  EXPECT_NE(log.find("\"GET /Velmora2009/EXEC/0/-\" 302"), std::string::npos) << log;
  EXPECT_EQ(log.find(id), std::string::npos);
  EXPECT_EQ(log.find("SEARCHSTRING"), std::string::npos);
}

TEST_F(HostTest, BoundsWhatOneRequestMayCost) {
  Launch();
  httplib::Client c = Client();
  std::vector<std::string> ids;
  // Three sessions use up the limit of the module, so the fourth start below is refused.
  for (int i = 0; i < 3; ++i) ids.push_back(NewSession(c));
  EXPECT_EQ(ids[2].size(), 32u);
  auto full = c.Get("/Velmora2009/");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 503);  // the module allows 3 live sessions

  // Bodies over 1 MiB, announced or chunked, get 413.
  EXPECT_EQ(RawExchange("POST /Velmora2009/ HTTP/1.1\r\nHost: x\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: 1114112\r\n\r\n",
                        std::string(0x10000, 'a'), 17)
                .substr(0, 12),
            "HTTP/1.1 413");
  // One chunk carries 0x10000 = 65536 bytes. Sixteen of them make exactly 1 MiB, so the limit is
  // passed in the seventeenth of the 40.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
  EXPECT_EQ(RawExchange("POST /Velmora2009/ HTTP/1.1\r\nHost: x\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n",
                        chunk, 40, "0\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 413");
  // The limit holds for a GET with a body too. No closing chunk is sent, so the host has to answer
  // without waiting for the end of the body.
  EXPECT_EQ(RawExchange("GET /Velmora2009/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunk, 40)
                .substr(0, 12),
            "HTTP/1.1 413");
  // A body just within the limit is read.
  const std::string fits = "OPER=SEARCHBOOK&IW_SessionID=" + ids[0] + "&x=";
  // The filler brings the whole body to 1 << 20 = 1048576 bytes, the largest size that is still
  // accepted.
  auto within =
      c.Post("/Velmora2009/", fits + std::string((1 << 20) - fits.size(), 'z'), "application/x-www-form-urlencoded");
  ASSERT_TRUE(within);
  // The request has no SEARCHSTRING, which the module treats as an empty search.
  EXPECT_EQ(within->body, "<ul >\r\n<li></li>\r\n</ul>\r\n");

  // Bad bytes in requests are answered and never mix sessions.
  const std::string tail = "&IW_SessionID=" + ids[0];
  // Broken escapes stay as text, a decoded NUL and high bytes pass through unchanged, and the
  // first of two OPER values counts. An identifier one character short matches no session. The
  // reply with the NUL gives its length, 28, so that the comparison covers the bytes after it.
  struct {
    std::string query;
    std::string reply;
  } cases[] = {
      {"OPER=SEARCHBOOK&SEARCHSTRING=%zz%4" + tail, "<ul >\r\n<li>%zz%4</li>\r\n</ul>\r\n"},
      {"OPER=SEARCHBOOK&SEARCHSTRING=a%00b" + tail, std::string("<ul >\r\n<li>a\0b</li>\r\n</ul>\r\n", 28)},
      {"OPER=SEARCHBOOK&SEARCHSTRING=caf%E9%FF" + tail, "<ul >\r\n<li>caf\xE9\xFF</li>\r\n</ul>\r\n"},
      {"OPER=SEARCHBOOK&SEARCHSTRING=x&OPER=LIST" + tail + "&IW_SessionID=" + ids[1],
       "<ul >\r\n<li>x</li>\r\n</ul>\r\n"},
      {"OPER=SEARCHBOOK&IW_SessionID=" + ids[0].substr(0, 31), "Session expired"},
  };
  for (const auto& k : cases) {
    auto r = c.Get(("/Velmora2009/?" + k.query).c_str());
    ASSERT_TRUE(r) << k.query;
    EXPECT_EQ(r->body, k.reply) << k.query;
  }
  // A long value is refused in the address, while the far longer one in the body below is
  // accepted.
  auto long_value = c.Get(("/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" + std::string(20000, 'x') + tail).c_str());
  ASSERT_TRUE(long_value);
  EXPECT_EQ(long_value->status, 414);
  auto long_body = c.Post("/Velmora2009/", "OPER=SEARCHBOOK&SEARCHSTRING=" + std::string(500000, 'y') + tail,
                          "application/x-www-form-urlencoded");
  ASSERT_TRUE(long_body);
  // The markup around the value takes 25 bytes: 7 for the opening line, 4 and 5 for the item tags,
  // 2 for the line break and 7 for the closing line.
  EXPECT_EQ(long_body->body.size(), 500000u + 25u);

  // Sent last, it also shows that the host survived the requests above.
  auto alive = c.Get("/Velmora2009/Files/../../etc/passwd");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 404);
}

TEST_F(HostTest, SigtermLetsRunningRequestsFinishThenTerminatesTheModule) {
  Launch();
  httplib::Client c = Client();
  const std::string id = NewSession(c);
  ASSERT_EQ(id.size(), 32u);
  // The request runs in a second thread, because this one has to send the signal while the search
  // is still going on.
  auto slow = std::async(std::launch::async, [&] {
    httplib::Client other = Client();
    other.set_keep_alive(false);
    return other.Get(("/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=slow&IW_SessionID=" + id).c_str());
  });
  // Waits up to 500 times 10 ms for the marker file of the module. A signal sent before it appears
  // could arrive before the request does, and the test would prove nothing.
  for (int i = 0; i < 500 && !fs::exists(dir_ / "searching"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(dir_ / "searching"));
  // Drops the connection of the first client, so the slow search is what the host has to wait for.
  c.stop();
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  auto reply = slow.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "<ul >\r\n<li>slow</li>\r\n</ul>\r\n");
  // The exit is awaited before the marker is read, since termination comes after the last request.
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(ReadFile(dir_ / "terminated"), "yes");
}

// Slow and idle clients cost the host no thread: while 500 connections
// trickle their heads and 500 keep-alive connections sit idle, a reader
// starts a session and searches as usual.
TEST_F(HostTest, SlowAndIdleClientsDoNotKeepOthersWaiting) {
  // This process alone holds 1000 sockets. The limit is raised before Launch because the forked
  // host inherits it and needs as many.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 4096) {
    // The soft limit can rise only as far as the hard one, so the result is checked below.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_GE(files.rlim_cur, 2200u) << "too few file descriptors for this test";
  // Four threads face 1000 connections. The other options keep the host from closing them itself:
  // no cap for one client, and time-outs of 120 seconds.
  Launch({"--threads", "4", "--max-connections-per-client", "0", "--keep-alive-timeout", "120", "--request-timeout",
          "120"});
  constexpr int kEach = 500;
  std::vector<int> idle, slow;
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < kEach; ++i) {
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
    ASSERT_EQ(send(fd, get.data(), get.size(), MSG_NOSIGNAL), ssize_t(get.size()));
  }
  // Each idle connection has had its reply and stays open for the next request.
  for (int fd : idle) {
    char buffer[2048];
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Reading the reply also empties the socket, so StillOpen can later take silence as a sign of
    // an open connection.
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 12);
    ASSERT_EQ(std::string(buffer, 12), "HTTP/1.1 302");
  }
  // The head stops inside a header value without the blank line that ends it, so each further "a"
  // prolongs a request that never completes.
  const std::string head = "GET /Velmora2009/ HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  for (int i = 0; i < kEach; ++i) {
    const int fd = ConnectRaw();
    ASSERT_GE(fd, 0) << i;
    slow.push_back(fd);
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  }
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread trickle([&] {
    while (!done) {
      // MSG_DONTWAIT keeps one full connection from holding up the bytes for the others.
      for (int fd : slow) send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ++rounds;
      // The half second between rounds is slept in steps of 50 ms, so the thread notices done
      // quickly.
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(50ms);
    }
  });

  httplib::Client c = Client();
  const std::string id = NewSession(c);
  EXPECT_EQ(id.size(), 32u);
  constexpr int kSearches = 50;
  int answered = 0;
  std::vector<double> ms;
  // The searches go on while the slow clients trickle a few bytes each.
  int searches = 0;
  // Runs at least 50 searches, and more until four rounds of trickling have begun, so that the two
  // overlap even when searches are fast. The number really run is counted for the comparison
  // below.
  for (int i = 0; i < kSearches || rounds < 4; ++i, ++searches) {
    const std::string word = "word" + std::to_string(i);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.Get(("/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=" + word + "&IW_SessionID=" + id).c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (r && r->status == 200 && r->body == "<ul >\r\n<li>" + word + "</li>\r\n</ul>\r\n") ++answered;
  }
  EXPECT_EQ(answered, searches);
  // Both counts are taken while the bytes still trickle and before this side closes anything, so a
  // lost connection is the doing of the host.
  const int idle_held = static_cast<int>(std::count_if(idle.begin(), idle.end(), StillOpen));
  const int slow_held = static_cast<int>(std::count_if(slow.begin(), slow.end(), StillOpen));
  done = true;
  // The thread uses the sockets in slow, so it must end before they are closed. The checks since
  // its start are EXPECT, because an ASSERT would leave the function and destroy a thread not yet
  // joined.
  trickle.join();
  EXPECT_EQ(idle_held, kEach);
  EXPECT_EQ(slow_held, kEach);
  // The median and the maximum printed below are read by position from the sorted times.
  std::sort(ms.begin(), ms.end());
  std::printf(
      "held %d idle and %d slow connections; %d of %d searches answered, median %.2f ms, max %.2f "
      "ms\n",
      idle_held, slow_held, answered, searches, ms[ms.size() / 2], ms.back());
  for (int fd : idle) close(fd);
  for (int fd : slow) close(fd);
}

// A client that asks before sending its body is told to go on, then answered.
TEST_F(HostTest, ExpectContinueIsAnsweredBeforeTheBody) {
  Launch();
  httplib::Client c = Client();
  const std::string id = NewSession(c);
  ASSERT_EQ(id.size(), 32u);
  const int fd = ConnectRaw();
  ASSERT_GE(fd, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string body = "OPER=SEARCHBOOK&SEARCHSTRING=asked&IW_SessionID=" + id;
  const std::string head =
      "POST /Velmora2009/ HTTP/1.1\r\nHost: x\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  // Only the head goes out. A host that waited for the body first would let the recv below run
  // into its five seconds.
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  char buffer[4096];
  ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(send(fd, body.data(), body.size(), MSG_NOSIGNAL), ssize_t(body.size()));
  std::string reply;
  const std::string expected = "<ul >\r\n<li>asked</li>\r\n</ul>\r\n";
  // The reply may come in several pieces and the connection may stay open after it, so reading
  // stops once the expected text is there.
  while (reply.find(expected) == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<std::size_t>(n));
  // rfind from position 0 can match only at the start, so this checks how the reply begins.
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find(expected), std::string::npos) << reply;
  close(fd);
}

// A client that keeps trickling bytes holds the host up for the grace only.
TEST_F(HostTest, SigtermClosesATricklingClientAfterTheGrace) {
  // With a request time-out of 120 seconds, only the grace of one second can explain an exit
  // within the 20 seconds allowed below.
  Launch({"--shutdown-grace", "1", "--request-timeout", "120"});
  const int fd = ConnectRaw();
  ASSERT_GE(fd, 0);
  const std::string head = "GET /Velmora2009/ HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread trickle([&] {
    // The loop also ends by itself when the host closes the connection and send fails.
    while (!done && send(fd, "a", 1, MSG_NOSIGNAL) == 1) {
      ++sent;
      std::this_thread::sleep_for(100ms);
    }
  });
  while (sent < 3) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(20s), 0);
  EXPECT_EQ(ReadFile(dir_ / "terminated"), "yes");
  done = true;
  trickle.join();
  char byte;
  // Either an orderly end, 0, or a reset, -1, is accepted; a positive count would be a reply.
  EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // the host closed it without a reply
  close(fd);
}

TEST_F(HostTest, SecondHostOnABusyPortFails) {
  Launch();
  ASSERT_GT(port_, 0);
  // Launch overwrites pid_, out_ and port_, so the values of the first host are set aside for
  // later.
  const pid_t first = pid_;
  FILE* first_out = out_;
  const int port = port_;
  const std::string line = Launch({}, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(line.find("Listening"), std::string::npos) << line;
  EXPECT_EQ(WaitExit(), 1);
  // WaitExit has reaped the second host and its pipe is closed here; putting the saved values back
  // lets TearDown stop the first one.
  fclose(out_);
  pid_ = first;
  out_ = first_out;
  port_ = port;
  httplib::Client c = Client();
  auto page = c.Get("/Velmora2009/");  // the first host still serves
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(HostTest, StartupFailureIsWrittenBesideTheModule) {
  // The mere presence of this file makes the test module refuse to start, so it has to exist
  // before Launch.
  WriteFile(dir_ / "fail-start", "");
  Launch();
  EXPECT_EQ(WaitExit(), 1);
  // The message goes to a file named after the module, with .err in place of .so.
  EXPECT_EQ(ReadFile(dir_ / "TestApp2009.err"), "Error: start refused\r\n");
}

}  // namespace
