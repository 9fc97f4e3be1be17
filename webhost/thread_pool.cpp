// Worker threads for requests.
#include "webhost/thread_pool.h"

namespace webframe {

TIWThreadPool::TIWThreadPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

TIWThreadPool::~TIWThreadPool() { Shutdown(); }

bool TIWThreadPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool TIWThreadPool::RunOrSubmit(std::function<void(bool here)> job) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stopping_) return false;
    if (busy_ >= threads_.size() || !jobs_.empty()) {
      jobs_.push_back([job = std::move(job)] { job(false); });
      wake_.notify_one();
      return true;
    }
    ++busy_;
    ++running_here_;
  }
  // Gives the place back by exception too.
  struct TRelease {
    TIWThreadPool& pool;
    ~TRelease() {
      {
        std::lock_guard<std::mutex> guard(pool.mutex_);
        --pool.busy_;
        --pool.running_here_;
        pool.PlaceFreed();
      }
      pool.idle_.notify_all();
    }
  } release{*this};
  job(true);
  return true;
}

void TIWThreadPool::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_here_ == 0; });
}

void TIWThreadPool::Work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return (!jobs_.empty() && busy_ < threads_.size()) || (stopping_ && jobs_.empty()); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    job();
    std::lock_guard<std::mutex> guard(mutex_);
    --busy_;
    PlaceFreed();
  }
}

void TIWThreadPool::PlaceFreed() {
  // While stopping, every idle worker must see an empty queue to end.
  if (stopping_)
    wake_.notify_all();
  else if (!jobs_.empty())
    wake_.notify_one();
}

}  // namespace webframe
