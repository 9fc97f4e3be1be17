// The worker threads on which requests and the controller's events run.
#ifndef VELMORRA_WEBHOST_THREAD_POOL_H_
#define VELMORRA_WEBHOST_THREAD_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webframe {

// A fixed number of worker places taking jobs first in, first out. At most
// Size() jobs run at once, on the pool's own threads or, through RunOrSubmit,
// on the caller's thread, which then takes one of the places.
class TIWThreadPool {
 public:
  explicit TIWThreadPool(std::size_t threads);
  TIWThreadPool(const TIWThreadPool&) = delete;
  TIWThreadPool& operator=(const TIWThreadPool&) = delete;
  // Shuts down.
  ~TIWThreadPool();

  // Queues a job. Returns false once Shutdown has begun.
  bool Submit(std::function<void()> job);

  // Runs the job on the calling thread, before returning, when a place is
  // free and nothing waits in the queue; queues it otherwise. The job learns
  // which it was: true when it runs on the caller's thread. A caller that
  // waits for its job anyway saves two thread switches this way, and the
  // job's data stay in the caches of the CPU that received the request.
  // Returns false, without running the job, once Shutdown has begun.
  bool RunOrSubmit(std::function<void(bool here)> job);

  // Runs every queued job, waits for the jobs running on callers' threads,
  // then joins the threads. Idempotent.
  void Shutdown();

  std::size_t Size() const { return Threads_.size(); }

 private:
  void Work();
  // Wakes the workers a freed place concerns. REQUIRES: Mutex_ held.
  void PlaceFreed();

  std::mutex Mutex_;
  std::condition_variable Wake_;            // a job was queued or a place came free
  std::condition_variable Idle_;            // a job on a caller's thread ended
  std::deque<std::function<void()>> Jobs_;  // guarded by Mutex_
  std::size_t Busy_ = 0;                    // places taken; guarded by Mutex_
  std::size_t RunningHere_ = 0;             // of them on callers' threads; guarded by Mutex_
  bool Stopping_ = false;                   // guarded by Mutex_
  std::vector<std::thread> Threads_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_THREAD_POOL_H_
