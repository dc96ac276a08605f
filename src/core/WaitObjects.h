// One-shot waits for a user decision. A routine awaits one (co_await wait) and is resumed
// once keepWaiting() turns false; nothing resets them.
#pragma once

#include <atomic>

namespace vexa::core {

class WaitForTrigger {
 public:
  bool keepWaiting() const noexcept { return !m_IsTrigger.load(std::memory_order_acquire); }
  void Trigger() noexcept { m_IsTrigger.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> m_IsTrigger{false};
};

class WaitForYesOrNo {
 public:
  bool keepWaiting() const noexcept { return !m_IsAnswer.load(std::memory_order_acquire); }
  void YesOrNo(bool yes) noexcept {
    m_Yes.store(yes, std::memory_order_relaxed);
    m_IsAnswer.store(true, std::memory_order_release);
  }
  bool IsYes() const noexcept { return m_Yes.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_IsAnswer{false};
  std::atomic<bool> m_Yes{false};
};

}  // namespace vexa::core
