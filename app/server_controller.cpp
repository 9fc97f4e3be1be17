// The server controller's settings and event handlers; registered as the
// application's controller.
#include "app/server_controller.h"

#include <cstdlib>
#include <memory>

#include "app/book_files.h"
#include "app/search_dispatch.h"
#include "app/user_session.h"
#include "platform/process.h"
#include "webhost/session.h"
#include "webhost/web_request.h"
#include "webhost/web_response.h"

namespace velmorra {

namespace {

// getenv gives null for an unset variable; an unset and an empty one read the same here, and the
// callers take both as "use the default".
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string CacheDirSetting() {
  std::string dir = Environment(kCacheDirVariable);
  // Joined without a separator, so the temporary folder's text has to end in one.
  return dir.empty() ? platform::TempDirectory() + "velmorra-cache" : dir;
}

std::string BackButtonURLSetting() {
  std::string url = Environment(kBackButtonURLVariable);
  return url.empty() ? std::string(kDefaultBackButtonURL) : url;
}

std::size_t MaxSessionsPerClientSetting() {
  const std::string text = Environment(kMaxSessionsPerClientVariable);
  // Checked before the conversion because stoul would accept a sign, leading blanks and trailing
  // text ("7x" as 7) and throw on overflow. Six digits, at most 999999, always fit. "0" passes and
  // stays 0.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return kDefaultMaxSessionsPerClient;
  return static_cast<std::size_t>(std::stoul(text));
}

TIWServerController::TIWServerController() {
  using namespace webframe;
  AppName = "MyApp";
  Description = "My WebFrame Application";
  SessionTimeout = 10;
  SessionTrackingMethod = TIWSessionTrackingMethod::tmURL;
  ThreadPoolSize = 32;
  CacheExpiry = 120;
  Compression.Enabled = false;
  Compression.Level = 6;
  InternalFilesDir = "Files";
  InternalFilesURL = "/Velmora2009/Files";
  AllowSubFolders = true;
  SupportedBrowsers = {TIWBrowser::brIE, TIWBrowser::brGecko, TIWBrowser::brOpera, TIWBrowser::brSafari};
  SpecialDeviceSupport = {TIWSpecialDevice::brsIpod, TIWSpecialDevice::brsIphone};
  UnknownBrowserAction = TIWUnknownBrowserAction::ubReject;
  ReEntryOptions.AutoCreateSession = false;
  HistoryEnabled = true;
  // In effect the warning is off all the same while OnBackButton is set, as it is below.
  ShowResyncWarning = true;
  ShowLoadingAnimation = true;
  ExceptionDisplayMode = TIWExceptionDisplayMode::smAlert;
  ExecCmd = "EXEC";
  Log = TIWLogOption::loNone;
  ComInitialization = TIWComInitialization::ciNone;
  AuthBeforeNewSession = false;
  DebugHTML = false;
  EnableImageToolbar = false;
  PageTransitions = false;
  RestrictIPs = false;
  RestrictSubnet = false;
  Browser32Behaviour.Netscape4As32 = true;
  Browser32Behaviour.Netscape6As32 = true;
  Browser32Behaviour.IExplorer4As32 = true;
  Port = 0;
  SSLOptions.Port = 0;
  SSLOptions.NonSSLRequest = TIWNonSSLRequest::nsAccept;
  SSLOptions.SSLVersion = TIWSSLVersion::sslv3;
  RedirectMsgDelay = 0;
  ServerResizeTimeout = 0;
  Version = "9.0.42";
  // This and the session cap are read from the environment once, at construction; the cache
  // directory is read later, in the create handler.
  BackButtonURL = BackButtonURLSetting();
  MaxSessionsPerClient = MaxSessionsPerClientSetting();
  MessageTemplate = kMessageTemplate;

  // The handlers capture this, so the controller must stay at its address: hooks copied to another
  // object would still call this one.
  OnCreate = [this](TIWServerControllerBase* Sender) { IWServerControllerBaseCreate(Sender); };
  OnNewSession = [this](TIWSession* ASession, TIWAppFormClass& VMainForm) {
    IWServerControllerBaseNewSession(ASession, VMainForm);
  };
  OnBeforeDispatch = [this](TIWServerControllerBase* Sender, TWebRequest& Request, TWebResponse& Response,
                            bool& Handled) {
    IWServerControllerBaseBeforeDispatch(Sender, Request, Response, Handled);
  };
  OnBackButton = [this](int ASubmittedSequence, int ACurrentSequence, const std::string& AFormName, bool& VHandled,
                        bool& VExecute) {
    IWServerControllerBaseBackButton(ASubmittedSequence, ACurrentSequence, AFormName, VHandled, VExecute);
  };
}

void TIWServerController::IWServerControllerBaseCreate(webframe::TIWServerControllerBase*) {
  CacheDir = CacheDirSetting();
}

void TIWServerController::IWServerControllerBaseNewSession(webframe::TIWSession* ASession, webframe::TIWAppFormClass&) {
  auto owned = std::make_unique<TIWUserSession>();
  // Kept because the unique_ptr is empty after the move. The object itself does not move, and the
  // session owns it from then on.
  TIWUserSession* userSession = owned.get();
  ASession->SetData(std::move(owned));
  // LoadBook gets just the session's identifier as argument, so the base path is filled in before
  // the call.
  userSession->BasePath = ContentPath();
  userSession->LoadBook(ASession->AppID());
}

void TIWServerController::IWServerControllerBaseBeforeDispatch(webframe::TIWServerControllerBase*,
                                                               webframe::TWebRequest& Request,
                                                               webframe::TWebResponse& Response, bool& Handled) {
  // Search requests come first and are recognised by their fields alone, whatever the path.
  DispatchSearchRequest(Sessions(), Request, Response, Handled);
  if (Handled) return;
  const std::string& path = Request.PathInfo();
  const std::string prefix = kBookPdfPath;
  // A path shorter than the prefix simply compares unequal. "/book/ch1.pdf" passes, and the 6
  // characters of the prefix are cut off to leave "ch1.pdf". Other methods fall through with
  // Handled still false.
  if (path.compare(0, prefix.size(), prefix) == 0 && (Request.Method() == "GET" || Request.Method() == "HEAD")) {
    ServeBookPdf(ContentPath() + kBookFolder, path.substr(prefix.size()), Response);
    // Set for a missing file as well, so the 404 is the final answer to the request.
    Handled = true;
  }
}

void TIWServerController::IWServerControllerBaseBackButton(int, int, const std::string&, bool& VHandled,
                                                           bool& VExecute) {
  // Without a current session there is nothing to end or redirect, but the two results below are
  // set all the same.
  if (webframe::TIWSession* session = webframe::CurrentSession()) {
    session->TerminateAndRedirect(BackButtonURL);
  }
  VHandled = true;
  VExecute = false;
}

WEBFRAME_REGISTER_SERVER_CONTROLLER(TIWServerController);

}  // namespace velmorra
