#include "core/Timers.h"

#include <algorithm>
#include <limits>

#include "engine/Time.h"

namespace vexa::core {

bool Timers::Timer::Update(float t) {
  if (t < m_time) {
    if (m_funcCallbackWithTime) m_funcCallbackWithTime(t - m_time);
    return false;
  }
  // Repeats are measured from the frame that fired, so frame delays accumulate.
  m_time = m_loop ? t + m_TriggleTime : std::numeric_limits<float>::max();
  if (!m_funcCallback) return false;
  m_funcCallback();
  return m_releaseWhenStop;
}

Timers::TimerId Timers::AddTimer(float delaySeconds, Callback callback, bool loop) {
  Timer timer;
  timer.m_time = engine::Time::time() + delaySeconds;
  timer.m_loop = loop;
  timer.m_TriggleTime = delaySeconds;
  timer.m_releaseWhenStop = !loop;
  timer.m_funcCallback = std::move(callback);
  return AddTimer(std::move(timer));
}

Timers::TimerId Timers::AddTimer(Timer timer) {
  const TimerId id = nextId_++;
  m_Timers.push_back(Entry{id, std::move(timer)});
  return id;
}

bool Timers::RemoveTimer(TimerId id) {
  for (auto& e : m_Timers) {
    if (e.id != id || e.removed) continue;
    // Only marked here: the walk in Update may be standing on this node.
    e.removed = true;
    return true;
  }
  return false;
}

int32_t Timers::Count() const {
  return static_cast<int32_t>(
      std::count_if(m_Timers.begin(), m_Timers.end(), [](const Entry& e) { return !e.removed; }));
}

void Timers::Update() {
  struct Sweep {
    std::list<Entry>& list;
    ~Sweep() {
      list.remove_if([](const Entry& e) { return e.removed; });
    }
  } sweep{m_Timers};
  const float t = engine::Time::time();
  // Timers added by a callback are appended and reached in the same walk.
  for (auto it = m_Timers.begin(); it != m_Timers.end(); ++it) {
    if (it->removed) continue;
    if (it->timer.Update(t)) it->removed = true;
  }
}

}  // namespace vexa::core
