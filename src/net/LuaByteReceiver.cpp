#include "net/LuaByteReceiver.h"

#include <mutex>
#include <string>

#include "base/Exceptions.h"

namespace vexa::net {

void LuaByteReceiver::OnReceive() {
  Decode(_buffer, _state, _msgBodyLength, true);
}

// Under the decode lock. The worker's stream holds back when the queue is full (it stops
// reading the socket); bytes a script hands over are decoded whole, since the main thread is
// the one that would have to make room.
void LuaByteReceiver::Decode(core::LoopByteBuffer& buffer, ReceiveReadState& state, int32_t& bodyLength,
                             bool holdBack) {
  for (;;) {
    switch (state) {
      case ReceiveReadState::End:
        state = ReceiveReadState::BodyLength;
        break;
      case ReceiveReadState::BodyLength: {
        if (buffer.Count() < 4) return;
        const int32_t length = buffer.ReadInt();
        // A length no body can have means the stream is not ours (or is corrupt): nothing
        // after it can be framed, so decoding stops here.
        if (length < 0 || length > _bytePool.MaxBuffSize())
          throw vexa::FormatException("Invalid message body length " + std::to_string(length));
        bodyLength = length;
        state = ReceiveReadState::Body;
        break;
      }
      case ReceiveReadState::Body: {
        if (buffer.Count() < bodyLength) return;
        // A full queue stops decoding here; the worker reads no more until there is room, so
        // memory follows the pace of the game, not of the peer.
        if (holdBack) {
          if (!HasRoom()) {
            SetHeldBack(true);
            return;
          }
          SetHeldBack(false);
        }
        ByteBuffer body{_bytePool.GetByteArray(bodyLength), bodyLength};
        buffer.ReadBytes(body.array, bodyLength);
        queuedBytes_.fetch_add(bodyLength, std::memory_order_acq_rel);
        Enqueue(_msgId, std::move(body));
        state = ReceiveReadState::End;
        break;
      }
      case ReceiveReadState::Begin:
      case ReceiveReadState::Id:
        state = ReceiveReadState::End;  // never entered; recover to a clean frame start
        break;
    }
  }
}

void LuaByteReceiver::ReceiveFromScript(const uint8_t* bytes, int32_t count) {
  std::lock_guard lock(DecodeLock());
  scriptBuffer_.WriteBytes(bytes, count);
  try {
    Decode(scriptBuffer_, scriptState_, scriptBodyLength_, false);
  } catch (...) {
    scriptBuffer_.Reset();
    scriptState_ = ReceiveReadState::End;
    throw;
  }
}

void LuaByteReceiver::Reset() {
  std::lock_guard lock(DecodeLock());
  _buffer.Reset();
  _state = ReceiveReadState::End;
  scriptBuffer_.Reset();
  scriptState_ = ReceiveReadState::End;
  SetHeldBack(false);
}

bool LuaByteReceiver::HasRoom() const {
  return Receiver::HasRoom() && QueuedBytes() < kMaxQueuedBytes;
}

void LuaByteReceiver::DoDispach(int32_t&, ByteBuffer& param1) {
  queuedBytes_.fetch_sub(param1.length, std::memory_order_acq_rel);
  _bytePool.ReturnByteArray(std::move(param1.array));
  param1.length = 0;
}

}  // namespace vexa::net
