// A press that asks the scripts to play an interface effect. It lives with the script host
// because it speaks to the scripts directly, through the event bridge.
#pragma once

#include <cstdint>

#include "engine/ui/EventSystem.h"

namespace vexa::lua {

class UIPlayEffect : public engine::Behaviour, public engine::ui::IPointerDownHandler {
 public:
  static constexpr const char* kEventId = "UI_EVENT_Play_UIEffect";
  enum class PlayTime : int32_t { Click = 0 };
  const char* TypeName() const noexcept override { return "UIPlayEffect"; }
  int32_t EffectID = 0;
  PlayTime playTime = PlayTime::Click;
  // Sends kEventId with this object as sender and EffectID as its argument.
  void OnPointerDown(engine::ui::PointerEventData& data) override;
};

// Lets stored templates carry the interface components of the script host (UIPlayEffect).
void RegisterScriptInterfaceComponents();

}  // namespace vexa::lua
