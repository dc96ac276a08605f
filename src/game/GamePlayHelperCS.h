// Static helpers the game's scripts and its start-up call for gameplay settings.
#pragma once

namespace vexa::game {

class GamePlayHelperCS {
 public:
  // The building-shadow preference: on only when "BuildingShadow" holds 1.
  static constexpr const char* kBuildingShadowKey = "BuildingShadow";
  static bool GetBuildingShadowSetting();
  // The light of the scene object "Sun" casts hard shadows when enabled and none otherwise; a
  // scene without that object or light is left as it is.
  static void EnableShadows(bool enable);
};

}  // namespace vexa::game
