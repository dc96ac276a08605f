// Small building blocks of the sessions: a multicast event that may be changed from any thread
// and is raised on the main thread, and the auto-reset event the send worker sleeps on.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "core/Delegate.h"
#include "engine/Log.h"

namespace vexa::net {

template <class... Args>
class Event {
 public:
  using Handler = core::Delegate<void(Args...)>;

  void Add(const Handler& handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(handler);
  }
  // Removes the most recently added equal handler, as multicast delegates do.
  void Remove(const Handler& handler) {
    std::lock_guard lock(mutex_);
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it) {
      if (*it == handler) {
        handlers_.erase(std::next(it).base());
        return;
      }
    }
  }
  Event& operator+=(const Handler& h) {
    Add(h);
    return *this;
  }
  Event& operator-=(const Handler& h) {
    Remove(h);
    return *this;
  }

  size_t Count() const {
    std::lock_guard lock(mutex_);
    return handlers_.size();
  }

  // Every handler runs, each guarded: one failing subscriber must not silence the others or
  // break the frame that raised the event.
  void Raise(Args... args) const {
    std::vector<Handler> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = handlers_;
    }
    for (const Handler& h : snapshot) engine::Log::Guarded([&] { h(args...); });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Handler> handlers_;
};

class AutoResetEvent {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      signaled_ = true;
    }
    cv_.notify_one();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signaled_; });
    signaled_ = false;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    signaled_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

}  // namespace vexa::net
