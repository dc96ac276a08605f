#include "asset/pack/BundlePack.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>
#include <stb/stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "asset/AssetSettings.h"
#include "asset/StringHash.h"
#include "asset/pack/AssetBundleBuilder.h"
#include "asset_map_generated.h"
#include "base/Exceptions.h"
#include "bundle2atlas_generated.h"
#include "engine/AssetBundle.h"
#include "engine/Files.h"
#include "unloadble_bundles_generated.h"

namespace vexa::asset::pack {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class Kind { Text, Image, Material, Template, Atlas };

const std::unordered_map<std::string, Kind>& Kinds() {
  static const std::unordered_map<std::string, Kind> kinds = {
      {".txt", Kind::Text},
      {".bytes", Kind::Text},
      {".json", Kind::Text},
      {".lua", Kind::Text},
      {".xml", Kind::Text},
      {".csv", Kind::Text},
      {".yaml", Kind::Text},
      {".yml", Kind::Text},
      {".html", Kind::Text},
      {".htm", Kind::Text},
      {".fnt", Kind::Text},
      {".fb", Kind::Text},
      {".png", Kind::Image},
      {".jpg", Kind::Image},
      {".jpeg", Kind::Image},
      {".tga", Kind::Image},
      {".bmp", Kind::Image},
      {".mat", Kind::Material},
      {".prefab", Kind::Template},
      {".spriteatlas", Kind::Atlas},
      // An interface screen: a template whose components are the interface widgets.
      {".screen.json", Kind::Template},
  };
  return kinds;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension that decides a file's kind: ".screen.json" for screens, else the last one.
std::string KindExtension(const std::string& rel) {
  constexpr std::string_view kScreen = ".screen.json";
  const std::string lower = Lower(rel);
  if (lower.size() > kScreen.size() && lower.ends_with(kScreen)) return std::string(kScreen);
  return Lower(fs::path(rel).extension().string());
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw FileNotFoundException("Could not read \"" + p.string() + "\".");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json ReadJson(const fs::path& p) {
  const auto bytes = ReadBytes(p);
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw FormatException("\"" + p.string() + "\" is not a JSON object.");
  return j;
}

// Names become file names and path segments: nothing that leaves the bundle folder.
void CheckName(const std::string& name, const char* what) {
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find('\\') != std::string::npos ||
      name.find("//") != std::string::npos || name.find('\0') != std::string::npos)
    throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view seg(name.data() + start, end - start);
    if (seg == "." || seg == "..")
      throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
    start = end + 1;
  }
  for (unsigned char c : name)
    if (c < 0x20) throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
}

bool IsReservedName(const std::string& name) {
  static const std::set<std::string> reserved = {AssetBundleUtils::kMainBundleName, AssetBundleUtils::kTextManifestName,
                                                 AssetBundleUtils::kAssetMapName, AssetBundleUtils::kBundle2AtlasName,
                                                 AssetBundleUtils::kUnloadbleBundlesName};
  return reserved.count(name) != 0;
}

std::vector<std::string> Strings(const json& j, const std::string& where) {
  std::vector<std::string> out;
  if (j.is_null()) return out;
  if (!j.is_array()) throw FormatException(where + " must be an array of strings.");
  for (const auto& e : j) {
    if (!e.is_string()) throw FormatException(where + " must be an array of strings.");
    out.push_back(e.get<std::string>());
  }
  return out;
}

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

void AddNodes(const json& node, int32_t parent, std::vector<engine::GameObjectTemplate::Node>& out) {
  if (!node.is_object()) throw FormatException("A template node must be a JSON object.");
  engine::GameObjectTemplate::Node n;
  n.name = node.value("name", std::string("GameObject"));
  n.parent = parent;
  n.tag = node.value("tag", std::string("Untagged"));
  n.layer = node.value("layer", 0);
  n.active = node.value("active", true);
  auto p = Floats<3>(node, {0, 0, 0}, "position");
  n.position = {p[0], p[1], p[2]};
  auto r = Floats<4>(node, {0, 0, 0, 1}, "rotation");
  n.rotation = glm::quat(r[3], r[0], r[1], r[2]);
  auto s = Floats<3>(node, {1, 1, 1}, "scale");
  n.scale = {s[0], s[1], s[2]};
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
      json fields = c;
      fields.erase("type");
      n.components.push_back({c["type"].get<std::string>(), fields.dump()});
    }
  }
  const int32_t self = static_cast<int32_t>(out.size());
  out.push_back(std::move(n));
  if (auto it = node.find("children"); it != node.end()) {
    if (!it->is_array()) throw FormatException("\"children\" must be an array.");
    for (const auto& child : *it) AddNodes(child, self, out);
  }
}

