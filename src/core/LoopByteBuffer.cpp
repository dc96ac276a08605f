/*
 * Moves bytes through a circular array between the indices read_ and write_, which wrap to 0 at
 * capacity_. One slot always stays free, so equal indices mean empty, never full. The writer
 * copies its bytes first and then stores write_ with release; the reader loads write_ with
 * acquire, copies out and then stores read_ the same way. A write that does not fit makes Grow
 * replace the storage under the exclusive lock, while the reading methods hold the shared lock
 * across their copy.
 */
#include "core/LoopByteBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace vexa::core {

namespace {
constexpr int32_t kMinCapacity = 4;
}

// Requests below 5, negative ones included, become 4. Such a buffer holds three bytes, so a first
// WriteInt makes it grow to 9.
LoopByteBuffer::LoopByteBuffer(int32_t capacity) : capacity_(capacity < 5 ? kMinCapacity : capacity) {
  buffer_ = Allocate(capacity_);
}

// Memory from the aligned operator new[] must be freed by the matching aligned delete, which the
// deleter in Storage does. The bytes start uninitialised.
LoopByteBuffer::Storage LoopByteBuffer::Allocate(int32_t capacity) {
  return Storage(static_cast<uint8_t*>(::operator new[](static_cast<size_t>(capacity), std::align_val_t{64})));
}

// The shared lock keeps Grow from changing capacity_ and the indices between the loads, which
// would mix old and new values.
int32_t LoopByteBuffer::Count() const {
  std::shared_lock lock(lock_);
  return CountOf(read_.load(std::memory_order_acquire), write_.load(std::memory_order_acquire), capacity_);
}

// An empty buffer of capacity 16 reports 15, because of the slot that stays free.
int32_t LoopByteBuffer::AviliableSize() const {
  std::shared_lock lock(lock_);
  return capacity_ - 1 -
         CountOf(read_.load(std::memory_order_acquire), write_.load(std::memory_order_acquire), capacity_);
}

int32_t LoopByteBuffer::Capacity() const {
  std::shared_lock lock(lock_);
  return capacity_;
}

