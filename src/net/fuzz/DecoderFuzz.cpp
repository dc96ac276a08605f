// Feeds arbitrary streams to the byte-session decoder in arbitrary chunkings and checks it
// against a straightforward reference framing: same bodies in the same order, a decode error
// exactly where the reference finds an impossible length, and never a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "net/LuaByteReceiver.h"

namespace {

struct Reference {
  std::vector<std::string> bodies;
  bool bad = false;
};

Reference Frame(const uint8_t* data, size_t size) {
  Reference ref;
  size_t at = 0;
  while (size - at >= 4) {
    const int32_t n = static_cast<int32_t>((uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                                           (uint32_t{data[at + 2]} << 8) | data[at + 3]);
    if (n < 0 || n > vexa::net::LuaByteReceiver::kMaxBodyLength) {
      ref.bad = true;
      return ref;
    }
    if (size - at - 4 < static_cast<size_t>(n)) return ref;
    ref.bodies.emplace_back(reinterpret_cast<const char*>(data + at + 4), static_cast<size_t>(n));
    at += 4 + static_cast<size_t>(n);
  }
  return ref;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the chunk sizes, the rest is the stream.
  const size_t chunkA = 1 + data[0] % 64, chunkB = 1 + data[1] % 7;
  data += 2;
  size -= 2;
  const Reference ref = Frame(data, size);

  vexa::net::LuaByteReceiver receiver;
  std::vector<std::string> got;
  receiver.Listen([&](int32_t id, const vexa::net::ByteBuffer& body) {
    if (id != 0) std::abort();
    got.emplace_back(reinterpret_cast<const char*>(body.array.data()), static_cast<size_t>(body.length));
  });
  bool bad = false;
  size_t at = 0;
  for (bool odd = false; at < size; odd = !odd) {
    const size_t n = std::min(odd ? chunkB : chunkA, size - at);
    try {
      receiver.Receive(data + at, static_cast<int32_t>(n));
    } catch (const vexa::FormatException&) {
      bad = true;
      break;  // the session ends here: nothing after a bad length is read
    }
    at += n;
    if (odd) receiver.Update();
  }
  receiver.Update();
  if (bad != ref.bad) std::abort();
  // With a bad length the bodies before it were all delivered; without, all complete ones.
  if (got != ref.bodies) std::abort();
  return 0;
}
