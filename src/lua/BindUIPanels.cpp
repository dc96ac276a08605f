// Interface behaviours scripts configure besides the widgets: the safe-area panel and the
// click timing of the event trigger.
#include "lua/LuaBinder.h"
#include "ui/SafeAreaPanel.h"
#include "ui/UIEventTrigger.h"

namespace vexa::lua {

void BindUIPanels(bind::Registrar& reg) {
  // Headless the safe area is the whole screen, so the panel fills its parent.
  reg.Class<ui::SafeAreaPanel>("SafeAreaPanel")
      .Base<engine::Behaviour>()
      .Field<&ui::SafeAreaPanel::curDeviceOrientation>("curDeviceOrientation")
      .Field<&ui::SafeAreaPanel::target>("target")
      .Field<&ui::SafeAreaPanel::excludeTransform>("excludeTransform")
      .Method<&ui::SafeAreaPanel::Apply>("Apply");
  reg.Class<ui::UIEventTrigger>("UIEventTrigger")
      .Field<&ui::UIEventTrigger::lastClickedTime>("lastClickedTime")
      .Field<&ui::UIEventTrigger::count>("count");
}

}  // namespace vexa::lua
