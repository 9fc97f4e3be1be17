// A small application module on the web layer, loaded by the host's
// end-to-end tests: one form, a stand-in book whose searches answer at once
// (or after a pause for the text "slow"), and the search request handler.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/search_dispatch.h"
#include "webhost/isapi.h"
#include "webhost/server_controller.h"
#include "webhost/session.h"
#include "webhost/template_processor.h"

namespace {

class TStandInBook : public webframe::TIWUserSessionBase, public velmorra::IBookSearch {
 public:
  explicit TStandInBook(std::string dir) : Dir_(std::move(dir)) {}
  std::string SearchBook(const std::string& text) override {
    if (text == "slow") {
      // Tells the test that a search is running.
      std::ofstream(Dir_ + "searching") << "yes";
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    if (text == "nothing") return "KO";
    return "<ul >\r\n<li>" + text + "</li>\r\n</ul>\r\n";
  }

 private:
  std::string Dir_;
};

class TTestForm : public webframe::TIWAppForm {
 public:
  explicit TTestForm(webframe::TIWSession* session) : TIWAppForm(session, "TIWMainForm") { LayoutMgr = &Processor_; }

 private:
  webframe::TIWTemplateProcessorHTML Processor_;
};

class TTestController : public webframe::TIWServerControllerBase {
 public:
  TTestController() {
    AppName = "TestApp";
    Description = "Test application";
    InternalFilesURL = "/Velmora2009/Files";
    MaxSessions = 3;
    ThreadPoolSize = 4;
    OnCreate = [](TIWServerControllerBase* sender) {
      if (std::filesystem::exists(sender->ContentPath() + "fail-start")) throw std::runtime_error("start refused");
    };
    OnNewSession = [this](webframe::TIWSession* session, webframe::TIWAppFormClass&) {
      session->SetData(std::make_unique<TStandInBook>(ContentPath()));
    };
    OnBeforeDispatch = [this](TIWServerControllerBase*, webframe::TWebRequest& request,
                              webframe::TWebResponse& response, bool& handled) {
      velmorra::DispatchSearchRequest(Sessions(), request, response, handled);
    };
    OnBackButton = [](int, int, const std::string&, bool& handled, bool& execute) {
      webframe::CurrentSession()->TerminateAndRedirect("http://127.0.0.1:9/guides");
      handled = true;
      execute = false;
    };
  }
  ~TTestController() override {
    // Tells the test that the module was terminated.
    std::ofstream(ContentPath() + "terminated") << "yes";
  }
};

WEBFRAME_REGISTER_SERVER_CONTROLLER(TTestController);
WEBFRAME_REGISTER_MAIN_FORM(TTestForm);

}  // namespace

WEBFRAME_ISAPI_EXPORTS()
