/*
 * Runs a real TIWServer over a temporary directory tree and checks its replies, its live session
 * count and its event calls. A test calls Start, which builds a controller, lets the test adjust
 * it and hands it to a new server; Get then sends requests through Handle on the test's own
 * thread, so their effects are complete when it returns. Only the Submit test goes through the
 * workers. Session data planted by OnNewSession counts its own destruction in the fixture, which
 * is how tests see that a session was really freed.
 */
#include "webhost/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include "webhost/template_processor.h"

namespace webframe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Accepted under the default UnknownBrowserAction, ubReject, so Get sends it unless a test names
// another user agent.
const char kChrome[] =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

class TTestForm : public TIWAppForm {
 public:
  explicit TTestForm(TIWSession* session) : TIWAppForm(session, "TIWTestForm") { LayoutMgr = &Processor_; }
  // Only Greeting is known. Unknown reports found = false with empty text, so the template body
  // {%Greeting%}|{%Unknown%}| comes out as <b>hi</b>||.
  std::string RenderControl(const std::string& name, bool& found) override {
    found = name == "Greeting";
    return found ? "<b>hi</b>" : "";
  }

 private:
  TIWTemplateProcessorHTML Processor_;
};

// Session data that makes the end of its session observable: the destructor adds one to a counter
// owned by the fixture, which must therefore outlive the sessions. The counter is atomic because
// sessions can also end on server threads.
class TFlagData : public TIWUserSessionBase {
 public:
  explicit TFlagData(std::atomic<int>* freed) : Freed_(freed) {}
  ~TFlagData() override { ++*Freed_; }

 private:
  std::atomic<int>* Freed_;
};

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ServerTest : public ::testing::Test {
 protected:
  // The process id and test name keep parallel runs apart, and remove_all clears what an earlier
  // run may have left under the same name. secret.txt lies beside app, outside the content path,
  // and link.txt points to it from inside the served folder.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webframe_server_test_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    Write(dir_ / "app/Templates/IWTestForm.html",
          "<!DOCTYPE html>\n<html><head><title>t</title></head>\n<body>{%Greeting%}|{%Unknown%}|"
          "</body></html>\n");
    Write(dir_ / "app/Files/a.css", "body{}");
    Write(dir_ / "app/Files/sub/b.js", "var b;");
    Write(dir_ / "secret.txt", "secret");
    fs::create_symlink(dir_ / "secret.txt", dir_ / "app/Files/link.txt");
    SetMainFormClass([](TIWSession* s) { return std::make_unique<TTestForm>(s); });
  }
  // The server goes first. freed_ is declared after server_ and so would be destroyed before it;
  // resetting here ends the sessions while the counter their data updates still exists.
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // A controller with the settings the tests rely on; `adjust` changes more.
  void Start(const std::function<void(TIWServerControllerBase&)>& adjust = {}) {
    auto c = std::make_unique<TIWServerControllerBase>();
    // The setting is a full URL path and so includes the script name /app; a request reaches it
    // with the path info /Files/...
    c->InternalFilesURL = "/app/Files";
    c->ThreadPoolSize = 4;
    c->OnNewSession = [this](TIWSession* s, TIWAppFormClass&) {
      EXPECT_EQ(CurrentSession(), s);
      s->SetData(std::make_unique<TFlagData>(&freed_));
      ++new_sessions_;
    };
    // Runs last, so a test can override anything above, including OnNewSession; a test that does
    // so no longer counts new sessions or plants the flag data.
    if (adjust) adjust(*c);
    // A second Start in one test builds the new server before the old one is destroyed. The
    // counters are not reset in between.
    server_ = std::make_unique<TIWServer>((dir_ / "app").string() + "/", std::move(c));
  }

  TWebResponse Get(const std::string& path_info, const std::string& ua = kChrome, const std::string& method = "GET",
                   const std::string& client = "127.0.0.1") {
    TWebRequest request;
    request.SetMethod(method);
    request.SetScriptName("/app");
    request.SetPathInfo(path_info);
    request.SetServerVariable("HTTP_USER_AGENT", ua);
    request.SetServerVariable("REMOTE_ADDR", client);
    TWebResponse response;
    server_->Handle(request, response);
    return response;
  }

  // Takes the 32 characters after the key, or returns "" when the page has no GAppID, as on
  // message pages.
  static std::string AppIDOf(const TWebResponse& page) {
    const std::string key = "var GAppID = \"";
    std::size_t at = page.Content().find(key);
    if (at == std::string::npos) return "";
    return page.Content().substr(at + key.size(), 32);
  }

  fs::path dir_;
  std::unique_ptr<TIWServer> server_;
  std::atomic<int> freed_{0};
  std::atomic<int> new_sessions_{0};
};

