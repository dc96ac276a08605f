// Builds the bundle folder of a content tree: what `vexa pack --bundles` does, as a library so
// tests can build bundles in-process.
//
//   BUNDLES.json: {"bundles": [{"name": "ui_common", "assets": ["UI/icon", ...],
//                               "dependencies": ["base"]}, ...],
//                  "unloadable": ["ui_common"],
//                  "atlas": {"ui_main": ["ui_atlas"]},
//                  "spriteSheets": [{"atlas": "UI/Atlas/main", "bundle": "ui_atlas",
//                                    "sprites": ["UI/Sprites/ok", ...], "padding": 2}],
//                  "spriteAtlasMapBundle": "ui_atlas"}
//
// An asset path is a file's path under the content folder without its extension, "/"
// separated; the extension decides the asset kind (engine/ContentFiles.h), so a scene
// description "Scenes/Town.scene.json" is the scene asset "Scenes/Town.scene".
// A sprite sheet packs the listed images into one texture and becomes a sprite atlas asset of
// the given bundle; its sprites are named after their images ("ok"). Every atlas the build makes
// (sheets and .spriteatlas files) is listed in the sprite-atlas map, a text asset
// "<atlasFolderPath>/SpriteAtlasMap" (VexaSetting/SpriteAtlasFolderSetting.json of the content)
// in `spriteAtlasMapBundle`, by default the bundle of the first atlas.
//
// Output under the staging folder (placed as the runtime looks for them):
//   Bundles/Android/[<scatter>/]<bundle>    one bundle file per bundle
//   ... assetMapName.fb, bundle2Atlas.fb, unloadbleBundles.fb, Android (the main bundle with
//   the manifest object), Android.manifest (the manifest as text)
//   VexaSetting/VexaAssetManagerSetting.json   unless the content folder has one
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vfs/pack/AppArchivePack.h"

namespace vexa::asset::pack {

// What goes into one bundle: its name, the asset paths it holds and the bundles it needs.
struct BundleRecipe {
  std::string name;
  std::vector<std::string> assets;
  std::vector<std::string> dependencies;
};

// Images packed into one atlas texture at pack time.
struct SpriteSheet {
  std::string atlas;   // asset path of the atlas
  std::string bundle;  // the bundle that holds it
  std::vector<std::string> sprites;
  int32_t padding = 2;  // transparent pixels between sprites
  float pixelsPerUnit = 100.0f;
};

struct BundlesConfig {
  std::vector<BundleRecipe> bundles;
  std::vector<SpriteSheet> spriteSheets;
  std::string spriteAtlasMapBundle;
  std::vector<std::string> unloadable;
  std::map<std::string, std::vector<std::string>> atlas;  // bundle -> atlas bundles, in order
};

// Throws FormatException naming what is wrong.
BundlesConfig ParseBundlesConfig(std::string_view json);

struct BundleBuildResult {
  int32_t bundles = 0;
  int32_t assets = 0;
  int32_t pathRows = 0;        // assets addressed by full path because their hash collides
  int32_t atlases = 0;         // atlases listed in the sprite-atlas map
  int32_t sprites = 0;         // sprites listed in it
  std::string spriteAtlasMap;  // its asset path; empty when the build has no atlas
  bool wroteSetting = false;
  std::vector<std::string> sourceFiles;  // content files that went into bundles, relative
};

// Writes the bundle folder for `config` over the files of `contentDir` into `outDir` (which
// may be the content folder itself). Scatter folders follow the content folder's asset settings.
// Throws ArgumentException for an inconsistent description (unknown bundle, asset in two
// bundles, unsafe names), FileNotFoundException / FormatException for missing or unreadable
// assets, IOException when writing fails.
BundleBuildResult BuildBundles(const std::string& contentDir, const BundlesConfig& config, const std::string& outDir);

// `vexa pack --bundles`: stages the content with its bundles beside the archive (files that
// went into bundles are left out) and packs it with the file system's archive builder.
struct AppWithBundlesResult {
  BundleBuildResult bundles;
  vfs::pack::PackResult archive;
};
// A fresh folder beside an output file for the files a build assembles before packing them;
// removed with everything in it when the build ends, however it ends. Throws IOException when
// it cannot be made.
class StagingFolder {
 public:
  StagingFolder(const std::string& outPath, const std::string& purpose);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
};

AppWithBundlesResult BuildAppArchiveWithBundles(const std::string& contentDir, const BundlesConfig& config,
                                                const std::string& outPath, const vfs::pack::PackOptions& options = {});

}  // namespace vexa::asset::pack
