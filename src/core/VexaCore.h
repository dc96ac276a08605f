// The main-thread dispatcher: frame and application events enter the framework here, and
// worker threads hand work back through its two lock-free task queues.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "core/Delegate.h"
#include "engine/GameObject.h"

namespace vexa::core {

class RepeatedRegisterException : public vexa::ApplicationException {
 public:
  RepeatedRegisterException() : ApplicationException("Error in the application.") {}
  const char* TypeName() const noexcept override { return "RepeatedRegisterException"; }
};

class VexaCore : public engine::Behaviour {
 public:
  struct Action1Data {
    std::function<void(std::any)> action;
    std::any param;
    void Execute() { action(param); }
  };

  // The live instance, created on first use on a scene object that survives scene changes.
  static VexaCore& Instance();
  static bool IsPlaying() { return true; }
  static bool IsApplicationQuit();
  static void Log(std::string_view msg);
  static void Log(std::string_view tag, std::string_view msg) {}

  void RegisterUpdate(const Action& callback);
  void UnRegisterUpdate(const Action& callback);
  void RegisterLateUpdate(const Action& callback);
  void UnRegisterLateUpdate(const Action& callback);
  void RegisterFixedUpdate(const Action& callback);
  void UnRegisterFixedUpdate(const Action& callback);
  void RegisterOnApplicationQuit(const Action& callback);
  void UnRegisterOnApplicationQuit(const Action& callback);
  void RegisterOnApplicationPause(const ActionBool& callback);
  void UnRegisterOnApplicationPause(const ActionBool& callback);
  void RegisterOnApplicationFocus(const ActionBool& callback);
  void UnRegisterOnApplicationFocus(const ActionBool& callback);

  // Safe from any thread; the task runs on the main thread at the next drain.
  static void AddMainThreadTask(std::function<void()> action);
  static void AddMainThreadTask(std::function<void(std::any)> action, std::any param);

  const char* TypeName() const noexcept override { return "VexaCore"; }

  // Engine hooks.
  void Update() override;
  void LateUpdate() override;
  void FixedUpdate() override;
  void OnApplicationQuit() override;
  void OnApplicationPause(bool pause) override;
  void OnApplicationFocus(bool hasFocus) override;

  VexaCore() = default;

 private:
  template <class D>
  static void m_RegisterEvent(std::vector<D>& list, const D& dele);
  template <class D>
  static void m_UnRegisterEvent(std::vector<D>& list, const D& dele);
  template <class D, class... A>
  static void Walk(std::vector<D>& list, A... args);
  static void DrainQueues();

  std::vector<Action> m_ListOnUpdate;
  std::vector<Action> m_ListOnLateUpdate;
  std::vector<Action> m_ListOnFixedUpdate;
  std::vector<Action> m_ListOnApplicationQuit;
  std::vector<ActionBool> m_ListOnApplicationPause;
  std::vector<ActionBool> m_ListOnApplicationFocus;
};

}  // namespace vexa::core