TEST_F(ServerTest, NewSessionAnswersItsMainPageFromTheTemplate) {
  Start();
  TWebResponse page = Get("/");
  ASSERT_EQ(page.StatusCode(), 200);
  EXPECT_EQ(page.ContentType(), "text/html");
  const std::string id = AppIDOf(page);
  ASSERT_EQ(id.size(), 32u);
  const std::string& html = page.Content();
  EXPECT_NE(html.find("<b>hi</b>||"), std::string::npos) << html;  // tags replaced
  EXPECT_NE(html.find("var GTrackID = 1;"), std::string::npos);
  EXPECT_NE(html.find("action=\"/app/EXEC/1/" + id + "\""), std::string::npos);
  EXPECT_NE(html.find("name=\"IW_SessionID_\" value=\"" + id + "\""), std::string::npos);
  EXPECT_LT(html.find("<script"), html.find("<title>"));  // GAppID before any template script
  EXPECT_NE(page.CustomHeader("Cache-Control").find("no-store"), std::string::npos);
  EXPECT_EQ(page.CustomHeader("Referrer-Policy"), "same-origin");
  // The page's policy admits the scripts that carry this response's nonce.
  const std::string policy = page.CustomHeader("Content-Security-Policy");
  const std::string key = "'nonce-";
  ASSERT_NE(policy.find(key), std::string::npos) << policy;
  // Assumes a nonce of 32 characters. A longer one would be cut here, and the next check, which
  // expects the closing quote right after it, would fail.
  const std::string nonce = policy.substr(policy.find(key) + key.size(), 32);
  EXPECT_NE(html.find("<script nonce=\"" + nonce + "\""), std::string::npos) << html;
  EXPECT_NE(policy.find("frame-ancestors 'self'"), std::string::npos);
  // The semicolon directly after the nonce shows that script-src lists no further source.
  EXPECT_NE(policy.find("script-src 'nonce-" + nonce + "';"), std::string::npos) << policy;
  EXPECT_EQ(new_sessions_, 1);
  EXPECT_EQ(server_->Sessions().Count(), 1u);

  // Empty path info, the script name without a slash, also starts a session, separate from the
  // first.
  TWebResponse second = Get("");
  EXPECT_NE(AppIDOf(second), id);
  EXPECT_NE(second.CustomHeader("Content-Security-Policy"), policy);  // a nonce per page
  EXPECT_EQ(server_->Sessions().Count(), 2u);
}

// The first page has sequence 1. Requesting 1 while it is current moves the session to 2 without
// calling the handler; requesting 1 again is then older, so the handler gets (1, 2, "IWTestForm").
TEST_F(ServerTest, OlderSequenceCallsOnBackButtonWhichEndsTheSession) {
  std::vector<std::tuple<int, int, std::string>> calls;
  Start([&](TIWServerControllerBase& c) {
    c.OnBackButton = [&](int submitted, int current, const std::string& form, bool& handled, bool& execute) {
      calls.emplace_back(submitted, current, form);
      // The handler runs with the session current, so CurrentSession() is valid here. The redirect
      // is sent because handled = true and execute = false end the processing of a terminated
      // session.
      CurrentSession()->TerminateAndRedirect("http://127.0.0.1/guides");
      handled = true;
      execute = false;
    };
  });
  const std::string id = AppIDOf(Get("/"));
  TWebResponse next = Get("/EXEC/1/" + id);  // the current page again: a new sequence
  EXPECT_NE(next.Content().find("var GTrackID = 2;"), std::string::npos);
  EXPECT_NE(next.Content().find("history.pushState"), std::string::npos);  // forced on
  EXPECT_TRUE(calls.empty());

  TWebResponse back = Get("/EXEC/1/" + id);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_tuple(1, 2, std::string("IWTestForm")));
  EXPECT_EQ(back.StatusCode(), 302);
  EXPECT_EQ(back.CustomHeader("Location"), "http://127.0.0.1/guides");
  EXPECT_EQ(server_->Sessions().Count(), 0u);
  // The session is not just out of the list: its data has been destroyed too.
  EXPECT_EQ(freed_, 1);

  TWebResponse gone = Get("/EXEC/2/" + id);
  EXPECT_NE(gone.Content().find("Session ended"), std::string::npos);
}

