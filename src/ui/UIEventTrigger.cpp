/*
 * Times presses to report long presses and double clicks beside the base trigger's own events. A
 * press schedules a long press, Update starts it once holdTime has passed, and release or exit
 * ends it.
 */
#include "ui/UIEventTrigger.h"

#include "engine/Time.h"

namespace vexa::ui {

void UIEventTrigger::AddListenerHelper(engine::ui::EventTriggerType eventId, TriggerEvent::Listener callback) {
  Entry entry;
  entry.eventID = eventId;
  entry.callback->AddListener(std::move(callback));
  triggers.push_back(std::move(entry));
}

void UIEventTrigger::RemoveAllListeners() {
  onBeginLongPress.RemoveAllListeners();
  onEndLongPress.RemoveAllListeners();
  onDoubleClick.RemoveAllListeners();
  // The entries stay in the list, only without listeners.
  for (Entry& e : triggers)
    if (e.callback) e.callback->RemoveAllListeners();
}

void UIEventTrigger::OnPointerDown(engine::ui::PointerEventData& d) {
  EventTrigger::OnPointerDown(d);
  longPressAt_ = engine::Time::realtimeSinceStartup() + holdTime;
  CheckDoubleClick();
}

void UIEventTrigger::OnPointerUp(engine::ui::PointerEventData& d) {
  EventTrigger::OnPointerUp(d);
  EndPress();
}

void UIEventTrigger::OnPointerExit(engine::ui::PointerEventData& d) {
  EventTrigger::OnPointerExit(d);
  EndPress();
}

void UIEventTrigger::Update() {
  if (longPressAt_ < 0 || engine::Time::realtimeSinceStartup() < longPressAt_) return;
  // Cleared first, so one press starts at most one long press.
  longPressAt_ = -1;
  Hold = true;
  onBeginLongPress.Invoke();
}

void UIEventTrigger::EndPress() {
  longPressAt_ = -1;
  // An exit after the release finds Hold false and reports no second end.
  if (Hold) onEndLongPress.Invoke();
  Hold = false;
}

void UIEventTrigger::CheckDoubleClick() {
  const float t = engine::Time::realtimeSinceStartup();
  if (t - lastClickedTime <= ClickedInterval) {
    count += 1;
    // With ClickedCount 2, a second quick press raises count to 1 and fires; a third makes it 2
    // and does not.
    if (count == static_cast<float>(ClickedCount - 1)) onDoubleClick.Invoke();
  } else {
    count = 0;
  }
  lastClickedTime = t;
}

}  // namespace vexa::ui
