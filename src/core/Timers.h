// Main-thread timers ticked once per frame by AppRoot, measured in the engine's game time.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "core/Singleton.h"

namespace vexa::core {

class Timers : public Singleton<Timers> {
 public:
  using Callback = std::function<void()>;
  using CallbackWithTime = std::function<void(float)>;
  using TimerId = uint64_t;

  struct Timer {
    float m_time = 0.0f;  // engine time at which it fires next
    bool m_releaseWhenStop = true;
    bool m_loop = false;
    float m_TriggleTime = 0.0f;  // repeat interval
    Callback m_funcCallback;
    CallbackWithTime m_funcCallbackWithTime;  // before firing: receives minus the time left

    // One frame at engine time t; true when the timer is to be removed.
    bool Update(float t);
  };

  Timers() = default;

  // Fires delaySeconds from now; a looping timer then repeats every delaySeconds from the frame
  // it fired in and stays until removed, a one-shot timer is removed after firing.
  TimerId AddTimer(float delaySeconds, Callback callback, bool loop = false);
  // Adds a timer as given (m_time is an absolute engine time).
  TimerId AddTimer(Timer timer);
  // Safe from inside a timer's callback; false when the id is unknown or already removed.
  bool RemoveTimer(TimerId id);
  int32_t Count() const;

  // Called once per frame by AppRoot.
  void Update();

 private:
  struct Entry {
    TimerId id;
    Timer timer;
    bool removed = false;
  };
  std::list<Entry> m_Timers;
  TimerId nextId_ = 1;
};

}  // namespace vexa::core
