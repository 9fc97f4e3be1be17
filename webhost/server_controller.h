// The server controller: an application's settings and event handlers.
#ifndef VELMORRA_WEBHOST_SERVER_CONTROLLER_H_
#define VELMORRA_WEBHOST_SERVER_CONTROLLER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "webhost/app_form.h"
#include "webhost/browser.h"

namespace webframe {

class TIWSession;
class TIWSessionList;
class TWebRequest;
class TWebResponse;

enum class TIWSessionTrackingMethod { tmURL, tmCookie, tmHidden };
enum class TIWExceptionDisplayMode { smAlert, smNewWindow, smSameWindow };
enum class TIWLogOption { loNone, loFile };
enum class TIWComInitialization { ciNone, ciNormal, ciMultiThreaded };
enum class TIWSSLVersion { sslv2, sslv3, sslv23, tlsv1 };
enum class TIWNonSSLRequest { nsAccept, nsRedirect, nsBlock };

struct TIWCompression {
  bool Enabled = false;
  int Level = 6;
};
struct TIWReEntryOptions {
  // A request naming a session that no longer exists starts a new one
  // (true) or gets the "session ended" page (false).
  bool AutoCreateSession = false;
};
struct TIWBrowser32Behaviour {
  bool Netscape4As32 = true;
  bool Netscape6As32 = true;
  bool IExplorer4As32 = true;
};
struct TIWSSLOptions {
  int Port = 0;
  TIWNonSSLRequest NonSSLRequest = TIWNonSSLRequest::nsAccept;
  TIWSSLVersion SSLVersion = TIWSSLVersion::sslv3;
};

// Base of an application's server controller. The server object creates one
// controller at start-up from the registered class, fills ContentPath and
// Sessions, calls OnCreate, and keeps it until the module is terminated.
//
// Settings are read by the server after OnCreate and not changed afterwards.
// Settings that take effect: SessionTimeout, ThreadPoolSize, MaxSessions,
// MaxSessionsPerClient, InternalFilesDir/InternalFilesURL, AllowSubFolders,
// TemplateDir, MessageTemplate,
// HistoryEnabled, ShowResyncWarning, ExecCmd, CacheDir (created when missing),
// ReEntryOptions.AutoCreateSession, UnknownBrowserAction with
// SupportedBrowsers. The others are kept for the application to read.
//
// Events (all but OnCreate run on the worker threads):
//   OnCreate          once, at start-up, on the thread that starts the
//                     module, before any request.
//   OnNewSession      once per new session, before its first page, with the
//                     session locked and current (CurrentSession()).
//                     VMainForm may be replaced to show another form.
//   OnBeforeDispatch  for every request, before the server's own processing,
//                     with no session locked. Handled = true sends Response
//                     as filled and ends the request.
//   OnBackButton      when a page request carries a sequence number older
//                     than the session's current one, with the session
//                     locked and current. VHandled = true and VExecute =
//                     false end the processing (a terminated session is then
//                     ended and its redirect sent); otherwise the current
//                     page is rendered again.
// An exception from an event becomes a 500 reply with a short page; from
// OnNewSession it also ends the new session.
class TIWServerControllerBase {
 public:
  TIWServerControllerBase();
  TIWServerControllerBase(const TIWServerControllerBase&) = delete;
  TIWServerControllerBase& operator=(const TIWServerControllerBase&) = delete;
  virtual ~TIWServerControllerBase();

