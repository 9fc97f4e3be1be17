#include "webhost/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace webframe {
namespace {

// A gate the test opens once; jobs wait at it while holding their place.
class TGate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(Mutex_);
    OpenCv_.wait(lock, [this] { return Open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(Mutex_);
    Open_ = true;
    OpenCv_.notify_all();
  }

 private:
  std::mutex Mutex_;
  std::condition_variable OpenCv_;
  bool Open_ = false;
};

// Counts the jobs running at once and the most seen.
struct TConcurrency {
  std::atomic<int> now{0}, most{0}, started{0};
  void Enter() {
    ++started;
    const int n = ++now;
    int m = most.load();
    while (n > m && !most.compare_exchange_weak(m, n)) {
    }
  }
  void Leave() { --now; }
};

void WaitFor(const std::atomic<int>& value, int expected) {
  while (value.load() < expected) std::this_thread::yield();
}

TEST(ThreadPoolTest, RunOrSubmitRunsOnTheCallerWhileAPlaceIsFree) {
  TIWThreadPool pool(2);
  std::thread::id ran_on;
  bool ran_here = false;
  ASSERT_TRUE(pool.RunOrSubmit([&](bool here) {
    ran_on = std::this_thread::get_id();
    ran_here = here;
  }));
  EXPECT_TRUE(ran_here);  // and done before RunOrSubmit returned
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ThreadPoolTest, NeverMoreJobsAtOnceThanPlaces) {
  // Callers' threads fill both places: a queued job waits for one of them
  // although the pool's own threads are idle, and later callers queue too.
  TIWThreadPool pool(2);
  TGate gate;
  TConcurrency c;
  auto holding = [&](bool) {
    c.Enter();
    gate.Wait();
    c.Leave();
  };
  std::thread a([&] { pool.RunOrSubmit(holding); });
  std::thread b([&] { pool.RunOrSubmit(holding); });
  WaitFor(c.started, 2);
  std::promise<bool> queued_here;
  ASSERT_TRUE(pool.Submit([&] {
    c.Enter();
    c.Leave();
  }));
  ASSERT_TRUE(pool.RunOrSubmit([&](bool here) {
    c.Enter();
    queued_here.set_value(here);
    c.Leave();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(c.started, 2);
  gate.Open();
  a.join();
  b.join();
  EXPECT_FALSE(queued_here.get_future().get());
  pool.Shutdown();
  EXPECT_EQ(c.started, 4);
  EXPECT_EQ(c.most, 2);
}

TEST(ThreadPoolTest, ShutdownRunsQueuedJobsAndWaitsForCallersJobs) {
  TIWThreadPool pool(1);
  TGate gate;
  std::atomic<int> entered{0}, finished{0};
  std::thread caller([&] {
    pool.RunOrSubmit([&](bool) {
      ++entered;
      gate.Wait();
      ++finished;
    });
  });
  WaitFor(entered, 1);
  ASSERT_TRUE(pool.Submit([&] { ++finished; }));  // waits for the caller's place
  std::thread stopper([&] { pool.Shutdown(); });
  // Shutdown has begun once the pool refuses work; until then each probe
  // queues a job that does nothing (a fixed sleep here failed on a busy machine).
  while (pool.RunOrSubmit([](bool) {})) std::this_thread::yield();
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(pool.Submit([] {}));
  gate.Open();
  stopper.join();
  EXPECT_EQ(finished, 2);
  caller.join();
}

}  // namespace
}  // namespace webframe
