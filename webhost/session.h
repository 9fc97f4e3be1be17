// A browser session: application identifier, data slot, lock, termination.
#ifndef VELMORRA_WEBHOST_SESSION_H_
#define VELMORRA_WEBHOST_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace webframe {

class TIWAppForm;

// Base of the per-session data module an application keeps in a session's
// data slot. The session owns it and frees it when the session ends.
class TIWUserSessionBase {
 public:
  TIWUserSessionBase() = default;
  TIWUserSessionBase(const TIWUserSessionBase&) = delete;
  TIWUserSessionBase& operator=(const TIWUserSessionBase&) = delete;
  virtual ~TIWUserSessionBase() = default;
};

// One browser session. Created and ended only by TIWSessionList.
//
// Locking: Lock_ serialises the requests of the session; whoever holds it may
// use the data slot, the main form and the page sequence. The list removes a
// session only while holding both its own lock and Lock_, so a session found
// and locked through the list stays alive until it is unlocked.
class TIWSession {
 public:
  using Clock = std::chrono::steady_clock;

  // `client`: the address of the client that started the session.
  explicit TIWSession(std::string app_id, std::string client = std::string());
  TIWSession(const TIWSession&) = delete;
  TIWSession& operator=(const TIWSession&) = delete;
  ~TIWSession();

  // The session's unguessable identifier; keys the session list and is the
  // page script's GAppID.
  const std::string& AppID() const { return AppId_; }
  // The address of the client that started the session ("" when unknown).
  const std::string& Client() const { return Client_; }

  // The data slot. SetData frees what it held before.
  TIWUserSessionBase* Data() const { return Data_.get(); }
  void SetData(std::unique_ptr<TIWUserSessionBase> data) { Data_ = std::move(data); }

  // Marks the session as ended; the list removes it when it is unlocked.
  void Terminate() { Terminated_ = true; }
  // Marks the session as ended and stores the address the browser is sent to.
  void TerminateAndRedirect(const std::string& url);
  bool Terminated() const { return Terminated_; }
  const std::string& RedirectURL() const { return RedirectUrl_; }

  // The main form, created after OnNewSession. Owned by the session.
  TIWAppForm* MainForm() const { return MainForm_.get(); }
  void SetMainForm(std::unique_ptr<TIWAppForm> form);

  // Page sequence: the number of the page last sent to the browser (0 before
  // the first page). REQUIRES: the session is locked.
  int CurrentSequence() const { return Sequence_; }
  int NextSequence() { return ++Sequence_; }

  // The raw lock. Prefer TIWSessionList::LookupAndLock and ::Unlock, which
  // also keep the idle time and end terminated sessions.
  void Lock() { Lock_.lock(); }
  bool TryLock() { return Lock_.try_lock(); }
  void Unlock() { Lock_.unlock(); }

  // Where look-ups wait for this session's lock, first come first served.
  // Shared, so that a waiter keeps it while the session it waited for is
  // ended and freed. Its fields are guarded by the session list's lock (see
  // TIWSessionList).
  struct TWaiters {
    std::condition_variable released;  // notified when the lock is released
    std::deque<uint64_t> queue;        // tickets of the waiting threads, oldest first
    uint64_t next_ticket = 0;
  };
  const std::shared_ptr<TWaiters>& Waiters() const { return Waiters_; }

  Clock::time_point LastAccess() const { return LastAccess_.load(); }
  void Touch(Clock::time_point now) { LastAccess_.store(now); }

 private:
  const std::string AppId_;
  const std::string Client_;
  std::mutex Lock_;
  std::unique_ptr<TIWUserSessionBase> Data_;  // guarded by Lock_
  std::unique_ptr<TIWAppForm> MainForm_;      // guarded by Lock_
  std::string RedirectUrl_;                   // guarded by Lock_
  std::atomic<bool> Terminated_{false};
  int Sequence_ = 0;  // guarded by Lock_
  std::atomic<Clock::time_point> LastAccess_;
  const std::shared_ptr<TWaiters> Waiters_ = std::make_shared<TWaiters>();
};

// The session whose request the calling thread is processing, or nullptr.
// Set by the server around page processing and the session events
// (OnNewSession, OnBackButton); not set during OnBeforeDispatch.
TIWSession* CurrentSession();

// Sets CurrentSession for the lifetime of the object.
class TIWCurrentSessionScope {
 public:
  explicit TIWCurrentSessionScope(TIWSession* session);
  ~TIWCurrentSessionScope();
  TIWCurrentSessionScope(const TIWCurrentSessionScope&) = delete;
  TIWCurrentSessionScope& operator=(const TIWCurrentSessionScope&) = delete;

 private:
  TIWSession* Previous_;
};

// 128 bits from the operating system's random source as 32 lower-case hex
// digits. Throws std::runtime_error when the source fails.
std::string NewAppID();

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_SESSION_H_
