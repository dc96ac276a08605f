// Sprite atlases: sheets packed by the pack tool, the sprite-atlas map, sprites by name and
// their atlas counts, and late-binding atlas requests.
#include "AssetFixture.h"
#include "Png.h"
#include "asset/AtlasAssetHelper.h"
#include "engine/SpriteAtlasManager.h"

namespace vexa::asset::test {
namespace {

using engine::LogLevel;

// Builds small sprite sheets and a hand-made atlas into bundles, then checks what the runtime
// gives back for them. Most tests follow one path: PNG files and a config go through Build,
// AssetManager::Init opens the result, and sprites or atlases are then requested by name or path.
// The order matters, because Build sets the storage that Init reads and InitSpriteAtlasMap needs a
// running asset manager. Ownership is observed through AtlasCount, which reads the reference count
// of the cached atlas. Other tests cover a missing or damaged map, colliding name hashes, requests
// by bare atlas name, and refused sheet descriptions.
class AtlasTest : public AssetTest {
 protected:
  // The colour is written as 0xRRGGBBAA, so 0xFF0000FF is opaque red. The string is built from an
  // iterator range so that zero bytes inside the PNG survive.
  void PutPng(const std::string& rel, int w, int h, uint32_t rgba) {
    const auto png = MakePng(w, h, rgba);
    WriteFile(Content() / rel, std::string(png.begin(), png.end()));
  }
  // A packed sheet "UI/Atlas/main" (ok, cancel, wide) and a hand-made atlas "UI/Atlas/icons"
  // (coin), both in bundle ui_atlas.
  pack::BundleBuildResult SetUpAtlases() {
    PutPng("UI/Sprites/ok.png", 8, 6, 0xFF0000FF);
    PutPng("UI/Sprites/cancel.png", 4, 10, 0x00FF00FF);
    PutPng("UI/Sprites/wide.png", 20, 3, 0x0000FFFF);
    PutPng("UI/Icons/icons.png", 16, 16, 0xFFFFFFFF);
    Put("UI/Atlas/icons.spriteatlas",
        R"({"texture": "UI/Icons/icons", "sprites": [{"name": "coin", "rect": [0, 0, 8, 8]}]})");
    pack::BundlesConfig config;
    // ui_atlas lists only the hand-made atlas; the packed one joins it through the sheet's bundle
    // field below. TextBundle also writes its content files, so it has to run before Build.
    config.bundles = {{"ui_atlas", {"UI/Atlas/icons"}, {}}, TextBundle("ui_main", {"label"})};
    config.spriteSheets = {{"UI/Atlas/main", "ui_atlas", {"UI/Sprites/ok", "UI/Sprites/cancel", "UI/Sprites/wide"}, 2}};
    auto result = Build(config);
    AssetManager::Init();
    return result;
  }
  // Gives -1 when the path is not cached at all, which differs from 0, an atlas still cached that
  // nobody holds.
  int32_t AtlasCount(const std::string& path) {
    auto it = Loader().CachedAssets().find(path);
    return it == Loader().CachedAssets().end() ? -1 : it->second->RefCount();
  }
};

TEST_F(AtlasTest, ASheetBecomesOneAtlasWithEverySpriteAndItsPixels) {
  const auto result = SetUpAtlases();
  EXPECT_EQ(result.atlases, 2);
  // Three sprites come from the packed sheet and one, coin, from the hand-made atlas.
  EXPECT_EQ(result.sprites, 4);
  EXPECT_EQ(result.spriteAtlasMap, "SpriteAtlasMap");
  AssetRefPtr ref = AssetManager::LoadAsset("UI/Atlas/main", engine::AssetType::Of<engine::SpriteAtlas>());
  ASSERT_TRUE(ref);
  auto atlas = std::dynamic_pointer_cast<engine::SpriteAtlas>(ref->AssetObject());
  ASSERT_TRUE(atlas);
  ASSERT_EQ(atlas->spriteCount(), 3);
  const auto& tex = *atlas->texture();
  // A power of two shares no bits with the number below it: 32 & 31 is 0, while 24 & 23 is 16.
  EXPECT_EQ(tex.width() & (tex.width() - 1), 0) << "power-of-two width";
  EXPECT_EQ(tex.height() & (tex.height() - 1), 0) << "power-of-two height";
  struct Want {
    const char* name;
    float w, h;
    uint32_t colour;
  };
  std::vector<engine::Rect> rects;
  for (const Want& want :
       {Want{"ok", 8, 6, 0xFF0000FF}, Want{"cancel", 4, 10, 0x00FF00FF}, Want{"wide", 20, 3, 0x0000FFFF}}) {
    SCOPED_TRACE(want.name);
    engine::SpritePtr sprite = atlas->GetSprite(want.name);
    ASSERT_TRUE(sprite);
    const engine::Rect r = sprite->rect();
    EXPECT_EQ(r.width, want.w);
    EXPECT_EQ(r.height, want.h);
    // The image's top-left pixel is marked; rows are stored bottom to top.
    EXPECT_EQ(tex.GetPixel32(static_cast<int>(r.x) + 1, static_cast<int>(r.y)), want.colour);
    // yMax is exclusive, so the top row is yMax - 1. The mark replaces the top byte of the colour
    // with 01, so red 0xFF0000FF is expected as 0x010000FF; finding it here shows the image was
    // not flipped.
    EXPECT_EQ(tex.GetPixel32(static_cast<int>(r.x), static_cast<int>(r.yMax()) - 1),
              (want.colour & 0x00FFFFFF) | 0x01000000);
    // Two rectangles are disjoint when one ends before the other starts on either axis. Comparing
    // only with the sprites already seen still covers each pair once.
    for (const engine::Rect& other : rects)
      EXPECT_TRUE(r.xMax() <= other.x || other.xMax() <= r.x || r.yMax() <= other.y || other.yMax() <= r.y);
    rects.push_back(r);
  }
  EXPECT_FALSE(fs::exists(Inner() / "UI/Sprites/ok.png"));
}

TEST_F(AtlasTest, SpritesByNameHoldTheirAtlasWhileInUse) {
  SetUpAtlases();
  AtlasAssetHelper::InitSpriteAtlasMap();
  EXPECT_EQ(AtlasAssetHelper::GetAtlasResPath("coin"), std::optional<std::string>("UI/Atlas/icons"));
  engine::SpritePtr first = AtlasAssetHelper::LoadAtlasSprite("ok");
  engine::SpritePtr second = AtlasAssetHelper::LoadAtlasSprite("ok");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second) << "every request gets its own sprite";
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 2);
  AtlasAssetHelper::ReleaseAtlasSprite(first.get());
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 1) << "the other sprite still holds the atlas";
  // Has the same name as a sprite that was handed out but is a different object, so a release that
  // matched by name would wrongly lower the count.
  auto stranger = std::make_shared<engine::Sprite>("ok", nullptr, engine::Rect{});
  AtlasAssetHelper::ReleaseAtlasSprite(stranger.get());
  AtlasAssetHelper::ReleaseAtlasSprite(first.get());
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 1) << "sprites not handed out (or given back) change nothing";

  std::vector<std::string> answered;
  AtlasAssetHelper::LoadAtlasSpriteAsync("coin", [&](const std::string& name, const engine::SpritePtr& sprite) {
    answered.push_back(name + ":" + (sprite ? sprite->name() : "none"));
  });
  // An unknown name logs an error and its callback is not run, which is why the expected answers
  // hold only coin.
  AtlasAssetHelper::LoadAtlasSpriteAsync(
      "nope", [&](const std::string& name, const engine::SpritePtr&) { answered.push_back(name); });
  ASSERT_TRUE(TickUntil([&] { return Loader().PendingAssetTasks() == 0; }));
  // Two extra frames give a late or repeated callback the chance to show up before the answers are
  // compared.
  Tick(2);
  EXPECT_EQ(answered, std::vector<std::string>{"coin:coin(Clone)"});
  EXPECT_TRUE(log().Contains(LogLevel::Error, "nope is not in any atlas"));
  EXPECT_EQ(AtlasCount("UI/Atlas/icons"), 1);
  // The two held sprites are the second "ok" and the coin; the first "ok" was given back.
  EXPECT_EQ(AtlasAssetHelper::HeldSprites(), 2u);
  AtlasAssetHelper::ReleaseAtlasSprite(second.get());
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 0);
  EXPECT_EQ(AtlasAssetHelper::LoadAtlasSprite(std::optional<std::string>("UI/Atlas/main"), "missing"), nullptr);
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 0) << "an atlas without the sprite is not held";
}

