// One-shot waits for a user decision. A routine awaits one (co_await wait) and is resumed
// once keepWaiting() turns false; nothing resets them.
#pragma once

#include <atomic>

namespace vexa::core {

class WaitForTrigger {
 public:
  bool keepWaiting() const noexcept { return !_IsTrigger.load(std::memory_order_acquire); }
  void Trigger() noexcept { _IsTrigger.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> _IsTrigger{false};
};

class WaitForYesOrNo {
 public:
  bool keepWaiting() const noexcept { return !_IsAnswer.load(std::memory_order_acquire); }
  void YesOrNo(bool yes) noexcept {
    _Yes.store(yes, std::memory_order_relaxed);
    _IsAnswer.store(true, std::memory_order_release);
  }
  bool IsYes() const noexcept { return _Yes.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> _IsAnswer{false};
  std::atomic<bool> _Yes{false};
};

}  // namespace vexa::core