std::unique_ptr<engine::Material> ReadMaterial(const std::string& name, const json& j) {
  auto mat = std::make_unique<engine::Material>(name, j.value("shader", std::string("Standard")));
  engine::Material& m = *mat;
  if (auto it = j.find("properties"); it != j.end()) {
    if (!it->is_object()) throw FormatException("\"properties\" must be an object.");
    for (const auto& [key, v] : it->items()) {
      if (v.is_number_integer())
        m.SetInt(key, v.get<int32_t>());
      else if (v.is_number())
        m.SetFloat(key, v.get<float>());
      else if (v.is_string())
        m.SetTexture(key, v.get<std::string>());
      else if (v.is_array() && v.size() == 4) {
        auto c = Floats<4>(json{{"c", v}}, {0, 0, 0, 0}, "c");
        m.SetColor(key, {c[0], c[1], c[2], c[3]});
      } else {
        throw FormatException(fmt::format("Material property \"{}\" has an unsupported value.", key));
      }
    }
  }
  return mat;
}

// Every file of the content folder by its asset path (relative path without extension).
class ContentIndex {
 public:
  explicit ContentIndex(const fs::path& root) : root_(root) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end; it != end;
         it.increment(ec)) {
      if (ec) break;
      if (!it->is_regular_file(ec)) continue;
      const std::string rel = fs::relative(it->path(), root, ec).generic_string();
      const std::string assetPath = rel.substr(0, rel.size() - KindExtension(rel).size());
      byAsset_[assetPath].push_back(rel);
    }
  }
  // The one file of an asset path; throws when there is none or more than one.
  std::string Find(const std::string& assetPath) const {
    auto it = byAsset_.find(assetPath);
    if (it == byAsset_.end()) throw FileNotFoundException("No content file for asset \"" + assetPath + "\".");
    if (it->second.size() > 1)
      throw ArgumentException(
          fmt::format("Asset \"{}\" names more than one file ({} and {}).", assetPath, it->second[0], it->second[1]),
          "assets");
    return it->second.front();
  }
  fs::path Full(const std::string& rel) const { return root_ / rel; }

 private:
  fs::path root_;
  std::unordered_map<std::string, std::vector<std::string>> byAsset_;
};