TEST_F(AtlasTest, LookupsFailClearlyWithoutAMap) {
  // Asked before any map was loaded, so the lookup can only log its error.
  AtlasAssetHelper::GetAtlasResPath("ok");
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Please use \"LoadSpriteAtlasMap\" to get an instance."));
  // A build without atlases has no map.
  pack::BundlesConfig config;
  config.bundles = {TextBundle("b", {"x"})};
  Build(config);
  AssetManager::Init();
  AtlasAssetHelper::InitSpriteAtlasMap();
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Load SpriteAtlasMap Fail:SpriteAtlasMap"));
  // The same message was logged by the first lookup, so the log is emptied to make sure the next
  // check sees a new one.
  log().Clear();
  EXPECT_EQ(AtlasAssetHelper::LoadAtlasSprite("ok"), nullptr);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "Please use \"LoadSpriteAtlasMap\" to get an instance."));
  SpriteAtlasMap damaged;
  EXPECT_FALSE(damaged.Read({1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(damaged.Loaded());
  // An empty folder must not produce a leading slash, and a trailing slash must not be doubled.
  for (auto [folder, path] : std::vector<std::pair<std::string, std::string>>{
           {"", "SpriteAtlasMap"}, {"UI/Maps", "UI/Maps/SpriteAtlasMap"}, {"UI/Maps/", "UI/Maps/SpriteAtlasMap"}})
    EXPECT_EQ(SpriteAtlasFolderSetting::MapAssetPath(folder), path);
}

TEST_F(AtlasTest, NamesWhoseHashesCollideAreListedByName) {
  // "ab" hashes to 97 * 131 + 98 = 12805, the code unit of U+3205.
  ASSERT_EQ(AssetBundleUtils::GetHashCode("ab"), AssetBundleUtils::GetHashCode("\u3205"));
  PutPng("A/ab.png", 2, 2, 0xFF0000FF);
  PutPng("B/\u3205.png", 2, 2, 0x00FF00FF);
  Put("VexaSetting/SpriteAtlasFolderSetting.json", R"({"atlasFolderPath": "UI/Maps"})");
  pack::BundlesConfig config;
  config.bundles = {{"atlases", {}, {}}};
  // Each sprite gets its own atlas, so mixing up the two colliding names would show as the wrong
  // atlas path.
  config.spriteSheets = {{"UI/Atlas/a", "atlases", {"A/ab"}, 0}, {"UI/Atlas/b", "atlases", {"B/\u3205"}, 0}};
  EXPECT_EQ(Build(config).spriteAtlasMap, "UI/Maps/SpriteAtlasMap");
  // Build copies only the file at kSettingPath, so this setting is copied by hand before
  // InitSpriteAtlasMap has to find the map in UI/Maps.
  fs::create_directories(Inner() / "VexaSetting");
  fs::copy_file(Content() / "VexaSetting/SpriteAtlasFolderSetting.json",
                Inner() / "VexaSetting/SpriteAtlasFolderSetting.json");
  AssetManager::Init();
  AtlasAssetHelper::InitSpriteAtlasMap();
  EXPECT_EQ(AtlasAssetHelper::GetAtlasResPath("ab"), std::optional<std::string>("UI/Atlas/a"));
  EXPECT_EQ(AtlasAssetHelper::GetAtlasResPath("\u3205"), std::optional<std::string>("UI/Atlas/b"));
  // "ba" hashes to 98 * 131 + 97 = 12935, not 12805, so it matches neither entry.
  EXPECT_EQ(AtlasAssetHelper::GetAtlasResPath("ba"), std::nullopt);
  EXPECT_TRUE(log().Contains(LogLevel::Error, "ba is not in any atlas"));
}

TEST_F(AtlasTest, LateBindingRequestsLoadFromTheAtlasFolder) {
  SetUpAtlases();
  std::vector<int32_t> answers;
  // Records the sprite count, or -1 if it is ever called with a null atlas.
  auto action = [&](engine::SpriteAtlas* atlas) { answers.push_back(atlas ? atlas->spriteCount() : -1); };
  EXPECT_TRUE(engine::SpriteAtlasManager::RequestAtlas("main", action));
  EXPECT_TRUE(engine::SpriteAtlasManager::RequestAtlas("icons", action));
  // Returns true although no such atlas exists: the result does not tell whether the atlas was
  // found. The action is not called, so only two answers are recorded, and they are there without
  // a Tick.
  EXPECT_TRUE(engine::SpriteAtlasManager::RequestAtlas("gone", action));
  EXPECT_EQ(answers, (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(
      log().Contains(LogLevel::Error, "SpriteAtlas is not exist in AssetBundle or Resources, Path: UI/Atlas/gone"));
  EXPECT_EQ(AtlasCount("UI/Atlas/main"), 0) << "late-bound atlases are not held";
}

TEST_F(AtlasTest, BrokenSheetDescriptionsAreRefusedBeforeAnythingIsWritten) {
  PutPng("S/a.png", 2, 2, 0xFF0000FF);
  Put("S/t.txt", "text");
  struct Case {
    const char* name;
    pack::SpriteSheet sheet;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"unknown bundle", {"UI/Atlas/x", "nowhere", {"S/a"}}, "Unknown bundle \"nowhere\""},
      {"not an image", {"UI/Atlas/x", "b", {"S/t"}}, "is not an image"},
      {"no sprites", {"UI/Atlas/x", "b", {}}, "lists no sprites"},
      {"unsafe name", {"../x", "b", {"S/a"}}, "Invalid atlas name"},
      {"atlas name taken", {"b/x", "b", {"S/a"}}, "is in bundles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The config is made afresh for each case, so the sheet is the only thing that varies.
    // TextBundle supplies the asset b/x that the last case collides with.
    pack::BundlesConfig config;
    config.bundles = {TextBundle("b", {"x"})};
    config.spriteSheets = {c.sheet};
    try {
      pack::BuildBundles(Content().string(), config, (root_ / "out").string());
      // Reached only when the build did not throw; the message check below then never runs, so the
      // failure has to be recorded here.
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  auto parsed = pack::ParseBundlesConfig(
      R"({"bundles": [{"name": "b"}], "spriteSheets": [{"atlas": "UI/Atlas/m", "bundle": "b", "sprites": ["S/a"], "padding": 1}],
          "spriteAtlasMapBundle": "b"})");
  ASSERT_EQ(parsed.spriteSheets.size(), 1u);
  EXPECT_EQ(parsed.spriteSheets[0].padding, 1);
  EXPECT_EQ(parsed.spriteAtlasMapBundle, "b");
  // A sheet that gives only its atlas name is already refused while parsing, before any content is
  // looked at.
  EXPECT_THROW(pack::ParseBundlesConfig(R"({"bundles": [], "spriteSheets": [{"atlas": "x"}]})"), FormatException);
}

}  // namespace
}  // namespace vexa::asset::test
