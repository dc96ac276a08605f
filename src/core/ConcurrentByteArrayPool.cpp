/*
 * Maps a byte count to a size class and keeps one queue of returned arrays per class. Taking and
 * returning both find their class with ClassIndex, and ClassLength gives the largest count that
 * class holds. Queues are created on first use, while linearShift_ and the table size stay fixed
 * once the constructor ends.
 */
#include "core/ConcurrentByteArrayPool.h"

#include "base/Assert.h"
#include "base/Exceptions.h"

namespace vexa::core {

// A maximum of 4,194,304 gives index 4102 at shift 10 and 2055 at shift 11, both too high; shift
// 12 gives 1032, so the table gets 1033 buckets.
ConcurrentByteArrayPool::ConcurrentByteArrayPool(int32_t maxBuffSize)
    : maxBuffSize_(maxBuffSize < 0 ? 0 : maxBuffSize) {
  // Too many classes: double the linear step until the table is small again.
  while (ClassIndex(maxBuffSize_) + 1 >= kBucketLimit) ++linearShift_;
  bucketCount_ = ClassIndex(maxBuffSize_) + 1;
  buckets_ = std::make_unique<std::atomic<CQueue<ByteArray>*>[]>(static_cast<size_t>(bucketCount_));
  for (int32_t i = 0; i < bucketCount_; ++i) buckets_[i].store(nullptr, std::memory_order_relaxed);
}

ConcurrentByteArrayPool::~ConcurrentByteArrayPool() {
  for (int32_t i = 0; i < bucketCount_; ++i) delete buckets_[i].load(std::memory_order_acquire);
}

// Halves while in the power-of-two range, then counts linear steps. With linearShift_ 10, a count
// of 100 starts at v = 6, is halved twice to 1 and gives 3; 5000 starts at 312, is halved six
// times to 4 and gives 10.
int32_t ConcurrentByteArrayPool::ClassIndex(int64_t n) const noexcept {
  int64_t v = n >> kMinShift;
  int32_t index = 0;
  for (int32_t halvings = 0; v >= 2 && halvings < linearShift_ - kMinShift; ++halvings) {
    v >>= 1;
    ++index;
  }
  return static_cast<int32_t>(index + v);
}

// Must change together with ClassIndex. With linearShift_ 10, index 3 gives 127 and index 10 gives
// (10 - 6 + 1) * 1024 - 1 = 5119.
int64_t ConcurrentByteArrayPool::ClassLength(int32_t index) const noexcept {
  const int32_t powers = linearShift_ - kMinShift;
  if (index <= powers) return (int64_t{1} << (index + kMinShift)) - 1;
  return (int64_t{index} - powers + 1) * (int64_t{1} << linearShift_) - 1;
}

CQueue<ConcurrentByteArrayPool::ByteArray>& ConcurrentByteArrayPool::Bucket(int32_t index) {
  std::atomic<CQueue<ByteArray>*>& slot = buckets_[index];
  CQueue<ByteArray>* bucket = slot.load(std::memory_order_acquire);
  if (bucket) return *bucket;
  // Taker and returner may both create it; one wins.
  auto created = std::make_unique<CQueue<ByteArray>>(kBucketCapacity);
  // On a lost race the exchange loads the winner's pointer into bucket, and created frees the
  // spare queue.
  if (slot.compare_exchange_strong(bucket, created.get(), std::memory_order_acq_rel)) return *created.release();
  return *bucket;
}

ConcurrentByteArrayPool::ByteArray ConcurrentByteArrayPool::GetByteArray(int32_t count) {
  if (count < 0) throw vexa::ArgumentOutOfRangeException("count");
  const int32_t index = ClassIndex(count);
  if (index >= bucketCount_) throw vexa::ArgumentOutOfRangeException("count");
  VEXA_ASSERT(ClassLength(index) >= count,
              "ClassIndex and ClassLength disagree: a size class must hold every count it takes");
  CQueue<ByteArray>& bucket = Bucket(index);
  // An empty bucket hands out a new array directly: only the returning thread enqueues,
  // which is what keeps the bucket's single-producer contract.
  if (bucket.Count() == 0) return ByteArray(static_cast<size_t>(ClassLength(index)));
  // The count cannot drop to zero in between, because only the taking thread dequeues.
  return bucket.Dequeue();
}

void ConcurrentByteArrayPool::ReturnByteArray(ByteArray buffer) {
  const auto length = static_cast<int64_t>(buffer.size());
  const int32_t index = ClassIndex(length);
  // An array of 100 bytes falls in class 3, whose length is 127, so it is dropped; an empty one is
  // dropped too, as class 0 has length 15.
  if (index >= bucketCount_ || ClassLength(index) != length) return;
  Bucket(index).Enqueue(std::move(buffer));
}

}  // namespace vexa::core
