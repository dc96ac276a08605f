/*
 * Turns the raw bytes of an authored content file into one engine object, or a null pointer when
 * the requested type does not match. ReadContentObject is the entry point: it picks the kind from
 * the file name, has ParseContentJson parse the JSON kinds, and passes the result to the reader of
 * that kind. Prefabs and scenes share AddNodes, which flattens a node tree into a list linked by
 * parent indices. The readers keep no state between calls.
 */
#include "engine/ContentFiles.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "base/Exceptions.h"
#include "engine/Scene.h"

namespace vexa::engine {

using nlohmann::json;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A missing key yields the default, while a key that is present must hold exactly N numbers: for N
// = 3, both [1, 2] and null throw.
template <size_t N>
std::array<float, N> Floats(const json& j, std::array<float, N> def, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return def;
  if (!it->is_array() || it->size() != N)
    throw FormatException(fmt::format("\"{}\" must be an array of {} numbers.", key, N));
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) {
    if (!(*it)[i].is_number()) throw FormatException(fmt::format("\"{}\" must be an array of {} numbers.", key, N));
    out[i] = (*it)[i].get<float>();
  }
  return out;
}

glm::vec2 V2(const json& j, const char* key, glm::vec2 def) {
  auto a = Floats<2>(j, {def.x, def.y}, key);
  return {a[0], a[1]};
}

// Appends the node and then its subtree depth first, so a parent's index is always lower than its
// children's. A root with children A and C, where A has a child B, gives root, A, B, C with
// parents -1, 0, 1, 0.
void AddNodes(const json& node, int32_t parent, std::vector<GameObjectTemplate::Node>& out) {
  if (!node.is_object()) throw FormatException("A template node must be a JSON object.");
  GameObjectTemplate::Node n;
  n.name = node.value("name", std::string("GameObject"));
  n.parent = parent;
  n.tag = node.value("tag", std::string("Untagged"));
  n.layer = node.value("layer", 0);
  n.active = node.value("active", true);
  auto p = Floats<3>(node, {0, 0, 0}, "position");
  n.position = {p[0], p[1], p[2]};
  auto r = Floats<4>(node, {0, 0, 0, 1}, "rotation");
  // The file stores x, y, z, w but the glm constructor takes w first; the default [0, 0, 0, 1]
  // thus becomes w = 1, no rotation.
  n.rotation = glm::quat(r[3], r[0], r[1], r[2]);
  auto s = Floats<3>(node, {1, 1, 1}, "scale");
  n.scale = {s[0], s[1], s[2]};
  // hasRect is set only for an object; any other value of "rect" is skipped without an error. Keys
  // left out keep the value the node's rect starts with.
  if (auto it = node.find("rect"); it != node.end() && it->is_object()) {
    n.hasRect = true;
    n.rect.anchorMin = V2(*it, "anchorMin", n.rect.anchorMin);
    n.rect.anchorMax = V2(*it, "anchorMax", n.rect.anchorMax);
    n.rect.pivot = V2(*it, "pivot", n.rect.pivot);
    n.rect.anchoredPosition = V2(*it, "anchoredPosition", n.rect.anchoredPosition);
    n.rect.sizeDelta = V2(*it, "sizeDelta", n.rect.sizeDelta);
  }
  if (auto it = node.find("components"); it != node.end()) {
    if (!it->is_array()) throw FormatException("\"components\" must be an array.");
    for (const auto& c : *it) {
      if (!c.is_object() || !c.contains("type") || !c["type"].is_string())
        throw FormatException("Every component needs a \"type\".");
      // The copy lets "type" be removed without touching the input. {"type": "Light", "range": 5}
      // is stored as the type Light and the text {"range":5}.
      json fields = c;
      fields.erase("type");
      n.components.push_back({c["type"].get<std::string>(), fields.dump()});
    }
  }
  // The index is taken before the push, when the size equals the slot the node will get. Children
  // receive this index and not a pointer, since their own pushes may reallocate the vector.
  const int32_t self = static_cast<int32_t>(out.size());
  out.push_back(std::move(n));
  if (auto it = node.find("children"); it != node.end()) {
    if (!it->is_array()) throw FormatException("\"children\" must be an array.");
    for (const auto& child : *it) AddNodes(child, self, out);
  }
}

}  // namespace

