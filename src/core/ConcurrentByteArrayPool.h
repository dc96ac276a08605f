// Byte arrays pooled by size class: small sizes in powers of two, large ones in fixed steps,
// every array one byte shorter than its power or step. One thread takes arrays while another
// returns them (the network receive worker takes message bodies, the main thread returns them).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CQueue.h"

namespace vexa::core {

class ConcurrentByteArrayPool {
 public:
  using ByteArray = std::vector<uint8_t>;

  explicit ConcurrentByteArrayPool(int32_t maxBuffSize);
  ~ConcurrentByteArrayPool();
  ConcurrentByteArrayPool(const ConcurrentByteArrayPool&) = delete;
  ConcurrentByteArrayPool& operator=(const ConcurrentByteArrayPool&) = delete;

  // An array of at least count bytes (exactly its class length); its content is whatever it
  // held when it was returned. Throws ArgumentOutOfRangeException above the maximum size.
  ByteArray GetByteArray(int32_t count);
  // Puts the array back into its class. Arrays of a length no class hands out are dropped:
  // pooling them would later serve a caller fewer bytes than it asked for.
  void ReturnByteArray(ByteArray buffer);

  int32_t MaxBuffSize() const noexcept { return maxBuffSize_; }
  int32_t LinearShift() const noexcept { return linearShift_; }
  int32_t BucketCount() const noexcept { return bucketCount_; }
  int32_t ClassIndex(int64_t n) const noexcept;
  int64_t ClassLength(int32_t index) const noexcept;

 private:
  static constexpr int32_t kMinShift = 4;
  static constexpr int32_t kBucketLimit = 2048;
  static constexpr int32_t kBucketCapacity = 8;

  CQueue<ByteArray>& Bucket(int32_t index);

  int32_t maxBuffSize_;
  int32_t linearShift_ = 10;
  int32_t bucketCount_ = 0;
  std::unique_ptr<std::atomic<CQueue<ByteArray>*>[]> buckets_;
};

}  // namespace vexa::core
