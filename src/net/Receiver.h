// Receivers turn the bytes a session's receive worker delivers into messages, queue them, and
// hand them to listeners on the main thread during the session's update.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/Exceptions.h"
#include "core/CQueue.h"
#include "core/Delegate.h"
#include "core/LoopByteBuffer.h"
#include "engine/Log.h"

namespace vexa::net {

template <class... T>
class Receiver;

// The byte side: every received chunk is appended to the buffer, then OnReceive decodes. The
// receive worker and a script calling Receive or Reset go through the decode lock, so the buffer
// and the decode state have one writer at a time.
template <>
class Receiver<> {
 public:
  static constexpr int32_t kInitialBufferSize = 4096;

  Receiver() : _buffer(kInitialBufferSize), _receiveBuffer(_buffer) {}
  virtual ~Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Receive worker (or a script feeding bytes by hand).
  void Receive(const uint8_t* buffer, int32_t count) {
    std::lock_guard lock(decodeMutex_);
    _buffer.WriteBytes(buffer, count);
    OnReceive();
  }
  // Bytes from the main thread (a script): the same single writer at a time; a receiver with a
  // framing of its own decodes them apart from the socket's stream.
  virtual void ReceiveFromScript(const uint8_t* buffer, int32_t count) { Receive(buffer, count); }
  // Receive worker: decodes what stayed buffered while the decoded queue was full.
  void DecodeBuffered() {
    std::lock_guard lock(decodeMutex_);
    OnReceive();
  }
  // True while the decoder holds bytes back for lack of room in the decoded queue; the worker
  // then reads no more from the socket until the main thread has taken messages.
  bool HeldBack() const noexcept { return heldBack_.load(std::memory_order_acquire); }
  // Blocks until the decoded queue has room or stop() is true (checked at every wake); returns
  // false on stop. The session wakes it with WakeWaiters when it ends an attempt.
  template <class Stop>
  bool WaitForRoom(Stop stop) {
    std::unique_lock lock(roomMutex_);
    roomCv_.wait(lock, [&] { return stop() || HasRoom(); });
    return !stop();
  }
  void WakeWaiters() {
    { std::lock_guard lock(roomMutex_); }
    roomCv_.notify_all();
  }
  virtual bool HasRoom() const { return true; }

  // Expires with the receiver; holders of a bare pointer to it test this before using it.
  std::weak_ptr<const void> Lifetime() const { return lifetime_; }

  // Slot order: Update, OnReceive, Reset.
  virtual void Update() {}
  virtual void OnReceive() {}
  virtual void Reset() {}

 protected:
  // Under the decode lock.
  void SetHeldBack(bool held) noexcept { heldBack_.store(held, std::memory_order_release); }
  std::mutex& DecodeLock() noexcept { return decodeMutex_; }

  core::LoopByteBuffer _buffer;
  core::IByteBufferReader& _receiveBuffer;

 private:
  std::mutex decodeMutex_;
  std::atomic<bool> heldBack_{false};
  std::mutex roomMutex_;
  std::condition_variable roomCv_;
  std::shared_ptr<const void> lifetime_ = std::make_shared<char>();
};

// Messages as (key, value) pairs: queued by the receive worker, delivered on the main thread.
template <class T0, class T1>
class Receiver<T0, T1> : public Receiver<> {
 public:
  using Listener = core::Delegate<void(T0, const T1&)>;

  // Listeners are main-thread state, like the update that walks them.
  struct ReceivedEvent {
    Receiver* owner;
    void Add(const Listener& l) { owner->m_ListAction.push_back(l); }
    void Remove(const Listener& l) {
      auto& list = owner->m_ListAction;
      for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (*it == l) {
          list.erase(std::next(it).base());
          return;
        }
      }
    }
    ReceivedEvent& operator+=(const Listener& l) {
      Add(l);
      return *this;
    }
    ReceivedEvent& operator-=(const Listener& l) {
      Remove(l);
      return *this;
    }
  };
  ReceivedEvent OnReceived{this};

  // An update delivers at most this many messages, and stops early once it has spent
  // deliveryBudgetSeconds (looked at every 16 messages; 0: no time limit); the rest wait for the
  // next frame, so a flood of small messages cannot hold a frame for as long as it lasts.
  static constexpr int32_t kMessagesPerUpdate = 16384;
  // Decoded messages queued at most; past it the receive worker stops reading the socket.
  static constexpr int32_t kMaxQueuedMessages = 65536;
  double deliveryBudgetSeconds = 0.008;

  void Update() override {
    if (m_ListAction.empty()) return;  // messages wait for the first listener
    T0 param0{};
    T1 param1{};
    const auto start = std::chrono::steady_clock::now();
    int32_t delivered = 0;
    while (delivered < kMessagesPerUpdate && m_QueueCount() > 0) {
      if (delivered > 0 && delivered % 16 == 0 && deliveryBudgetSeconds > 0 &&
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > deliveryBudgetSeconds)
        break;
      m_Dequeue(param0, param1);
      ++delivered;
      // Index walk over the live list: a listener may add or remove listeners.
      for (size_t i = 0; i < m_ListAction.size(); ++i) {
        Listener listener = m_ListAction[i];
        engine::Log::Guarded([&] { listener(param0, param1); }, engine::LogLevel::Error);
      }
      DoDispach(param0, param1);
    }
    if (delivered > 0) WakeWaiters();
  }

  bool HasRoom() const override { return m_QueueCount() < kMaxQueuedMessages; }
  size_t ListenerCount() const noexcept { return m_ListAction.size(); }
  int32_t QueuedCount() const { return m_QueueCount(); }

 protected:
  // Runs after the listeners for each message.
  virtual void DoDispach(T0& param0, T1& param1) {}

  void Enqueue(T0 param0, T1 param1) { queue_.Enqueue({std::move(param0), std::move(param1)}); }
  void m_Dequeue(T0& param0, T1& param1) {
    auto item = queue_.Dequeue();
    param0 = std::move(item.first);
    param1 = std::move(item.second);
  }
  int32_t m_QueueCount() const { return queue_.Count(); }

  std::vector<Listener> m_ListAction;

 private:
  // One producer (the receive worker), one consumer (the main thread); each item is the
  // pair as a unit, so a key is never taken without its value.
  core::CQueue<std::pair<T0, T1>> queue_{16};
};

}  // namespace vexa::net
