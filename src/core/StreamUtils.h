// Reading helpers that also work on streams that cannot seek (decompressing archive entries).
#pragma once

#include <cstdint>
#include <vector>

#include "core/Stream.h"

namespace vexa::core {

class StreamUtils {
 public:
  // Largest piece read and thrown away at once when skipping forward in a non-seekable stream.
  static constexpr int64_t kSkipChunk = 524288;

  // Reads into buffer[0, count) until count bytes arrived or a read returned 0; returns the count read.
  static int64_t ReadBytes(Stream& stream, uint8_t* buffer, int64_t count);
  // Moves streamOffset bytes forward (a seek when the stream can seek, otherwise reading and
  // discarding), then reads as above. Skipping past the end stops there; the read then comes short.
  static int64_t ReadBytes(Stream& stream, uint8_t* buffer, int64_t streamOffset, int64_t count, SeekOrigin seekOrigin);
  // The whole remaining content. For a stream of known length a short read is an IOException:
  // the caller never receives a partly filled array.
  static std::vector<uint8_t> ReadAllBytes(Stream& stream);
  // Moves forward by count bytes; returns how far it actually got.
  static int64_t Skip(Stream& stream, int64_t count, SeekOrigin seekOrigin = SeekOrigin::Current);
};

}  // namespace vexa::core
