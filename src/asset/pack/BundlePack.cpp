/*
 * Turns a bundle description and a content folder into bundle files, lookup maps and manifests,
 * and can pack them with the remaining content into one app archive. ParseBundlesConfig checks
 * only the shape of the JSON; BuildBundles then checks names, references and content files against
 * each other before its first write. Each recipe gets its own AssetBundleBuilder, and the content
 * files used are collected as relative paths. BuildAppArchiveWithBundles depends on that list: it
 * runs BuildBundles into a staging folder first, then adds the content files that are not on the
 * list, and archives the folder while it still exists.
 */
#include "asset/pack/BundlePack.h"

#include <flatbuffers/flatbuffers.h>
#include <fmt/format.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
#include "asset/AtlasAssetHelper.h"
#include "asset/StringHash.h"
#include "asset/pack/AssetBundleBuilder.h"
#include "asset_map_generated.h"
#include "base/Exceptions.h"
#include "bundle2atlas_generated.h"
#include "engine/AssetBundle.h"
#include "engine/ContentFiles.h"
#include "engine/Files.h"
#include "sprite_atlas_map_generated.h"
#include "unloadble_bundles_generated.h"

namespace vexa::asset::pack {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension that decides a file's kind: ".screen.json" for screens, else the last one.
std::string KindExtension(const std::string& rel) {
  constexpr std::string_view kScreen = ".screen.json";
  const std::string lower = Lower(rel);
  // The strict comparison leaves a file named just ".screen.json" to the general rule, since
  // cutting the whole suffix would leave it an empty name.
  if (lower.size() > kScreen.size() && lower.ends_with(kScreen)) return std::string(kScreen);
  // Only the last dot counts here: "a/b.tar.gz" gives ".gz", and a name without a dot gives an
  // empty string.
  return Lower(fs::path(rel).extension().string());
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  // An empty file is no error and yields an empty vector; only a failed open throws.
  std::ifstream in(p, std::ios::binary);
  if (!in) throw FileNotFoundException("Could not read \"" + p.string() + "\".");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

json ReadJson(const fs::path& p) {
  return engine::ParseContentJson(ReadBytes(p), p.string());
}

// Names become file names and path segments: nothing that leaves the bundle folder.
void CheckName(const std::string& name, const char* what) {
  // A leading slash would make the path absolute, so that joining it to a folder would drop the
  // folder. A trailing or doubled slash would leave an empty segment.
  if (name.empty() || name.front() == '/' || name.back() == '/' || name.find('\\') != std::string::npos ||
      name.find("//") != std::string::npos || name.find('\0') != std::string::npos)
    throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
  // Walks the segments between slashes: "a/../b" is seen as "a", ".." and "b" and is rejected,
  // while "a..b" is one segment and passes. After the last segment start becomes size + 1, which
  // ends the loop.
  for (size_t start = 0; start <= name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view seg(name.data() + start, end - start);
    if (seg == "." || seg == "..")
      throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
    start = end + 1;
  }
  // Reading the bytes as unsigned keeps UTF-8 names valid; as negative chars their bytes would
  // count as below 0x20.
  for (unsigned char c : name)
    if (c < 0x20) throw ArgumentException(fmt::format("Invalid {} name \"{}\".", what, name), "bundles");
}

bool IsReservedName(const std::string& name) {
  // BuildBundles writes its own files under these names through the same path rule, so a recipe
  // with one of them would land on the same file.
  static const std::set<std::string> reserved = {AssetBundleUtils::kMainBundleName, AssetBundleUtils::kTextManifestName,
                                                 AssetBundleUtils::kAssetMapName, AssetBundleUtils::kBundle2AtlasName,
                                                 AssetBundleUtils::kUnloadbleBundlesName};
  return reserved.count(name) != 0;
}

std::vector<std::string> Strings(const json& j, const std::string& where) {
  std::vector<std::string> out;
  // Null counts as an empty list. Callers pass a null default for a missing key, so an absent key
  // and an explicit null behave alike.
  if (j.is_null()) return out;
  if (!j.is_array()) throw FormatException(where + " must be an array of strings.");
  for (const auto& e : j) {
    if (!e.is_string()) throw FormatException(where + " must be an array of strings.");
    out.push_back(e.get<std::string>());
  }
  return out;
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
      // Lowercasing keeps the length, so the size of the lowered extension also fits the original
      // spelling: "ui/Main.Screen.json" becomes "ui/Main".
      const std::string assetPath = rel.substr(0, rel.size() - KindExtension(rel).size());
      // Files that differ only in extension, such as "icon.png" and "icon.json", share one key.
      // Both are kept here, and the clash becomes an error only when Find is asked for "icon", so
      // unused duplicates do no harm.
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
  // Names may hold slashes, so the parent may be a nested folder. A folder that already exists is
  // not an error.
  fs::create_directories(dest.parent_path(), ec);
  if (ec) throw IOException("Cannot create \"" + dest.parent_path().string() + "\": " + ec.message());
  engine::WriteFileAtomic(dest.string(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// One image decoded to RGBA, rows top to bottom.
struct Image {
  // The last segment of the sprite's asset path, which is the name the sprite has in the atlas.
  std::string name;
  int w = 0, h = 0;
  // Holds w * h * 4 bytes without row padding; the row copy in PackSheet counts on that.
  std::vector<uint8_t> rgba;
};

// Doubles from 1 until v is reached: 205 gives 256, 256 stays 256, and 0 gives 1.
uint32_t NextPow2(uint32_t v) {
  uint32_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

// Packs the sheet's images on shelves (tallest first) into one power-of-two texture; the
// rectangles are measured from the bottom, as the engine's textures are.
std::vector<uint8_t> PackSheet(const SpriteSheet& sheet, const ContentIndex& index, std::set<std::string>& sources,
                               std::vector<engine::SpriteAtlas::Entry>& entries) {
  std::vector<Image> images;
  // The flip flag is state of the calling thread, so it is set here in case other code on this
  // thread turned it on. The placement below needs the top row first.
  stbi_set_flip_vertically_on_load_thread(0);
  for (const std::string& spritePath : sheet.sprites) {
    const std::string rel = index.Find(spritePath);
    if (engine::ContentKindOf(rel) != engine::ContentKind::Image)
      throw FormatException(fmt::format("Sprite \"{}\" of sheet \"{}\" is not an image.", spritePath, sheet.atlas));
    const auto bytes = ReadBytes(index.Full(rel));
    Image img;
    const size_t slash = spritePath.rfind('/');
    img.name = slash == std::string::npos ? spritePath : spritePath.substr(slash + 1);
    int channels = 0;
    // The final 4 makes stb return RGBA whatever the file holds; channels only receives the file's
    // own count and is not used further.
    stbi_uc* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &img.w, &img.h, &channels, 4);
    if (!px) throw FormatException(fmt::format("Sprite \"{}\" cannot be decoded.", spritePath));
    // The pixels are copied because stb's buffer has to be released with stbi_image_free.
    img.rgba.assign(px, px + static_cast<size_t>(img.w) * static_cast<size_t>(img.h) * 4);
    stbi_image_free(px);
    // Marks the image as used by a bundle, which keeps it from being staged a second time as a
    // loose file.
    sources.insert(rel);
    images.push_back(std::move(img));
  }
  if (images.empty()) throw FormatException("Sprite sheet \"" + sheet.atlas + "\" lists no sprites.");
  // Sorting indices instead of the images keeps images in the order of the sheet, and the atlas
  // entries come out in that order too.
  std::vector<size_t> order(images.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort keeps images of equal height in sheet order, so the same sheet gives the same
  // layout. Tallest first means the first image on a shelf sets its height.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return images[a].h > images[b].h; });
  const int pad = sheet.padding;
  uint64_t area = 0;
  int widest = 0;
  for (const Image& img : images) {
    // Counts one padding to the right of and below each image for the area, but padding on both
    // sides for the widest, so any single image fits on an empty shelf.
    area += static_cast<uint64_t>(img.w + pad) * static_cast<uint64_t>(img.h + pad);
    widest = std::max(widest, img.w + 2 * pad);
  }
  // Aims at a roughly square sheet. Four 100x100 images with padding 2 have an area of 4 * 102 *
  // 102 = 41616, whose root is 204; 205 is more than the widest 104, so the width becomes 256.
  const int width = static_cast<int>(
      NextPow2(std::max<uint32_t>(static_cast<uint32_t>(widest), static_cast<uint32_t>(std::sqrt(double(area))) + 1)));
  struct Place {
    int x, top;
  };
  std::vector<Place> places(images.size());
  int x = pad, top = pad, shelf = 0;
  for (size_t i : order) {
    const Image& img = images[i];
    // Opens a new shelf when the image and its right padding do not fit. In the example above the
    // images go to x = 2 and x = 104; the third would need 206 + 100 + 2 = 308, so it starts a
    // shelf at top = 2 + 100 + 2 = 104.
    if (x + img.w + pad > width) {
      x = pad;
      top += shelf + pad;
      shelf = 0;
    }
    // Stored under the image's own index, not its sorted position, because the copy loop below
    // walks images in sheet order.
    places[i] = {x, top};
    x += img.w + pad;
    shelf = std::max(shelf, img.h);
  }
  // Adds the last shelf and the bottom padding: 104 + 100 + 2 = 206 in the example, rounded up to
  // 256.
  const int height = static_cast<int>(NextPow2(static_cast<uint32_t>(top + shelf + pad)));
  // Zero filling leaves the padding and unused space fully transparent.
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& img = images[i];
    // Copied row by row because the canvas is wider than the image, so the rows of the two do not
    // line up in memory.
    for (int row = 0; row < img.h; ++row)
      std::memcpy(&canvas[(static_cast<size_t>(places[i].top + row) * width + places[i].x) * 4],
                  &img.rgba[static_cast<size_t>(row) * img.w * 4], static_cast<size_t>(img.w) * 4);
    // Turns the top-based position into one measured from the bottom: the first image of the
    // example has y = 256 - 2 - 100 = 154. The pivot is the centre of the sprite.
    entries.push_back({img.name,
                       engine::Rect{static_cast<float>(places[i].x), static_cast<float>(height - places[i].top - img.h),
                                    static_cast<float>(img.w), static_cast<float>(img.h)},
                       {0.5f, 0.5f}});
  }
  std::vector<uint8_t> png;
  // stb may deliver the PNG in several pieces, so each is appended. The lambda captures nothing
  // because stb takes a plain function pointer; the vector arrives through ctx.
  auto sink = [](void* ctx, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(ctx);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (!stbi_write_png_to_func(sink, &png, width, height, 4, canvas.data(), width * 4))
    throw IOException("Cannot encode the texture of sprite sheet \"" + sheet.atlas + "\".");
  return png;
}

// The sprite-atlas map: hash rows for names whose hash only one atlas uses; names of colliding
// hashes by name.
std::vector<uint8_t> BuildSpriteAtlasMap(const std::vector<std::pair<std::string, std::vector<std::string>>>& atlases,
                                         int32_t& sprites) {
  // Ordered by name, so the rows written below do not depend on the order in which atlases are
  // listed.
  std::map<std::string, std::string> byName;  // sprite -> atlas
  for (const auto& [atlas, names] : atlases)
    for (const std::string& n : names) {
      // A name repeated within one atlas is accepted. A name in two atlases is an error, since a
      // lookup by name could not tell which one is meant.
      auto [it, fresh] = byName.emplace(n, atlas);
      if (!fresh && it->second != atlas)
        throw ArgumentException(fmt::format("Sprite \"{}\" is in atlases {} and {}.", n, it->second, atlas),
                                "spriteSheets");
    }
  std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> byHash;
  for (const auto& [name, atlas] : byName) byHash[AssetBundleUtils::GetHashCode(name)].emplace_back(name, atlas);
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<fb::SpriteHashMapAtlasFB>> h2a;
  std::vector<flatbuffers::Offset<fb::SpriteNameMapAtlasFB>> n2a;
  for (const auto& [hash, rows] : byHash) {
    // Names that share a hash but also an atlas still need just one hash row, because either name
    // leads to the same answer. If "a" is in atlas X and "b" in Y under one hash, two name rows
    // are written and no hash row.
    if (std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second == rows[0].second; })) {
      h2a.push_back(fb::CreateSpriteHashMapAtlasFB(fbb, hash, fbb.CreateSharedString(rows[0].second)));
      continue;
    }
    for (const auto& [name, atlas] : rows)
      n2a.push_back(fb::CreateSpriteNameMapAtlasFB(fbb, fbb.CreateString(name), fbb.CreateSharedString(atlas)));
  }
  // FlatBuffers cannot nest objects under construction, so both vectors are finished before the
  // root table is started.
  auto h = fbb.CreateVector(h2a);
  auto n = fbb.CreateVector(n2a);
  fbb.Finish(fb::CreateSpriteMapAtlasFB(fbb, h, n));
  // Counts distinct sprite names, not rows: several names can share one hash row.
  sprites = static_cast<int32_t>(byName.size());
  return std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace

// Optional keys that are missing keep the defaults of the config types, and unknown keys are
// ignored. Whether names are valid, unique and refer to listed bundles is left to BuildBundles.
BundlesConfig ParseBundlesConfig(std::string_view text) {
  // With exceptions turned off a syntax error yields a discarded value, so bad syntax and a
  // non-object end in the same FormatException.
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
  if (auto sheets = j.find("spriteSheets"); sheets != j.end() && !sheets->is_null()) {
    if (!sheets->is_array()) throw FormatException("\"spriteSheets\" must be an array.");
    for (const auto& sh : *sheets) {
      if (!sh.is_object() || !sh.contains("atlas") || !sh["atlas"].is_string() || !sh.contains("bundle") ||
          !sh["bundle"].is_string())
        throw FormatException("Every sprite sheet needs an \"atlas\" and a \"bundle\".");
      SpriteSheet sheet;
      sheet.atlas = sh["atlas"].get<std::string>();
      sheet.bundle = sh["bundle"].get<std::string>();
      sheet.sprites = Strings(sh.value("sprites", json()), "\"sprites\" of " + sheet.atlas);
      // Unlike the list keys, an explicit null is rejected here; leave the key out to get the
      // default.
      if (auto pad = sh.find("padding"); pad != sh.end()) {
        if (!pad->is_number_integer() || pad->get<int32_t>() < 0 || pad->get<int32_t>() > 64)
          throw FormatException("\"padding\" of " + sheet.atlas + " must be a whole number from 0 to 64.");
        sheet.padding = pad->get<int32_t>();
      }
      // Whole numbers are accepted as well as fractions, but zero is not.
      if (auto ppu = sh.find("pixelsPerUnit"); ppu != sh.end()) {
        if (!ppu->is_number() || ppu->get<float>() <= 0)
          throw FormatException("\"pixelsPerUnit\" of " + sheet.atlas + " must be a positive number.");
        sheet.pixelsPerUnit = ppu->get<float>();
      }
      config.spriteSheets.push_back(std::move(sheet));
    }
  }
  if (auto mapBundle = j.find("spriteAtlasMapBundle"); mapBundle != j.end() && !mapBundle->is_null()) {
    if (!mapBundle->is_string()) throw FormatException("\"spriteAtlasMapBundle\" must be a bundle name.");
    config.spriteAtlasMapBundle = mapBundle->get<std::string>();
  }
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
  // The edges point at strings inside config, so config must stay unchanged during the walk.
  std::unordered_map<std::string, std::vector<const std::string*>> edges;
  for (const BundleRecipe& b : config.bundles) {
    auto& out = edges[b.name];
    for (const std::string& d : b.dependencies) out.push_back(&d);
    if (auto a = config.atlas.find(b.name); a != config.atlas.end())
      for (const std::string& d : a->second) out.push_back(&d);
  }
  // New has to stay the first value: looking up an unseen name in the mark map creates a zero
  // entry, which must mean "not visited".
  enum class Mark { New, OnPath, Done };
  std::unordered_map<std::string, Mark> mark;
  std::vector<std::string> path;
  // Iterative depth-first walk; a dependency already on the path closes a cycle.
  for (const BundleRecipe& root : config.bundles) {
    // Bundles finished while walking an earlier root are skipped, so no bundle is expanded twice.
    if (mark[root.name] != Mark::New) continue;
    // Each stack entry holds a bundle and the index of its next dependency to follow. The explicit
    // stack keeps long dependency chains off the call stack.
    std::vector<std::pair<const std::string*, size_t>> stack{{&root.name, 0}};
    mark[root.name] = Mark::OnPath;
    path.assign(1, root.name);
    while (!stack.empty()) {
      // These names refer into the top stack entry. The emplace_back at the end of the loop can
      // move the stack's storage, so neither may be used after it.
      auto& [name, next] = stack.back();
      const auto& out = edges[*name];
      if (next == out.size()) {
        mark[*name] = Mark::Done;
        stack.pop_back();
        // path is popped together with stack, so it holds exactly the bundles marked OnPath.
        path.pop_back();
        continue;
      }
      // The index moves on before the walk descends, so coming back to this bundle continues with
      // the following dependency.
      const std::string& dep = *out[next++];
      Mark& m = mark[dep];
      // For A -> B -> C -> B the path is A, B, C when B turns up again. The message starts at B
      // and reads "B -> C -> B", leaving out A, which only leads to the cycle.
      if (m == Mark::OnPath) {
        if (dep == *name) throw ArgumentException(fmt::format("Bundle \"{}\" depends on itself.", dep), "bundles");
        std::string cycle;
        for (auto it = std::find(path.begin(), path.end(), dep); it != path.end(); ++it) cycle += *it + " -> ";
        throw ArgumentException(fmt::format("Bundle dependency cycle: {}{}.", cycle, dep), "bundles");
      }
      // A finished bundle reached by a second route is a shared dependency, not a cycle.
      if (m == Mark::Done) continue;
      m = Mark::OnPath;
      path.push_back(dep);
      stack.emplace_back(&dep, 0);
    }
  }
}

}  // namespace

// Works in order: settings, checks of the description, checks of the content files, then writing.
// Images are decoded only while writing, so an undecodable one throws after earlier files are
// already in the output folder.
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
  // The bundles, the generated maps and both manifests get their location through place, so this
  // one setting governs them alike.
  const bool scatter = setting.bundleLoaderSetting.useBundleScatter;
  auto place = [&](const std::string& name) { return AssetBundleUtils::RelativeBundlePath(name, scatter); };

  // Consistency first: nothing is written for a broken description.
  std::unordered_map<std::string, const BundleRecipe*> byName;
  // Names are registered in a pass of their own, so that dependencies may refer to bundles listed
  // further down.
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
      // emplace leaves an existing entry alone, so on a clash the iterator still names the bundle
      // that listed the asset first. Listing an asset twice in the same bundle is refused too.
      auto [it, fresh] = assetBundle.emplace(a, b.name);
      if (!fresh)
        throw ArgumentException(fmt::format("Asset \"{}\" is in bundles {} and {}.", a, it->second, b.name), "bundles");
    }
  }
  for (const SpriteSheet& sheet : config.spriteSheets) {
    CheckName(sheet.atlas, "atlas");
    known(sheet.bundle, "the sprite sheet " + sheet.atlas);
    for (const std::string& sprite : sheet.sprites) CheckName(sprite, "sprite");
    // Sheet atlases share one set of names with ordinary assets, because both end up in the same
    // asset map.
    auto [it, fresh] = assetBundle.emplace(sheet.atlas, sheet.bundle);
    if (!fresh)
      throw ArgumentException(
          fmt::format("Asset \"{}\" is in bundles {} and {}.", sheet.atlas, it->second, sheet.bundle), "bundles");
  }
  if (!config.spriteAtlasMapBundle.empty()) known(config.spriteAtlasMapBundle, "\"spriteAtlasMapBundle\"");
  for (const std::string& u : config.unloadable) known(u, "\"unloadable\"");
  for (const auto& [bundle, atlases] : config.atlas) {
    known(bundle, "\"atlas\"");
    for (const std::string& a : atlases) known(a, "the atlas bundles of " + bundle);
  }
  // Runs after the reference checks, so every edge it follows leads to a listed bundle.
  CheckAcyclic(config);

  const ContentIndex index(content);
  // Every atlas of the build with its sprite names, for the sprite-atlas map.
  std::vector<std::pair<std::string, std::vector<std::string>>> atlases;
  std::string firstAtlasBundle;
  // Looks up every listed asset before the first write, so missing, ambiguous or unsupported files
  // stop the build early. The writing loop relies on this when it uses the kind without testing
  // it.
  for (const BundleRecipe& recipe : config.bundles)
    for (const std::string& assetPath : recipe.assets) {
      const std::string rel = index.Find(assetPath);
      const std::optional<engine::ContentKind> kind = engine::ContentKindOf(rel);
      if (!kind)
        throw FormatException(fmt::format("Asset \"{}\": files of type \"{}\" cannot go into a bundle.", assetPath,
                                          Lower(fs::path(rel).extension().string())));
      if (*kind != engine::ContentKind::Atlas) continue;
      std::vector<std::string> names;
      for (const auto& e : engine::ReadAtlasSprites(ReadJson(index.Full(rel)), assetPath)) names.push_back(e.name);
      atlases.emplace_back(assetPath, std::move(names));
      if (firstAtlasBundle.empty()) firstAtlasBundle = recipe.name;
    }
  for (const SpriteSheet& sheet : config.spriteSheets) {
    std::vector<std::string> names;
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name is kept;
    // "ui/icons/ok" gives "ok". The result must match the names PackSheet gives its entries, or
    // the map would list sprites the atlas does not have.
    for (const std::string& sprite : sheet.sprites) names.push_back(sprite.substr(sprite.rfind('/') + 1));
    atlases.emplace_back(sheet.atlas, std::move(names));
    if (firstAtlasBundle.empty()) firstAtlasBundle = sheet.bundle;
  }
  std::vector<uint8_t> atlasMap;
  std::string atlasMapBundle;
  // Without atlases no map is made and atlasMapBundle stays empty. CheckName refuses empty bundle
  // names, so no recipe matches it later.
  if (!atlases.empty()) {
    SpriteAtlasFolderSetting folder;
    const fs::path folderFile = content / "VexaSetting" / SpriteAtlasFolderSetting::settingFileName;
    if (fs::exists(folderFile)) {
      const auto bytes = ReadBytes(folderFile);
      folder = SpriteAtlasFolderSetting::FromJson(std::string(bytes.begin(), bytes.end()));
    }
    result.spriteAtlasMap = SpriteAtlasFolderSetting::MapAssetPath(folder.atlasFolderPath);
    // Without an explicit choice the map goes into the bundle of the first atlas found, with atlas
    // files from the recipes coming before sprite sheets.
    atlasMapBundle = config.spriteAtlasMapBundle.empty() ? firstAtlasBundle : config.spriteAtlasMapBundle;
    // This path comes from a settings file and not from the description, so it has not been
    // through the name checks yet.
    CheckName(result.spriteAtlasMap, "asset");
    // Registering the map as an asset gives it an entry in the asset map and catches a clash with
    // a listed asset.
    auto [it, fresh] = assetBundle.emplace(result.spriteAtlasMap, atlasMapBundle);
    if (!fresh)
      throw ArgumentException(
          fmt::format("Asset \"{}\" is in bundles {} and {}.", result.spriteAtlasMap, it->second, atlasMapBundle),
          "bundles");
    atlasMap = BuildSpriteAtlasMap(atlases, result.sprites);
    result.atlases = static_cast<int32_t>(atlases.size());
  }
  if (result.wroteSetting) {
    const std::string text = setting.ToJson();
    WriteOut(outDir, AssetManager::kSettingPath, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // A set keeps a file used by several sheets or atlases from being reported twice, and gives the
  // list a fixed order.
  std::set<std::string> sources;
  for (const BundleRecipe& recipe : config.bundles) {
    AssetBundleBuilder builder(recipe.name);
    for (const std::string& assetPath : recipe.assets) {
      const std::string rel = index.Find(assetPath);
      sources.insert(rel);
      const fs::path file = index.Full(rel);
      switch (*engine::ContentKindOf(rel)) {
        case engine::ContentKind::Text:
          builder.AddTextAsset(assetPath, ReadBytes(file));
          break;
        // An image is stored twice under one name: as a texture, and as a sprite that covers it
        // completely and refers to it by the index AddTexture returned.
        case engine::ContentKind::Image: {
          const auto bytes = ReadBytes(file);
          const uint32_t tex = builder.AddTexture(assetPath, bytes);
          int w = 0, h = 0, channels = 0;
          // Reads the size without decoding the pixels. AddTexture has already thrown if stb
          // cannot read the image, so the size is filled in here.
          stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &channels);
          builder.AddSprite(assetPath, tex, engine::Rect{0, 0, static_cast<float>(w), static_cast<float>(h)});
          break;
        }
        case engine::ContentKind::Material:
          builder.AddMaterial(assetPath, *engine::ReadMaterial(assetPath, ReadJson(file)));
          break;
        case engine::ContentKind::Template:
          builder.AddTemplate(assetPath, engine::ReadTemplateNodes(ReadJson(file)));
          break;
        case engine::ContentKind::Atlas: {
          const json j = ReadJson(file);
          // The texture file need not be listed as an asset. It is stored under the atlas's own
          // path and counts as a source file, so it is not staged as a loose file either.
          const std::string texRel = index.Find(engine::ReadAtlasTexturePath(j, assetPath));
          sources.insert(texRel);
          const uint32_t tex = builder.AddTexture(assetPath, ReadBytes(index.Full(texRel)));
          builder.AddSpriteAtlas(assetPath, tex, engine::ReadAtlasSprites(j, assetPath),
                                 j.value("pixelsPerUnit", 100.0f));
          break;
        }
        case engine::ContentKind::Scene: {
          std::vector<std::vector<engine::GameObjectTemplate::Node>> roots;
          for (const auto& root : engine::ReadSceneRoots(ReadJson(file))) roots.push_back(root->nodes());
          builder.AddScene(assetPath, roots);
          break;
        }
      }
      // Counts listed assets, not bundle objects: an image adds two objects but counts once.
      ++result.assets;
    }
    for (const SpriteSheet& sheet : config.spriteSheets) {
      if (sheet.bundle != recipe.name) continue;
      std::vector<engine::SpriteAtlas::Entry> entries;
      // PackSheet has to run before AddSpriteAtlas, because it also fills entries with the sprite
      // rectangles.
      const uint32_t tex = builder.AddTexture(sheet.atlas, PackSheet(sheet, index, sources, entries));
      builder.AddSpriteAtlas(sheet.atlas, tex, entries, sheet.pixelsPerUnit);
      ++result.assets;
    }
    if (recipe.name == atlasMapBundle) {
      builder.AddTextAsset(result.spriteAtlasMap, atlasMap);
      ++result.assets;
    }
    // Finish ends the use of the builder, which is why each recipe creates a new one.
    WriteOut(outDir, place(recipe.name), builder.Finish());
    ++result.bundles;
  }
  result.sourceFiles.assign(sources.begin(), sources.end());

  // The asset map: one hash row per hash whose paths all live in one bundle; colliding paths
  // of different bundles are listed by full path instead, with no hash row to shadow them.
  std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> byHash;
  // assetBundle has no fixed order, so the rows are regrouped by hash and then sorted. Equal input
  // then gives the same file.
  for (const auto& [a, bundle] : assetBundle) byHash[AssetBundleUtils::GetHashCode(a)].emplace_back(a, bundle);
  for (auto& [hash, rows] : byHash) std::sort(rows.begin(), rows.end());
  {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<fb::AssetHashMapBundleFB>> h2b;
    std::vector<flatbuffers::Offset<fb::AssetPathMapBundleFB>> p2b;
    for (const auto& [hash, rows] : byHash) {
      const bool oneBundle =
          std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second == rows[0].second; });
      // Two colliding paths that are both in bundle "ui" need one hash row. With one in "ui" and
      // the other in "hud", two path rows are written and pathRows grows by 2.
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
    // Written even when the list is empty, so the file is present after every successful build.
    fbb.Finish(fb::CreateUnloadbleAssetBundle(fbb, fbb.CreateVectorOfStrings(config.unloadable)));
    WriteOut(outDir, place(AssetBundleUtils::kUnloadbleBundlesName),
             std::vector<uint8_t>(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()));
  }
  // The main bundle and its text twin carry the declared dependencies (atlas bundles are added
  // at run time from the atlas map).
  std::vector<std::pair<std::string, std::vector<std::string>>> manifest;
  // The text is built line by line in the same loop that fills manifest, so both list the same
  // bundles and dependencies in the order of the description.
  std::string text = "ManifestFileVersion: 0\nAssetBundleManifest:\n  AssetBundleInfos:\n";
  int info = 0;
  for (const BundleRecipe& b : config.bundles) {
    manifest.emplace_back(b.name, b.dependencies);
    text += fmt::format("    Info_{}:\n      Name: {}\n", info++, b.name);
    if (b.dependencies.empty()) {
      // A bundle without dependencies gets an explicit empty value on the same line, as no entries
      // follow under the key.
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

// The folder sits beside the output: "game.app" with purpose "bundles" in process 4242 gives
// "game.app.bundles-4242". The process id keeps parallel runs apart, but two objects with equal
// arguments in one process would share the folder and clear each other's files.
StagingFolder::StagingFolder(const std::string& outPath, const std::string& purpose)
    : path_(outPath + "." + purpose + "-" + std::to_string(::getpid())) {
  std::error_code ec;
  // Clears what an earlier process with the same id may have left, since stale files would end up
  // in the archive.
  fs::remove_all(path_, ec);
  fs::create_directories(path_, ec);
  if (ec) throw IOException("Cannot create \"" + path_ + "\": " + ec.message());
}

StagingFolder::~StagingFolder() {
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program during stack unwinding.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

AppWithBundlesResult BuildAppArchiveWithBundles(const std::string& contentDir, const BundlesConfig& config,
                                                const std::string& outPath, const vfs::pack::PackOptions& options) {
  // Declared first so that the folder outlives every step below and is removed on return as well
  // as when a step throws.
  const StagingFolder stagingFolder(outPath, "bundles");
  const fs::path staging = stagingFolder.path();
  std::error_code ec;
  AppWithBundlesResult result;
  // Has to come before the content is staged: its result says which files to leave out, and its
  // generated files must already exist for the test that lets them win.
  result.bundles = BuildBundles(contentDir, config, staging.string());
  // Everything else of the content goes in as it is; files that went into bundles do not, and
  // generated files win over content files of the same name.
  const std::unordered_set<std::string> bundled(result.bundles.sourceFiles.begin(), result.bundles.sourceFiles.end());
  const fs::path root(contentDir);
  for (fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec), end; it != end;
       it.increment(ec)) {
    if (ec) throw IOException("Cannot list \"" + contentDir + "\": " + ec.message());
    if (!it->is_regular_file(ec)) continue;
    // Built in the same way as the paths in ContentIndex, relative to the root and with forward
    // slashes, so it can be compared with the source file list.
    const std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (bundled.count(rel)) continue;
    const fs::path dest = staging / rel;
    if (fs::exists(dest, ec)) continue;
    fs::create_directories(dest.parent_path(), ec);
    // A hard link avoids copying the data, with a copy as fallback where linking fails, for
    // instance across file systems. A linked file shares its contents with the original, so staged
    // files must not be changed in place; removing them leaves the original alone.
    fs::create_hard_link(it->path(), dest, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(it->path(), dest, ec);
      if (ec) throw IOException("Cannot stage \"" + rel + "\": " + ec.message());
    }
  }
  // Reads the staging folder, so it has to finish before the folder is removed at the end of this
  // function.
  result.archive = vfs::pack::BuildAppArchive(staging.string(), outPath, options);
  return result;
}

}  // namespace vexa::asset::pack
