/*
 * Presents a fixed-length part of another stream as a stream of its own. The constructor moves the
 * base stream to the start of the window; after that Read passes calls on, cut to what is left of
 * the window, and counts its position from that start.
 */
#include "core/SubStream.h"

#include <algorithm>
#include <vector>

namespace vexa::core {

SubStream::SubStream(StreamPtr baseStream, int64_t offset, int64_t length) : length_(length) {
  if (!baseStream) throw ArgumentNullException("baseStream");
  if (!baseStream->CanRead()) throw ArgumentException("Stream must be readable.", "baseStream");
  if (offset < 0) throw ArgumentOutOfRangeException("offset");
  base_ = std::move(baseStream);
  if (offset == 0) return;
  if (base_->CanSeek()) {
    // The offset counts from where the base stands now, not from its beginning.
    base_->Seek(offset, SeekOrigin::Current);
    return;
  }
  uint8_t scratch[512];
  int64_t left = offset;
  while (left > 0) {
    const int64_t n = base_->Read(scratch, std::min<int64_t>(left, sizeof scratch));
    // A base that ends before the offset is reached is not an error here.
    if (n <= 0) break;
    left -= n;
  }
}

SubStream::~SubStream() {
  Dispose();
}

int64_t SubStream::Read(uint8_t* buffer, int64_t count) {
  ThrowIfDisposed("SubStream");
  const int64_t remaining = length_ - position_;
  if (remaining <= 0 || count <= 0) return 0;
  const int64_t n = base_->Read(buffer, std::min(remaining, count));
  if (n > 0) position_ += n;
  return n;
}

int64_t SubStream::Length() const {
  ThrowIfDisposed("SubStream");
  return length_;
}

int64_t SubStream::Position() const {
  ThrowIfDisposed("SubStream");
  return position_;
}

void SubStream::Flush() {
  ThrowIfDisposed("SubStream");
  base_->Flush();
}

void SubStream::Dispose() {
  // The destructor calls this again after an explicit Dispose, when base_ is already gone.
  if (disposed_) return;
  if (base_) base_->Dispose();
  base_.reset();
  Stream::Dispose();
}

}  // namespace vexa::core
