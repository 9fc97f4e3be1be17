#include "webhost/session_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace webframe {
namespace {

using namespace std::chrono_literals;

// Records in a flag when the session frees it.
class TFlagData : public TIWUserSessionBase {
 public:
  explicit TFlagData(std::atomic<bool>* freed) : Freed_(freed) {}
  ~TFlagData() override { *Freed_ = true; }

 private:
  std::atomic<bool>* Freed_;
};

TEST(SessionListTest, IdentifiersAreLongRandomAndExact) {
  // Unlocked sessions stay in the list, so the cap has to exceed the 50 created below.
  TIWSessionList list(100);
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    TIWSession* s = list.CreateLocked();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->AppID().size(), 32u);
    EXPECT_EQ(s->AppID().find_first_not_of("0123456789abcdef"), std::string::npos);
    ids.insert(s->AppID());
    list.Unlock(s);
  }
  EXPECT_EQ(ids.size(), 50u);
  std::string id = *ids.begin();
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // With a time-out of 0 an unknown identifier still returns at once; only a busy session is
  // waited for.
  EXPECT_EQ(list.LookupAndLock(id + " ", 0), nullptr);
  EXPECT_EQ(list.LookupAndLock(id.substr(1), 0), nullptr);
  // An identifier made of digits alone has no upper-case variant, so the check would then look up
  // the real session.
  if (upper != id) {
    EXPECT_EQ(list.LookupAndLock(upper, 0), nullptr);
  }
  EXPECT_EQ(list.LookupAndLock("", 0), nullptr);
  TIWSession* s = list.LookupAndLock(id, 0);
  ASSERT_NE(s, nullptr);
  list.Unlock(s);
}

TEST(SessionListTest, LookupWaitsWhileTheSessionIsBusy) {
  TIWSessionList list;
  TIWSession* s = list.CreateLocked();
  const std::string id = s->AppID();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    TIWSession* again = list.LookupAndLock(id, 0);
    got = again != nullptr;
    // Unlock ignores nullptr, so a failed lookup needs no separate branch.
    list.Unlock(again);
  });
  // Long enough for several of the lookup's 10 ms retries.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);  // still held by us
  list.Unlock(s);
  waiter.join();
  EXPECT_TRUE(got);
}

// Lets the calling thread go on once `n` threads wait for the session.
void AwaitWaiters(const TIWSessionList& list, const std::string& id, int n) {
  while (list.WaitingFor(id) < n) std::this_thread::yield();
}

TEST(SessionListTest, AnUnlockWakesTheWaitersInTheOrderTheyCame) {
  TIWSessionList list;
  TIWSession* s = list.CreateLocked();
  const std::string id = s->AppID();
  std::vector<int> order;  // guarded by the session's lock
  std::vector<std::thread> waiters;
  // Two without a limit and one with a time-out far beyond the test, each
  // queued before the next comes.
  for (int timeout : {0, 600000, 0}) {
    const int n = int(waiters.size());
    waiters.emplace_back([&, timeout, n] {
      TIWSession* again = list.LookupAndLock(id, timeout);
      ASSERT_NE(again, nullptr);
      order.push_back(n);
      list.Unlock(again);
    });
    AwaitWaiters(list, id, n + 1);
  }
  EXPECT_TRUE(order.empty());
  list.Unlock(s);
  // A newcomer queues behind them rather than taking the lock first.
  TIWSession* late = list.LookupAndLock(id, 0);
  ASSERT_NE(late, nullptr);
  order.push_back(3);
  list.Unlock(late);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(list.WaitingFor(id), 0);
}

TEST(SessionListTest, RequestsTakingTurnsOnOneSessionNeverMissAWakeUp) {
  // Two requests of one session hand it to each other 2000 times; a lost
  // wake-up would leave one waiting for good.
  TIWSessionList list;
  TIWSession* s = list.CreateLocked();
  const std::string id = s->AppID();
  list.Unlock(s);
  int turn = 0;  // guarded by the session's lock
  auto play = [&](int me) {
    for (int done = 0; done < 1000;) {
      TIWSession* held = list.LookupAndLock(id, 0);
      ASSERT_NE(held, nullptr);
      if (turn % 2 == me) {
        ++turn;
        ++done;
      }
      list.Unlock(held);
    }
  };
  std::thread a(play, 0), b(play, 1);
  a.join();
  b.join();
  EXPECT_EQ(turn, 2000);
}

