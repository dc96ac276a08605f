// Sprites by name alone: the sprite-atlas map (built at pack time) says which atlas holds a
// sprite; the helper loads that atlas, hands out the sprite and keeps the atlas referenced while
// the sprite is in use. AtlasRequestHandler answers the engine's late-binding atlas requests
// from "UI/Atlas/".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "asset/BundleRefs.h"
#include "engine/Assets.h"

namespace vexa::asset {

struct SpriteAtlasFolderSetting {
  static constexpr const char* settingFileName = "SpriteAtlasFolderSetting.json";
  static constexpr const char* kMapName = "SpriteAtlasMap";

  std::string atlasFolderPath_editor;
  std::string atlasFolderPath;

  // Loaded on first use from the settings folder and kept.
  static const SpriteAtlasFolderSetting& Setting();
  static const std::string& AtlasFolderPath() { return Setting().atlasFolderPath; }
  static SpriteAtlasFolderSetting LoadSetting();
  // Absent keys keep their defaults; text that is no JSON object gives the defaults.
  static SpriteAtlasFolderSetting FromJson(std::string_view text);
  // The map's asset path: the folder joined with "SpriteAtlasMap".
  static std::string MapAssetPath(const std::string& folder);
};

class SpriteAtlasMap {
 public:
  // Loads the map asset through the asset manager; an empty map (lookups fail) when it is missing.
  static SpriteAtlasMap LoadSpriteAtlasMap();
  // Reads the map from its FlatBuffers bytes; false (the map stays empty) for a damaged buffer.
  bool Read(const std::vector<uint8_t>& bytes);
  // The atlas asset path of a sprite, or none after an error line.
  const std::string* GetAtlasPath(const std::string& spriteName) const;

  bool Loaded() const noexcept { return spriteHashAtlasMap.has_value(); }
  size_t Count() const;

 private:
  std::optional<std::unordered_map<uint32_t, const std::string*>> spriteHashAtlasMap;
  std::optional<std::unordered_map<std::string, const std::string*>> spriteNameAtlasMap;
  std::vector<std::unique_ptr<std::string>> atlasPaths_;  // interned atlas paths
};

class AtlasAssetHelper {
 public:
  using SpriteCallback = std::function<void(const std::string& spriteName, const engine::SpritePtr& sprite)>;
  struct AAHParam {
    SpriteCallback callBack;
    std::string spriteName;
  };

  static void InitSpriteAtlasMap();
  static std::optional<std::string> GetAtlasResPath(const std::string& spriteName);
  static engine::SpritePtr LoadAtlasSprite(const std::string& spriteName);
  static engine::SpritePtr LoadAtlasSprite(const std::optional<std::string>& atlasPath, const std::string& spriteName);
  static void LoadAtlasSpriteAsync(const std::string& spriteName, SpriteCallback callBack);
  static void LoadAtlasSpriteAsync(const std::optional<std::string>& atlasPath, const std::string& spriteName,
                                   SpriteCallback callBack);
  static void ReleaseAtlasSprite(const engine::Sprite* sprite);

  // Sprites handed out and not released yet.
  static size_t HeldSprites();
};

// Answers the engine's requests for atlases nobody loaded by loading "UI/Atlas/" + tag.
class AtlasRequestHandler {
 public:
  static constexpr const char* kAtlasFolder = "UI/Atlas/";
  AtlasRequestHandler();
  ~AtlasRequestHandler();
  AtlasRequestHandler(const AtlasRequestHandler&) = delete;
  AtlasRequestHandler& operator=(const AtlasRequestHandler&) = delete;
  static void RequestLateBindingAtlas(const std::string& assetName,
                                      const std::function<void(engine::SpriteAtlas*)>& action);

 private:
  int32_t subscription_ = 0;
};

}  // namespace vexa::asset
