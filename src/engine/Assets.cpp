/*
 * Implements the asset objects that come out of bundles and turns stored object trees into live
 * scene objects. Type descriptors let loaders filter by runtime kind, while textures, atlases and
 * the manifest answer queries from data they hold themselves. Instantiating a template looks up a
 * factory for each component record, and factories may postpone work that needs the finished tree.
 * That postponed work and the registered factories live in one state object per runtime, so nested
 * instantiations share a single queue.
 */
#include "engine/Assets.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "base/Exceptions.h"
#include "engine/Camera.h"
#include "engine/Director.h"
#include "engine/Light.h"
#include "engine/Log.h"
#include "engine/ParticleSystem.h"
#include "engine/Runtime.h"
#include "engine/Volume.h"
#include "engine/ui/UIComponents.h"

namespace vexa::engine {

// ---- types ----

namespace {

// The cast accepts derived classes too. As a plain function template it converts to the bare
// function pointer that AssetType stores.
template <class T>
bool IsA(const Object* o) {
  return dynamic_cast<const T*>(o) != nullptr;
}

// A template is a separate class from GameObject but reports the same type name, so both must
// pass. Passing this test therefore does not mean that a cast to GameObject succeeds.
bool IsSceneObjectOrTemplate(const Object* o) {
  return dynamic_cast<const GameObject*>(o) != nullptr || dynamic_cast<const GameObjectTemplate*>(o) != nullptr;
}

// Find sees only the types listed here, so a new asset class needs an entry as well as its macro
// line below. Building the list on first use avoids depending on static initialisation order.
const std::vector<const AssetType*>& AllTypes() {
  static const std::vector<const AssetType*> all = {
      &AssetType::Of<Object>(),      &AssetType::Of<TextAsset>(),
      &AssetType::Of<Texture2D>(),   &AssetType::Of<Sprite>(),
      &AssetType::Of<SpriteAtlas>(), &AssetType::Of<Material>(),
      &AssetType::Of<GameObject>(),  &AssetType::Of<Component>(),
      &AssetType::Of<Behaviour>(),   &AssetType::Of<AssetBundleManifest>()};
  return all;
}

}  // namespace

// Each specialisation owns one local static, so a descriptor has a single address. AssetType
// compares by address and cannot be copied, which relies on this.
#define VEXA_DEFINE_ASSET_TYPE(Class, Name, TestFn) \
  template <>                                       \
  const AssetType& AssetType::Of<Class>() {         \
    static const AssetType type(Name, TestFn);      \
    return type;                                    \
  }

VEXA_DEFINE_ASSET_TYPE(Object, "Object", [](const Object*) { return true; })
VEXA_DEFINE_ASSET_TYPE(TextAsset, "TextAsset", &IsA<TextAsset>)
VEXA_DEFINE_ASSET_TYPE(Texture2D, "Texture2D", &IsA<Texture2D>)
VEXA_DEFINE_ASSET_TYPE(Sprite, "Sprite", &IsA<Sprite>)
VEXA_DEFINE_ASSET_TYPE(SpriteAtlas, "SpriteAtlas", &IsA<SpriteAtlas>)
VEXA_DEFINE_ASSET_TYPE(Material, "Material", &IsA<Material>)
VEXA_DEFINE_ASSET_TYPE(GameObject, "GameObject", &IsSceneObjectOrTemplate)
VEXA_DEFINE_ASSET_TYPE(Component, "Component", &IsA<Component>)
VEXA_DEFINE_ASSET_TYPE(Behaviour, "Behaviour", &IsA<Behaviour>)
VEXA_DEFINE_ASSET_TYPE(AssetBundleManifest, "AssetBundleManifest", &IsA<AssetBundleManifest>)

#undef VEXA_DEFINE_ASSET_TYPE

const AssetType* AssetType::Find(std::string_view name) {
  for (const AssetType* t : AllTypes())
    if (t->Name() == name) return t;
  return nullptr;
}

// ---- text ----

std::string TextAsset::text() const {
  size_t skip = 0;
  // The size test comes first so that short data is not read past its end. Bytes EF BB BF 41 give
  // "A".
  if (bytes_.size() >= 3 && bytes_[0] == 0xEF && bytes_[1] == 0xBB && bytes_[2] == 0xBF) skip = 3;
  // The length is passed explicitly, so zero bytes inside the data stay in the string.
  return std::string(reinterpret_cast<const char*>(bytes_.data()) + skip, bytes_.size() - skip);
}

// ---- textures ----

Texture2D::Texture2D(int32_t width, int32_t height, std::string name)
    : Object(std::move(name)), width_(std::max(0, width)), height_(std::max(0, height)) {
  // Widening before multiplying avoids 32-bit overflow: 40000 x 40000 x 4 is 6.4 billion bytes.
  // New pixels are all zero, which is transparent black.
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
}

uint32_t Texture2D::GetPixel32(int32_t x, int32_t y) const {
  // Must precede the clamps: with a zero size the upper bound would be -1, below the lower bound,
  // which std::clamp does not allow.
  if (width_ == 0 || height_ == 0) return 0;
  x = std::clamp(x, 0, width_ - 1);
  y = std::clamp(y, 0, height_ - 1);
  // Rows are contiguous with four bytes per pixel. In a texture 4 wide, (1, 2) starts at byte (2 *
  // 4 + 1) * 4 = 36.
  const uint8_t* p = &pixels_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4];
  // Red lands in the highest byte and alpha in the lowest, so opaque red reads as 0xFF0000FF.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void Texture2D::SetPixels32(std::vector<uint8_t> rgba) {
  // GetPixel32 indexes by width and height alone, so the array must keep exactly width * height *
  // 4 bytes. A rejected array leaves the old pixels and version in place.
  if (rgba.size() != pixels_.size()) throw ArgumentException("Texture size does not match the pixel array.", "rgba");
  pixels_ = std::move(rgba);
  ++version_;
}

