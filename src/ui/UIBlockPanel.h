// Modal blocking behind a window: a full-screen image right below the target in drawing order
// that catches clicks (reporting clicks outside the window) or passes them through to what lies
// beneath.
#pragma once

#include <functional>
#include <string>

#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"

namespace vexa::ui {

// An interface raycaster with the engine's behaviour.
class UIRayCaster : public engine::ui::GraphicRaycaster {
 public:
  const char* TypeName() const noexcept override { return "UIRayCaster"; }
};

class UIBlockPanel : public engine::Behaviour,
                     public engine::ui::IPointerClickHandler,
                     public engine::ui::IPointerDownHandler,
                     public engine::ui::IPointerUpHandler {
 public:
  static constexpr const char* EVENT_ID_TEMPLATE = "UI_EVENT_{0}_blockingPanel_onclick";
  const char* TypeName() const noexcept override { return "UIBlockPanel"; }

  bool blockEvent = true;
  std::function<void()> onClickOutside;
  engine::ObjPtr<engine::ui::Image> image;

  void BlockUI(engine::RectTransform* targetTf, bool blockEvent, std::function<void()> onClickOutside,
               int32_t sortingOrder);

  void OnPointerClick(engine::ui::PointerEventData& d) override;
  void OnPointerDown(engine::ui::PointerEventData& d) override;
  void OnPointerUp(engine::ui::PointerEventData& d) override;
  void Awake() override;

 private:
  template <class H>
  void PassOn(engine::ui::PointerEventData& d, void (H::*method)(engine::ui::PointerEventData&));
};

}  // namespace vexa::ui
