// A growable ring buffer of bytes for one writing and one reading thread, with big-endian
// integers. The network session passes bytes through it between its socket workers and the
// main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <shared_mutex>
#include <span>

#include "base/Exceptions.h"

namespace vexa::core {

class BufferOutOfRangeException : public vexa::ApplicationException {
 public:
  BufferOutOfRangeException() = default;
  const char* TypeName() const noexcept override { return "BufferOutOfRangeException"; }
};

// How the receive side consumes bytes.
class IByteBufferReader {
 public:
  virtual ~IByteBufferReader() = default;
  virtual void ReadBytes(std::span<uint8_t> destinationArray, int32_t byteCount) = 0;
  virtual int32_t ReadInt() = 0;
};

// How a session sees the fill level of a buffer it drains.
class IBufferSeeker {
 public:
  virtual ~IBufferSeeker() = default;
  virtual int32_t Count() const = 0;
  virtual void Reset() = 0;
};

class LoopByteBuffer final : public IByteBufferReader, public IBufferSeeker {
 public:
  explicit LoopByteBuffer(int32_t capacity);
  LoopByteBuffer(const LoopByteBuffer&) = delete;
  LoopByteBuffer& operator=(const LoopByteBuffer&) = delete;

  int32_t Count() const override;
  int32_t AviliableSize() const;
  int32_t Capacity() const;

  // Writer side.
  void WriteBytes(std::span<const uint8_t> sourceBytes, int32_t sourceIndex, int32_t count);
  void WriteBytes(const void* source, int32_t count);
  void WriteInt(int32_t data);
  void SeekWrite(int32_t byteCount);

  // Reader side.
  void ReadBytes(std::span<uint8_t> destinationArray, int32_t byteCount) override;
  void ReadBytes(std::span<uint8_t> destinationArray, int32_t destinationIndex, int32_t byteCount);
  int32_t ReadInt() override;
  void SeekRead(int32_t byteCount);

  // Discards the content; the storage is kept. Neither side may be running.
  void Reset() override;

 private:
  void Grow(int32_t need);
  void CopyOut(uint8_t* dest, int32_t read, int32_t write, int32_t byteCount) const;
  static int32_t CountOf(int32_t read, int32_t write, int32_t capacity) {
    return write >= read ? write - read : write + capacity - read;
  }

  // Taken shared by the reader while it copies, exclusively by growth, so the storage is
  // never replaced under a running read.
  mutable std::shared_mutex lock_;
  // Cache-line aligned: bulk copies run measurably slower from and to misaligned storage.
  struct AlignedDelete {
    void operator()(uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t{64}); }
  };
  using Storage = std::unique_ptr<uint8_t[], AlignedDelete>;
  static Storage Allocate(int32_t capacity);
  Storage buffer_;
  int32_t capacity_;
  // Published after the bytes they cover are copied.
  std::atomic<int32_t> read_{0};
  std::atomic<int32_t> write_{0};
  uint8_t scratch_[4] = {};
};

}  // namespace vexa::core
