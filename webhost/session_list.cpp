// The list of live sessions: creation, look-up-and-lock, ending.
#include "webhost/session_list.h"

#include <thread>
#include <vector>

namespace webframe {

TIWSessionList::TIWSessionList(std::size_t max_sessions) : max_sessions_(max_sessions) {}

// Clear waits for locked sessions, so each one must be unlocked before the list is destroyed.
TIWSessionList::~TIWSessionList() { Clear(); }

void TIWSessionList::SetMaxSessions(std::size_t n) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Lowering the cap ends no session; CreateLocked just refuses until the count falls below it.
  max_sessions_ = n;
}

std::size_t TIWSessionList::Count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return sessions_.size();
}

TIWSession* TIWSessionList::CreateLocked(Clock::time_point now) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (sessions_.size() >= max_sessions_) return nullptr;
  std::string id;
  do {
    id = NewAppID();
  } while (sessions_.count(id) != 0);
  auto session = std::make_unique<TIWSession>(id);
  session->Touch(now);
  // Locked before the list lock is released, so no other thread can take the new session first.
  // Nobody else knows it yet, so this cannot block.
  session->Lock();
  TIWSession* raw = session.get();
  sessions_.emplace(std::move(id), std::move(session));
  return raw;
}

TIWSession* TIWSessionList::LookupAndLock(const std::string& app_id, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto it = sessions_.find(app_id);
      if (it == sessions_.end()) return nullptr;
      TIWSession* session = it->second.get();
      if (session->TryLock()) {
        session->Touch(Clock::now());
        return session;
      }
    }
    // Checked after a failed try, so even a tiny limit gets one attempt. With 25 ms the tries come
    // at about 0, 10, 20 and 30 ms.
    if (timeout_ms > 0 && Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TIWSessionList::Unlock(TIWSession* session, Clock::time_point now) {
  if (session == nullptr) return;
  if (!session->Terminated()) {
    session->Touch(now);
    // After this call another thread may end and free the session, so it must not be touched again
    // here.
    session->Unlock();
    return;
  }
  std::unique_ptr<TIWSession> ended;
  {
    // Waiting for the list lock while holding a session lock cannot deadlock, because holders of
    // the list lock only try session locks.
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = sessions_.find(session->AppID());
    if (it != sessions_.end() && it->second.get() == session) {
      ended = std::move(it->second);
      sessions_.erase(it);
    }
  }
  // Destroying a locked mutex is undefined, hence the unlock first. The session has left the map,
  // so no other thread can reach it.
  session->Unlock();
  // Freed outside the list lock: an application's data module may take time.
  ended.reset();
}

std::size_t TIWSessionList::PurgeExpired(Clock::time_point now, std::chrono::nanoseconds idle) {
  std::vector<std::unique_ptr<TIWSession>> ended;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      TIWSession* session = it->second.get();
      // Strictly greater: a session idle for exactly the limit is kept.
      if (now - session->LastAccess() > idle && session->TryLock()) {
        ended.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& session : ended) {
    session->Unlock();
    session.reset();
  }
  // reset leaves null entries in the vector, so its size still counts the ended sessions.
  return ended.size();
}

void TIWSessionList::Clear() {
  for (;;) {
    std::unique_ptr<TIWSession> ended;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (sessions_.empty()) return;
      auto it = sessions_.begin();
      if (it->second->TryLock()) {
        ended = std::move(it->second);
        sessions_.erase(it);
      }
    }
    if (ended) {
      ended->Unlock();
      ended.reset();
    } else {
      // Sleeps with the list lock released, so a holder can get through Unlock.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace webframe
