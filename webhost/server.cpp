// Request processing: dispatch, internal files, sessions and their pages.
#include "webhost/server.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "webhost/app_form.h"
#include "webhost/browser.h"
#include "webhost/internal_files.h"
#include "webhost/security_headers.h"
#include "webhost/template_processor.h"
#include "webhost/thread_pool.h"

namespace webframe {
namespace {

// A plain page: the message pages' form when no template is set or read.
void SendPlainPage(TWebResponse& response, int status, const std::string& title, const std::string& body_html) {
  // The title is escaped here but body_html is inserted as it is, so the caller must escape any
  // text in it.
  response.SetStatusCode(status);
  response.SetContentType("text/html");
  response.SetContent("<!DOCTYPE html>\n<html>\n<head>\n<title>" + HtmlEscape(title) +
                      "</title>\n</head>\n<body>\n<h1>" + HtmlEscape(title) + "</h1>\n" + body_html +
                      "\n</body>\n</html>\n");
}

std::string ReplaceAll(std::string text, const std::string& tag, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the tag is not expanded
  // again and cannot loop for ever.
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + value.size()))
    text.replace(at, tag.size(), value);
  return text;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return false;
  // Assigned only after a complete read; on failure the caller's text is unchanged.
  text = out.str();
  return true;
}

// Pages carry the session's identifier in their address: they are not
// cached, and the address is not sent to other sites as the referrer.
void NoCaching(TWebResponse& response) {
  response.SetCustomHeader("Cache-Control", "no-cache, no-store, must-revalidate");
  response.SetCustomHeader("Pragma", "no-cache");
  response.SetCustomHeader("Expires", "0");
  response.SetCustomHeader("Referrer-Policy", "same-origin");
}

// The size test keeps a text shorter than the prefix from matching.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Parses "<sequence>/<AppID>" with an optional trailing '/'.
bool ParseExecPath(const std::string& rest, int& sequence, std::string& app_id) {
  std::size_t slash = rest.find('/');
  // At most nine digits are accepted, so the largest sequence, 999999999, fits an int without
  // overflow. "12/ab/" gives 12 and "ab"; "/ab" and "12" are refused.
  if (slash == 0 || slash == std::string::npos || slash > 9) return false;
  sequence = 0;
  for (std::size_t i = 0; i < slash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    sequence = sequence * 10 + (rest[i] - '0');
  }
  app_id = rest.substr(slash + 1);
  if (!app_id.empty() && app_id.back() == '/') app_id.pop_back();
  // A further slash inside the identifier means extra path segments, which are refused.
  return !app_id.empty() && app_id.find('/') == std::string::npos;
}

// Unlocks a session through its list when the scope ends, errors included.
class TSessionUnlocker {
 public:
  TSessionUnlocker(TIWSessionList& list, TIWSession* session) : List_(list), Session_(session) {}
  ~TSessionUnlocker() { List_.Unlock(Session_); }
  // A copy would unlock the same session twice.
  TSessionUnlocker(const TSessionUnlocker&) = delete;
  TSessionUnlocker& operator=(const TSessionUnlocker&) = delete;

 private:
  TIWSessionList& List_;
  TIWSession* Session_;
};

constexpr char kInternalErrorText[] = "The request could not be processed.";

}  // namespace

TIWServer::TIWServer(std::string content_path, std::unique_ptr<TIWServerControllerBase> controller)
    : ContentPath_(std::move(content_path)), Controller_(std::move(controller)) {
  // Folder names are appended to this path by plain concatenation, so it must end in a slash.
  if (!ContentPath_.empty() && ContentPath_.back() != '/') ContentPath_ += '/';
  if (!Controller_) {
    if (!ServerControllerClass()) throw std::runtime_error("No server controller class is registered");
    Controller_ = ServerControllerClass()();
  }
  // The order matters: the controller is attached before OnCreate runs, and its settings are read
  // only afterwards, so that values set in the handler take effect.
  Controller_->Attach(ContentPath_, &Sessions_);
  if (Controller_->OnCreate) Controller_->OnCreate(Controller_.get());
  Sessions_.SetMaxSessions(Controller_->MaxSessions);
  Sessions_.SetMaxSessionsPerClient(Controller_->MaxSessionsPerClient);
  if (!Controller_->CacheDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(Controller_->CacheDir, ec);
    if (ec) throw std::runtime_error("Cannot create the cache directory " + Controller_->CacheDir);
  }
  // A pool size of zero or less still gives one thread.
  const int threads = Controller_->ThreadPoolSize > 0 ? Controller_->ThreadPoolSize : 1;
  Pool_ = std::make_unique<TIWThreadPool>(static_cast<std::size_t>(threads));
  // Started last, because the thread uses the controller and the session list at once. An
  // exception further up therefore leaves no running thread behind.
  Reaper_ = std::thread([this] { Reap(); });
}

