// Asset objects the engine loads out of bundles: text, textures, sprites, sprite atlases,
// materials (Material.h), scene-object templates and the bundle manifest, plus the runtime type
// descriptors that loaders and scripts pass as "type" arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <glm/glm.hpp>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Material.h"
#include "engine/Object.h"
#include "engine/RectTransform.h"

namespace vexa::engine {

// A runtime type: its engine name and an instance test that accepts derived kinds.
class AssetType {
 public:
  using Test = bool (*)(const Object*);
  AssetType(std::string name, Test test) : name_(std::move(name)), test_(test) {}
  AssetType(const AssetType&) = delete;
  AssetType& operator=(const AssetType&) = delete;

  const std::string& Name() const noexcept { return name_; }
  bool IsInstance(const Object* obj) const { return obj != nullptr && test_(obj); }
  bool operator==(const AssetType& o) const noexcept { return this == &o; }

  // Descriptor of an engine class (specialised for every asset class below).
  template <class T>
  static const AssetType& Of();
  // A descriptor by engine name ("TextAsset", "Texture2D", ...), or nullptr.
  static const AssetType* Find(std::string_view name);

 private:
  std::string name_;
  Test test_;
};

class TextAsset : public Object {
 public:
  explicit TextAsset(std::string name = {}, std::vector<uint8_t> bytes = {})
      : Object(std::move(name)), bytes_(std::move(bytes)) {}
  const char* TypeName() const noexcept override { return "TextAsset"; }
  const std::vector<uint8_t>& bytes() const noexcept { return bytes_; }
  // The bytes as UTF-8 text, without a leading byte-order mark.
  std::string text() const;