  // Settings.
  std::string AppName = "WebFrameApp";
  std::string Description;
  std::string Version = "1.0";
  int SessionTimeout = 10;  // minutes without a request
  TIWSessionTrackingMethod SessionTrackingMethod = TIWSessionTrackingMethod::tmURL;
  int ThreadPoolSize = 32;
  std::size_t MaxSessions = 500;  // live sessions; a new one beyond gets 503
  // Live sessions of one client address (REMOTE_ADDR); a new one beyond gets
  // 429. 0: no limit.
  std::size_t MaxSessionsPerClient = 0;
  int CacheExpiry = 120;
  TIWCompression Compression;
  std::string InternalFilesDir = "Files";   // below ContentPath
  std::string InternalFilesURL = "/Files";  // full URL path, no trailing '/'
  bool AllowSubFolders = true;
  std::string TemplateDir = "Templates";  // below ContentPath
  // The template of the server's own message pages ("Server busy", "Session
  // ended", ...), a file of TemplateDir; "" or unreadable: a plain page. Its
  // tags {%Title%}, {%Message%}, {%LinkURL%} and {%LinkText%} are replaced
  // by the message's texts, HTML-escaped; its scripts get the reply's nonce.
  std::string MessageTemplate;
  TIWBrowsers SupportedBrowsers{TIWBrowser::brIE, TIWBrowser::brGecko, TIWBrowser::brOpera, TIWBrowser::brSafari};
  TIWSpecialDevices SpecialDeviceSupport;
  TIWUnknownBrowserAction UnknownBrowserAction = TIWUnknownBrowserAction::ubReject;
  TIWReEntryOptions ReEntryOptions;
  bool HistoryEnabled = false;
  bool ShowResyncWarning = true;
  bool ShowLoadingAnimation = true;
  TIWExceptionDisplayMode ExceptionDisplayMode = TIWExceptionDisplayMode::smAlert;
  std::string ExecCmd = "EXEC";
  TIWLogOption Log = TIWLogOption::loNone;
  TIWComInitialization ComInitialization = TIWComInitialization::ciNone;
  bool AuthBeforeNewSession = false;
  bool DebugHTML = false;
  bool EnableImageToolbar = false;
  bool PageTransitions = false;
  bool RestrictIPs = false;
  bool RestrictSubnet = false;
  TIWBrowser32Behaviour Browser32Behaviour;
  int Port = 0;
  TIWSSLOptions SSLOptions;
  int RedirectMsgDelay = 0;
  int ServerResizeTimeout = 0;
  std::string CacheDir;  // WebFrame's temporary files; "" = none

  // Events.
  std::function<void(TIWServerControllerBase* Sender)> OnCreate;
  std::function<void(TIWSession* ASession, TIWAppFormClass& VMainForm)> OnNewSession;
  std::function<void(TIWServerControllerBase* Sender, TWebRequest& Request, TWebResponse& Response, bool& Handled)>
      OnBeforeDispatch;
  std::function<void(int ASubmittedSequence, int ACurrentSequence, const std::string& AFormName, bool& VHandled,
                     bool& VExecute)>
      OnBackButton;

  // HistoryEnabled as it takes effect: forced on while OnBackButton is set.
  bool EffectiveHistoryEnabled() const { return HistoryEnabled || bool(OnBackButton); }
  // ShowResyncWarning as it takes effect: forced off while OnBackButton is set.
  bool EffectiveShowResyncWarning() const { return ShowResyncWarning && !OnBackButton; }

  // The application directory: the module's folder, ending in '/'.
  const std::string& ContentPath() const { return ContentPath_; }
  // The live sessions. Valid from before OnCreate until the controller is freed.
  TIWSessionList& Sessions() const { return *Sessions_; }

  // Used by the server object.
  void Attach(std::string content_path, TIWSessionList* sessions);

 private:
  std::string ContentPath_;
  TIWSessionList* Sessions_ = nullptr;  // not owned
};

// Makes the application's controller.
using TIWServerControllerClass = std::function<std::unique_ptr<TIWServerControllerBase>()>;

// Registers the application's controller class; called from a static
// registration object (see WEBFRAME_REGISTER_SERVER_CONTROLLER).
void SetServerControllerClass(TIWServerControllerClass controller_class);
const TIWServerControllerClass& ServerControllerClass();

template <class Controller>
struct TIWServerControllerRegistration {
  TIWServerControllerRegistration() {
    SetServerControllerClass([] { return std::make_unique<Controller>(); });
  }
};

}  // namespace webframe

// Registers Controller (default-constructible) as the application's server
// controller when the module is loaded. Use once, at namespace scope, in the
// controller's .cpp file. A module built from a static library must link that
// library whole (CMake: "$<LINK_LIBRARY:WHOLE_ARCHIVE,lib>") so that the
// registration object is not dropped.
#define WEBFRAME_REGISTER_SERVER_CONTROLLER(Controller) \
  static ::webframe::TIWServerControllerRegistration<Controller> webframe_server_controller_registration_

#endif  // VELMORRA_WEBHOST_SERVER_CONTROLLER_H_
