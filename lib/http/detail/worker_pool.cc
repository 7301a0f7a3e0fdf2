#include "http/detail/worker_pool.h"

#include <chrono>

namespace http::detail {
namespace {

// Waking a sleeping thread can cost a millisecond on an idle virtual machine,
// far more than rendering a page; a couple of threads poll the queue for a
// moment before they sleep, so that a steady stream of requests finds one awake.
constexpr int kMaxSpinners = 2;
constexpr auto kSpinTime = std::chrono::microseconds(200);

}  // namespace

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::TryPost(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::Run() {
  for (;;) {
    std::function<void()> task;
    if (spinners_.fetch_add(1, std::memory_order_relaxed) < kMaxSpinners) {
      const auto until = std::chrono::steady_clock::now() + kSpinTime;
      while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
      }
    }
    spinners_.fetch_sub(1, std::memory_order_relaxed);
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    task();
  }
}

}  // namespace http::detail
