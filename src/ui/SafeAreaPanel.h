// Fits a panel into the screen's safe area for the landscape orientations, keeping excluded
// children at their full-screen placement and size.
#pragma once

#include <vector>

#include "engine/RectTransform.h"
#include "engine/ui/Input.h"

namespace vexa::ui {

class SafeAreaUtils {
 public:
  // The area the interface may use, in screen pixels: the whole screen.
  static engine::Rect Get();
};

class SafeAreaPanel : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "SafeAreaPanel"; }

  engine::ui::DeviceOrientation curDeviceOrientation = engine::ui::DeviceOrientation::Unknown;
  engine::ObjPtr<engine::RectTransform> target;
  std::vector<engine::ObjPtr<engine::RectTransform>> excludeTransform;

  void Apply(engine::ui::DeviceOrientation orientation);

  void Awake() override;
  void Start() override { Apply(engine::ui::DeviceOrientation::LandscapeLeft); }
  void Update() override;
};

}  // namespace vexa::ui
