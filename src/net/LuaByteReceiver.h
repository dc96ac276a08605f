// The script session's receiver: cuts the stream into length-prefixed bodies (a 4-byte
// big-endian length, then the body) and hands each to the listeners as (id, body).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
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

  // Bytes of decoded bodies queued at most (one body always fits); past it the worker stops
  // reading, like the message cap of the base.
  static constexpr int64_t kMaxQueuedBytes = int64_t{16} << 20;

  void OnReceive() override;
  // Bytes a script hands over as if they had arrived: framed on their own, never spliced into
  // the middle of a frame from the socket, and queued behind what was decoded so far.
  void ReceiveFromScript(const uint8_t* bytes, int32_t count) override;
  // Drops buffered bytes (the socket's and a script's) and restarts decoding; queued messages
  // stay queued.
  void Reset() override;
  bool HasRoom() const override;
  int64_t QueuedBytes() const noexcept { return queuedBytes_.load(std::memory_order_acquire); }

  // Under the decode lock: the worker may be decoding.
  ReceiveReadState DecodeState() {
    std::lock_guard lock(DecodeLock());
    return _state;
  }

 protected:
  void DoDispach(int32_t& param0, ByteBuffer& param1) override;

 private:
  void Decode(core::LoopByteBuffer& buffer, ReceiveReadState& state, int32_t& bodyLength, bool holdBack);

  ReceiveReadState _state = ReceiveReadState::End;
  int32_t _msgId = 0;
  int32_t _msgBodyLength = 0;
  core::ConcurrentByteArrayPool _bytePool;
  std::atomic<int64_t> queuedBytes_{0};
  core::LoopByteBuffer scriptBuffer_{64};
  ReceiveReadState scriptState_ = ReceiveReadState::End;
  int32_t scriptBodyLength_ = 0;
};

}  // namespace vexa::net
