// Worker threads for requests.
#include "webhost/thread_pool.h"

namespace webframe {

TIWThreadPool::TIWThreadPool(std::size_t threads) {
  // With zero threads nothing would ever take a queued job, so the pool has at least one.
  if (threads == 0) threads = 1;
  Threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) Threads_.emplace_back([this] { Work(); });
}

TIWThreadPool::~TIWThreadPool() { Shutdown(); }

bool TIWThreadPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(Mutex_);
    if (Stopping_) return false;
    Jobs_.push_back(std::move(job));
  }
  Wake_.notify_one();
  return true;
}

bool TIWThreadPool::RunOrSubmit(std::function<void(bool here)> job) {
  {
    std::lock_guard<std::mutex> guard(Mutex_);
    if (Stopping_) return false;
    // The queue check stops a caller overtaking waiting jobs: with 2 places, 1 busy and 1 job
    // queued, the new job is queued although a place is free.
    if (Busy_ >= Threads_.size() || !Jobs_.empty()) {
      Jobs_.push_back([job = std::move(job)] { job(false); });
      Wake_.notify_one();
      return true;
    }
    // A job on a caller's thread counts in both: Busy_ limits concurrency, RunningHere_ lets
    // Shutdown wait for threads it cannot join.
    ++Busy_;
    ++RunningHere_;
  }
  // Gives the place back by exception too.
  struct TRelease {
    TIWThreadPool& pool;
    ~TRelease() {
      {
        std::lock_guard<std::mutex> guard(pool.Mutex_);
        --pool.Busy_;
        --pool.RunningHere_;
        pool.PlaceFreed();
      }
      pool.Idle_.notify_all();
    }
  } release{*this};
  job(true);
  return true;
}

// Must not be called from one of the pool's own jobs, which would then wait for itself.
void TIWThreadPool::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(Mutex_);
    Stopping_ = true;
  }
  Wake_.notify_all();
  for (auto& t : Threads_) {
    // Threads joined by an earlier call are skipped, so the destructor can follow an explicit
    // Shutdown.
    if (t.joinable()) t.join();
  }
  std::unique_lock<std::mutex> lock(Mutex_);
  Idle_.wait(lock, [this] { return RunningHere_ == 0; });
}

void TIWThreadPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(Mutex_);
      // A worker sleeps on while callers hold every place, even with jobs queued. Stopping ends it
      // only once the queue is drained.
      Wake_.wait(lock, [this] { return (!Jobs_.empty() && Busy_ < Threads_.size()) || (Stopping_ && Jobs_.empty()); });
      if (Jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(Jobs_.front());
      Jobs_.pop_front();
      ++Busy_;
    }
    // Runs unlocked, so other jobs can proceed and this one may itself submit work.
    job();
    std::lock_guard<std::mutex> guard(Mutex_);
    --Busy_;
    PlaceFreed();
  }
}

// A worker woken by Submit while all places were taken went back to sleep, so the freed place has
// to wake one again.
void TIWThreadPool::PlaceFreed() {
  // While stopping, every idle worker must see an empty queue to end.
  if (Stopping_)
    Wake_.notify_all();
  else if (!Jobs_.empty())
    Wake_.notify_one();
}

}  // namespace webframe