void WriteOut(const fs::path& outDir, const std::string& rel, const std::vector<uint8_t>& bytes) {
  const fs::path dest = outDir / rel;
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) throw IOException("Cannot create \"" + dest.parent_path().string() + "\": " + ec.message());
  engine::WriteFileAtomic(dest.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

BundlesConfig ParseBundlesConfig(std::string_view text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw FormatException("The bundle description is not a JSON object.");
  BundlesConfig config;
  auto bundles = j.find("bundles");
  if (bundles == j.end() || !bundles->is_array())
    throw FormatException("The bundle description needs a \"bundles\" array.");
  for (const auto& b : *bundles) {
    if (!b.is_object() || !b.contains("name") || !b["name"].is_string())
      throw FormatException("Every bundle needs a \"name\".");
    BundleRecipe recipe;
    recipe.name = b["name"].get<std::string>();
    recipe.assets = Strings(b.value("assets", json()), "\"assets\" of " + recipe.name);
    recipe.dependencies = Strings(b.value("dependencies", json()), "\"dependencies\" of " + recipe.name);
    config.bundles.push_back(std::move(recipe));
  }
  config.unloadable = Strings(j.value("unloadable", json()), "\"unloadable\"");
  if (auto atlas = j.find("atlas"); atlas != j.end() && !atlas->is_null()) {
    if (!atlas->is_object()) throw FormatException("\"atlas\" must map bundle names to arrays of atlas bundles.");
    for (const auto& [bundle, list] : atlas->items()) config.atlas[bundle] = Strings(list, "\"atlas\" of " + bundle);
  }
  return config;
}

namespace {

// A bundle whose dependencies lead back to itself could never be closed: each member of the
// cycle holds the next. The loader opens atlas bundles as dependencies too, so they count.
void CheckAcyclic(const BundlesConfig& config) {
  std::unordered_map<std::string, std::vector<const std::string*>> edges;
  for (const BundleRecipe& b : config.bundles) {
    auto& out = edges[b.name];
    for (const std::string& d : b.dependencies) out.push_back(&d);
    if (auto a = config.atlas.find(b.name); a != config.atlas.end())
      for (const std::string& d : a->second) out.push_back(&d);
  }
  enum class Mark { New, OnPath, Done };
  std::unordered_map<std::string, Mark> mark;
  std::vector<std::string> path;
  // Iterative depth-first walk; a dependency already on the path closes a cycle.
  for (const BundleRecipe& root : config.bundles) {
    if (mark[root.name] != Mark::New) continue;
    std::vector<std::pair<const std::string*, size_t>> stack{{&root.name, 0}};
    mark[root.name] = Mark::OnPath;
    path.assign(1, root.name);
    while (!stack.empty()) {
      auto& [name, next] = stack.back();
      const auto& out = edges[*name];
      if (next == out.size()) {
        mark[*name] = Mark::Done;
        stack.pop_back();
        path.pop_back();
        continue;
      }
      const std::string& dep = *out[next++];
      Mark& m = mark[dep];
      if (m == Mark::OnPath) {
        if (dep == *name) throw ArgumentException(fmt::format("Bundle \"{}\" depends on itself.", dep), "bundles");
        std::string cycle;
        for (auto it = std::find(path.begin(), path.end(), dep); it != path.end(); ++it) cycle += *it + " -> ";
        throw ArgumentException(fmt::format("Bundle dependency cycle: {}{}.", cycle, dep), "bundles");
      }
      if (m == Mark::Done) continue;
      m = Mark::OnPath;
      path.push_back(dep);
      stack.emplace_back(&dep, 0);
    }
  }
}

}  // namespace

BundleBuildResult BuildBundles(const std::string& contentDir, const BundlesConfig& config,
                               const std::string& outDirText) {
  const fs::path content(contentDir), outDir(outDirText);
  BundleBuildResult result;

  // The content's own asset settings decide the folder layout; otherwise we write the defaults.
  AssetManagerSetting setting;
  const fs::path settingFile = content / AssetManager::kSettingPath;
  if (fs::exists(settingFile)) {
    const auto bytes = ReadBytes(settingFile);
    auto parsed = AssetManagerSetting::FromJson(std::string(bytes.begin(), bytes.end()));
    if (!parsed) throw FormatException("\"" + settingFile.string() + "\" is not a JSON object.");
    setting = *parsed;
  } else {
    result.wroteSetting = true;  // written once the description checked out
  }
  const bool scatter = setting.bundleLoaderSetting.useBundleScatter;
  auto place = [&](const std::string& name) { return AssetBundleUtils::RelativeBundlePath(name, scatter); };

  // Consistency first: nothing is written for a broken description.
  std::unordered_map<std::string, const BundleRecipe*> byName;
  for (const BundleRecipe& b : config.bundles) {
    CheckName(b.name, "bundle");
    if (IsReservedName(b.name)) throw ArgumentException("Bundle name \"" + b.name + "\" is reserved.", "bundles");
    if (!byName.emplace(b.name, &b).second)
      throw ArgumentException("Bundle \"" + b.name + "\" is listed twice.", "bundles");
  }
  auto known = [&](const std::string& name, const std::string& where) {
    if (!byName.count(name))
      throw ArgumentException(fmt::format("Unknown bundle \"{}\" in {}.", name, where), "bundles");
  };
  std::unordered_map<std::string, std::string> assetBundle;  // asset path -> bundle
  for (const BundleRecipe& b : config.bundles) {
    for (const std::string& d : b.dependencies) known(d, "the dependencies of " + b.name);
    for (const std::string& a : b.assets) {
      CheckName(a, "asset");
      auto [it, fresh] = assetBundle.emplace(a, b.name);
      if (!fresh)
        throw ArgumentException(fmt::format("Asset \"{}\" is in bundles {} and {}.", a, it->second, b.name), "bundles");
    }
  }
  for (const std::string& u : config.unloadable) known(u, "\"unloadable\"");
  for (const auto& [bundle, atlases] : config.atlas) {
    known(bundle, "\"atlas\"");
    for (const std::string& a : atlases) known(a, "the atlas bundles of " + bundle);
  }
  CheckAcyclic(config);

  const ContentIndex index(content);
  for (const BundleRecipe& recipe : config.bundles)
    for (const std::string& assetPath : recipe.assets) {
      const std::string ext = KindExtension(index.Find(assetPath));
      if (!Kinds().count(ext))
        throw FormatException(
            fmt::format("Asset \"{}\": files of type \"{}\" cannot go into a bundle.", assetPath, ext));
    }
  if (result.wroteSetting) {
    const std::string text = setting.ToJson();
    WriteOut(outDir, AssetManager::kSettingPath, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::set<std::string> sources;
  for (const BundleRecipe& recipe : config.bundles) {
    AssetBundleBuilder builder(recipe.name);
    for (const std::string& assetPath : recipe.assets) {
      const std::string rel = index.Find(assetPath);
      const std::string ext = KindExtension(rel);
      auto kind = Kinds().find(ext);
      if (kind == Kinds().end())
        throw FormatException(
            fmt::format("Asset \"{}\": files of type \"{}\" cannot go into a bundle.", assetPath, ext));
      sources.insert(rel);
      const fs::path file = index.Full(rel);
      switch (kind->second) {
        case Kind::Text:
          builder.AddTextAsset(assetPath, ReadBytes(file));
          break;
        case Kind::Image: {
          const auto bytes = ReadBytes(file);
          const uint32_t tex = builder.AddTexture(assetPath, bytes);
          int w = 0, h = 0, channels = 0;
          stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels);
          builder.AddSprite(assetPath, tex, engine::Rect{0, 0, static_cast<float>(w), static_cast<float>(h)});
          break;
        }
        case Kind::Material:
          builder.AddMaterial(assetPath, *ReadMaterial(assetPath, ReadJson(file)));
          break;
        case Kind::Template: {
          std::vector<engine::GameObjectTemplate::Node> nodes;
          AddNodes(ReadJson(file), -1, nodes);
          builder.AddTemplate(assetPath, nodes);
          break;
        }
        case Kind::Atlas: {
          const json j = ReadJson(file);
          if (!j.contains("texture") || !j["texture"].is_string())
            throw FormatException("Atlas \"" + assetPath + "\" needs a \"texture\" asset path.");
          const std::string texRel = index.Find(j["texture"].get<std::string>());
          sources.insert(texRel);
          const uint32_t tex = builder.AddTexture(assetPath, ReadBytes(index.Full(texRel)));
          std::vector<engine::SpriteAtlas::Entry> entries;
          if (auto s = j.find("sprites"); s != j.end()) {
            if (!s->is_array()) throw FormatException("\"sprites\" of atlas \"" + assetPath + "\" must be an array.");
            for (const auto& e : *s) {
              if (!e.is_object() || !e.contains("name") || !e["name"].is_string())
                throw FormatException("Every sprite of atlas \"" + assetPath + "\" needs a \"name\".");
              auto r = Floats<4>(e, {0, 0, 0, 0}, "rect");
              entries.push_back(
                  {e["name"].get<std::string>(), engine::Rect{r[0], r[1], r[2], r[3]}, V2(e, "pivot", {0.5f, 0.5f})});
            }
          }
          builder.AddSpriteAtlas(assetPath, tex, entries, j.value("pixelsPerUnit", 100.0f));
          break;
        }
      }
      ++result.assets;
    }
    WriteOut(outDir, place(recipe.name), builder.Finish());
    ++result.bundles;
  }
  result.sourceFiles.assign(sources.begin(), sources.end());

  // The asset map: one hash row per hash whose paths all live in one bundle; colliding paths
  // of different bundles are listed by full path instead, with no hash row to shadow them.
  std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> byHash;
  for (const BundleRecipe& b : config.bundles)
    for (const std::string& a : b.assets) byHash[AssetBundleUtils::GetHashCode(a)].emplace_back(a, b.name);
  {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<fb::AssetHashMapBundleFB>> h2b;
    std::vector<flatbuffers::Offset<fb::AssetPathMapBundleFB>> p2b;
    for (const auto& [hash, rows] : byHash) {
      const bool oneBundle =
          std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second == rows[0].second; });
      if (oneBundle) {
        h2b.push_back(fb::CreateAssetHashMapBundleFB(fbb, hash, fbb.CreateSharedString(rows[0].second)));
        continue;
      }
      for (const auto& [path, bundle] : rows)
        p2b.push_back(fb::CreateAssetPathMapBundleFB(fbb, fbb.CreateString(path), fbb.CreateSharedString(bundle)));
      result.pathRows += static_cast<int32_t>(rows.size());
    }
    auto h = fbb.CreateVector(h2b);
    auto p = fbb.CreateVector(p2b);
    fbb.Finish(fb::CreateAssetMapBundleFB(fbb, h, p));
    WriteOut(outDir, place(AssetBundleUtils::kAssetMapName),
             std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()));
  }
  {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<fb::Bundle2AtlasFB>> rows;
    for (const auto& [bundle, atlases] : config.atlas)
      rows.push_back(fb::CreateBundle2AtlasFB(fbb, fbb.CreateString(bundle), fbb.CreateVectorOfStrings(atlases)));
    fbb.Finish(fb::CreateBundle2AtlasListFB(fbb, fbb.CreateVector(rows)));
    WriteOut(outDir, place(AssetBundleUtils::kBundle2AtlasName),
             std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()));
  }
  {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(fb::CreateUnloadbleAssetBundle(fbb, fbb.CreateVectorOfStrings(config.unloadable)));
    WriteOut(outDir, place(AssetBundleUtils::kUnloadbleBundlesName),
             std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()));
  }
  // The main bundle and its text twin carry the declared dependencies (atlas bundles are added
  // at run time from the atlas map).
  std::vector<std::pair<std::string, std::vector<std::string>>> manifest;
  std::string text = "ManifestFileVersion: 0\nAssetBundleManifest:\n  AssetBundleInfos:\n";
  int info = 0;
  for (const BundleRecipe& b : config.bundles) {
    manifest.emplace_back(b.name, b.dependencies);
    text += fmt::format("    Info_{}:\n      Name: {}\n", info++, b.name);
    if (b.dependencies.empty()) {
      text += "      Dependencies: {}\n";
      continue;
    }
    text += "      Dependencies:\n";
    for (size_t i = 0; i < b.dependencies.size(); ++i)
      text += fmt::format("        Dependency_{}: {}\n", i, b.dependencies[i]);
  }
  AssetBundleBuilder main(AssetBundleUtils::kMainBundleName);
  main.AddManifest(AssetBundleUtils::kManifestObjectName, manifest);
  WriteOut(outDir, place(AssetBundleUtils::kMainBundleName), main.Finish());
  WriteOut(outDir, place(AssetBundleUtils::kTextManifestName), std::vector<uint8_t>(text.begin(), text.end()));
  return result;
}

