// Snapshots of a loader's tables for memory investigations: a pretty-printed JSON file
// "<LoaderType>_<yyyy-MM-dd-HH-mm-ss-ffff>.vexaassetsnap" and a screenshot of the same frame
// beside it (".png"), by default under "AssetSnapshots" in the writable folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/AssetEnums.h"
#include "asset/BundleRefs.h"

namespace vexa::asset {

struct CachedAsset {
  std::string path;
  std::string bundleName;  // empty for the built-in resources and editor database loaders
  int32_t refCount = 0;
};

struct CachedBundle {
  std::string name;
  std::vector<std::string> depBundleList;  // transitive, order without meaning
  std::vector<std::string> assetList;
  int32_t refCount = 0;
};

struct DumpInfo {
  int32_t assetLoaderType = 0;
  std::vector<CachedAsset> cachedAssetList;
  std::vector<CachedBundle> cachedBundleList;

  std::string ToJson() const;  // indented
  // Throws FormatException for text that is not a snapshot.
  static DumpInfo FromJson(std::string_view text);
};

// One loaded asset of a loader without bundles.
struct PlainAssetRecord {
  std::string path;
  int32_t refCount = 0;
};

class AssetDumpHelper {
 public:
  static constexpr const char* kFolder = "AssetSnapshots";
  static constexpr const char* kExtension = ".vexaassetsnap";

  // The asset-bundle loader's tables. Returns the written file's path (without extension a
  // screenshot of the same name ends in ".png"). An empty `dir` means the default folder.
  static std::string GenerateDumpSnapshotFile(const CachedAssetDict& assets, const CachedBundleDict& bundles,
                                              const std::string& dir);
  // The built-in resources loader (Resources) and the editor database loader (AssetDatabase).
  static std::string GenerateDumpSnapshotFile(AssetLoaderType type, const std::vector<PlainAssetRecord>& assets,
                                              const std::string& dir);
  // "yyyy-MM-dd-HH-mm-ss-ffff" of the local time now.
  static std::string Stamp();

 private:
  static std::string Write(const DumpInfo& info, const std::string& dir);
};

}  // namespace vexa::asset
