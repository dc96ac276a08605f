#include "net/LuaByteReceiver.h"

#include <string>

#include "base/Exceptions.h"

namespace vexa::net {

void LuaByteReceiver::OnReceive() {
  for (;;) {
    switch (_state) {
      case ReceiveReadState::End:
        _state = ReceiveReadState::BodyLength;
        break;
      case ReceiveReadState::BodyLength: {
        if (_buffer.Count() < 4) return;
        const int32_t length = _receiveBuffer.ReadInt();
        // A length no body can have means the stream is not ours (or is corrupt): nothing
        // after it can be framed, so decoding stops here.
        if (length < 0 || length > _bytePool.MaxBuffSize())
          throw vexa::FormatException("Invalid message body length " + std::to_string(length));
        _msgBodyLength = length;
        _state = ReceiveReadState::Body;
        break;
      }
      case ReceiveReadState::Body: {
        if (_buffer.Count() < _msgBodyLength) return;
        ByteBuffer body{_bytePool.GetByteArray(_msgBodyLength), _msgBodyLength};
        _receiveBuffer.ReadBytes(body.array, _msgBodyLength);
        Enqueue(_msgId, std::move(body));
        _state = ReceiveReadState::End;
        break;
      }
      case ReceiveReadState::Begin:
      case ReceiveReadState::Id:
        _state = ReceiveReadState::End;  // never entered; recover to a clean frame start
        break;
    }
  }
}

void LuaByteReceiver::Reset() {
  _buffer.Reset();
  _state = ReceiveReadState::End;
}

void LuaByteReceiver::DoDispach(int32_t&, ByteBuffer& param1) {
  _bytePool.ReturnByteArray(std::move(param1.array));
  param1.length = 0;
}

}  // namespace vexa::net
