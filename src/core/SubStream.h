// A read-only, forward-only window of a given length onto another stream, starting a given
// number of bytes after the base stream's current position. It owns the base stream.
#pragma once

#include <cstdint>

#include "core/Stream.h"

namespace vexa::core {

class SubStream : public Stream {
 public:
  // Throws ArgumentNullException("baseStream") for no stream, ArgumentException for an unreadable
  // one, ArgumentOutOfRangeException("offset") for a negative offset.
  SubStream(StreamPtr baseStream, int64_t offset, int64_t length);
  ~SubStream() override;

  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanRead() const override { return true; }
  bool CanSeek() const override { return false; }
  bool CanWrite() const override { return false; }
  int64_t Length() const override;
  int64_t Position() const override;
  void Flush() override;
  void Dispose() override;

 private:
  StreamPtr base_;
  int64_t length_;
  int64_t position_ = 0;
};

}  // namespace vexa::core