bool Texture2D::LoadImage(const uint8_t* data, size_t size) {
  // stb takes the length as an int, hence the upper limit.
  if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  int w = 0, h = 0, channels = 0;
  // The engine keeps rows bottom to top.
  stbi_set_flip_vertically_on_load_thread(1);
  // The final 4 forces RGBA output whatever the file stores; channels only receives the file's own
  // count.
  stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  // Nothing has been changed yet, so a failed decode keeps the previous image.
  if (!decoded) return false;
  width_ = w;
  height_ = h;
  pixels_.assign(decoded, decoded + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  ++version_;
  stbi_image_free(decoded);
  return true;
}

void Texture2D::OnDestroyObject() {
  // Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
  // The zero size then makes GetPixel32 return 0.
  std::vector<uint8_t>().swap(pixels_);
  width_ = height_ = 0;
}

// ---- atlases ----

SpriteAtlas::SpriteAtlas(std::string name, Texture2DPtr texture, std::vector<Entry> entries, float pixelsPerUnit)
    : Object(std::move(name)),
      texture_(std::move(texture)),
      entries_(std::move(entries)),
      pixelsPerUnit_(pixelsPerUnit) {
  byName_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) byName_.emplace(entries_[i].name, i);  // first of a name wins
}

bool SpriteAtlas::CanBindTo(const Sprite* sprite) const {
  // The second test stops an atlas without a texture from matching a sprite that has none either.
  return sprite && sprite->texture() == texture_ && texture_ != nullptr;
}

SpritePtr SpriteAtlas::GetSprite(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return nullptr;
  const Entry& e = entries_[it->second];
  return std::make_shared<Sprite>(e.name + "(Clone)", texture_, e.rect, e.pivot, pixelsPerUnit_);
}

std::vector<SpritePtr> SpriteAtlas::GetSprites() const {
  std::vector<SpritePtr> out;
  out.reserve(entries_.size());
  // Walks the entries rather than the name index, so entries with a repeated name appear here
  // although GetSprite reaches only the first.
  for (const Entry& e : entries_)
    out.push_back(std::make_shared<Sprite>(e.name + "(Clone)", texture_, e.rect, e.pivot, pixelsPerUnit_));
  return out;
}

// ---- component factories ----

