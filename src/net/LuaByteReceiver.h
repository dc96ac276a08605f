// The script session's receiver: cuts the stream into length-prefixed bodies (a 4-byte
// big-endian length, then the body) and hands each to the listeners as (id, body).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/ConcurrentByteArrayPool.h"
#include "net/Receiver.h"

namespace vexa::net {

// A received body: a pooled array and the body's length within it. Valid during the listener
// call only; the array goes back to the pool afterwards.
struct ByteBuffer {
  std::vector<uint8_t> array;
  int32_t length = 0;

  std::span<const uint8_t> bytes() const { return {array.data(), static_cast<size_t>(length)}; }
};

enum class ReceiveReadState : int32_t {
  Begin = 0,
  BodyLength = 1,
  Body = 2,
  End = 3,
  Id = 4,
};

class LuaByteReceiver : public Receiver<int32_t, ByteBuffer> {
 public:
  static constexpr int32_t kMaxBodyLength = 8388608;

  LuaByteReceiver() : _bytePool(kMaxBodyLength) {}

  void Listen(const Listener& onReceived) { OnReceived += onReceived; }
  void Listen(std::function<void(int32_t, const ByteBuffer&)> onReceived) {
    Listen(Listener::Unique(std::move(onReceived)));
  }

  void OnReceive() override;
  // Drops buffered bytes and restarts decoding; queued messages stay queued.
  void Reset() override;

  ReceiveReadState DecodeState() const noexcept { return _state; }

 protected:
  void DoDispach(int32_t& param0, ByteBuffer& param1) override;

 private:
  ReceiveReadState _state = ReceiveReadState::End;
  int32_t _msgId = 0;
  int32_t _msgBodyLength = 0;
  core::ConcurrentByteArrayPool _bytePool;
};

}  // namespace vexa::net