// The sequence goes from 1 to 2 with no warning, then the stale request for 1 renders the page as
// 3. The alert appears on that last page only, and only while ShowResyncWarning is set.
TEST_F(ServerTest, WithoutBackHandlerAnOlderPageIsRenderedAnew) {
  for (bool warn : {true, false}) {
    Start([&](TIWServerControllerBase& c) { c.ShowResyncWarning = warn; });
    const std::string id = AppIDOf(Get("/"));
    TWebResponse current = Get("/EXEC/1/" + id);
    EXPECT_EQ(current.Content().find("alert("), std::string::npos);
    TWebResponse again = Get("/EXEC/1/" + id);
    EXPECT_EQ(again.StatusCode(), 200);
    EXPECT_NE(again.Content().find("var GTrackID = 3;"), std::string::npos);
    EXPECT_EQ(again.Content().find("history.pushState"), std::string::npos);  // history off
    EXPECT_EQ(again.Content().find("alert(") != std::string::npos, warn);
  }
}

TEST_F(ServerTest, UnknownSessionGetsTheEndedPageOrANewSession) {
  for (bool auto_create : {false, true}) {
    Start([&](TIWServerControllerBase& c) { c.ReEntryOptions.AutoCreateSession = auto_create; });
    // A well-formed id that no session has, so the request gets past path parsing and reaches the
    // ReEntryOptions choice. Both outcomes answer 200; the text and the session count tell them
    // apart.
    TWebResponse page = Get("/EXEC/3/0123456789abcdef0123456789abcdef");
    EXPECT_EQ(page.StatusCode(), 200);
    EXPECT_EQ(page.Content().find("Session ended") != std::string::npos, !auto_create);
    EXPECT_EQ(server_->Sessions().Count(), auto_create ? 1u : 0u);
  }
}

TEST_F(ServerTest, MalformedPathsAreNotFound) {
  Start();
  // In turn: an unknown path, no sequence, a sequence that is not a number, an empty id, an extra
  // segment, and 12345678901, which exceeds the largest 32-bit int, 2147483647.
  for (const char* path : {"/nothing", "/EXEC/", "/EXEC/x/abc", "/EXEC/1/", "/EXEC/1/a/b", "/EXEC/12345678901/abc"})
    EXPECT_EQ(Get(path).StatusCode(), 404) << path;
  EXPECT_EQ(server_->Sessions().Count(), 0u);
}

TEST_F(ServerTest, SessionCapAnswers503) {
  Start([](TIWServerControllerBase& c) { c.MaxSessions = 2; });
  EXPECT_EQ(Get("/").StatusCode(), 200);
  EXPECT_EQ(Get("/").StatusCode(), 200);
  TWebResponse full = Get("/");
  EXPECT_EQ(full.StatusCode(), 503);
  EXPECT_EQ(full.CustomHeader("Retry-After"), "60");
  // Still 2 after three requests: the refused one never reached OnNewSession.
  EXPECT_EQ(new_sessions_, 2);
}

TEST_F(ServerTest, ClientCapAnswers429WhileOtherClientsStartSessions) {
  Start([](TIWServerControllerBase& c) { c.MaxSessionsPerClient = 2; });
  EXPECT_EQ(Get("/", kChrome, "GET", "10.0.0.1").StatusCode(), 200);
  const std::string id = AppIDOf(Get("/", kChrome, "GET", "10.0.0.1"));
  TWebResponse capped = Get("/", kChrome, "GET", "10.0.0.1");
  EXPECT_EQ(capped.StatusCode(), 429);
  EXPECT_NE(capped.Content().find("Server busy"), std::string::npos);
  EXPECT_EQ(capped.CustomHeader("Retry-After"), "60");
  EXPECT_EQ(Get("/", kChrome, "GET", "10.0.0.2").StatusCode(), 200);
  // The client's own sessions still answer, and ending one frees a place.
  EXPECT_EQ(Get("/EXEC/1/" + id, kChrome, "GET", "10.0.0.1").StatusCode(), 200);
  TIWSession* own = server_->Sessions().LookupAndLock(id);
  ASSERT_NE(own, nullptr);
  own->Terminate();
  server_->Sessions().Unlock(own);
  EXPECT_EQ(Get("/", kChrome, "GET", "10.0.0.1").StatusCode(), 200);
  EXPECT_EQ(new_sessions_, 4);
}

