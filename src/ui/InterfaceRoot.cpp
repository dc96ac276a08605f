/*
 * Keeps one InterfaceRoot per runtime in a RootState and serves its camera, canvas, scaler and
 * safe width through static accessors. Awake records the component and fills unset references from
 * its own object; OnDestroy gives the place up. The accessors look the instance up on each call,
 * so without one the pointers are null and the design ratio and safe width fall back to defaults.
 */
#include "ui/InterfaceRoot.h"

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/ui/Input.h"

namespace vexa::ui {

namespace {

struct RootState : engine::RuntimeState {
  engine::ObjPtr<InterfaceRoot> instance;
};

}  // namespace

InterfaceRoot* InterfaceRoot::Instance() {
  auto* s = engine::Runtime::Current().TryState<RootState>();
  return s ? s->instance.get() : nullptr;
}

void InterfaceRoot::Awake() {
  auto& s = engine::Runtime::Current().State<RootState>();
  if (s.instance && s.instance.get() != this)
    engine::Log::Warning("InterfaceRoot should be a singleton; the latest instance takes over.");
  s.instance = engine::ObjPtr<InterfaceRoot>(this);
  // The root's own canvas and scaler stand in for unset references.
  if (!m_Canvas) m_Canvas = engine::ObjPtr<engine::ui::Canvas>(GetComponent<engine::ui::Canvas>());
  if (!m_CanvasScaler)
    m_CanvasScaler = engine::ObjPtr<engine::ui::CanvasScaler>(GetComponent<engine::ui::CanvasScaler>());
}

void InterfaceRoot::OnDestroy() {
  auto* s = engine::Runtime::Current().TryState<RootState>();
  // An older root may be destroyed after a newer one has taken over, so the slot is cleared only
  // if it still holds this object.
  if (s && s->instance.get() == this) s->instance.reset();
}

engine::Camera* InterfaceRoot::UICamera() {
  InterfaceRoot* r = Instance();
  return r ? r->m_Camera.get() : nullptr;
}

engine::ui::Canvas* InterfaceRoot::Canvas() {
  InterfaceRoot* r = Instance();
  return r ? r->m_Canvas.get() : nullptr;
}

engine::ui::CanvasScaler* InterfaceRoot::CanvasScaler() {
  InterfaceRoot* r = Instance();
  return r ? r->m_CanvasScaler.get() : nullptr;
}

float InterfaceRoot::DesignAspectRatio() {
  const engine::ui::CanvasScaler* s = CanvasScaler();
  if (!s || s->referenceResolution.y == 0) return 1.0f;
  return s->referenceResolution.x / s->referenceResolution.y;
}

float InterfaceRoot::ScreenAspectRatio() {
  return static_cast<float>(engine::ui::Screen::width()) / static_cast<float>(engine::ui::Screen::height());
}

// With a 1920 by 1080 reference and a 2400 by 1080 screen this is 2.222 / 1.778 = 1.25; above 1
// the screen is wider than the design.
float InterfaceRoot::ScaleFactor() {
  return ScreenAspectRatio() / DesignAspectRatio();
}

float InterfaceRoot::SafeWidth() {
  InterfaceRoot* r = Instance();
  return r ? r->safeWidth : kDefaultSafeWidth;
}

void InterfaceRoot::SetSafeWidth(float value) {
  if (InterfaceRoot* r = Instance()) r->safeWidth = value;
}

}  // namespace vexa::ui