namespace {

// The instantiating field is a nesting depth, not a flag, because a factory may itself instantiate
// another template.
struct ComponentRegistryState : RuntimeState {
  std::unordered_map<std::string, ComponentRegistry::Factory> factories;
  std::vector<std::function<void()>> deferred;
  int32_t instantiating = 0;
};

template <class R>
ComponentRegistry::Factory RendererFactory() {
  return [](GameObject& go, const nlohmann::json& fields) {
    R* r = go.AddComponent<R>();
    // A missing field or one of the wrong JSON type is ignored, leaving the component's own
    // default.
    if (auto it = fields.find("enabled"); it != fields.end() && it->is_boolean()) r->enabled = it->get<bool>();
    if (auto it = fields.find("sortingOrder"); it != fields.end() && it->is_number_integer())
      r->sortingOrder = it->get<int32_t>();
  };
}

const std::unordered_map<std::string, ComponentRegistry::Factory>& BuiltinFactories() {
  static const std::unordered_map<std::string, ComponentRegistry::Factory> builtins = {
      {"Renderer", RendererFactory<Renderer>()},
      {"MeshRenderer", RendererFactory<MeshRenderer>()},
      {"SkinnedMeshRenderer", RendererFactory<SkinnedMeshRenderer>()},
      {"ParticleSystemRenderer", RendererFactory<ParticleSystemRenderer>()},
      {"ParticleSystem", [](GameObject& go, const nlohmann::json&) { go.AddComponent<ParticleSystem>(); }},
      {"Camera", [](GameObject& go, const nlohmann::json&) { go.AddComponent<Camera>(); }},
      {"Light", [](GameObject& go, const nlohmann::json&) { go.AddComponent<Light>(); }},
      {"PlayableDirector", [](GameObject& go, const nlohmann::json&) { go.AddComponent<PlayableDirector>(); }},
      {"Volume", [](GameObject& go, const nlohmann::json&) { go.AddComponent<Volume>(); }},
  };
  return builtins;
}

}  // namespace

void ComponentRegistry::Register(const std::string& typeName, Factory factory) {
  Runtime::Current().State<ComponentRegistryState>().factories[typeName] = std::move(factory);
}

const ComponentRegistry::Factory* ComponentRegistry::Find(const std::string& typeName) {
  // The runtime's own registrations are searched first, so they override a built-in of the same
  // name; interface components come last.
  if (auto* state = Runtime::Current().TryState<ComponentRegistryState>()) {
    auto it = state->factories.find(typeName);
    if (it != state->factories.end()) return &it->second;
  }
  auto it = BuiltinFactories().find(typeName);
  if (it != BuiltinFactories().end()) return &it->second;
  return ui::FindInterfaceComponentFactory(typeName);
}

void ComponentRegistry::Defer(std::function<void()> action) {
  auto& state = Runtime::Current().State<ComponentRegistryState>();
  // With no instantiation under way nobody would drain the queue, so the action runs now.
  // Otherwise it outlives the factory call, and must not capture the factory's locals or its
  // fields by reference.
  if (state.instantiating == 0) {
    action();
    return;
  }
  state.deferred.push_back(std::move(action));
}

// ---- templates ----

GameObjectTemplate::GameObjectTemplate(std::string name, std::vector<Node> nodes)
    : Object(std::move(name)), nodes_(std::move(nodes)) {
  // Parents must come first; a broken link makes the node a child of the root.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (i == 0)
      nodes_[i].parent = -1;
    else if (nodes_[i].parent < 0 || static_cast<size_t>(nodes_[i].parent) >= i)
      nodes_[i].parent = 0;
}