TEST(SessionListTest, ClearWaitsForABusySessionToBeUnlocked) {
  TIWSessionList list;
  std::atomic<bool> freed{false};
  TIWSession* s = list.CreateLocked();
  s->SetData(std::make_unique<TFlagData>(&freed));
  const std::string id = s->AppID();
  std::thread clearing([&] { list.Clear(); });
  AwaitWaiters(list, id, 1);
  EXPECT_FALSE(freed);
  list.Unlock(s);
  clearing.join();
  EXPECT_TRUE(freed);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(SessionListTest, LookupWithATimeOutGivesUp) {
  TIWSessionList list;
  TIWSession* s = list.CreateLocked();
  const std::string id = s->AppID();
  auto other = std::async(std::launch::async, [&] { return list.LookupAndLock(id, 30); });
  EXPECT_EQ(other.get(), nullptr);
  // Needed before the list goes out of scope, since its destructor waits for locked sessions.
  list.Unlock(s);
}

TEST(SessionListTest, TerminatedSessionEndsAtUnlockAndWaitersFindNothing) {
  TIWSessionList list;
  std::atomic<bool> freed{false};
  TIWSession* s = list.CreateLocked();
  s->SetData(std::make_unique<TFlagData>(&freed));
  const std::string id = s->AppID();
  auto waiter = std::async(std::launch::async, [&] { return list.LookupAndLock(id, 0); });
  AwaitWaiters(list, id, 1);  // it waits in the session that is about to be freed
  s->TerminateAndRedirect("http://127.0.0.1/elsewhere");
  list.Unlock(s);
  EXPECT_EQ(waiter.get(), nullptr);
  EXPECT_TRUE(freed);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(SessionListTest, IdleSessionsExpireButBusyOnesWait) {
  TIWSessionList list;
  const auto t0 = TIWSessionList::Clock::now();
  std::atomic<bool> idle_freed{false}, busy_freed{false};
  TIWSession* idle = list.CreateLocked(t0);
  idle->SetData(std::make_unique<TFlagData>(&idle_freed));
  const std::string idle_id = idle->AppID();
  list.Unlock(idle, t0);
  TIWSession* busy = list.CreateLocked(t0);
  busy->SetData(std::make_unique<TFlagData>(&busy_freed));
  TIWSession* fresh = list.CreateLocked(t0 + 9min);
  list.Unlock(fresh, t0 + 9min);

  // The idle session's age is exactly 10 minutes here, and the comparison is strict.
  EXPECT_EQ(list.PurgeExpired(t0 + 10min, 10min), 0u);  // not more than 10 minutes yet
  // Now idle has waited 601 s against a limit of 600 s and is ended, while fresh has waited only
  // 61 s.
  EXPECT_EQ(list.PurgeExpired(t0 + 10min + 1s, 10min), 1u);
  EXPECT_TRUE(idle_freed);
  EXPECT_FALSE(busy_freed);
  EXPECT_EQ(list.LookupAndLock(idle_id, 0), nullptr);
  EXPECT_EQ(list.Count(), 2u);

  // Passing t0 keeps the old access time; the default would record the present. At t0 + 11min this
  // session is 11 minutes old and expires, while fresh is 2 minutes old and remains.
  list.Unlock(busy, t0);
  EXPECT_EQ(list.PurgeExpired(t0 + 11min, 10min), 1u);
  EXPECT_TRUE(busy_freed);
  EXPECT_EQ(list.Count(), 1u);
}

TEST(SessionListTest, RefusesSessionsBeyondTheCap) {
  TIWSessionList list(2);
  TIWSession* a = list.CreateLocked();
  TIWSession* b = list.CreateLocked();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(list.CreateLocked(), nullptr);
  a->Terminate();
  // Ending a session makes room: the count drops from 2 to 1, so the next CreateLocked succeeds.
  list.Unlock(a);
  TIWSession* c = list.CreateLocked();
  EXPECT_NE(c, nullptr);
  list.Unlock(b);
  list.Unlock(c);
}

// Each client address has its own count beside the list's: a client at its
// limit is refused while others still start sessions, and every way a
// session ends (unlock after Terminate, expiry, Clear) gives its place back.
TEST(SessionListTest, CapsSessionsPerClient) {
  using TRefusal = TIWSessionList::TRefusal;
  const auto t0 = TIWSessionList::Clock::now();
  TIWSessionList list(4);
  list.SetMaxSessionsPerClient(2);
  TRefusal why = TRefusal::None;
  TIWSession* a1 = list.CreateLocked("10.0.0.1", t0, &why);
  TIWSession* a2 = list.CreateLocked("10.0.0.1", t0 + 1min, &why);
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(a1->Client(), "10.0.0.1");
  EXPECT_EQ(list.CreateLocked("10.0.0.1", t0, &why), nullptr);
  EXPECT_EQ(why, TRefusal::ClientFull);
  TIWSession* b1 = list.CreateLocked("10.0.0.2", t0, &why);
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(why, TRefusal::None);
  EXPECT_EQ(list.CountOf("10.0.0.1"), 2u);

  a1->Terminate();
  list.Unlock(a1);
  EXPECT_EQ(list.CountOf("10.0.0.1"), 1u);
  TIWSession* a3 = list.CreateLocked("10.0.0.1", t0 + 1min, &why);
  ASSERT_NE(a3, nullptr);
  // The list itself is full now (4): every client is refused, as the server.
  TIWSession* c1 = list.CreateLocked("10.0.0.3", t0 + 1min, &why);
  ASSERT_NE(c1, nullptr);
  EXPECT_EQ(list.CreateLocked("10.0.0.4", t0, &why), nullptr);
  EXPECT_EQ(why, TRefusal::ServerFull);

  for (TIWSession* s : {a2, b1, a3, c1}) list.Unlock(s, s == b1 ? t0 : t0 + 1min);
  EXPECT_EQ(list.PurgeExpired(t0 + 30s, 10s), 1u);  // b1, idle since t0
  EXPECT_EQ(list.CountOf("10.0.0.2"), 0u);
  list.Clear();
  EXPECT_EQ(list.CountOf("10.0.0.1"), 0u);
  EXPECT_EQ(list.CountOf("10.0.0.3"), 0u);
  for (int i = 0; i < 2; ++i) {
    TIWSession* again = list.CreateLocked("10.0.0.1", t0, &why);
    ASSERT_NE(again, nullptr);
    list.Unlock(again);
  }
}

}  // namespace
}  // namespace webframe