std::optional<ContentKind> ContentKindOf(std::string_view fileName) {
  static const std::unordered_map<std::string, ContentKind> kinds = {
      {".txt", ContentKind::Text},        {".bytes", ContentKind::Text},        {".json", ContentKind::Text},
      {".lua", ContentKind::Text},        {".xml", ContentKind::Text},          {".csv", ContentKind::Text},
      {".yaml", ContentKind::Text},       {".yml", ContentKind::Text},          {".html", ContentKind::Text},
      {".htm", ContentKind::Text},        {".fnt", ContentKind::Text},          {".fb", ContentKind::Text},
      {".png", ContentKind::Image},       {".jpg", ContentKind::Image},         {".jpeg", ContentKind::Image},
      {".tga", ContentKind::Image},       {".bmp", ContentKind::Image},         {".mat", ContentKind::Material},
      {".prefab", ContentKind::Template}, {".spriteatlas", ContentKind::Atlas},
  };
  const std::string lower = Lower(std::string(fileName));
  // Folders are cut off so that a dot in one is not read as an extension: "v1.2/readme" leaves
  // "readme", which has no kind.
  const size_t slash = lower.rfind('/');
  const std::string base = slash == std::string::npos ? lower : lower.substr(slash + 1);
  // Checked before the extension table, where ".json" would make it Text. The suffix has 11
  // characters and a name must precede it: "level1.scene.json" is a scene, a bare ".scene.json"
  // ends up as Text.
  if (base.size() > 11 && base.compare(base.size() - 11, 11, ".scene.json") == 0) return ContentKind::Scene;
  // An interface screen: a template whose components are the interface widgets.
  if (base.size() > 12 && base.compare(base.size() - 12, 12, ".screen.json") == 0) return ContentKind::Template;
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  auto it = kinds.find(base.substr(dot));
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

json ParseContentJson(const std::vector<uint8_t>& bytes, std::string_view where) {
  // The last argument turns parse exceptions off; bad or empty input comes back as a discarded
  // value, so one check covers it and a top-level array or number.
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw FormatException(fmt::format("\"{}\" is not a JSON object.", where));
  return j;
}

// The result has at least the root, at index 0 with parent -1, because AddNodes pushes it or
// throws; ReadSceneRoots relies on this for front().
std::vector<GameObjectTemplate::Node> ReadTemplateNodes(const json& root) {
  std::vector<GameObjectTemplate::Node> nodes;
  AddNodes(root, -1, nodes);
  return nodes;
}

std::shared_ptr<Material> ReadMaterial(const std::string& name, const json& j) {
  auto mat = std::make_shared<Material>(name, j.value("shader", std::string("Standard")));
  if (auto it = j.find("properties"); it != j.end()) {
    if (!it->is_object()) throw FormatException("\"properties\" must be an object.");
    for (const auto& [key, v] : it->items()) {
      // Integers must be tested first, as is_number() holds for them too. So 3 becomes an int
      // property, while 3.0 becomes a float.
      if (v.is_number_integer())
        mat->SetInt(key, v.get<int32_t>());
      else if (v.is_number())
        mat->SetFloat(key, v.get<float>());
      else if (v.is_string())
        mat->SetTexture(key, v.get<std::string>());
      else if (v.is_array() && v.size() == 4) {
        // Floats looks values up by key, so the array is wrapped in a temporary object to reuse
        // its check that all four elements are numbers.
        auto c = Floats<4>(json{{"c", v}}, {0, 0, 0, 0}, "c");
        mat->SetColor(key, {c[0], c[1], c[2], c[3]});
      } else {
        throw FormatException(fmt::format("Material property \"{}\" has an unsupported value.", key));
      }
    }
  }
  return mat;
}

std::string ReadAtlasTexturePath(const json& j, std::string_view where) {
  if (!j.contains("texture") || !j["texture"].is_string())
    throw FormatException(fmt::format("Atlas \"{}\" needs a \"texture\" asset path.", where));
  return j["texture"].get<std::string>();
}

std::vector<SpriteAtlas::Entry> ReadAtlasSprites(const json& j, std::string_view where) {
  std::vector<SpriteAtlas::Entry> entries;
  auto s = j.find("sprites");
  if (s == j.end()) return entries;
  if (!s->is_array()) throw FormatException(fmt::format("\"sprites\" of atlas \"{}\" must be an array.", where));
  for (const auto& e : *s) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
      throw FormatException(fmt::format("Every sprite of atlas \"{}\" needs a \"name\".", where));
    auto r = Floats<4>(e, {0, 0, 0, 0}, "rect");
    entries.push_back({e["name"].get<std::string>(), Rect{r[0], r[1], r[2], r[3]}, V2(e, "pivot", {0.5f, 0.5f})});
  }
  return entries;
}

