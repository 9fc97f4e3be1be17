// The list of live sessions: creation, look-up-and-lock, ending.
#include "webhost/session_list.h"

#include <algorithm>
#include <cassert>
#include <vector>

namespace webframe {

TIWSessionList::TIWSessionList(std::size_t max_sessions) : MaxSessions_(max_sessions) {}

// Clear waits for locked sessions, so each one must be unlocked before the list is destroyed.
TIWSessionList::~TIWSessionList() { Clear(); }

void TIWSessionList::SetMaxSessions(std::size_t n) {
  std::lock_guard<std::mutex> guard(Mutex_);
  MaxSessions_ = n;
}

std::size_t TIWSessionList::Count() const {
  std::lock_guard<std::mutex> guard(Mutex_);
  return Sessions_.size();
}

int TIWSessionList::WaitingFor(const std::string& app_id) const {
  std::lock_guard<std::mutex> guard(Mutex_);
  auto it = Sessions_.find(app_id);
  return it == Sessions_.end() ? 0 : int(it->second->Waiters()->queue.size());
}

void TIWSessionList::SetMaxSessionsPerClient(std::size_t n) {
  std::lock_guard<std::mutex> guard(Mutex_);
  MaxPerClient_ = n;
}

std::size_t TIWSessionList::CountOf(const std::string& client) const {
  std::lock_guard<std::mutex> guard(Mutex_);
  auto it = PerClient_.find(client);
  return it == PerClient_.end() ? 0 : it->second;
}

void TIWSessionList::Forget(const TIWSession& session) {
  auto it = PerClient_.find(session.Client());
  if (it != PerClient_.end() && --it->second == 0) PerClient_.erase(it);
}

TIWSession* TIWSessionList::CreateLocked(Clock::time_point now) { return CreateLocked(std::string(), now, nullptr); }

TIWSession* TIWSessionList::CreateLocked(const std::string& client, Clock::time_point now, TRefusal* refusal) {
  std::lock_guard<std::mutex> guard(Mutex_);
  if (refusal) *refusal = TRefusal::None;
  if (Sessions_.size() >= MaxSessions_) {
    if (refusal) *refusal = TRefusal::ServerFull;
    return nullptr;
  }
  auto of_client = PerClient_.find(client);
  if (MaxPerClient_ > 0 && of_client != PerClient_.end() && of_client->second >= MaxPerClient_) {
    if (refusal) *refusal = TRefusal::ClientFull;
    return nullptr;
  }
  std::string id;
  do {
    id = NewAppID();
  } while (Sessions_.count(id) != 0);
  auto session = std::make_unique<TIWSession>(id, client);
  session->Touch(now);
  // Only tried, as every session lock taken under the list lock is: nobody
  // else can see the new session yet, so the try always succeeds.
  const bool locked = session->TryLock();
  assert(locked);
  (void)locked;
  TIWSession* raw = session.get();
  Sessions_.emplace(std::move(id), std::move(session));
  ++PerClient_[client];
  return raw;
}

TIWSession* TIWSessionList::LockInTurn(std::unique_lock<std::mutex>& guard, const std::string& app_id, bool limited,
                                       Clock::time_point deadline) {
  auto it = Sessions_.find(app_id);
  if (it == Sessions_.end()) return nullptr;
  TIWSession* session = it->second.get();
  // Held by the waiter: the session may be ended and freed while we wait.
  std::shared_ptr<TIWSession::TWaiters> waiters = session->Waiters();
  if (waiters->queue.empty() && session->TryLock()) return session;
  if (limited && Clock::now() >= deadline) return nullptr;
  const uint64_t ticket = waiters->next_ticket++;
  waiters->queue.push_back(ticket);
  // Every way out leaves the queue. One that leaves first in turn without
  // the lock (timed out, session ended) wakes the next in turn; one that took
  // the lock wakes them at its Unlock.
  struct Leave {
    TIWSession::TWaiters& w;
    uint64_t ticket;
    bool locked = false;
    ~Leave() {
      bool first = w.queue.front() == ticket;
      w.queue.erase(std::find(w.queue.begin(), w.queue.end(), ticket));
      if (first && !locked && !w.queue.empty()) w.released.notify_all();
    }
  } leave{*waiters, ticket};
  for (;;) {
    if (limited) {
      waiters->released.wait_until(guard, deadline);
    } else {
      waiters->released.wait(guard);
    }
    it = Sessions_.find(app_id);
    if (it == Sessions_.end() || it->second->Waiters() != waiters) return nullptr;  // ended meanwhile
    if (waiters->queue.front() == ticket && session->TryLock()) {
      leave.locked = true;
      return session;
    }
    if (limited && Clock::now() >= deadline) return nullptr;
  }
}

TIWSession* TIWSessionList::LookupAndLock(const std::string& app_id, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> guard(Mutex_);
  TIWSession* session = LockInTurn(guard, app_id, timeout_ms > 0, deadline);
  if (session) session->Touch(Clock::now());
  return session;
}

void TIWSessionList::Unlock(TIWSession* session, Clock::time_point now) {
  if (session == nullptr) return;
  std::unique_ptr<TIWSession> ended;
  std::shared_ptr<TIWSession::TWaiters> waiters;
  {
    std::lock_guard<std::mutex> guard(Mutex_);
    if (session->Terminated()) {
      auto it = Sessions_.find(session->AppID());
      if (it != Sessions_.end() && it->second.get() == session) {
        ended = std::move(it->second);
        Sessions_.erase(it);
        Forget(*session);
      }
    } else {
      session->Touch(now);
    }
    session->Unlock();
    // Waiters of an ended session wake to find nothing.
    if (!session->Waiters()->queue.empty()) waiters = session->Waiters();
  }
  // Notified once the list lock is free, which the woken waiter takes first.
  // It waits already: it queued and began waiting under the list lock.
  if (waiters) waiters->released.notify_all();
  // Freed outside the list lock: an application's data module may take time.
  ended.reset();
}

std::size_t TIWSessionList::PurgeExpired(Clock::time_point now, std::chrono::nanoseconds idle) {
  std::vector<std::unique_ptr<TIWSession>> ended;
  {
    std::lock_guard<std::mutex> guard(Mutex_);
    for (auto it = Sessions_.begin(); it != Sessions_.end();) {
      TIWSession* session = it->second.get();
      // A session with waiters is about to be used again.
      if (now - session->LastAccess() > idle && session->Waiters()->queue.empty() && session->TryLock()) {
        Forget(*session);
        ended.push_back(std::move(it->second));
        it = Sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& session : ended) {
    session->Unlock();
    session.reset();
  }
  return ended.size();
}

void TIWSessionList::Clear() {
  for (;;) {
    std::unique_ptr<TIWSession> ended;
    {
      std::unique_lock<std::mutex> guard(Mutex_);
      if (Sessions_.empty()) return;
      const std::string app_id = Sessions_.begin()->first;
      TIWSession* session = LockInTurn(guard, app_id, false, Clock::time_point());
      if (!session) continue;  // ended by its last request meanwhile
      auto it = Sessions_.find(app_id);
      ended = std::move(it->second);
      Sessions_.erase(it);
      Forget(*session);
      session->Unlock();
      if (!session->Waiters()->queue.empty()) session->Waiters()->released.notify_all();
    }
    ended.reset();
  }
}

}  // namespace webframe
