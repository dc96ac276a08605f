// The pack-time writer of our bundle container (engine/bundle.fbs): `vexa pack --bundles` and
// test fixtures build bundle files with it; the engine only reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bundle_generated.h"
#include "engine/Assets.h"

namespace vexa::asset::pack {

// Writes bundle files. Object indices returned by the Add operations link sprites and atlases
// to their texture inside the same bundle.
class AssetBundleBuilder {
 public:
  explicit AssetBundleBuilder(std::string bundleName);
  ~AssetBundleBuilder();
  AssetBundleBuilder(const AssetBundleBuilder&) = delete;
  AssetBundleBuilder& operator=(const AssetBundleBuilder&) = delete;

  uint32_t AddTextAsset(const std::string& name, const std::vector<uint8_t>& bytes);
  // Keeps the image encoded; throws FormatException when stb cannot read it.
  uint32_t AddTexture(const std::string& name, const std::vector<uint8_t>& encodedImage);
  uint32_t AddSprite(const std::string& name, uint32_t texture, const engine::Rect& rect,
                     glm::vec2 pivot = {0.5f, 0.5f}, float pixelsPerUnit = 100.0f);
  uint32_t AddSpriteAtlas(const std::string& name, uint32_t texture,
                          const std::vector<engine::SpriteAtlas::Entry>& sprites, float pixelsPerUnit = 100.0f);
  uint32_t AddMaterial(const std::string& name, const engine::Material& material);
  uint32_t AddTemplate(const std::string& name, const std::vector<engine::GameObjectTemplate::Node>& nodes);
  // A scene: the nodes of each root, parents first.
  uint32_t AddScene(const std::string& name, const std::vector<std::vector<engine::GameObjectTemplate::Node>>& roots);
  uint32_t AddManifest(const std::string& name,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& bundles);
  uint32_t ObjectCount() const;
  // The finished bundle bytes; the builder cannot be used afterwards.
  std::vector<uint8_t> Finish();

 private:
  flatbuffers::Offset<engine::fb::TemplateData> TemplateData(
      const std::vector<engine::GameObjectTemplate::Node>& nodes);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::asset::pack
