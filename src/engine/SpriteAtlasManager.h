// Late binding of sprite atlases: when something needs an atlas that nobody has loaded (a sprite
// packed into it, shown by tag), the engine asks whoever listens to load it and hand it over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/Assets.h"

namespace vexa::engine {

class SpriteAtlasManager {
 public:
  // `tag` names the atlas; the listener calls `action` with the atlas (or nullptr) when it has one.
  using AtlasAction = std::function<void(SpriteAtlas* atlas)>;
  using AtlasRequestedHandler = std::function<void(const std::string& tag, const AtlasAction& action)>;

  // The returned number removes the listener again.
  static int32_t AddAtlasRequested(AtlasRequestedHandler handler);
  static void RemoveAtlasRequested(int32_t id);
  // Raises the request to every listener; false when nobody listens.
  static bool RequestAtlas(const std::string& tag, const AtlasAction& action);
};

}  // namespace vexa::engine
