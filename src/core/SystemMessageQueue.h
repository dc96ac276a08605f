// The hand-off queue from worker threads to the main thread's per-frame managers.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/Singleton.h"

namespace vexa::core {

class IInternalMessage {
 public:
  virtual ~IInternalMessage() = default;
  virtual int32_t GetMessageId() const = 0;
};

class SystemMessageQueue : public Singleton<SystemMessageQueue> {
 public:
  SystemMessageQueue() = default;

  // Safe from any thread.
  void Offer(std::shared_ptr<IInternalMessage> internalMessage);
  // The oldest message, or nullptr.
  std::shared_ptr<IInternalMessage> Poll();
  // Read without taking the lock.
  int32_t GetCount() const noexcept { return count_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::deque<std::shared_ptr<IInternalMessage>> _messageQueue;
  std::atomic<int32_t> count_{0};
};

}  // namespace vexa::core
