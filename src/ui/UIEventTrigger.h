// The pointer trigger of screens: the engine trigger's entries plus long press and double click,
// and the event numbering shared with scripts.
#pragma once

#include <cstdint>

#include "engine/ui/EventSystem.h"
#include "engine/ui/UIEvent.h"

namespace vexa::ui {

enum class UIEventType : int32_t {
  None = 0,
  Default = 1,
  PointerDown = 102,
  PointerUp = 103,
  PointerClick = 104,
  Drag = 105,
  BeginDrag = 113,
  EndDrag = 114,
  BeginLongPress = 115,
  EndLongPress = 116,
  InputValueChanged = 117,
  PointerDoubleClick = 204,
};

class UIEventTrigger : public engine::ui::EventTrigger {
 public:
  const char* TypeName() const noexcept override { return "UIEventTrigger"; }

  float holdTime = 1.0f;
  bool Hold = false;
  float ClickedInterval = 0.3f;
  int32_t ClickedCount = 2;
  // Far in the past, so a first press soon after start-up is no double click.
  float lastClickedTime = -1e9f;
  float count = 0.0f;
  engine::ui::UIEvent<> onBeginLongPress;
  engine::ui::UIEvent<> onEndLongPress;
  engine::ui::UIEvent<> onDoubleClick;

  void AddListenerHelper(engine::ui::EventTriggerType eventId, TriggerEvent::Listener callback);
  void RemoveAllListeners();
  bool longPressScheduled() const noexcept { return longPressAt_ >= 0; }

  void OnPointerDown(engine::ui::PointerEventData& d) override;
  void OnPointerUp(engine::ui::PointerEventData& d) override;
  void OnPointerExit(engine::ui::PointerEventData& d) override;
  void Update() override;
  void OnDisable() override { longPressAt_ = -1; }

 private:
  void EndPress();
  void CheckDoubleClick();
  double longPressAt_ = -1;  // real time since start-up of the scheduled long-press start
};

}  // namespace vexa::ui