std::vector<std::shared_ptr<GameObjectTemplate>> ReadSceneRoots(const json& j) {
  std::vector<std::shared_ptr<GameObjectTemplate>> roots;
  auto it = j.find("roots");
  if (it == j.end()) return roots;
  if (!it->is_array()) throw FormatException("\"roots\" of a scene must be an array of objects.");
  for (const auto& root : *it) {
    std::vector<GameObjectTemplate::Node> nodes = ReadTemplateNodes(root);
    std::string name = nodes.front().name;
    roots.push_back(std::make_shared<GameObjectTemplate>(std::move(name), std::move(nodes)));
  }
  return roots;
}

std::shared_ptr<Object> ReadContentObject(
    const std::string& name, std::string_view fileName, const std::vector<uint8_t>& bytes, const AssetType& type,
    const std::function<std::optional<std::vector<uint8_t>>(const std::string&)>& imageBytes) {
  const std::optional<ContentKind> kind = ContentKindOf(fileName);
  if (!kind) return nullptr;
  // IsInstance needs an object to look at, so the type is tested after the asset is built; a
  // malformed file therefore throws even when the type would not have matched.
  auto fits = [&](const Object& exemplar) { return type.IsInstance(&exemplar); };
  switch (*kind) {
    case ContentKind::Text: {
      auto text = std::make_shared<TextAsset>(name, bytes);
      return fits(*text) ? text : nullptr;
    }
    case ContentKind::Image: {
      auto tex = std::make_shared<Texture2D>(0, 0, name);
      if (!tex->LoadImage(bytes.data(), bytes.size()))
        throw FormatException(fmt::format("Image \"{}\" cannot be decoded.", fileName));
      // A type that accepts a texture gets it directly; only otherwise is a sprite built over the
      // whole image, whose size is known once LoadImage has run.
      if (fits(*tex)) return tex;
      auto sprite = std::make_shared<Sprite>(
          name, tex, Rect{0, 0, static_cast<float>(tex->width()), static_cast<float>(tex->height())});
      return fits(*sprite) ? sprite : nullptr;
    }
    case ContentKind::Material: {
      auto mat = ReadMaterial(name, ParseContentJson(bytes, fileName));
      return fits(*mat) ? mat : nullptr;
    }
    case ContentKind::Template: {
      auto tmpl = std::make_shared<GameObjectTemplate>(name, ReadTemplateNodes(ParseContentJson(bytes, fileName)));
      return fits(*tmpl) ? tmpl : nullptr;
    }
    case ContentKind::Atlas: {
      const json j = ParseContentJson(bytes, fileName);
      const std::string texturePath = ReadAtlasTexturePath(j, name);
      auto entries = ReadAtlasSprites(j, name);
      std::optional<std::vector<uint8_t>> image = imageBytes ? imageBytes(texturePath) : std::nullopt;
      auto tex = std::make_shared<Texture2D>(0, 0, name);
      if (!image || !tex->LoadImage(image->data(), image->size()))
        throw FormatException(fmt::format("Atlas \"{}\": its texture \"{}\" cannot be read.", name, texturePath));
      auto atlas = std::make_shared<SpriteAtlas>(name, tex, std::move(entries), j.value("pixelsPerUnit", 100.0f));
      return fits(*atlas) ? atlas : nullptr;
    }
    case ContentKind::Scene: {
      auto scene = std::make_shared<SceneAsset>(name, ReadSceneRoots(ParseContentJson(bytes, fileName)));
      return fits(*scene) ? scene : nullptr;
    }
  }
  return nullptr;
}

}  // namespace vexa::engine
