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

// A fixed number of threads taking jobs first in, first out.
class TIWThreadPool {
 public:
  explicit TIWThreadPool(std::size_t threads);
  TIWThreadPool(const TIWThreadPool&) = delete;
  TIWThreadPool& operator=(const TIWThreadPool&) = delete;
  // Shuts down.
  ~TIWThreadPool();

  // Queues a job. Returns false once Shutdown has begun.
  bool Submit(std::function<void()> job);

  // Runs every queued job, then joins the threads. Idempotent.
  void Shutdown();

  std::size_t Size() const { return threads_.size(); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace webframe

#endif  // VELMORRA_WEBHOST_THREAD_POOL_H_