std::shared_ptr<GameObject> GameObjectTemplate::Instantiate(Transform* parent) const {
  if (IsDestroyed()) throw ArgumentException("The Object you want to instantiate is null.", "original");
  if (nodes_.empty()) return nullptr;
  std::vector<std::shared_ptr<GameObject>> made;
  made.reserve(nodes_.size());
  auto& registry = Runtime::Current().State<ComponentRegistryState>();
  // Marks where this call's share of the queue begins. If an outer instantiation has queued 2
  // actions, a nested one runs only those from index 2 on and leaves the first 2 alone.
  const size_t deferredFrom = registry.deferred.size();
  // Lowers the depth even when a factory throws; otherwise later Defer calls would queue forever.
  struct Counting {
    int32_t& n;
    explicit Counting(int32_t& c) : n(c) { ++n; }
    ~Counting() { --n; }
  };
  auto counting = std::make_optional<Counting>(registry.instantiating);
  for (size_t i = 0; i < nodes_.size(); ++i) {
    const Node& n = nodes_[i];
    std::string objName = i == 0 ? name() + "(Clone)" : n.name;
    std::shared_ptr<GameObject> go;
    if (n.hasRect) {
      auto rt = std::make_shared<RectTransform>();
      rt->anchorMin = n.rect.anchorMin;
      rt->anchorMax = n.rect.anchorMax;
      rt->pivot = n.rect.pivot;
      rt->anchoredPosition = n.rect.anchoredPosition;
      rt->sizeDelta = n.rect.sizeDelta;
      go = GameObject::CreateWithTransform(std::move(objName), rt);
    } else {
      go = GameObject::Create(std::move(objName));
    }
    Transform* t = go->transform();
    t->localPosition = n.position;
    t->localRotation = n.rotation;
    t->localScale = n.scale;
    go->set_tag(n.tag);
    go->set_layer(n.layer);
    if (i == 0) {
      if (parent) t->SetParent(parent);
    } else {
      // The constructor guarantees that a parent's index is below its child's, so that object has
      // already been made.
      t->SetParent(made[static_cast<size_t>(n.parent)]->transform());
    }
    for (const ComponentRecord& c : n.components) {
      const ComponentRegistry::Factory* factory = ComponentRegistry::Find(c.type);
      if (!factory) {
        Log::Warning("The referenced component type \"" + c.type + "\" on \"" + n.name + "\" is missing!");
        continue;
      }
      // Parsing runs with exceptions off. Malformed text or a non-object value becomes an empty
      // object, so factories can search for fields without checking.
      nlohmann::json fields = nlohmann::json::parse(c.json.empty() ? std::string("{}") : c.json, nullptr, false);
      if (fields.is_discarded() || !fields.is_object()) fields = nlohmann::json::object();
      (*factory)(*go, fields);
    }
    made.push_back(std::move(go));
  }
  // The depth drops before the actions run, so a Defer from inside one runs at once at the
  // outermost level, or joins the outer call's queue when nested.
  counting.reset();
  // References between the template's objects resolve once the tree is complete.
  std::vector<std::function<void()>> deferred(registry.deferred.begin() + static_cast<std::ptrdiff_t>(deferredFrom),
                                              registry.deferred.end());
  // Trimmed before the copied actions run, so anything they queue for an outer call is not cut
  // off.
  registry.deferred.resize(deferredFrom);
  for (auto& action : deferred) Log::Guarded([&] { action(); });
  // Activity last, so components see the final hierarchy.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (!nodes_[i].active) made[i]->SetActive(false);
  return made.front();
}

// ---- manifest ----

AssetBundleManifest::AssetBundleManifest(std::string name,
                                         std::vector<std::pair<std::string, std::vector<std::string>>> bundles)
    : Object(std::move(name)) {
  order_.reserve(bundles.size());
  deps_.reserve(bundles.size());
  for (auto& [bundle, deps] : bundles) {
    // Must look before the assignment below inserts the key. A repeated bundle keeps its first
    // position but takes the last dependency list.
    if (deps_.count(bundle) == 0) order_.push_back(bundle);
    deps_[bundle] = std::move(deps);
  }
}

std::vector<std::string> AssetBundleManifest::GetAllAssetBundles() const {
  return order_;
}

std::vector<std::string> AssetBundleManifest::GetDirectDependencies(const std::string& bundleName) const {
  auto it = deps_.find(bundleName);
  return it == deps_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::string> AssetBundleManifest::GetAllDependencies(const std::string& bundleName) const {
  std::vector<std::string> out;
  // Starting with the bundle itself keeps it out of its own result and ends cycles: if A needs B
  // and B needs A, asking for A gives only B.
  std::unordered_set<std::string> seen{bundleName};
  std::vector<std::string> stack{bundleName};
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    auto it = deps_.find(cur);
    // A dependency with no entry of its own is still in the result; it just leads no further.
    if (it == deps_.end()) continue;
    for (auto d = it->second.rbegin(); d != it->second.rend(); ++d)
      if (seen.insert(*d).second) {
        out.push_back(*d);
        stack.push_back(*d);
      }
  }
  return out;
}

// ---- unloading ----

void UnloadAsset(Object* asset) {
  if (!asset) return;
  // Templates are refused as well, since they count as scene objects. The object is left
  // untouched.
  if (dynamic_cast<GameObject*>(asset) || dynamic_cast<Component*>(asset) || dynamic_cast<GameObjectTemplate*>(asset)) {
    Log::Error(
        "UnloadAsset may only be used on individual assets and can not be used on GameObject's / Components / "
        "AssetBundles");
    return;
  }
  Object::Destroy(asset);
}

}  // namespace vexa::engine
