// The bundle index: which bundle holds an asset path, where a bundle's file is, what a
// bundle depends on, and which bundles close right after their asset is taken out. Read
// from the build's index files in the bundle folder once, rebuilt by ReInit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset/BundleStorage.h"

namespace vexa::asset {

class AssetBundleUtils {
 public:
  static constexpr const char* kBundleRoot = "Bundles/Android/";
  static constexpr const char* kMainBundleName = "Android";
  static constexpr const char* kManifestObjectName = "assetbundlemanifest";
  static constexpr const char* kTextManifestName = "Android.manifest";
  static constexpr const char* kAssetMapName = "assetMapName.fb";
  static constexpr const char* kBundle2AtlasName = "bundle2Atlas.fb";
  static constexpr const char* kUnloadbleBundlesName = "unloadbleBundles.fb";
  static constexpr const char* kSceneFileExtension = ".scene";
  static constexpr int32_t kScatterFolderCount = 200;

  // Where index and bundle files are read; the virtual file system unless replaced.
  static void SetStorage(std::shared_ptr<IBundleStorage> storage);
  static IBundleStorage& Storage();

  static void Init();
  static void ReInit();
  static bool IsInited();

  // Bundle and asset name of an asset path ("\" separators allowed); false when unknown.
  static bool TryGetAssetBundleName(std::string_view resPath, std::string& assetBundleName, std::string& assetName);
  // The interned bundle name of an already normalised path, or nullptr.
  static const std::string* FindBundleOf(std::string_view normalisedPath);
  static std::string GetAssetBundlePath(const std::string& abName);
  // Where a bundle's file is: its real path, the file and offset to open it at (the path itself
  // at 0 unless it is packed), and whether it was there when looked up.
  struct BundleLocation {
    std::string path;
    std::string file;  // empty unless packed
    uint64_t offset = 0;
    bool present = false;
    const std::string& OpenFile() const noexcept { return file.empty() ? path : file; }
  };
  // A bundle is located once per index load, when it is first asked for, and kept: later
  // requests touch no file. A bundle that was missing is looked at again (a download may have
  // brought it); one that went missing since is reported by its open.
  static const BundleLocation& LocateBundle(const std::string& abName);
  static bool TryGetAssetBundlePath(const std::string& abName, std::string& abPath);
  static std::string GetAssetBundleOuterPackagePath(const std::string& abName);
  static const std::vector<std::string>& GetDirectDependencies(const std::string& abName);
  static std::vector<std::string> GetAllDependencies(const std::string& abName);
  // Why the bundle or something it depends on (transitively) has no entry in the index; nothing
  // when every dependency resolves. Cheap after the first call for a bundle.
  static std::optional<std::string> BrokenDependency(const std::string& abName);
  static bool IsUnloadbleBundle(const std::string& bundleName);
  // Every bundle the manifest (or its text twin) lists, in build order.
  static std::vector<std::string> GetAllAssetBundles();
  static std::string GetBundleScatterFolder(std::string_view abName);
  // 31-bit hash over the UTF-16 code units of a UTF-8 text: h = h * 131 + unit, top bit cleared.
  static uint32_t GetHashCode(std::string_view content);
  static std::string RemoveSceneFileExtension(const std::string& sceneName);

  // "Bundles/Android/" + scatter folder + "/" + name (scatter on), or "Bundles/Android/" + name.
  static std::string m_GetRelativeBundlePath(std::string_view name);
  static std::string m_GetBundleRootPath() { return kBundleRoot; }
  // Its open found no file: the next lookup looks again.
  static void NoteBundleMissing(const std::string& abName);
  // Same placement with the scatter choice given, for tools that write bundles.
  static std::string RelativeBundlePath(std::string_view name, bool useBundleScatter);

 private:
  static BundleLocation ResolveLocation(const std::string& abName);
};

}  // namespace vexa::asset