AppWithBundlesResult BuildAppArchiveWithBundles(const std::string& contentDir, const BundlesConfig& config,
                                                const std::string& outPath, const vfs::pack::PackOptions& options) {
  const fs::path staging = fs::path(outPath).string() + ".bundles-" + std::to_string(::getpid());
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{staging};
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) throw IOException("Cannot create \"" + staging.string() + "\": " + ec.message());
  AppWithBundlesResult result;
  result.bundles = BuildBundles(contentDir, config, staging.string());
  // Everything else of the content goes in as it is; files that went into bundles do not, and
  // generated files win over content files of the same name.
  const std::unordered_set<std::string> bundled(result.bundles.sourceFiles.begin(), result.bundles.sourceFiles.end());
  const fs::path root(contentDir);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end; it != end;
       it.increment(ec)) {
    if (ec) throw IOException("Cannot list \"" + contentDir + "\": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (bundled.count(rel)) continue;
    const fs::path dest = staging / rel;
    if (fs::exists(dest, ec)) continue;
    fs::create_directories(dest.parent_path(), ec);
    fs::create_hard_link(it->path(), dest, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(it->path(), dest, ec);
      if (ec) throw IOException("Cannot stage \"" + rel + "\": " + ec.message());
    }
  }
  result.archive = vfs::pack::BuildAppArchive(staging.string(), outPath, options);
  return result;
}

}  // namespace vexa::asset::pack
