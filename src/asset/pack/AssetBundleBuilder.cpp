/*
 * Builds one asset bundle as a FlatBuffers buffer in memory. Each Add method writes its object's
 * data into the shared builder, then registers it under a name and returns its index, which
 * sprites and atlases use to refer to a texture. Textures must therefore be added before the
 * objects that use them. Finish writes the object list and the bundle name, returns the bytes and
 * closes the builder to further objects.
 */
#include "asset/pack/AssetBundleBuilder.h"

#include <flatbuffers/flatbuffers.h>
#include <stb/stb_image.h>

#include <variant>

#include "base/Exceptions.h"
#include "bundle_generated.h"

namespace vexa::asset::pack {

namespace fb = engine::fb;

struct AssetBundleBuilder::Impl {
  std::string bundleName;
  // Starts with 65536 bytes and grows as needed, so this is no limit on the bundle's size.
  flatbuffers::FlatBufferBuilder fbb{1 << 16};
  std::vector<flatbuffers::Offset<fb::BundleObject>> objects;
  std::vector<fb::ObjectData> kinds;
  bool finished = false;

  // The two lists grow together, so an index means the same object in both. The first object gets
  // 0 and the third gets 2; as nothing is ever removed, an index stays valid.
  uint32_t Add(const std::string& name, fb::ObjectData kind, flatbuffers::Offset<void> data) {
    if (finished) throw InvalidOperationException("The bundle is already finished.");
    auto n = fbb.CreateString(name);
    objects.push_back(fb::CreateBundleObject(fbb, n, kind, data));
    kinds.push_back(kind);
    return static_cast<uint32_t>(objects.size() - 1);
  }
  // The range test must come first, as it guards the access to kinds. With a texture at 0 and a
  // text asset at 1, index 0 passes, while 1 (wrong kind) and 2 (out of range) throw.
  void CheckTexture(uint32_t index) const {
    if (index >= kinds.size() || kinds[index] != fb::ObjectData::TextureData)
      throw ArgumentException("The object is not a texture of this bundle.", "texture");
  }
  flatbuffers::Offset<flatbuffers::Vector<float>> Floats(std::initializer_list<float> v) {
    return fbb.CreateVector(std::vector<float>(v));
  }
};

AssetBundleBuilder::AssetBundleBuilder(std::string bundleName) : impl_(std::make_unique<Impl>()) {
  impl_->bundleName = std::move(bundleName);
}
// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
AssetBundleBuilder::~AssetBundleBuilder() = default;

uint32_t AssetBundleBuilder::ObjectCount() const {
  return static_cast<uint32_t>(impl_->objects.size());
}

uint32_t AssetBundleBuilder::AddTextAsset(const std::string& name, const std::vector<uint8_t>& bytes) {
  auto& b = impl_->fbb;
  auto data = fb::CreateTextAssetData(b, b.CreateVector(bytes));
  return impl_->Add(name, fb::ObjectData::TextAssetData, data.Union());
}

uint32_t AssetBundleBuilder::AddTexture(const std::string& name, const std::vector<uint8_t>& encodedImage) {
  int w = 0, h = 0, channels = 0;
  // The image reader takes its length as an int, so larger input is refused before the cast could
  // overflow. Only the image's header is read, which does not prove that the pixels can be
  // decoded.
  if (encodedImage.empty() || encodedImage.size() > static_cast<size_t>(INT32_MAX) ||
      !stbi_info_from_memory(encodedImage.data(), static_cast<int>(encodedImage.size()), &w, &h, &channels))
    throw FormatException("\"" + name + "\" is not a readable image.");
  auto& b = impl_->fbb;
  // The bytes are stored still encoded. Width and height are stored beside them, so they can be
  // known without decoding.
  auto data = fb::CreateTextureData(b, w, h, b.CreateVector(encodedImage));
  return impl_->Add(name, fb::ObjectData::TextureData, data.Union());
}

uint32_t AssetBundleBuilder::AddSprite(const std::string& name, uint32_t texture, const engine::Rect& rect,
                                       glm::vec2 pivot, float pixelsPerUnit) {
  impl_->CheckTexture(texture);
  auto data = fb::CreateSpriteData(impl_->fbb, texture, rect.x, rect.y, rect.width, rect.height, pivot.x, pivot.y,
                                   pixelsPerUnit);
  return impl_->Add(name, fb::ObjectData::SpriteData, data.Union());
}

uint32_t AssetBundleBuilder::AddSpriteAtlas(const std::string& name, uint32_t texture,
                                            const std::vector<engine::SpriteAtlas::Entry>& sprites,
                                            float pixelsPerUnit) {
  impl_->CheckTexture(texture);
  auto& b = impl_->fbb;
  std::vector<flatbuffers::Offset<fb::AtlasSprite>> list;
  list.reserve(sprites.size());
  // FlatBuffers cannot write a string while a table is open. The name is an argument, so it is
  // complete before CreateAtlasSprite begins its table; the same order is kept throughout.
  for (const auto& s : sprites)
    list.push_back(fb::CreateAtlasSprite(b, b.CreateString(s.name), s.rect.x, s.rect.y, s.rect.width, s.rect.height,
                                         s.pivot.x, s.pivot.y));
  auto data = fb::CreateSpriteAtlasData(b, texture, b.CreateVector(list), pixelsPerUnit);
  return impl_->Add(name, fb::ObjectData::SpriteAtlasData, data.Union());
}

uint32_t AssetBundleBuilder::AddMaterial(const std::string& name, const engine::Material& material) {
  auto& b = impl_->fbb;
  std::vector<flatbuffers::Offset<fb::MaterialProperty>> props;
  // The kind stored with each property tells which value field counts. The zeros in the calls
  // below only fill the positions of fields that belong to other kinds.
  for (const auto& [key, value] : material.properties()) {
    auto k = b.CreateString(key);
    if (auto* f = std::get_if<float>(&value)) {
      props.push_back(fb::CreateMaterialProperty(b, k, fb::MaterialValueKind::Float, *f));
    } else if (auto* i = std::get_if<int32_t>(&value)) {
      props.push_back(fb::CreateMaterialProperty(b, k, fb::MaterialValueKind::Int, 0, *i));
    } else if (auto* c = std::get_if<glm::vec4>(&value)) {
      props.push_back(fb::CreateMaterialProperty(b, k, fb::MaterialValueKind::Color, 0, 0,
                                                 impl_->Floats({c->x, c->y, c->z, c->w})));
    } else if (auto* s = std::get_if<std::string>(&value)) {
      props.push_back(fb::CreateMaterialProperty(b, k, fb::MaterialValueKind::Texture, 0, 0, 0, b.CreateString(*s)));
    }
  }
  auto data = fb::CreateMaterialData(b, b.CreateString(material.shaderName()), b.CreateVector(props));
  return impl_->Add(name, fb::ObjectData::MaterialData, data.Union());
}

// Shared by AddTemplate and AddScene. It writes the nodes in the order given and copies each
// parent value unchanged, so the caller's numbering must already fit that order.
flatbuffers::Offset<fb::TemplateData> AssetBundleBuilder::TemplateData(
    const std::vector<engine::GameObjectTemplate::Node>& nodes) {
  auto& b = impl_->fbb;
  std::vector<flatbuffers::Offset<fb::TemplateNode>> list;
  list.reserve(nodes.size());
  for (const auto& n : nodes) {
    std::vector<flatbuffers::Offset<fb::ComponentData>> comps;
    for (const auto& c : n.components)
      comps.push_back(fb::CreateComponentData(b, b.CreateString(c.type), b.CreateString(c.json)));
    // Stays a null offset for a node without a rect, and FlatBuffers then leaves the field out of
    // the table.
    flatbuffers::Offset<fb::RectData> rect;
    if (n.hasRect) {
      const auto& r = n.rect;
      rect = fb::CreateRectData(b, impl_->Floats({r.anchorMin.x, r.anchorMin.y}),
                                impl_->Floats({r.anchorMax.x, r.anchorMax.y}), impl_->Floats({r.pivot.x, r.pivot.y}),
                                impl_->Floats({r.anchoredPosition.x, r.anchoredPosition.y}),
                                impl_->Floats({r.sizeDelta.x, r.sizeDelta.y}));
    }
    // Strings and vectors are all written before CreateTemplateNode, which may only be given
    // offsets of finished data.
    auto nm = b.CreateString(n.name);
    auto tag = b.CreateString(n.tag);
    auto pos = impl_->Floats({n.position.x, n.position.y, n.position.z});
    auto rot = impl_->Floats({n.rotation.x, n.rotation.y, n.rotation.z, n.rotation.w});
    auto scl = impl_->Floats({n.scale.x, n.scale.y, n.scale.z});
    auto cv = b.CreateVector(comps);
    list.push_back(fb::CreateTemplateNode(b, nm, n.parent, tag, n.layer, n.active, pos, rot, scl, rect, cv));
  }
  return fb::CreateTemplateData(b, b.CreateVector(list));
}

uint32_t AssetBundleBuilder::AddTemplate(const std::string& name,
                                         const std::vector<engine::GameObjectTemplate::Node>& nodes) {
  auto data = TemplateData(nodes);
  return impl_->Add(name, fb::ObjectData::TemplateData, data.Union());
}

uint32_t AssetBundleBuilder::AddScene(const std::string& name,
                                      const std::vector<std::vector<engine::GameObjectTemplate::Node>>& roots) {
  std::vector<flatbuffers::Offset<fb::TemplateData>> list;
  list.reserve(roots.size());
  // Every root becomes a template of its own instead of one merged list. Roots of 3 and 2 nodes
  // give two lists, with positions starting at 0 in each.
  for (const auto& nodes : roots) list.push_back(TemplateData(nodes));
  auto data = fb::CreateSceneData(impl_->fbb, impl_->fbb.CreateVector(list));
  return impl_->Add(name, fb::ObjectData::SceneData, data.Union());
}

uint32_t AssetBundleBuilder::AddManifest(const std::string& name,
                                         const std::vector<std::pair<std::string, std::vector<std::string>>>& bundles) {
  auto& b = impl_->fbb;
  std::vector<flatbuffers::Offset<fb::ManifestBundle>> list;
  list.reserve(bundles.size());
  for (const auto& [bundle, deps] : bundles) {
    auto n = b.CreateString(bundle);
    // Dependencies are stored by name, not by index, so they may name bundles that come later in
    // the list. A bundle without any gets an empty vector.
    auto d = b.CreateVectorOfStrings(deps);
    list.push_back(fb::CreateManifestBundle(b, n, d));
  }
  auto data = fb::CreateManifestData(b, b.CreateVector(list));
  return impl_->Add(name, fb::ObjectData::ManifestData, data.Union());
}

// Can succeed only once: a second call throws, as does Add afterwards, because a finished buffer
// cannot take more objects.
std::vector<uint8_t> AssetBundleBuilder::Finish() {
  if (impl_->finished) throw InvalidOperationException("The bundle is already finished.");
  auto& b = impl_->fbb;
  auto n = b.CreateString(impl_->bundleName);
  auto objs = b.CreateVector(impl_->objects);
  // The size prefix puts a 32-bit length in front of the data, so the result must be read with the
  // size-prefixed functions and not as a plain buffer.
  fb::FinishSizePrefixedBundleBuffer(b, fb::CreateBundle(b, n, objs));
  impl_->finished = true;
  // Returns a copy, since the pointer leads into memory owned by the builder and freed with it.
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace vexa::asset::pack