// Message pages come from the message template, their texts escaped and
// their scripts admitted by the page's own policy; without a readable
// template they are plain pages, which still lead back to the start.
TEST_F(ServerTest, MessagePagesUseTheMessageTemplate) {
  Write(dir_ / "app/Templates/Message.html",
        "<html><head><title>{%Title%}</title></head><body><h2>{%Title%}</h2><p>{%Message%}</p>"
        "<a href=\"{%LinkURL%}\">{%LinkText%}</a><script>go()</script></body></html>");
  Start([](TIWServerControllerBase& c) { c.MessageTemplate = "Message.html"; });
  TWebResponse ended = Get("/EXEC/1/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(ended.StatusCode(), 200);
  const std::string& html = ended.Content();
  EXPECT_NE(html.find("<h2>Session ended</h2>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"/app/\">Start a new one</a>"), std::string::npos) << html;
  const std::string policy = ended.CustomHeader("Content-Security-Policy");
  const std::size_t at = policy.find("'nonce-");
  ASSERT_NE(at, std::string::npos) << policy;
  // 7 is the length of 'nonce- with its opening quote.
  const std::string nonce = policy.substr(at + 7, 32);
  EXPECT_NE(html.find("<script nonce=\"" + nonce + "\">go()"), std::string::npos) << html;
  EXPECT_EQ(html.find("{%"), std::string::npos);
  EXPECT_EQ(Get("/nothing").StatusCode(), 404);
  EXPECT_NE(Get("/nothing").Content().find("<h2>Not found</h2>"), std::string::npos);

  // The template is removed while the server runs. The next message must fall back to the plain
  // page, recognizable by its h1 where the template has h2, so an earlier successful read must not
  // be relied on.
  fs::remove(dir_ / "app/Templates/Message.html");
  TWebResponse plain = Get("/EXEC/1/0123456789abcdef0123456789abcdef");
  EXPECT_NE(plain.Content().find("<h1>Session ended</h1>"), std::string::npos);
  EXPECT_NE(plain.Content().find("<a href=\"/app/\">Start a new one</a>"), std::string::npos);
  EXPECT_EQ(plain.Content().find("<script"), std::string::npos);
}

TEST_F(ServerTest, UnknownBrowsersAreRejectedUnlessAllowed) {
  Start();
  // The refusal comes before a session is made, hence the count of 0.
  EXPECT_EQ(Get("/", "curl/7.88").StatusCode(), 403);
  EXPECT_EQ(server_->Sessions().Count(), 0u);
  Start([](TIWServerControllerBase& c) { c.UnknownBrowserAction = TIWUnknownBrowserAction::ubContinue; });
  EXPECT_EQ(Get("/", "curl/7.88").StatusCode(), 200);
}

TEST_F(ServerTest, HandledDispatchSkipsTheServersOwnWork) {
  Start([](TIWServerControllerBase& c) {
    c.OnBeforeDispatch = [](TIWServerControllerBase*, TWebRequest& request, TWebResponse& response, bool& handled) {
      // Without the handler this path would get a 404, so the 200-style content can only come from
      // the event.
      if (request.PathInfo() == "/mine") {
        response.SetContent("mine");
        handled = true;
      }
    };
  });
  TWebResponse mine = Get("/mine");
  EXPECT_EQ(mine.Content(), "mine");
  EXPECT_EQ(Get("/").StatusCode(), 200);  // not handled: a session as usual
  EXPECT_EQ(server_->Sessions().Count(), 1u);
}

TEST_F(ServerTest, InternalFilesStayInsideTheirFolder) {
  struct {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/app/Files/a.css", 200, "text/css"},
      {"/app/Files/sub/b.js", 200, "text/javascript"},
      {"/app/Files/../../secret.txt", 404, ""},
      {"/app/Files/sub/../a.css", 404, ""},
      {"/app/Files/link.txt", 404, ""},  // a link that leads out
      {"/app/Files/sub", 404, ""},
      {"/app/Files//a.css", 404, ""},
      {"/app/Files/sub\\b.js", 404, ""},
      {"/app/Files/missing.css", 404, ""},
  };
  Start();
  for (const auto& c : cases) {
    // Drops the leading /app, which Get supplies as the script name: /app/Files/a.css is sent as
    // /Files/a.css.
    TWebResponse r = Get(std::string(c.path).substr(4));
    EXPECT_EQ(r.StatusCode(), c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.ContentType(), c.type) << c.path;
    }
    // Also covers the 404 pages: a reply that echoed the requested path would fail for secret.txt.
    EXPECT_EQ(r.Content().find("secret"), std::string::npos) << c.path;
  }
  // The explicit length of 13 keeps the NUL byte and the .css after it; built from the literal
  // alone, the string would end at /Files/a.
  EXPECT_EQ(Get(std::string("/Files/a\0.css", 13)).StatusCode(), 404);
  EXPECT_EQ(Get("/Files/a.css", kChrome, "POST").StatusCode(), 405);

  Start([](TIWServerControllerBase& c) { c.AllowSubFolders = false; });
  EXPECT_EQ(Get("/Files/a.css").StatusCode(), 200);
  EXPECT_EQ(Get("/Files/sub/b.js").StatusCode(), 404);
  // File requests, served or refused, start no session.
  EXPECT_EQ(server_->Sessions().Count(), 0u);
}

