/*
 * Lets code attach callbacks to the enter and exit of named animator states, and makes toggles
 * drive labels, objects and animator states. A callback is stored on the behaviours that sit on
 * the state, wrapped so that it checks the state's hash when the animator reports. The toggle
 * parts listen to a value-changed event through object handles that they resolve on each call
 * instead of a raw `this`, so a listener that outlives its component does nothing.
 */
#include "ui/AnimationToggleComponents.h"

#include <memory>

#include "engine/Log.h"

namespace vexa::ui {

namespace {

using engine::Animator;
using engine::AnimatorStateInfo;
using Callback = VexaAnimBehaviour::StateCallback;

// Gives every VexaAnimBehaviour of the state the callback `set` makes from the state's hash.
template <class Assign>
void ForStateBehaviours(Animator* animator, const std::string& stateName, int32_t layer, Assign assign) {
  // A null or destroyed animator is ignored, so setting or clearing a callback on it has no
  // effect.
  if (!engine::IsAlive(animator)) return;
  const int32_t hash = VexaAnimator::FullPathHash(*animator, stateName, layer);
  // Behaviours of other types on the same state are passed over; a state without a
  // VexaAnimBehaviour leaves nothing to assign and reports no error.
  for (const auto& hook : animator->GetBehaviours(hash, layer))
    if (auto* b = dynamic_cast<VexaAnimBehaviour*>(hook.get())) assign(*b, hash);
}

// Only the state the callback was set for reaches it.
Callback ForHash(int32_t hash, Callback callback) {
  // The wrapper owns a copy of the callback. It is itself never empty, even around an empty
  // callback, which is why the inner one is tested before the call.
  return [hash, callback = std::move(callback)](Animator* a, AnimatorStateInfo info, int32_t layer) {
    if (info.fullPathHash == hash && callback) callback(a, info, layer);
  };
}

}  // namespace

void VexaAnimBehaviour::OnStateEnter(Animator& animator, const AnimatorStateInfo& state, int32_t layerIndex) {
  // Calling an empty std::function would throw, and the member is empty until set and again after
  // a clear.
  if (onEnterState) onEnterState(&animator, state, layerIndex);
}

void VexaAnimBehaviour::OnStateExit(Animator& animator, const AnimatorStateInfo& state, int32_t layerIndex) {
  if (onExitState) onExitState(&animator, state, layerIndex);
}

int32_t VexaAnimator::FullPathHash(const Animator& animator, const std::string& stateName, int32_t layer) {
  // For a layer named "Base" and a state "Pressed" the hashed text is "Base.Pressed". Setting,
  // clearing and the check in ForHash all depend on this one form.
  return Animator::StringToHash(animator.GetLayerName(layer) + "." + stateName);
}

void VexaAnimator::SetOnEnterState(Animator* animator, const std::string& stateName, int32_t layer,
                                   StateCallback onEnter) {
  // `onEnter` is captured by reference only for the length of this call; ForHash takes a copy for
  // each behaviour.
  ForStateBehaviours(animator, stateName, layer,
                     [&](VexaAnimBehaviour& b, int32_t hash) { b.onEnterState = ForHash(hash, onEnter); });
}

void VexaAnimator::ClearOnEnterState(Animator* animator, const std::string& stateName, int32_t layer) {
  ForStateBehaviours(animator, stateName, layer, [](VexaAnimBehaviour& b, int32_t) { b.onEnterState = nullptr; });
}

void VexaAnimator::SetOnExitState(Animator* animator, const std::string& stateName, int32_t layer,
                                  StateCallback onExit) {
  ForStateBehaviours(animator, stateName, layer,
                     [&](VexaAnimBehaviour& b, int32_t hash) { b.onExitState = ForHash(hash, onExit); });
}

void VexaAnimator::ClearOnExitState(Animator* animator, const std::string& stateName, int32_t layer) {
  ForStateBehaviours(animator, stateName, layer, [](VexaAnimBehaviour& b, int32_t) { b.onExitState = nullptr; });
}

// ---- toggles ----

void VexaUIToggle::Awake() {
  Toggle::Awake();
  const engine::ObjPtr<VexaUIToggle> self(this);
  onValueChanged.AddListener([self](bool on) {
    if (VexaUIToggle* t = self.get()) t->OnValueChangedForText(on);
  });
}

void VexaUIToggle::OnValueChangedForText(bool active) {
  // Each label is optional and handled on its own, so a toggle with just one of them still works.
  if (engine::GameObject* highlight = HigelightText.get()) highlight->SetActive(active);
  if (engine::GameObject* normal = NormalText.get()) normal->SetActive(!active);
}

void UIToggleTransition::Awake() {
  Attach();
}

// Can be called repeatedly. Components found on the object replace the `animator` and `toggle`
// fields, while fields set by hand stay when the object has none. The listener moves only when the
// toggle differs from the one already listened to.
void UIToggleTransition::Attach() {
  if (auto* a = GetComponent<Animator>()) animator = engine::ObjPtr<Animator>(a);
  if (auto* t = GetComponent<engine::ui::Toggle>()) toggle = engine::ObjPtr<engine::ui::Toggle>(t);
  engine::ui::Toggle* t = toggle.get();
  if (!t || t == listened_.get()) return;
  // Must happen before `listener_` is overwritten, as that id is the only way to remove the old
  // listener.
  if (engine::ui::Toggle* old = listened_.get()) old->onValueChanged.RemoveListener(listener_);
  const engine::ObjPtr<UIToggleTransition> self(this);
  listener_ = t->onValueChanged.AddListener([self](bool on) {
    if (UIToggleTransition* s = self.get()) s->OnValueChanged(on);
  });
  // Kept apart from the public `toggle`, which may be reassigned from outside; OnDestroy then
  // still removes the listener from the toggle it was added to.
  listened_ = toggle;
}

void UIToggleTransition::OnEnable() {
  // The event only tells of later changes, so the present value is applied by hand.
  if (engine::ui::Toggle* t = toggle.get()) OnValueChanged(t->isOn());
}

void UIToggleTransition::OnDestroy() {
  if (engine::ui::Toggle* t = listened_.get()) t->onValueChanged.RemoveListener(listener_);
}

void UIToggleTransition::OnValueChanged(bool isOn) {
  // Despite their names the two strings are passed to Play as states, by default "Pressed" for on
  // and "Normal" for off.
  if (Animator* a = animator.get()) a->Play(isOn ? selectedTrigger : unselectedTrigger);
  if (engine::GameObject* obj = selectedObj.get()) obj->SetActive(isOn);
}

}  // namespace vexa::ui
