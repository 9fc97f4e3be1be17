// The server object: owns the controller, the sessions and the workers, and
// processes every request of the application.
#ifndef VELMORRA_WEBHOST_SERVER_H_
#define VELMORRA_WEBHOST_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "webhost/server_controller.h"
#include "webhost/session.h"
#include "webhost/session_list.h"
#include "webhost/web_request.h"
#include "webhost/web_response.h"

namespace webframe {

class TIWThreadPool;

// Processing of one request, in this order:
//   1. OnBeforeDispatch; if it sets Handled, Response is sent as filled.
//   2. InternalFilesURL/...: a file of InternalFilesDir (GET and HEAD only).
//   3. <ScriptName> or <ScriptName>/ : a new session (browser check, session
//      caps: MaxSessions in all, 503, and MaxSessionsPerClient for the
//      request's REMOTE_ADDR, 429; OnNewSession), answered with its main page.
//   4. <ScriptName>/<ExecCmd>/<sequence>/<AppID>: a page of a live session;
//      an older sequence number calls OnBackButton. A session that does not
//      exist gets the "session ended" page, or a new session when
//      ReEntryOptions.AutoCreateSession is set.
//   5. Anything else: 404.
// Pages are sent with caching turned off.
//
// Threads: Submit and Run process on one of ThreadPoolSize workers; a
// reaper thread ends sessions idle for SessionTimeout minutes.
class TIWServer {
 public:
  using Clock = TIWSession::Clock;

  // Creates the controller from `controller` or, when null, from the
  // registered class; attaches it to `content_path` (the application
  // directory, ending in '/') and to the session list; calls OnCreate; starts
  // the workers and the reaper. Throws what OnCreate throws, or
  // std::runtime_error when no controller class is registered.
  explicit TIWServer(std::string content_path, std::unique_ptr<TIWServerControllerBase> controller = nullptr);
  TIWServer(const TIWServer&) = delete;
  TIWServer& operator=(const TIWServer&) = delete;
  // Shuts down.
  ~TIWServer();

  // Processes a request on the calling thread.
  void Handle(TWebRequest& request, TWebResponse& response);

  // Processes a request on a worker, then calls done with the response (on
  // that worker). Returns false, without calling done, once shutdown has
  // begun.
  bool Submit(std::shared_ptr<TWebRequest> request, std::function<void(const TWebResponse&)> done);

  // As Submit, but processes the request on the calling thread, before
  // returning, when one of the ThreadPoolSize worker places is free (the
  // calling thread then takes that place); queues it for a worker otherwise.
  // done gets the response and whether it ran on the calling thread.
  bool Run(std::shared_ptr<TWebRequest> request, std::function<void(const TWebResponse&, bool here)> done);

  // Lets running and queued requests finish, stops the workers and the
  // reaper, and ends every session. Idempotent.
  void Shutdown();

  TIWServerControllerBase& Controller() { return *Controller_; }
  TIWSessionList& Sessions() { return Sessions_; }
  const std::string& ContentPath() const { return ContentPath_; }

  // Ends the sessions idle for SessionTimeout minutes at `now`.
  std::size_t PurgeExpiredSessions(Clock::time_point now = Clock::now());

 private:
  void Process(TWebRequest& request, TWebResponse& response);
  void StartSession(TWebRequest& request, TWebResponse& response);
  void ServePage(TWebRequest& request, TWebResponse& response, int sequence, const std::string& app_id);
  void RenderPage(TIWSession& session, TWebRequest& request, TWebResponse& response, bool resync_warning = false);
  void SendSessionEnded(TIWSession* session, const TWebRequest& request, TWebResponse& response);

  // A message page of the server: its title, its text and a link to the
  // application's start page (LinkText; "" gives a default).
  struct TIWMessage {
    int Status = 200;
    std::string Title;
    std::string Text;
    std::string LinkText = std::string();
  };
  // Sends it through the controller's MessageTemplate when set and readable,
  // else as a plain page.
  void SendMessage(const TWebRequest& request, TWebResponse& response, const TIWMessage& message);
  void Reap();

  std::string ContentPath_;
  TIWSessionList Sessions_;
  std::unique_ptr<TIWServerControllerBase> Controller_;
  std::unique_ptr<TIWThreadPool> Pool_;

  std::mutex ReaperMutex_;
  std::condition_variable ReaperWake_;
  bool Stopping_ = false;  // guarded by ReaperMutex_
  std::thread Reaper_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_SERVER_H_
