#include "game/GamePlayHelperCS.h"

#include "engine/GameObject.h"
#include "engine/Light.h"
#include "engine/Prefs.h"

namespace vexa::game {

bool GamePlayHelperCS::GetBuildingShadowSetting() {
  return engine::Prefs::GetInt(kBuildingShadowKey, 0) == 1;
}

void GamePlayHelperCS::EnableShadows(bool enable) {
  auto* sun = engine::GameObject::Find("Sun");
  if (!sun) return;
  if (auto* light = sun->GetComponent<engine::Light>()) {
    light->shadows = enable ? engine::LightShadows::Hard : engine::LightShadows::None;
  }
}

}  // namespace vexa::game
