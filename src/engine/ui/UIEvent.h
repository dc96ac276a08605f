// A list of listeners invoked in the order they were added. Listeners added or removed while it
// runs take effect from the next invocation; each runs guarded, so a failing listener is logged
// and the others still run.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/Log.h"

namespace vexa::engine::ui {

template <class... Args>
class UIEvent {
 public:
  using Listener = std::function<void(Args...)>;
  // Returns an id for RemoveListener.
  int32_t AddListener(Listener fn) { return Add(std::move(fn), nullptr); }
  // A listener known by a key of the caller's (a script function), removed by the same key.
  void AddListener(Listener fn, const void* key) { Add(std::move(fn), key); }
  void RemoveListener(int32_t id) {
    std::erase_if(listeners_, [id](const Entry& l) { return l.id == id; });
  }
  void RemoveListener(const void* key) {
    std::erase_if(listeners_, [key](const Entry& l) { return key && l.key == key; });
  }
  void RemoveAllListeners() { listeners_.clear(); }
  int32_t listenerCount() const noexcept { return static_cast<int32_t>(listeners_.size()); }
  void Invoke(Args... args) const {
    if (listeners_.empty()) return;
    const auto copy = listeners_;
    for (const auto& l : copy) Log::Guarded([&] { l.fn(args...); });
  }

 private:
  struct Entry {
    int32_t id;
    const void* key;
    Listener fn;
  };
  int32_t Add(Listener fn, const void* key) {
    if (!fn) return 0;
    listeners_.push_back({++nextId_, key, std::move(fn)});
    return nextId_;
  }
  std::vector<Entry> listeners_;
  int32_t nextId_ = 0;
};

}  // namespace vexa::engine::ui
