/*
 * Builds whole-block reads, skips and a read of everything left on top of a Stream's basic Read
 * and Seek. The plain ReadBytes loop carries the rest: Skip discards data through it where seeking
 * is impossible, and ReadAllBytes fills its array through it. No call restores the stream's
 * position afterwards.
 */
#include "core/StreamUtils.h"

#include <algorithm>
#include <string>

namespace vexa::core {

int64_t StreamUtils::ReadBytes(Stream& stream, uint8_t* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const int64_t n = stream.Read(buffer + done, count - done);
    // One Read may deliver less than was asked for, so only a result of 0 or below ends the loop
    // early.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t StreamUtils::Skip(Stream& stream, int64_t count, SeekOrigin seekOrigin) {
  if (count <= 0) return 0;
  if (stream.CanSeek()) {
    const int64_t before = stream.Position();
    stream.Seek(count, seekOrigin);
    return stream.Position() - before;
  }
  std::vector<uint8_t> scratch(static_cast<size_t>(std::min(count, kSkipChunk)));
  int64_t skipped = 0;
  while (skipped < count) {
    // With a count of 600000 the pieces are 524288 and then 75712 bytes.
    const int64_t want = std::min<int64_t>(count - skipped, static_cast<int64_t>(scratch.size()));
    const int64_t n = ReadBytes(stream, scratch.data(), want);
    skipped += n;
    if (n < want) break;
  }
  return skipped;
}

int64_t StreamUtils::ReadBytes(Stream& stream, uint8_t* buffer, int64_t streamOffset, int64_t count,
                               SeekOrigin seekOrigin) {
  Skip(stream, streamOffset, seekOrigin);
  return ReadBytes(stream, buffer, count);
}

std::vector<uint8_t> StreamUtils::ReadAllBytes(Stream& stream) {
  if (stream.HasKnownLength()) {
    const int64_t remaining = std::max<int64_t>(0, stream.Length() - (stream.CanSeek() ? stream.Position() : 0));
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
    const int64_t n = ReadBytes(stream, bytes.data(), remaining);
    if (n != remaining)
      throw IOException("Unexpected end of stream: read " + std::to_string(n) + " of " + std::to_string(remaining) +
                        " bytes.");
    return bytes;
  }
  // Unknown length: grow by doubling from 512 KiB; the end is the first read that comes short.
  constexpr size_t kInitial = 524288;
  constexpr size_t kMinRoom = 2048;
  std::vector<uint8_t> bytes(kInitial);
  size_t used = 0;
  for (;;) {
    // For 600000 bytes the first pass fills 524288, the array doubles to 1048576, and the second
    // pass gets 75712 of 524288, which ends the loop.
    if (bytes.size() - used < kMinRoom) bytes.resize(bytes.size() * 2);
    const int64_t room = static_cast<int64_t>(bytes.size() - used);
    const int64_t n = ReadBytes(stream, bytes.data() + used, room);
    used += static_cast<size_t>(n);
    if (n < room) break;
  }
  bytes.resize(used);
  bytes.shrink_to_fit();
  return bytes;
}

}  // namespace vexa::core