// need is the size of the whole pending write, not the shortfall, so the result fits it however
// full the buffer is. Capacity 8 with need 10 gives max(16, 19) = 19.
void LoopByteBuffer::Grow(int32_t need) {
  std::unique_lock lock(lock_);
  const int64_t old = capacity_;
  const int64_t wanted = std::max<int64_t>(old * 2, old + need + 1);
  // Computed in 64 bits and checked before anything changes, so a throw leaves the buffer intact.
  // Only the doubling may be cut back to the int32_t limit.
  if (old + need + 1 > std::numeric_limits<int32_t>::max()) throw BufferOutOfRangeException();
  const int32_t cap = static_cast<int32_t>(std::min<int64_t>(wanted, std::numeric_limits<int32_t>::max()));
  Storage grown = Allocate(cap);
  const int32_t read = read_.load(std::memory_order_relaxed);
  const int32_t write = write_.load(std::memory_order_relaxed);
  // Unwrapped content keeps its offsets, so the indices stay valid. Equal indices mean there is
  // nothing to copy.
  if (read < write) {
    std::memcpy(grown.get() + read, buffer_.get() + read, static_cast<size_t>(write - read));
  } else if (write < read) {
    // Unwrap: the tail piece goes first, then the head piece.
    const size_t tail = static_cast<size_t>(old - read);
    std::memcpy(grown.get(), buffer_.get() + read, tail);
    std::memcpy(grown.get() + tail, buffer_.get(), static_cast<size_t>(write));
    // With old 8, read 6 and write 3, two tail bytes and three head bytes now fill 0 to 4, so
    // write_ becomes 5. Relaxed stores are enough because releasing the exclusive lock publishes
    // them to the reader.
    write_.store(static_cast<int32_t>(write + old - read), std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
  }
  buffer_ = std::move(grown);
  capacity_ = cap;
}

void LoopByteBuffer::WriteBytes(std::span<const uint8_t> sourceBytes, int32_t sourceIndex, int32_t count) {
  if (count <= 0) return;
  // The sum is formed in size_t, so a large index plus count cannot overflow int32_t.
  if (sourceIndex < 0 || static_cast<size_t>(sourceIndex) + static_cast<size_t>(count) > sourceBytes.size())
    throw vexa::ArgumentOutOfRangeException("count");
  WriteBytes(sourceBytes.data() + sourceIndex, count);
}

void LoopByteBuffer::WriteBytes(const void* source, int32_t count) {
  if (count <= 0) return;
  const auto* src = static_cast<const uint8_t*>(source);
  // Only this thread grows the storage, so it may read capacity_ and buffer_ unlocked.
  int32_t read = read_.load(std::memory_order_acquire);
  int32_t write = write_.load(std::memory_order_relaxed);
  // A read running at the same time can only free more space, so an outdated read_ may cause an
  // early growth but never an overwrite of unread bytes.
  if (capacity_ - 1 - CountOf(read, write, capacity_) < count) {
    Grow(count);
    // Grow may have moved the content to offset 0, so both indices must be loaded again.
    read = read_.load(std::memory_order_acquire);
    write = write_.load(std::memory_order_relaxed);
  }
  uint8_t* storage = buffer_.get();
  const int32_t toEnd = capacity_ - write;
  // When write is below read, the free space is one piece that ends before read. Otherwise it may
  // wrap: capacity 8, write 6 and count 4 put two bytes at 6 and two at 0, and write_ becomes 2.
  if (write < read || toEnd >= count) {
    std::memcpy(storage + write, src, static_cast<size_t>(count));
  } else {
    std::memcpy(storage + write, src, static_cast<size_t>(toEnd));
    std::memcpy(storage, src + toEnd, static_cast<size_t>(count - toEnd));
  }
  int32_t next = write + count;
  if (next >= capacity_) next -= capacity_;
  write_.store(next, std::memory_order_release);
}

// Sends the most significant byte first, as ReadInt expects. scratch_ is shared by all calls, so
// only the writing thread may use this.
void LoopByteBuffer::WriteInt(int32_t data) {
  const auto u = static_cast<uint32_t>(data);
  scratch_[0] = static_cast<uint8_t>(u >> 24);
  scratch_[1] = static_cast<uint8_t>(u >> 16);
  scratch_[2] = static_cast<uint8_t>(u >> 8);
  scratch_[3] = static_cast<uint8_t>(u);
  WriteBytes(scratch_, 4);
}

// Moves write_ forward without copying anything. Unlike WriteBytes it throws instead of growing.
void LoopByteBuffer::SeekWrite(int32_t byteCount) {
  if (byteCount <= 0) return;
  if (AviliableSize() < byteCount) throw BufferOutOfRangeException();
  int32_t next = write_.load(std::memory_order_relaxed) + byteCount;
  if (next >= capacity_) next -= capacity_;
  write_.store(next, std::memory_order_release);
}

// The caller must hold the lock and have checked that byteCount bytes are stored. read_ is not
// moved here; the caller does that once the copy is complete, since the writer may reuse the space
// from then on.
void LoopByteBuffer::CopyOut(uint8_t* dest, int32_t read, int32_t write, int32_t byteCount) const {
  const uint8_t* storage = buffer_.get();
  const int32_t toEnd = capacity_ - read;
  if (read < write || toEnd >= byteCount) {
    std::memcpy(dest, storage + read, static_cast<size_t>(byteCount));
  } else {
    std::memcpy(dest, storage + read, static_cast<size_t>(toEnd));
    std::memcpy(dest + toEnd, storage, static_cast<size_t>(byteCount - toEnd));
  }
}

void LoopByteBuffer::ReadBytes(std::span<uint8_t> destinationArray, int32_t byteCount) {
  ReadBytes(destinationArray, 0, byteCount);
}

void LoopByteBuffer::ReadBytes(std::span<uint8_t> destinationArray, int32_t destinationIndex, int32_t byteCount) {
  if (byteCount <= 0) return;
  if (destinationIndex < 0 ||
      static_cast<size_t>(destinationIndex) + static_cast<size_t>(byteCount) > destinationArray.size())
    throw vexa::ArgumentOutOfRangeException("byteCount");
  std::shared_lock lock(lock_);
  const int32_t read = read_.load(std::memory_order_relaxed);
  const int32_t write = write_.load(std::memory_order_acquire);
  // All or nothing: with too few bytes it throws before copying, and read_ stays where it was.
  if (CountOf(read, write, capacity_) < byteCount)
    throw vexa::Exception("SeekReadBytes has not enough bytes " + std::to_string(byteCount));
  CopyOut(destinationArray.data() + destinationIndex, read, write, byteCount);
  int32_t next = read + byteCount;
  if (next >= capacity_) next -= capacity_;
  read_.store(next, std::memory_order_release);
}

// With fewer than four bytes stored it throws and consumes nothing, so the same integer can be
// read once the rest has arrived.
int32_t LoopByteBuffer::ReadInt() {
  std::shared_lock lock(lock_);
  const int32_t read = read_.load(std::memory_order_relaxed);
  const int32_t write = write_.load(std::memory_order_acquire);
  if (CountOf(read, write, capacity_) < 4) throw BufferOutOfRangeException();
  uint8_t b[4];
  CopyOut(b, read, write, 4);
  int32_t next = read + 4;
  if (next >= capacity_) next -= capacity_;
  read_.store(next, std::memory_order_release);
  return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
}

// Drops unread bytes without copying them; asking for more than are stored throws and drops none.
void LoopByteBuffer::SeekRead(int32_t byteCount) {
  if (byteCount <= 0) return;
  std::shared_lock lock(lock_);
  const int32_t read = read_.load(std::memory_order_relaxed);
  const int32_t write = write_.load(std::memory_order_acquire);
  if (CountOf(read, write, capacity_) < byteCount) throw BufferOutOfRangeException();
  int32_t next = read + byteCount;
  if (next >= capacity_) next -= capacity_;
  read_.store(next, std::memory_order_release);
}

// The exclusive lock keeps readers out, but WriteBytes takes no lock unless it grows, so the
// caller has to stop the writer.
void LoopByteBuffer::Reset() {
  std::unique_lock lock(lock_);
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_relaxed);
}

}  // namespace vexa::core
