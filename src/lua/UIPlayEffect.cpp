/*
 * Tells the scripts when a UI element is pressed, sending its game object and EffectID through
 * LuaEventBridge if playTime is Click. Registration under the component's name lets JSON fields
 * supply both values when the component is added to an object.
 */
#include "lua/UIPlayEffect.h"

#include <nlohmann/json.hpp>

#include "engine/Assets.h"
#include "engine/ui/UIComponents.h"
#include "lua/LuaEventBridge.h"

namespace vexa::lua {

void UIPlayEffect::OnPointerDown(engine::ui::PointerEventData&) {
  if (playTime != PlayTime::Click) return;
  LuaEventBridge::Instance().SendToLuaEvent(kEventId, engine::ObjPtr<engine::Object>(gameObject()), EffectID,
                                            std::any());
}

void RegisterScriptInterfaceComponents() {
  engine::ComponentRegistry::Register("UIPlayEffect", [](engine::GameObject& go, const nlohmann::json& fields) {
    auto* e = go.AddComponent<UIPlayEffect>();
    engine::ui::fields::Read(go, fields, "EffectID", e->EffectID);
    engine::ui::fields::ReadEnum(go, fields, "playTime", {"Click"}, e->playTime);
  });
}

}  // namespace vexa::lua