TEST_F(ServerTest, FailingNewSessionGives500AndKeepsNoSession) {
  Start([](TIWServerControllerBase& c) {
    // The exception text holds a path so that the check below can show it is kept out of the 500
    // page.
    c.OnNewSession = [](TIWSession*, TIWAppFormClass&) { throw std::runtime_error("/secret/path unreadable"); };
  });
  TWebResponse r = Get("/");
  EXPECT_EQ(r.StatusCode(), 500);
  EXPECT_EQ(r.Content().find("/secret/path"), std::string::npos);
  EXPECT_EQ(server_->Sessions().Count(), 0u);
}

TEST_F(ServerTest, MissingTemplateGives500) {
  // Removed before Start, which still succeeds: the loss shows only when the first page is
  // rendered, and the session begun for that page must not remain.
  fs::remove(dir_ / "app/Templates/IWTestForm.html");
  Start();
  EXPECT_EQ(Get("/").StatusCode(), 500);
  EXPECT_EQ(server_->Sessions().Count(), 0u);
}

TEST_F(ServerTest, IdleSessionTimesOutAfterSessionTimeoutMinutes) {
  Start([](TIWServerControllerBase& c) { c.SessionTimeout = 10; });
  const std::string id = AppIDOf(Get("/"));
  // Taken between the two page requests, which makes the limits exact. At now + 10min the session
  // would be due by its first request, made before now, but the second came after now and leaves
  // it just under 10 minutes idle. At now + 11min it is past the limit.
  const auto now = TIWServer::Clock::now();
  EXPECT_EQ(server_->PurgeExpiredSessions(now + 9min), 0u);
  EXPECT_EQ(Get("/EXEC/1/" + id).StatusCode(), 200);  // a request restarts the idle time
  EXPECT_EQ(server_->PurgeExpiredSessions(now + 10min), 0u);
  EXPECT_EQ(server_->PurgeExpiredSessions(now + 11min), 1u);
  EXPECT_EQ(freed_, 1);
  EXPECT_NE(Get("/EXEC/2/" + id).Content().find("Session ended"), std::string::npos);
}

TEST_F(ServerTest, SubmitRunsOnWorkersAndShutdownEndsSessions) {
  std::atomic<int> created{0};
  Start([&](TIWServerControllerBase& c) { c.OnCreate = [&](TIWServerControllerBase*) { ++created; }; });
  EXPECT_EQ(created, 1);
  std::vector<std::future<int>> replies;
  for (int i = 0; i < 8; ++i) {
    auto request = std::make_shared<TWebRequest>();
    request->SetScriptName("/app");
    request->SetPathInfo("/");
    request->SetServerVariable("HTTP_USER_AGENT", kChrome);
    // Shared because std::function needs a copyable callable and std::promise can only be moved.
    auto promise = std::make_shared<std::promise<int>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(server_->Submit(request, [promise](const TWebResponse& r) { promise->set_value(r.StatusCode()); }));
  }
  // get() blocks until the worker has called done, so all 8 sessions exist when they are counted.
  // With 4 workers, some requests may have waited in the queue.
  for (auto& r : replies) EXPECT_EQ(r.get(), 200);
  EXPECT_EQ(server_->Sessions().Count(), 8u);
  server_->Shutdown();
  EXPECT_EQ(freed_, 8);
  // After shutdown the request is refused by the return value, and done is not called.
  EXPECT_FALSE(server_->Submit(std::make_shared<TWebRequest>(), [](const TWebResponse&) {}));
}

TEST_F(ServerTest, CacheDirIsCreated) {
  const fs::path cache = dir_ / "cache/deep";
  Start([&](TIWServerControllerBase& c) {
    // CacheDir is set only in OnCreate, so the directory has to be created after that event, with
    // both missing levels, cache and deep. The handler holds its own copy of the path because the
    // controller keeps it after this test body ends.
    c.OnCreate = [cache](TIWServerControllerBase* sender) { sender->CacheDir = cache.string(); };
  });
  EXPECT_TRUE(fs::is_directory(cache));
}

}  // namespace
}  // namespace webframe