TIWServer::~TIWServer() { Shutdown(); }

// Stops things in the order of their dependence: first the reaper, then the pool, whose tasks work
// on sessions, and last the sessions themselves. The destructor calls it again, which the flag
// turns into a no-op.
void TIWServer::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(ReaperMutex_);
    if (Stopping_) return;
    Stopping_ = true;
  }
  ReaperWake_.notify_all();
  if (Reaper_.joinable()) Reaper_.join();
  Pool_->Shutdown();
  Sessions_.Clear();
}

void TIWServer::Reap() {
  std::unique_lock<std::mutex> lock(ReaperMutex_);
  while (!Stopping_) {
    // Wakes once a second, or at once when Shutdown notifies. An early wake-up only means an
    // earlier purge.
    ReaperWake_.wait_for(lock, std::chrono::seconds(1));
    if (Stopping_) break;
    // Released during the purge so that Shutdown can set Stopping_ without waiting for it. The
    // flag is tested again once the lock is back.
    lock.unlock();
    PurgeExpiredSessions();
    lock.lock();
  }
}

std::size_t TIWServer::PurgeExpiredSessions(Clock::time_point now) {
  // A timeout of zero or less means that sessions do not expire; otherwise it counts minutes.
  if (Controller_->SessionTimeout <= 0) return 0;
  return Sessions_.PurgeExpired(now, std::chrono::minutes(Controller_->SessionTimeout));
}

// Hands the request to the pool; `done` gets a response that lives only until it returns. The
// closure shares ownership of the request, so the caller may let go of it.
bool TIWServer::Submit(std::shared_ptr<TWebRequest> request, std::function<void(const TWebResponse&)> done) {
  return Pool_->Submit([this, request = std::move(request), done = std::move(done)] {
    TWebResponse response;
    Handle(*request, response);
    done(response);
  });
}

// Like Submit, but the pool may run the task on the calling thread. `here` tells `done` which it
// was, and the ISAPI entry point uses that to choose between returning and DoneWithRequest.
bool TIWServer::Run(std::shared_ptr<TWebRequest> request, std::function<void(const TWebResponse&, bool here)> done) {
  return Pool_->RunOrSubmit([this, request = std::move(request), done = std::move(done)](bool here) {
    TWebResponse response;
    Handle(*request, response);
    done(response, here);
  });
}

void TIWServer::Handle(TWebRequest& request, TWebResponse& response) {
  try {
    Process(request, response);
  } catch (const std::exception& e) {
    // The message may name files and internals: it goes to the server's
    // error stream, and the browser gets a plain page.
    std::fprintf(stderr, "%s: error in %s %s: %s\n", Controller_->AppName.c_str(), request.Method().c_str(),
                 request.Path().c_str(), e.what());
    // Starts from an empty response, so that headers or content set before the error do not leak
    // into the error page.
    response = TWebResponse();
    SendMessage(request, response, {500, "Internal error", kInternalErrorText});
  } catch (...) {
    response = TWebResponse();
    SendMessage(request, response, {500, "Internal error", kInternalErrorText});
  }
}

