// The town's camera: CameraMove pans, zooms and turns the camera rig from touch gestures with
// velocities that coast and decay; CameraFollow trails a target at a fixed horizontal offset;
// CameraCollider hides what the camera flies into; ScrollRectDrag tells scripts a drag ended.
#pragma once

#include <string>

#include "engine/GameObject.h"
#include "engine/gestures/Gestures.h"
#include "engine/ui/EventSystem.h"

namespace vexa::engine {
class Collider;
}

namespace vexa::game {

// Velocities are per frame: the gesture handlers scale their input by the frame time and the
// per-frame step applies them as they are.
class CameraMove : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "CameraMove"; }

  // The height band the camera stays in, in world units.
  static constexpr float kMinHeight = 200.0f;
  static constexpr float kMaxHeight = 400.0f;

  engine::ObjPtr<engine::Transform> Target;  // none: the behaviour's own transform, at enable
  float ZoomSpeed = 1.0f;
  float RotateSpeed = 1.0f;
  float Dampening = 0.95f;
  glm::vec3 moveVelocity{0.0f};
  bool moveAllow = true;
  float AndroidFactor = 5.0f;
  float angularVelocity = 0.0f;  // degrees per frame about the world up axis
  glm::vec3 zoomVelocity{0.0f};
  float SQRT2 = 1.4142135f;

  const std::shared_ptr<engine::gestures::PanGesture>& PanGesture() const noexcept { return pan_; }
  const std::shared_ptr<engine::gestures::ScaleGesture>& ScaleGesture() const noexcept { return scale_; }
  const std::shared_ptr<engine::gestures::RotateGesture>& RotateGesture() const noexcept { return rotate_; }

  // Writes the text, formatted with `format` ("{0}" is the text), to the log.
  void DebugText(const std::string& text, const std::string& format);

  // One gesture update each, as the recognisers report them; public so scripts and tests can
  // feed movement without touches. Pixels and degrees as the gestures give them.
  void OnPan(float deltaXPixels, float deltaYPixels);
  void OnPinch(float scaleChange);
  void OnRotate(float degreesDelta);
  // The per-frame step: limits, motion, damping.
  void Step();

  void OnEnable() override;
  void OnDisable() override;
  void Update() override { Step(); }

 private:
  engine::Transform* Rig() const;
  std::shared_ptr<engine::gestures::PanGesture> pan_;
  std::shared_ptr<engine::gestures::ScaleGesture> scale_;
  std::shared_ptr<engine::gestures::RotateGesture> rotate_;
};

// Follows `target` across the ground, keeping the horizontal offset it had at start; the height
// never changes.
class CameraFollow : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "CameraFollow"; }
  engine::ObjPtr<engine::Transform> target;
  float XOffset = 0.0f;
  float ZOffset = 0.0f;
  glm::quat rot{1.0f, 0.0f, 0.0f, 0.0f};

  void Start() override;
  void Update() override;
};

// On the camera, beside a trigger volume: objects inside the trigger stop drawing until they
// leave it, so nothing the camera enters hides the town.
class CameraCollider : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "CameraCollider"; }
  void OnTriggerEnter(engine::Collider* other) override;
  void OnTriggerExit(engine::Collider* other) override;
};

// Raises `onEndDragState` when a drag on its interface object ends; scripts poll and reset it.
class ScrollRectDrag : public engine::Behaviour, public engine::ui::IEndDragHandler {
 public:
  const char* TypeName() const noexcept override { return "ScrollRectDrag"; }
  bool onEndDragState = false;
  void OnEnable() override;
  void OnEndDrag(engine::ui::PointerEventData& data) override;

 private:
  bool enabledOnce_ = false;
};

}  // namespace vexa::game
