#include "net/LuaByteSender.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "base/Exceptions.h"
#include "net/Session.h"

namespace vexa::net {

void LuaByteSender::Send(int32_t id, int32_t bodyLength, const void* bodySource) {
  if (bodyLength < 0) throw vexa::ArgumentOutOfRangeException("bodyLength");
  if (bodyLength > 0 && !bodySource) throw vexa::ArgumentNullException("bodySource");
  try {
    Encode(id, bodyLength, bodySource);
  } catch (const SendBufferFullException&) {
    // As a socket error would: the session ends with the reason on its next update.
    if (_session) _session->Fail(std::current_exception(), "at LuaByteSender.Send");
    throw;
  }
  DoSend();
}

void LuaByteSender::Encode(int32_t id, int32_t bodyLength, const void* bodySource) {
  // A frame is one write into the buffer, whose counts are 32-bit.
  if (bodyLength < 0 || bodyLength > INT32_MAX - 4) throw vexa::ArgumentOutOfRangeException("bodyLength");
  const int64_t frame = int64_t{4} + bodyLength;
  const int64_t queued = _sendBuffer.Count();
  if (queued + frame > maxQueuedBytes)
    throw SendBufferFullException("The send buffer is full: " + std::to_string(queued) + " bytes queued, a frame of " +
                                  std::to_string(frame) + " bytes would pass the cap of " +
                                  std::to_string(maxQueuedBytes) + ".");
  if (_bodyByteBuffer.size() < static_cast<size_t>(frame)) _bodyByteBuffer.resize(static_cast<size_t>(frame));
  uint8_t* staging = _bodyByteBuffer.data();
  const auto u = static_cast<uint32_t>(bodyLength);
  staging[0] = static_cast<uint8_t>(u >> 24);
  staging[1] = static_cast<uint8_t>(u >> 16);
  staging[2] = static_cast<uint8_t>(u >> 8);
  staging[3] = static_cast<uint8_t>(u);
  if (bodyLength > 0) std::memcpy(staging + 4, bodySource, static_cast<size_t>(bodyLength));
  // One write: it grows the buffer first, so a failure leaves nothing of the frame behind.
  _sendBuffer.WriteBytes(staging, static_cast<int32_t>(frame));
}

}  // namespace vexa::net
