// Hooks into animator state changes for scripts, and toggles that swap their labels or play an
// animator state for on and off.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Animation.h"
#include "engine/ui/Widgets.h"

namespace vexa::ui {

// A state behaviour placed on animator states; it passes the state's enter and exit on.
class VexaAnimBehaviour : public engine::AnimatorStateBehaviour {
 public:
  using StateCallback = std::function<void(engine::Animator*, engine::AnimatorStateInfo, int32_t)>;
  StateCallback onExitState;
  StateCallback onEnterState;
  void OnStateEnter(engine::Animator& animator, const engine::AnimatorStateInfo& state, int32_t layerIndex) override;
  void OnStateExit(engine::Animator& animator, const engine::AnimatorStateInfo& state, int32_t layerIndex) override;
};

class VexaAnimator {
 public:
  using StateCallback = VexaAnimBehaviour::StateCallback;
  // Calls `onEnter` whenever the animator enters the named state of the layer. Only states that
  // carry a VexaAnimBehaviour report; a second call replaces the first.
  static void SetOnEnterState(engine::Animator* animator, const std::string& stateName, int32_t layer,
                              StateCallback onEnter);
  static void ClearOnEnterState(engine::Animator* animator, const std::string& stateName, int32_t layer);
  static void SetOnExitState(engine::Animator* animator, const std::string& stateName, int32_t layer,
                             StateCallback onExit);
  static void ClearOnExitState(engine::Animator* animator, const std::string& stateName, int32_t layer);
  // The full-path hash of a state: of "<layer name>.<state name>".
  static int32_t FullPathHash(const engine::Animator& animator, const std::string& stateName, int32_t layer);
};

// A toggle that shows one of two labels: the highlight label while on, the normal one while off.
// It has no selection highlight.
class VexaUIToggle : public engine::ui::Toggle {
 public:
  const char* TypeName() const noexcept override { return "VexaUIToggle"; }
  engine::ObjPtr<engine::GameObject> NormalText;
  engine::ObjPtr<engine::GameObject> HigelightText;
  void OnValueChangedForText(bool active);
  void Awake() override;
};

// Plays an animator state and shows an object for a toggle's on and off.
class UIToggleTransition : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UIToggleTransition"; }
  std::string selectedTrigger = "Pressed";
  std::string unselectedTrigger = "Normal";
  engine::ObjPtr<engine::GameObject> selectedObj;
  engine::ObjPtr<engine::Animator> animator;
  engine::ObjPtr<engine::ui::Toggle> toggle;

  void Awake() override;
  void OnEnable() override;
  // Applies the value again: a screen's toggle takes its value after this was enabled.
  void Start() override { OnEnable(); }
  void OnDestroy() override;
  // Takes the animator and toggle on the object and listens to the toggle (again, when the
  // object's components were added after this one).
  void Attach();
  void OnValueChanged(bool isOn);

 private:
  engine::ObjPtr<engine::ui::Toggle> listened_;
  int32_t listener_ = 0;
};

}  // namespace vexa::ui
