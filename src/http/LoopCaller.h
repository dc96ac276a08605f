// A small per-frame hook object that survives scene changes and forwards focus and quit.
#pragma once

#include <atomic>
#include <functional>

#include "engine/GameObject.h"

namespace vexa::http {

class LoopCaller : public engine::Behaviour {
 public:
  std::function<void()> OnUpdate;
  std::function<void(bool)> OnFocus;
  std::function<void()> OnQuit;
  // May be set from any thread; the object destroys itself at the next frame.
  std::atomic<bool> WaitDestroy{false};

  const char* TypeName() const noexcept override { return "LoopCaller"; }
  void Awake() override;
  void Update() override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationQuit() override;

 private:
  bool _destroyed = false;
};

}  // namespace vexa::http
