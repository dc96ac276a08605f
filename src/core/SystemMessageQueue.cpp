/*
 * Keeps messages in arrival order behind a mutex and mirrors the queue's size in an atomic for
 * readers that do not lock.
 */
#include "core/SystemMessageQueue.h"

namespace vexa::core {

void SystemMessageQueue::Offer(std::shared_ptr<IInternalMessage> internalMessage) {
  std::lock_guard lock(mutex_);
  _messageQueue.push_back(std::move(internalMessage));
  // Stored while the lock is held, so that counts are published in the order of the queue changes.
  count_.store(static_cast<int32_t>(_messageQueue.size()), std::memory_order_release);
}

std::shared_ptr<IInternalMessage> SystemMessageQueue::Poll() {
  std::lock_guard lock(mutex_);
  if (_messageQueue.empty()) return nullptr;
  auto message = std::move(_messageQueue.front());
  _messageQueue.pop_front();
  count_.store(static_cast<int32_t>(_messageQueue.size()), std::memory_order_release);
  return message;
}

}  // namespace vexa::core
