// The one interface root of a running game: the interface camera, the root canvas and its scaler.
#pragma once

#include "engine/GameObject.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

class InterfaceRoot : public engine::Behaviour {
 public:
  static constexpr float kDefaultSafeWidth = 70.0f;
  const char* TypeName() const noexcept override { return "InterfaceRoot"; }

  engine::ObjPtr<engine::Camera> m_Camera;
  engine::ObjPtr<engine::ui::Canvas> m_Canvas;
  engine::ObjPtr<engine::ui::CanvasScaler> m_CanvasScaler;
  float safeWidth = kDefaultSafeWidth;

  static InterfaceRoot* Instance();
  static engine::Camera* UICamera();
  static engine::ui::Canvas* Canvas();
  static engine::ui::CanvasScaler* CanvasScaler();
  // Reference resolution x ÷ y of the root's scaler (1 without one).
  static float DesignAspectRatio();
  static float ScreenAspectRatio();
  static float ScaleFactor();
  static float SafeWidth();
  static void SetSafeWidth(float value);

  void Awake() override;
  void OnDestroy() override;
};

}  // namespace vexa::ui
