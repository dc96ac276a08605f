// The script session's sender: frames each body with its 4-byte big-endian length.
#pragma once

#include <cstdint>
#include <vector>

#include "net/Sender.h"

namespace vexa::net {

class LuaByteSender : public Sender<int32_t, int32_t, const void*> {
 public:
  static constexpr size_t kInitialBodyBuffer = 1024;

  LuaByteSender() : _bodyByteBuffer(kInitialBodyBuffer) {}

  // The id is not part of the wire format; it is accepted for the scripts' call shape. A frame
  // past maxQueuedBytes throws SendBufferFullException and ends the session with that error.
  void Send(int32_t id, int32_t bodyLength, const void* bodySource) override;
  // Queues the frame whole or not at all (SendBufferFullException past the cap).
  void Encode(int32_t id, int32_t bodyLength, const void* bodySource);

  // Bytes framed but not yet taken by the send worker.
  int32_t Pending() const { return _sendBuffer.Count(); }

 private:
  // Staging for one frame, the length and the body side by side, so the frame goes into the
  // send buffer with one write and is never split; grows to the largest frame sent so far.
  std::vector<uint8_t> _bodyByteBuffer;
};

}  // namespace vexa::net
