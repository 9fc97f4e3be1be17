// The list of live browser sessions, keyed by application identifier.
#ifndef VELMORRA_WEBHOST_SESSION_LIST_H_
#define VELMORRA_WEBHOST_SESSION_LIST_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "webhost/session.h"

namespace webframe {

// Owns every live session. Thread-safe.
//
// Lock order: list lock (Mutex_) before a session's lock; a thread never
// waits for a session lock while holding the list lock (it only tries).
// A look-up that finds its session busy queues in the session's Waiters()
// and waits in its condition, which releases the list lock while it waits;
// only the oldest waiter tries the lock, and a newcomer does not take it while
// others queue, so waiters are served in order. Unlock releases a session's
// lock while holding the list lock and notifies the condition once it has let
// the list lock go: a waiter tries the lock and starts waiting under the list
// lock, so the release either comes before its try or finds it waiting.
// Invariants:
//   1. A session is erased only by a thread holding Mutex_ and the session's
//      lock, so a pointer returned locked stays valid until Unlock.
//   2. A session marked terminated is erased by the Unlock that follows, so
//      no other request finds it afterwards.
//   3. Identifiers compare exactly (byte for byte).
//   4. PerClient_[c] is the number of sessions in Sessions_ whose Client()
//      is c; every erase from Sessions_ calls Forget under the same lock.
class TIWSessionList {
 public:
  using Clock = TIWSession::Clock;

  explicit TIWSessionList(std::size_t max_sessions = 500);
  TIWSessionList(const TIWSessionList&) = delete;
  TIWSessionList& operator=(const TIWSessionList&) = delete;
  ~TIWSessionList();

  // Why CreateLocked made no session.
  enum class TRefusal { None, ServerFull, ClientFull };

  // Creates a session with a fresh identifier and returns it locked, or
  // nullptr when MaxSessions live sessions exist already.
  TIWSession* CreateLocked(Clock::time_point now = Clock::now());
  // The same for a session of `client` (its address), which is also refused
  // while MaxSessionsPerClient sessions of that client live; `refusal` (when
  // not null) says which limit refused it.
  TIWSession* CreateLocked(const std::string& client, Clock::time_point now, TRefusal* refusal = nullptr);

  // Under the list lock, finds the session `app_id`: none, return nullptr at
  // once; found, try its lock: success, return it locked; else release the
  // list lock, wait until the session is unlocked (or ended) and every
  // earlier waiter has had it, and retry.
  // timeout_ms 0 waits without limit; otherwise nullptr is returned once
  // timeout_ms have passed.
  TIWSession* LookupAndLock(const std::string& app_id, int timeout_ms = 0);

  // Unlocks a session returned locked by CreateLocked or LookupAndLock and
  // records the time of this request. A terminated session is ended instead:
  // removed from the list and freed (its main form, then its data slot).
  void Unlock(TIWSession* session, Clock::time_point now = Clock::now());

  // Ends every session idle for longer than `idle` at `now`; busy sessions
  // are left for a later call. Returns how many were ended.
  std::size_t PurgeExpired(Clock::time_point now, std::chrono::nanoseconds idle);

  // Ends every session; waits for busy ones to be unlocked. For shutdown,
  // once no request runs any more.
  void Clear();

  std::size_t Count() const;
  // How many look-ups (and Clear) wait for the session `app_id` to be unlocked.
  int WaitingFor(const std::string& app_id) const;
  // Live sessions of one client.
  std::size_t CountOf(const std::string& client) const;
  std::size_t MaxSessions() const { return MaxSessions_; }
  void SetMaxSessions(std::size_t n);
  // 0: no limit per client.
  void SetMaxSessionsPerClient(std::size_t n);

 private:
  // Waits until the session `app_id` is free and this thread the oldest
  // waiter, then locks it; nullptr when the session is gone or `deadline`
  // (when `limited`) has passed. REQUIRES: `guard` holds Mutex_.
  TIWSession* LockInTurn(std::unique_lock<std::mutex>& guard, const std::string& app_id, bool limited,
                         Clock::time_point deadline);

  mutable std::mutex Mutex_;
  std::unordered_map<std::string, std::unique_ptr<TIWSession>> Sessions_;  // guarded by Mutex_
  // Live sessions per client address; a client with none has no entry.
  std::unordered_map<std::string, std::size_t> PerClient_;  // guarded by Mutex_
  std::size_t MaxSessions_;                                 // guarded by Mutex_
  std::size_t MaxPerClient_ = 0;                            // guarded by Mutex_

  // Takes an ended session out of its client's count. REQUIRES: Mutex_ held.
  void Forget(const TIWSession& session);
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_SESSION_LIST_H_
