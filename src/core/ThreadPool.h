// The runtime's shared pool for short jobs. It grows a thread whenever a job arrives and no
// thread is idle, so jobs that wait on other jobs cannot deadlock it. Long loops belong on
// dedicated threads of their owners, not here.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Runtime.h"

namespace vexa::core {

class ThreadPool : public engine::RuntimeState {
 public:
  explicit ThreadPool(size_t maxThreads = 256);
  ~ThreadPool() override;  // finishes queued jobs, joins every thread

  // The current runtime's pool.
  static ThreadPool& Shared();

  void Submit(std::function<void()> job);
  template <class F>
  auto Run(F f) -> std::future<decltype(f())> {
    auto task = std::make_shared<std::packaged_task<decltype(f())()>>(std::move(f));
    auto fut = task->get_future();
    Submit([task] { (*task)(); });
    return fut;
  }
  size_t ThreadCount() const;
  // Blocks until the queue is empty and no job runs.
  void WaitIdle();

 private:
  void Worker();
  const size_t maxThreads_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idleCount_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace vexa::core
