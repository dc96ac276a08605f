#include "net/LuaByteSender.h"

#include <cstring>

#include "base/Exceptions.h"

namespace vexa::net {

void LuaByteSender::Send(int32_t id, int32_t bodyLength, const void* bodySource) {
  if (bodyLength < 0) throw vexa::ArgumentOutOfRangeException("bodyLength");
  if (bodyLength > 0 && !bodySource) throw vexa::ArgumentNullException("bodySource");
  if (_bodyByteBuffer.size() < static_cast<size_t>(bodyLength))
    _bodyByteBuffer.assign(static_cast<size_t>(bodyLength), 0);
  if (bodyLength > 0) std::memcpy(_bodyByteBuffer.data(), bodySource, static_cast<size_t>(bodyLength));
  Encode(id, bodyLength, _bodyByteBuffer.data());
  DoSend();
}

void LuaByteSender::Encode(int32_t id, int32_t bodyLength, const void* bodySource) {
  _sendBuffer.WriteInt(bodyLength);
  _sendBuffer.WriteBytes(bodySource, bodyLength);
}

}  // namespace vexa::net
