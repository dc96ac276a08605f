/*
 * Turns the usable screen area into anchors for a panel. Start applies the LandscapeLeft fit, and
 * Update calls Apply again when the device reports the other landscape side. Apply gives the
 * excluded children the inverse of the panel's share of the screen as their scale.
 */
#include "ui/SafeAreaPanel.h"

#include <cmath>

#include "engine/ui/Layout.h"

namespace vexa::ui {

using engine::ui::DeviceOrientation;

engine::Rect SafeAreaUtils::Get() {
  return engine::Rect{0, 0, static_cast<float>(engine::ui::Screen::width()),
                      static_cast<float>(engine::ui::Screen::height())};
}

void SafeAreaPanel::Awake() {
  target = engine::ObjPtr<engine::RectTransform>(dynamic_cast<engine::RectTransform*>(transform()));
}

void SafeAreaPanel::Update() {
  const DeviceOrientation o = engine::ui::Input::deviceOrientation();
  // Portrait, flat and unknown readings are ignored, so the last landscape fit stays.
  if ((o == DeviceOrientation::LandscapeLeft || o == DeviceOrientation::LandscapeRight) && o != curDeviceOrientation)
    Apply(o);
}

void SafeAreaPanel::Apply(DeviceOrientation orientation) {
  curDeviceOrientation = orientation;
  engine::RectTransform* t = target.get();
  if (!t) return;
  const engine::Rect r = SafeAreaUtils::Get();
  const glm::vec2 screen(static_cast<float>(engine::ui::Screen::width()),
                         static_cast<float>(engine::ui::Screen::height()));
  glm::vec2 mn(r.x, r.y), mx(r.x + r.width, r.y + r.height);
  // One corner is pinned to the screen edge and the other is divided by the screen size. For a
  // whole-screen area both branches give anchors (0, 0) to (1, 1).
  if (orientation == DeviceOrientation::LandscapeRight) {
    mn = {0, 0};
    mx /= screen;
  } else if (orientation == DeviceOrientation::LandscapeLeft) {
    mn /= screen;
    mx = {1, 1};
  }
  t->anchorMin = mn;
  t->anchorMax = mx;
  for (const auto& ex : excludeTransform) {
    engine::RectTransform* e = ex.get();
    if (!e) continue;
    e->localPosition -= glm::vec3(t->localPosition.x, t->localPosition.y, 0.0f);
    e->localScale = {1.0f / std::fabs(mx.x - mn.x), 1.0f / std::fabs(mx.y - mn.y), e->localScale.z};
  }
  engine::ui::SetInterfaceDirty();
}

}  // namespace vexa::ui
