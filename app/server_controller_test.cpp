/*
 * Drives the controller through its event hooks on a small application directory. SetUp writes the
 * book's files below the temporary folder and attaches the controller to them and to the fixture's
 * session list; Get sends one request through OnBeforeDispatch; TearDown deletes the directory.
 * The settings tests read the controller's fields and the setting functions directly. Environment
 * variables belong to the whole process, so the test that sets them also removes them.
 */
#include "app/server_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "app/user_session.h"
#include "webhost/session.h"
#include "webhost/session_list.h"
#include "webhost/web_request.h"
#include "webhost/web_response.h"

namespace velmorra {
namespace {

namespace fs = std::filesystem;

// A controller attached to an application directory holding a one-chapter
// book, with a session list of its own.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so two tests do not share a directory. It is cleared
    // first in case an aborted run left files behind.
    root_ = fs::temp_directory_path() /
            ("velmorra-controller-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "files/book/txt/sub");
    // The text and the PDF share their base name: a match in ch1.txt is expected to link to
    // ch1.pdf. The temporary streams close at the end of their statements, so the files are
    // complete before the controller is attached.
    std::ofstream(root_ / "files/book/txt/sub/ch1.txt", std::ios::binary) << "The reef pilot\n";
    std::ofstream(root_ / "files/book/txt/sub/ch1.pdf", std::ios::binary) << "%PDF-1.4 ch1";
    // What the path with ".." in the PDF test points at, so its 404 is not due to an absent file.
    std::ofstream(root_ / "Velmorra2009.so", std::ios::binary) << "module";
    // The closing slash is needed, because the controller appends folder names to its content path
    // as plain text.
    controller_.Attach(root_.string() + "/", &sessions_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The method is left at its initial value, which the PDF test needs to be GET or HEAD.
  webframe::TWebResponse Get(const std::string& pathInfo, const std::string& query, bool& handled) {
    webframe::TWebRequest request;
    request.SetScriptName("/Velmora2009");
    request.SetPathInfo(pathInfo);
    request.SetQuery(query);
    webframe::TWebResponse response;
    handled = false;
    controller_.OnBeforeDispatch(&controller_, request, response, handled);
    return response;
  }

  fs::path root_;
  // Declared before the controller, which holds a pointer to it, and therefore destroyed after it.
  webframe::TIWSessionList sessions_;
  TIWServerController controller_;
};

TEST_F(ControllerTest, SettingsOfTheBookSearch) {
  EXPECT_EQ(controller_.AppName, "MyApp");
  EXPECT_EQ(controller_.SessionTimeout, 10);
  EXPECT_EQ(controller_.ThreadPoolSize, 32);
  EXPECT_EQ(controller_.InternalFilesDir, "Files");
  EXPECT_EQ(controller_.InternalFilesURL, "/Velmora2009/Files");
  EXPECT_FALSE(controller_.ReEntryOptions.AutoCreateSession);
  EXPECT_EQ(controller_.Version, "9.0.42");
  // The back-button handler forces history on and the resync warning off.
  EXPECT_TRUE(controller_.EffectiveHistoryEnabled());
  EXPECT_FALSE(controller_.EffectiveShowResyncWarning());
}

TEST_F(ControllerTest, SettingsFromTheEnvironment) {
  ::unsetenv(kBackButtonURLVariable);
  ::unsetenv(kCacheDirVariable);
  EXPECT_EQ(BackButtonURLSetting(), kDefaultBackButtonURL);
  // "velmorra-cache" has 14 characters, so finding it at size minus 14 means that the path ends
  // with it.
  EXPECT_EQ(CacheDirSetting().find("velmorra-cache"), CacheDirSetting().size() - 14);

  ::setenv(kBackButtonURLVariable, "http://127.0.0.1:9/guides", 1);
  ::setenv(kCacheDirVariable, (root_ / "cache").c_str(), 1);
  // A second controller is needed, because the fixture's own read its URL setting when it was
  // built. The cache directory appears only after OnCreate has run.
  TIWServerController configured;
  configured.OnCreate(&configured);
  EXPECT_EQ(configured.BackButtonURL, "http://127.0.0.1:9/guides");
  EXPECT_EQ(configured.CacheDir, (root_ / "cache").string());
  ::unsetenv(kBackButtonURLVariable);
  ::unsetenv(kCacheDirVariable);

  // The per-client session cap: a whole number, else the default.
  ::unsetenv(kMaxSessionsPerClientVariable);
  EXPECT_EQ(TIWServerController().MaxSessionsPerClient, kDefaultMaxSessionsPerClient);
  EXPECT_EQ(kDefaultMaxSessionsPerClient, 20u);
  // "0" is a valid number and is kept. "-3", "abc" and "7x" hold characters other than digits, and
  // the last text is longer than six digits, so they give the default.
  const std::pair<const char*, std::size_t> caps[] = {{"5", 5},    {"0", 0},   {"", 20},           {"-3", 20},
                                                      {"abc", 20}, {"7x", 20}, {"99999999999", 20}};
  for (const auto& [text, cap] : caps) {
    ::setenv(kMaxSessionsPerClientVariable, text, 1);
    EXPECT_EQ(MaxSessionsPerClientSetting(), cap) << text;
  }
  ::unsetenv(kMaxSessionsPerClientVariable);
}

TEST_F(ControllerTest, BackButtonEndsTheSessionAndGoesToTheGuides) {
  webframe::TIWSession* session = sessions_.CreateLocked();
  ASSERT_NE(session, nullptr);
  const std::string id = session->AppID();
  // Both flags start as the opposite of what is expected, so the handler has to set them itself.
  bool handled = false;
  bool execute = true;
  {
    // Makes the session the current one for this block; the handler gets no session argument and
    // asks for the current one.
    webframe::TIWCurrentSessionScope current(session);
    controller_.OnBackButton(3, 5, "IWMainForm", handled, execute);
  }
  EXPECT_TRUE(handled);
  EXPECT_FALSE(execute);
  EXPECT_TRUE(session->Terminated());
  EXPECT_EQ(session->RedirectURL(), controller_.BackButtonURL);
  sessions_.Unlock(session);
  // A terminated session is no longer found, although its lock was given back.
  EXPECT_EQ(sessions_.LookupAndLock(id), nullptr);
}

TEST_F(ControllerTest, NewSessionLoadsTheBookIntoItsDataSlot) {
  webframe::TIWSession* session = sessions_.CreateLocked();
  ASSERT_NE(session, nullptr);
  webframe::TIWAppFormClass form;
  controller_.OnNewSession(session, form);
  auto* data = dynamic_cast<TIWUserSession*>(session->Data());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->BasePath, root_.string() + "/");
  EXPECT_EQ(data->SessionAppID, session->AppID());
  EXPECT_NE(data->SearchBook("pilot").find("OpenPdfByFileName('ch1.pdf')"), std::string::npos);
  // Must come before the requests below: the handler locks the same session and would wait for it.
  sessions_.Unlock(session);

  // The search request reaches the session's book through the dispatch.
  bool handled = false;
  webframe::TWebResponse reply =
      Get("/", "OPER=SEARCHBOOK&SEARCHSTRING=reef&IW_SessionID=" + session->AppID(), handled);
  EXPECT_TRUE(handled);
  // rfind with position 0 tries the very start only, so this tests how the reply begins.
  EXPECT_EQ(reply.Content().rfind("<ul >\r\n", 0), 0u);
  reply = Get("/", "OPER=SEARCHBOOK&SEARCHSTRING=nothere&IW_SessionID=" + session->AppID(), handled);
  // A search without a match is answered "KO" and not with an empty list; the dispatch passes the
  // book's reply on unchanged.
  EXPECT_EQ(reply.Content(), "KO");
}

TEST_F(ControllerTest, BookPdfsAreServedByNameOnly) {
  // The name is matched without regard to case, and ch1.pdf is found although it lies in a
  // subfolder. Naming that subfolder gives 404, as does ch1.txt, which exists but is no PDF.
  struct Case {
    const char* path;
    bool handled;
    int status;
  } cases[] = {
      {"/book/ch1.pdf", true, 200},
      {"/book/CH1.PDF", true, 200},
      {"/book/missing.pdf", true, 404},
      {"/book/sub/ch1.pdf", true, 404},
      {"/book/../../Velmorra2009.so", true, 404},
      {"/book/ch1.txt", true, 404},
      {"/somewhere/else", false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    bool handled = false;
    webframe::TWebResponse response = Get(c.path, "", handled);
    EXPECT_EQ(handled, c.handled);
    // The status in the unhandled row is not compared.
    if (!c.handled) continue;
    EXPECT_EQ(response.StatusCode(), c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.ContentType(), "application/pdf");
      EXPECT_EQ(response.Content(), "%PDF-1.4 ch1");
    }
  }
}

}  // namespace
}  // namespace velmorra
