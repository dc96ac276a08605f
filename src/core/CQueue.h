// A growable queue for one producing and one consuming thread. Neither side takes a lock
// except while the producer grows the storage; the count is the hand-off between them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/Exceptions.h"

namespace vexa::core {

template <class T>
class CQueue {
 public:
  explicit CQueue(int32_t capacity = 0) {
    if (capacity < 0) throw vexa::ArgumentOutOfRangeException("capacity");
    if (capacity > 0) storage_ = std::make_unique<T[]>(static_cast<size_t>(capacity));
    length_ = capacity;
  }
  CQueue(const CQueue&) = delete;
  CQueue& operator=(const CQueue&) = delete;

  int32_t Count() const { return count_.load(std::memory_order_acquire); }

  // Producer side.
  void Enqueue(T item) {
    if (count_.load(std::memory_order_acquire) == length_) Grow();
    storage_[tail_] = std::move(item);
    tail_ = tail_ + 1 == length_ ? 0 : tail_ + 1;
    count_.fetch_add(1, std::memory_order_acq_rel);
  }

  // Consumer side.
  T Dequeue() {
    if (count_.load(std::memory_order_acquire) == 0) throw vexa::InvalidOperationException("EmptyQueue");
    std::shared_lock lock(lock_);
    T item = std::move(storage_[head_]);
    storage_[head_] = T();
    head_ = head_ + 1 == length_ ? 0 : head_ + 1;
    count_.fetch_sub(1, std::memory_order_acq_rel);
    return item;
  }

 private:
  void Grow() {
    std::unique_lock lock(lock_);
    const int32_t count = count_.load(std::memory_order_acquire);
    const int32_t length = std::max(length_ * 2, length_ + 4);
    auto grown = std::make_unique<T[]>(static_cast<size_t>(length));
    for (int32_t i = 0, at = head_; i < count; ++i) {
      grown[i] = std::move(storage_[at]);
      at = at + 1 == length_ ? 0 : at + 1;
    }
    storage_ = std::move(grown);
    length_ = length;
    head_ = 0;
    tail_ = count == length ? 0 : count;
  }

  std::shared_mutex lock_;
  std::unique_ptr<T[]> storage_;
  int32_t length_ = 0;
  int32_t head_ = 0;  // consumer's, and growth's under the lock
  int32_t tail_ = 0;  // producer's
  std::atomic<int32_t> count_{0};
};

}  // namespace vexa::core
