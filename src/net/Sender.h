// Senders write framed messages into a ring buffer that the session's send worker drains.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Exceptions.h"
#include "core/LoopByteBuffer.h"

namespace vexa::net {

class Session;

template <class... P>
class Sender;

// A frame that would take a session's queued bytes past its cap.
VEXA_DECLARE_EXCEPTION(SendBufferFullException, vexa::IOException, "The send buffer is full.")

template <>
class Sender<> {
 public:
  static constexpr int32_t kSendBufferSize = 4194304;
  static constexpr int32_t kDefaultMaxQueuedBytes = 16 << 20;

  // The most bytes this sender keeps queued for the socket. A peer that never reads must not
  // let a session's memory grow without bound: past the cap a send fails and the session ends.
  int32_t maxQueuedBytes = kDefaultMaxQueuedBytes;

  Sender() : _sendBuffer(kSendBufferSize) {}
  virtual ~Sender() = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  void Init(Session* session) { _session = session; }
  Session* GetSession() const noexcept { return _session; }
  // Expires with the sender; holders of a bare pointer to it test this before using it.
  std::weak_ptr<const void> Lifetime() const { return lifetime_; }
  core::IByteBufferReader& GetBuffer() { return _sendBuffer; }
  // Wakes the session's send worker; throws SessionDisconnectException when not connected
  // (the bytes stay buffered until the next Connect drops them).
  void DoSend();

 protected:
  core::LoopByteBuffer _sendBuffer;
  Session* _session = nullptr;

 private:
  std::shared_ptr<const void> lifetime_ = std::make_shared<char>();
};

template <class P0, class P1, class P2>
class Sender<P0, P1, P2> : public Sender<> {
 public:
  virtual void Send(P0 param0, P1 param1, P2 param2) = 0;
};

}  // namespace vexa::net
