// The interfaces through which the asset manager reaches its loader, and the seam to the
// subpackage download service that the bundle loader uses when subpackages are on.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset/AssetEnums.h"
#include "asset/BundleRefs.h"
#include "asset/SceneLoading.h"
#include "engine/Assets.h"
#include "engine/Routine.h"

namespace vexa::asset {

// callback(asset or nullptr, param)
using AssetLoadCallback = std::function<void(const AssetRefPtr& assetRef, const std::any& param)>;
using AssetLoadExceptionObserver = std::function<void(AssetLoadErrorType error, const std::string& message)>;
using AssetRemoteLoadObserver = std::function<void(const std::string& assetPath, const std::string& bundleName,
                                                   int32_t bundleSize, float seconds, const std::string& errorMessage)>;
using TagStatusObserver = std::function<void(const std::string& tag, bool ready)>;
// (completed bytes, total bytes, bytes per second, state, error)
using DownloadingProgressCallback =
    std::function<void(double completed, double total, double speed, SubpackageState state, SubpackageError error)>;
using RemoteFileStatusCallback = std::function<void(ChunkListStatus status)>;

class IResourceLoader {
 public:
  virtual ~IResourceLoader() = default;
  // Not retained for the caller, who Retains it to keep it.
  virtual AssetRefPtr LoadAsset(const std::string& path, const engine::AssetType& type) = 0;
  virtual bool IsAssetCached(const std::string& path) = 0;
  virtual void LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                              std::any param) = 0;
  virtual void LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                               std::any param) = 0;
  // Scenes; loadMode 0 is single (replaces the loaded scenes), 1 additive.
  virtual void LoadScene(const std::string& path, int32_t loadMode) = 0;
  // The load as a routine resumed once per frame.
  virtual engine::Routine LoadSceneAsync(const std::string& path, int32_t loadMode) = 0;
  virtual void LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback,
                              std::any param) = 0;
  virtual void UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) = 0;
  virtual engine::Routine UnloadSceneAsync(const std::string& path) = 0;
  virtual void UnloadAsset() = 0;
  virtual void UnloadAll(bool unloadAllLoadedObjects) = 0;
  virtual void Dump() = 0;
  virtual LocalAssetStatus GetAssetStatus(const std::string& path, const engine::AssetType& type) = 0;
  virtual void SetCacheCapacity(int32_t capacity) = 0;
  virtual void SetCacheLifeCycle(float seconds) = 0;
};

class ISubPackageLoader {
 public:
  virtual ~ISubPackageLoader() = default;
  virtual void DownloadSubpackage(int32_t maxDownloadingTask, DownloadingProgressCallback downloadingProgressCallback,
                                  double limitSpeed, bool isBackgroundDownloading, const std::vector<std::string>& tags,
                                  bool isDownloadAll) = 0;
  virtual void PauseDownloading() = 0;
  virtual void SetLimitSpeed(double limitSpeed) = 0;
  virtual void SetAllowDownloadInBackground(bool isAllowed) = 0;
  virtual void SetCarrierDataNetworkDownloading(bool isAllowed) = 0;
  virtual bool GetCarrierDataNetworkDownloadingAllowed() = 0;
  virtual bool IsBackgroundDownloadAllowed() = 0;
  virtual void SetCdnUrl(const std::string& urlsStr) = 0;
  virtual void SetCdnUrl(const std::vector<std::string>& urls) = 0;
  virtual void SetSucNotificationStr(const std::string& str) = 0;
  virtual void SetFailNotificationStr(const std::string& str) = 0;
  virtual void SetKeepAliveNotificationStr(const std::string& str) = 0;
  virtual std::optional<std::map<std::string, int64_t>> GetTag2SizeDic() = 0;
  virtual bool IsSubpackageReady(const std::optional<std::string>& tag) = 0;
  virtual bool IsHardDiskEnough() = 0;
  virtual int64_t CalcUnCompleteChunkSizeForTag(const std::string& tag) = 0;
  virtual int64_t GetSizeToDownloadOfTag(const std::string& tag) = 0;
  virtual int64_t GetTagSize(const std::string& tag) = 0;
  virtual void GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) = 0;
  virtual void SetAssetLoadExceptionObserver(AssetLoadExceptionObserver observer) = 0;
  virtual void SetAssetRemoteLoadObserver(AssetRemoteLoadObserver observer) = 0;
  virtual void SetTagStatusObserver(TagStatusObserver observer) = 0;
  virtual void CheckRemoteFileStatus(RemoteFileStatusCallback remote) = 0;
};

// What the bundle loader needs from the subpackage download service. Urgent downloads call
// back exactly once, possibly on a download worker thread, with a download error (0 = none).
class IBundleDownloadService {
 public:
  struct BundleInfo {
    int32_t BundleSize = 0;
    std::string ChunkFile;
  };
  using DownloadCallback = std::function<void(const std::string& bundleName, int32_t downloadError)>;

  virtual ~IBundleDownloadService() = default;
  virtual void AddUrgentBundleDownloadTask(const std::string& bundleName, DownloadCallback callback) = 0;
  virtual std::optional<BundleInfo> TryGetBundleInfo(const std::string& bundleName) = 0;
  // Name of the chunk list on the content server.
  virtual std::string ChunkListName() = 0;

  virtual void DownloadSubpackage(int32_t maxDownloadingTask, DownloadingProgressCallback callback, double limitSpeed,
                                  bool isBackgroundDownloading, const std::vector<std::string>& tags,
                                  bool isDownloadAll) = 0;
  virtual void Pause() = 0;
  virtual void SetLimitSpeed(double limitSpeed) = 0;
  // The download manager's switches and notification texts.
  virtual void SetAllowBackgroundDownload(bool allowed) = 0;
  virtual void SetAllowCarrierDataNetwork(bool allowed) = 0;
  virtual void SetSucNotificationStr(const std::string& str) = 0;
  virtual void SetFailNotificationStr(const std::string& str) = 0;
  virtual void SetKeepAliveNotificationStr(const std::string& str) = 0;
  virtual std::map<std::string, int64_t> GetTag2SizeDic() = 0;
  virtual bool IsSubpackageReady(const std::optional<std::string>& tag) = 0;
  virtual bool IsHardDiskEnough() = 0;
  virtual int64_t CalcUnCompleteChunkSizeForTag(const std::string& tag) = 0;
  virtual int64_t GetSizeToDownloadOfTag(const std::string& tag) = 0;
  virtual int64_t GetTagSize(const std::string& tag) = 0;
  virtual void GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) = 0;
  virtual void SetTagStatusObserver(TagStatusObserver observer) = 0;
};

struct AssetBundleLoaderSetting;
// Makes the download service for a loader whose settings turn subpackages on; installed by
// the subpackage library for the current runtime.
using BundleDownloadServiceFactory =
    std::function<std::unique_ptr<IBundleDownloadService>(const std::shared_ptr<AssetBundleLoaderSetting>& setting)>;
void SetBundleDownloadServiceFactory(BundleDownloadServiceFactory factory);

}  // namespace vexa::asset