 protected:
  void OnDestroyObject() override { std::vector<uint8_t>().swap(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// An RGBA8 image, rows stored bottom to top (the first row is the bottom of the picture).
class Texture2D : public Object {
 public:
  Texture2D(int32_t width = 0, int32_t height = 0, std::string name = {});
  const char* TypeName() const noexcept override { return "Texture2D"; }
  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  const std::vector<uint8_t>& pixels() const noexcept { return pixels_; }
  // RGBA at (x, y), x from the left, y from the bottom; clamped to the edges.
  uint32_t GetPixel32(int32_t x, int32_t y) const;
  void SetPixels32(std::vector<uint8_t> rgba);  // size must be width*height*4
  // Replaces size and pixels by a decoded PNG (or other stb-readable image); false if unreadable.
  bool LoadImage(const uint8_t* data, size_t size);
  // Counts pixel changes, so copies made for drawing know when they are stale.
  uint32_t version() const noexcept { return version_; }

 protected:
  void OnDestroyObject() override;
  // For textures that render into their own pixels: the storage, and the change count to bump
  // after writing it.
  std::vector<uint8_t>& pixelStorage() noexcept { return pixels_; }
  void MarkPixelsChanged() noexcept { ++version_; }

 private:
  int32_t width_;
  int32_t height_;
  uint32_t version_ = 0;
  std::vector<uint8_t> pixels_;
};

using Texture2DPtr = std::shared_ptr<Texture2D>;

class Sprite : public Object {
 public:
  Sprite(std::string name, Texture2DPtr texture, Rect rect, glm::vec2 pivot = {0.5f, 0.5f},
         float pixelsPerUnit = 100.0f)
      : Object(std::move(name)),
        texture_(std::move(texture)),
        rect_(rect),
        pivot_(pivot),
        pixelsPerUnit_(pixelsPerUnit) {}
  const char* TypeName() const noexcept override { return "Sprite"; }
  const Texture2DPtr& texture() const noexcept { return texture_; }
  const Rect& rect() const noexcept { return rect_; }
  // Pivot in pixels from the rectangle's bottom-left corner.
  glm::vec2 pivot() const noexcept { return {pivot_.x * rect_.width, pivot_.y * rect_.height}; }
  glm::vec2 normalizedPivot() const noexcept { return pivot_; }
  float pixelsPerUnit() const noexcept { return pixelsPerUnit_; }

 private:
  Texture2DPtr texture_;
  Rect rect_;
  glm::vec2 pivot_;
  float pixelsPerUnit_;
};

using SpritePtr = std::shared_ptr<Sprite>;

// Named sprite rectangles over one texture. Every request makes a distinct sprite object, so
// holders may destroy their sprite without touching others.
class SpriteAtlas : public Object {
 public:
  struct Entry {
    std::string name;
    Rect rect;
    glm::vec2 pivot{0.5f, 0.5f};
  };
  SpriteAtlas(std::string name, Texture2DPtr texture, std::vector<Entry> entries, float pixelsPerUnit = 100.0f);
  const char* TypeName() const noexcept override { return "SpriteAtlas"; }
  int32_t spriteCount() const noexcept { return static_cast<int32_t>(entries_.size()); }
  bool CanBindTo(const Sprite* sprite) const;
  // A new sprite named "<name>(Clone)", or nullptr when the atlas has no sprite of that name.
  SpritePtr GetSprite(const std::string& name) const;
  std::vector<SpritePtr> GetSprites() const;
  const Texture2DPtr& texture() const noexcept { return texture_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  Texture2DPtr texture_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> byName_;
  float pixelsPerUnit_;
};

// Component factories by engine type name, used when a template is instantiated.
class ComponentRegistry {
 public:
  using Factory = std::function<void(GameObject& target, const nlohmann::json& fields)>;
  // Registers (or replaces) the factory of a component type for the current runtime.
  static void Register(const std::string& typeName, Factory factory);
  static const Factory* Find(const std::string& typeName);
  // Work a factory leaves until the whole tree exists (references to other objects of the
  // template); runs before Instantiate returns. Outside an instantiation it runs at once.
  static void Defer(std::function<void()> action);
};

// A stored tree of scene objects, kept in a bundle. Instantiating it builds live scene objects;
// the template itself is never part of the scene.
class GameObjectTemplate : public Object {
 public:
  struct ComponentRecord {
    std::string type;
    std::string json;  // serialized fields, a JSON object
  };
  struct RectRecord {
    glm::vec2 anchorMin{0.5f, 0.5f}, anchorMax{0.5f, 0.5f}, pivot{0.5f, 0.5f};
    glm::vec2 anchoredPosition{0.0f}, sizeDelta{100.0f, 100.0f};
  };
  struct Node {
    std::string name;
    int32_t parent = -1;  // index of an earlier node; -1 for the root
    std::string tag = "Untagged";
    int32_t layer = 0;
    bool active = true;
    glm::vec3 position{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    bool hasRect = false;
    RectRecord rect;
    std::vector<ComponentRecord> components;
  };

  GameObjectTemplate(std::string name, std::vector<Node> nodes);
  // A template reports the scene-object type: scripts treat what it loads as a scene object.
  const char* TypeName() const noexcept override { return "GameObject"; }
  const std::vector<Node>& nodes() const noexcept { return nodes_; }
  // Builds the tree in the current scene: the root is named "<name>(Clone)", under parent if given.
  std::shared_ptr<GameObject> Instantiate(Transform* parent = nullptr) const;

 private:
  std::vector<Node> nodes_;
};

// Dependency information of all bundles of a build, kept as an object of the main bundle.
class AssetBundleManifest : public Object {
 public:
  AssetBundleManifest(std::string name, std::vector<std::pair<std::string, std::vector<std::string>>> bundles);
  const char* TypeName() const noexcept override { return "AssetBundleManifest"; }
  std::vector<std::string> GetAllAssetBundles() const;
  // Direct dependencies in build order; empty for an unknown name.
  std::vector<std::string> GetDirectDependencies(const std::string& bundleName) const;
  // Transitive dependencies, each once, depth first.
  std::vector<std::string> GetAllDependencies(const std::string& bundleName) const;

 private:
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::vector<std::string>> deps_;
};

// Unloads one loaded asset object: it tests absent afterwards. Scene objects and components
// cannot be unloaded this way (they are destroyed with Destroy) and are refused with an error.
void UnloadAsset(Object* asset);

template <>
const AssetType& AssetType::Of<Object>();
template <>
const AssetType& AssetType::Of<TextAsset>();
template <>
const AssetType& AssetType::Of<Texture2D>();
template <>
const AssetType& AssetType::Of<Sprite>();
template <>
const AssetType& AssetType::Of<SpriteAtlas>();
template <>
const AssetType& AssetType::Of<Material>();
template <>
const AssetType& AssetType::Of<GameObject>();  // live scene objects and templates
template <>
const AssetType& AssetType::Of<Component>();
template <>
const AssetType& AssetType::Of<Behaviour>();
template <>
const AssetType& AssetType::Of<AssetBundleManifest>();

}  // namespace vexa::engine