// Tries the destinations in a fixed order: the application's own handler, files, the start of a
// session, a page of an existing session, and finally 404. The first match answers.
void TIWServer::Process(TWebRequest& request, TWebResponse& response) {
  TIWServerControllerBase& c = *Controller_;
  if (c.OnBeforeDispatch) {
    bool handled = false;
    c.OnBeforeDispatch(&c, request, response, handled);
    // The handler has filled in the response itself, so nothing is added to it here.
    if (handled) return;
  }
  const std::string path = request.Path();
  const std::string& files_url = c.InternalFilesURL;
  // The slash is part of the test so that "/files" does not also claim "/filesystem". With that
  // setting, "/files/css/a.css" is served as "css/a.css", without touching a session.
  if (!files_url.empty() && StartsWith(path, files_url + "/")) {
    if (request.Method() != "GET" && request.Method() != "HEAD") {
      SendMessage(request, response, {405, "Method not allowed", "This address only serves files."});
      // Must follow SendMessage only in the sense that both fill the same response; the header
      // tells the client which methods work.
      response.SetCustomHeader("Allow", "GET, HEAD");
      return;
    }
    ServeFolderFile(ContentPath_ + c.InternalFilesDir, path.substr(files_url.size() + 1), c.AllowSubFolders, response);
    return;
  }
  const std::string& info = request.PathInfo();
  if (info.empty() || info == "/") {
    StartSession(request, response);
    return;
  }
  const std::string exec = "/" + c.ExecCmd + "/";
  int sequence = 0;
  std::string app_id;
  // With ExecCmd "run", the path "/run/3/ab12" is cut to "3/ab12" and parsed into sequence 3 and
  // identifier "ab12". An empty ExecCmd turns these addresses off.
  if (!c.ExecCmd.empty() && StartsWith(info, exec) && ParseExecPath(info.substr(exec.size()), sequence, app_id)) {
    ServePage(request, response, sequence, app_id);
    return;
  }
  SendMessage(request, response, {404, "Not found", "There is no such page."});
}

void TIWServer::StartSession(TWebRequest& request, TWebResponse& response) {
  TIWServerControllerBase& c = *Controller_;
  // Done before a session is created, so that a rejected browser takes up no place.
  if (c.UnknownBrowserAction == TIWUnknownBrowserAction::ubReject &&
      !IsSupportedBrowser(request.UserAgent(), c.SupportedBrowsers)) {
    SendMessage(request, response, {403, "Browser not supported", "Please open this page in a current web browser."});
    return;
  }
  const std::string client = request.RemoteAddr();
  TIWSessionList::TRefusal refusal = TIWSessionList::TRefusal::None;
  TIWSession* session = Sessions_.CreateLocked(client, Clock::now(), &refusal);
  if (session == nullptr) {
    // The list may be full of sessions that have expired since the reaper last ran, so they are
    // removed and creation is tried once more.
    PurgeExpiredSessions();
    session = Sessions_.CreateLocked(client, Clock::now(), &refusal);
  }
  if (session == nullptr) {
    // 429 means that this client has reached its own limit, 503 that the refusal had another
    // cause.
    if (refusal == TIWSessionList::TRefusal::ClientFull) {
      SendMessage(request, response,
                  {429, "Server busy",
                   "Too many sessions of this service are open from your address. Close some of "
                   "its pages, or wait a few minutes, then try again.",
                   "Try again"});
    } else {
      SendMessage(request, response,
                  {503, "Server busy",
                   "Too many people are using this service right now. Please try again in a few "
                   "minutes.",
                   "Try again"});
    }
    response.SetCustomHeader("Retry-After", "60");
    NoCaching(response);
    return;
  }
  // Declared before the scope object and so destroyed after it: the session stops being the
  // current one before it is unlocked.
  TSessionUnlocker unlocker(Sessions_, session);
  TIWCurrentSessionScope current(session);
  try {
    TIWAppFormClass form_class = MainFormClass();
    if (c.OnNewSession) c.OnNewSession(session, form_class);
    // The handler may have ended the session, in which case no form is created.
    if (session->Terminated()) {
      SendSessionEnded(session, request, response);
      return;
    }
    // Without a form class from MainFormClass or the handler, the session gets a bare TIWAppForm.
    session->SetMainForm(form_class ? form_class(session) : std::make_unique<TIWAppForm>(session, "TIWAppForm"));
    RenderPage(*session, request, response);
  } catch (...) {
    // A session that failed to start is not kept.
    session->Terminate();
    throw;
  }
}

void TIWServer::ServePage(TWebRequest& request, TWebResponse& response, int sequence, const std::string& app_id) {
  TIWServerControllerBase& c = *Controller_;
  // A null result means the identifier gave no usable session; the settings decide whether the
  // visitor gets a new one or a message.
  TIWSession* session = Sessions_.LookupAndLock(app_id, 0);
  if (session == nullptr) {
    if (c.ReEntryOptions.AutoCreateSession) {
      StartSession(request, response);
    } else {
      SendSessionEnded(nullptr, request, response);
    }
    return;
  }
  TSessionUnlocker unlocker(Sessions_, session);
  TIWCurrentSessionScope current(session);
  const int current_sequence = session->CurrentSequence();
  // The address carries the sequence it was rendered with, so a lower number than the session's
  // current one means an older page: with 5 current, a request for 3 is outdated.
  const bool outdated = sequence < current_sequence;
  if (outdated && c.OnBackButton) {
    bool handled = false;
    bool execute = true;
    TIWAppForm* form = session->MainForm();
    c.OnBackButton(sequence, current_sequence, form ? form->Name : std::string(), handled, execute);
  }
  // Tested after OnBackButton, since the handler may have ended the session.
  if (session->Terminated()) {
    SendSessionEnded(session, request, response);
    return;
  }
  RenderPage(*session, request, response, outdated && c.EffectiveShowResyncWarning());
}

