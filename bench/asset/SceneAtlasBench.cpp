// Sprites by name and scene loads. A sprite's atlas is looked up in the sprite-atlas map beside
// the map a team would otherwise keep (name -> atlas path in an unordered_map of strings); a
// scene of 200 roots is loaded through the scene manager beside instantiating its templates
// by hand.
#include <benchmark/benchmark.h>
#include <flatbuffers/flatbuffers.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/AssetBundleUtils.h"
#include "asset/AtlasAssetHelper.h"
#include "asset/pack/BundlePack.h"
#include "engine/AssetBundle.h"
#include "engine/Scene.h"
#include "sprite_atlas_map_generated.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"

namespace {

using namespace vexa;
namespace fs = std::filesystem;

// Times two pairs of routes over generated data. SpriteName and AtlasOf feed both sprite maps, so
// they hold the same 20,000 pairs and are asked for the same names; one of them is first
// serialized by MapBytes, which keys its rows by hash code instead of by name. SceneBundle writes
// a JSON scene, packs it and hands both scene benchmarks the path of the resulting bundle, which
// they open under a live ScopedRuntime. Building the data stays outside the timed loops.
constexpr int kSprites = 20000;

std::string SpriteName(int i) {
  return "ui_icon_building_" + std::to_string(i);
}
// Integer division puts 200 consecutive sprites in one atlas: 0 to 199 give atlas_0 and 19,999
// gives atlas_99, so there are 100 distinct paths.
std::string AtlasOf(int i) {
  return "UI/Atlas/atlas_" + std::to_string(i / 200);
}

std::vector<uint8_t> MapBytes() {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<asset::fb::SpriteHashMapAtlasFB>> rows;
  // The shared-string call stores each distinct path once, so the 20,000 rows refer to 100
  // strings.
  for (int i = 0; i < kSprites; ++i)
    rows.push_back(asset::fb::CreateSpriteHashMapAtlasFB(fbb, asset::AssetBundleUtils::GetHashCode(SpriteName(i)),
                                                         fbb.CreateSharedString(AtlasOf(i))));
  auto h = fbb.CreateVector(rows);
  fbb.Finish(asset::fb::CreateSpriteMapAtlasFB(fbb, h));
  // Copies the bytes out, because the builder owns its buffer and frees it on return.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

void BM_SpriteLookup_AtlasMap(benchmark::State& state) {
  asset::SpriteAtlasMap map;
  // After SkipWithError the range loop runs no iterations, so a map that failed to read is not
  // timed.
  if (!map.Read(MapBytes())) state.SkipWithError("map");
  std::vector<std::string> names;
  // Every seventh sprite from 0 to 19,999 makes 2,858 names, all present in the map. They are
  // built here so that string formatting is not timed.
  for (int i = 0; i < kSprites; i += 7) names.push_back(SpriteName(i));
  size_t found = 0;
  for (auto _ : state)
    for (const auto& n : names) found += map.GetAtlasPath(n) != nullptr;
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_SpriteLookup_AtlasMap);

void BM_SpriteLookup_StringMap(benchmark::State& state) {
  std::unordered_map<std::string, std::string> map;
  for (int i = 0; i < kSprites; ++i) map.emplace(SpriteName(i), AtlasOf(i));
  std::vector<std::string> names;
  for (int i = 0; i < kSprites; i += 7) names.push_back(SpriteName(i));
  size_t found = 0;
  for (auto _ : state)
    for (const auto& n : names) found += map.find(n) != map.end();
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names.size()));
}
BENCHMARK(BM_SpriteLookup_StringMap);

// A bundle with one scene of 200 roots (each with two children).
struct SceneBundle {
  test::TempDir temp{"vexa-bench-scene"};
  std::string file;
  SceneBundle() {
    const fs::path content = temp.path() / "content";
    fs::create_directories(content / "Scenes");
    std::ofstream out(content / "Scenes/Big.scene.json");
    out << R"({"roots": [)";
    for (int i = 0; i < 200; ++i)
      out << (i ? "," : "") << R"({"name": "r)" << i << R"(", "children": [{"name": "a"}, {"name": "b"}]})";
    out << "]}";
    // Closing flushes the stream; BuildBundles would otherwise read a file that may be cut short.
    out.close();
    asset::pack::BundlesConfig config;
    // The asset is listed without the .json ending that its file has on disk.
    config.bundles = {{"big", {"Scenes/Big.scene"}, {}}};
    asset::pack::BuildBundles(content.string(), config, (temp.path() / "out").string());
    file = (temp.path() / "out" / asset::AssetBundleUtils::RelativeBundlePath("big", true)).string();
  }
};

void BM_SceneLoad_SceneManager(benchmark::State& state) {
  SceneBundle data;
  test::ScopedRuntime scoped;
  engine::Runtime& runtime = scoped.runtime();
  // LoadScene gets only the scene's name, so the bundle holding it is opened first and kept for
  // the whole loop.
  auto bundle = engine::AssetBundle::LoadFromFile(data.file);
  for (auto _ : state) {
    engine::SceneManager::LoadScene("Big", engine::LoadSceneMode::Single);
    runtime.Tick(0.016);  // frees the replaced scene's objects
  }
  // 200 roots with two children each make 600 objects per load.
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_SceneLoad_SceneManager)->Unit(benchmark::kMicrosecond);

void BM_SceneLoad_TemplatesByHand(benchmark::State& state) {
  SceneBundle data;
  test::ScopedRuntime scoped;
  engine::Runtime& runtime = scoped.runtime();
  auto bundle = engine::AssetBundle::LoadFromFile(data.file);
  auto scene = bundle->LoadAsset<engine::SceneAsset>("Scenes/Big.scene");
  std::vector<std::shared_ptr<engine::GameObject>> made;
  for (auto _ : state) {
    // Does by hand what Single mode does for the other benchmark: the last round's roots go before
    // new ones are made, so the scene does not grow. The first round has none to destroy.
    for (auto& go : made) engine::Destroy(go.get());
    made.clear();
    for (const auto& root : scene->roots()) made.push_back(root->Instantiate());
    runtime.Tick(0.016);
  }
  state.SetItemsProcessed(state.iterations() * 600);
}
BENCHMARK(BM_SceneLoad_TemplatesByHand)->Unit(benchmark::kMicrosecond);

}  // namespace
