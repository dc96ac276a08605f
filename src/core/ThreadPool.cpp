/*
 * Runs submitted jobs on worker threads that are started on demand and kept until the pool is
 * destroyed. One mutex guards the queue and the counters; wake_ tells workers of jobs or shutdown,
 * and idle_ tells WaitIdle that everything is done.
 */
#include "core/ThreadPool.h"

#include "base/Assert.h"
#include "engine/Log.h"

namespace vexa::core {

ThreadPool::ThreadPool(size_t maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The lock must be released by now, because workers need it to drain the queue and return.
  for (auto& t : threads_) t.join();
}

ThreadPool& ThreadPool::Shared() {
  return engine::Runtime::Current().State<ThreadPool>();
}

void ThreadPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  // A thread is woken per job; if none is idle (all busy, maybe blocked on each other), grow.
  if (idleCount_ < jobs_.size() && threads_.size() < maxThreads_) {
    // A woken worker counts as idle until it holds the lock again, hence the comparison with the
    // queue size: one idle worker and two queued jobs start another thread.
    threads_.emplace_back([this] { Worker(); });
  }
  lock.unlock();
  wake_.notify_one();
}

size_t ThreadPool::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

void ThreadPool::Worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleCount_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    VEXA_ASSERT(idleCount_ > 0, "a pool worker left the idle count without entering it");
    --idleCount_;
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    // Jobs run unlocked, so they can submit further jobs themselves.
    lock.unlock();
    try {
      job();
    } catch (...) {
      engine::Log::Exception(std::current_exception());
    }
    lock.lock();
    VEXA_ASSERT(running_ > 0, "a pool worker finished a job it never counted as running");
    --running_;
    if (jobs_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace vexa::core