// Needs the session locked by the caller, because it advances the sequence. If rendering throws,
// Handle discards the response, but the sequence number stays used.
void TIWServer::RenderPage(TIWSession& session, TWebRequest& request, TWebResponse& response, bool resync_warning) {
  TIWServerControllerBase& c = *Controller_;
  TIWAppForm* form = session.MainForm();
  if (form == nullptr) throw std::runtime_error("The session has no form");
  TIWPageContext context;
  context.TemplateDir = ContentPath_ + c.TemplateDir + "/";
  context.AppID = session.AppID();
  context.Sequence = session.NextSequence();
  const std::string exec = request.ScriptName() + "/" + c.ExecCmd + "/";
  context.ExecURL = exec + std::to_string(context.Sequence) + "/" + session.AppID();
  // One number below this page's own: if this page is 5, ExecURL holds 5 and BackURL 4, which
  // ServePage then compares with the session's current sequence.
  context.BackURL = exec + std::to_string(context.Sequence - 1) + "/" + session.AppID();
  context.HistoryEnabled = c.EffectiveHistoryEnabled();
  context.ResyncWarning = resync_warning;
  // Made before rendering because the same value must appear in the page's scripts and in the
  // policy header; with two different values the scripts would not run.
  context.ScriptNonce = NewScriptNonce();
  response.SetStatusCode(200);
  response.SetContent(form->LayoutMgr ? form->LayoutMgr->Render(*form, context) : RenderBareForm(*form, context));
  response.SetCustomHeader(kContentSecurityPolicyHeader, PagePolicy(context.ScriptNonce));
  NoCaching(response);
}

// `session` may be null when the identifier was unknown. A redirect address set on the session
// takes the place of the message.
void TIWServer::SendSessionEnded(TIWSession* session, const TWebRequest& request, TWebResponse& response) {
  if (session != nullptr && !session->RedirectURL().empty()) {
    response.SendRedirect(session->RedirectURL());
  } else {
    SendMessage(request, response,
                {200, "Session ended",
                 "This session has ended: it was left unused for a while, or the server was "
                 "restarted.",
                 "Start a new one"});
  }
  NoCaching(response);
}

void TIWServer::SendMessage(const TWebRequest& request, TWebResponse& response, const TIWMessage& message) {
  const TIWServerControllerBase& c = *Controller_;
  // The trailing slash makes the path info "/", which Process answers by starting a session.
  const std::string link_url = request.ScriptName() + "/";
  const std::string link_text = message.LinkText.empty() ? "Go to the start page" : message.LinkText;
  std::string page;
  // An unset or unreadable template falls through to the plain page, so a message can still be
  // shown.
  if (!c.MessageTemplate.empty() && ReadFile(ContentPath_ + c.TemplateDir + "/" + c.MessageTemplate, page)) {
    // The template's own scripts get the nonce before the texts go in.
    const std::string nonce = NewScriptNonce();
    page = AddScriptNonce(page, nonce);
    page = ReplaceAll(page, "{%Title%}", HtmlEscape(message.Title));
    page = ReplaceAll(page, "{%Message%}", HtmlEscape(message.Text));
    page = ReplaceAll(page, "{%LinkURL%}", HtmlEscape(link_url));
    page = ReplaceAll(page, "{%LinkText%}", HtmlEscape(link_text));
    response.SetStatusCode(message.Status);
    response.SetContentType("text/html");
    response.SetContent(std::move(page));
    response.SetCustomHeader(kContentSecurityPolicyHeader, PagePolicy(nonce));
    return;
  }
  // No policy is set here, so Send in the entry-point module adds the reply policy, which allows
  // no scripts.
  SendPlainPage(response, message.Status, message.Title,
                "<p>" + HtmlEscape(message.Text) + " <a href=\"" + HtmlEscape(link_url) + "\">" +
                    HtmlEscape(link_text) + "</a>.</p>");
}

}  // namespace webframe
