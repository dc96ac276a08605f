// Receivers turn the bytes a session's receive worker delivers into messages, queue them, and
// hand them to listeners on the main thread during the session's update.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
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

// The byte side: every received chunk is appended to the buffer, then OnReceive decodes.
template <>
class Receiver<> {
 public:
  static constexpr int32_t kInitialBufferSize = 4096;

  Receiver() : _buffer(kInitialBufferSize), _receiveBuffer(_buffer) {}
  virtual ~Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Receive worker.
  void Receive(const uint8_t* buffer, int32_t count) {
    _buffer.WriteBytes(buffer, count);
    OnReceive();
  }

  // Expires with the receiver; holders of a bare pointer to it test this before using it.
  std::weak_ptr<const void> Lifetime() const { return lifetime_; }

  // Slot order: Update, OnReceive, Reset.
  virtual void Update() {}
  virtual void OnReceive() {}
  virtual void Reset() {}

 protected:
  core::LoopByteBuffer _buffer;
  core::IByteBufferReader& _receiveBuffer;

 private:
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

  void Update() override {
    if (m_ListAction.empty()) return;  // messages wait for the first listener
    T0 param0{};
    T1 param1{};
    while (m_QueueCount() > 0) {
      m_Dequeue(param0, param1);
      // Index walk over the live list: a listener may add or remove listeners.
      for (size_t i = 0; i < m_ListAction.size(); ++i) {
        Listener listener = m_ListAction[i];
        engine::Log::Guarded([&] { listener(param0, param1); }, engine::LogLevel::Error);
      }
      DoDispach(param0, param1);
    }
  }

  size_t ListenerCount() const noexcept { return m_ListAction.size(); }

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
