// The single entry point for loading and releasing assets: reads the asset settings, picks the
// loader, and forwards every call to it (and, for the bundle loader, the download calls too).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "asset/AssetLoadOperation.h"
#include "asset/AssetSettings.h"
#include "asset/ResourceLoader.h"
#include "asset/SceneLoading.h"
#include "engine/Assets.h"
#include "engine/Routine.h"

namespace vexa::asset {

// The object-returning API: keeps one reference per handed-out object, by instance id.
class ObsoleteAssetAdpter {
 public:
  using ObjectCallback = std::function<void(const std::shared_ptr<engine::Object>& asset, const std::any& param)>;
  // Only the raw pointer is stored, so the adapter does not own the loader, and the loader must
  // outlive it.
  explicit ObsoleteAssetAdpter(IResourceLoader* loader) : loader_(loader) {}
  std::shared_ptr<engine::Object> GetAsset(const std::string& path, const engine::AssetType& type);
  void GetAssetAsync(const std::string& path, const engine::AssetType& type, ObjectCallback callback, std::any param);
  void GetAssetAsyncUrgent(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                           std::any param);
  void AddAsset(const AssetRefPtr& assetRef);
  void UnuseAsset(const engine::Object* asset);
  // Counts map entries, so two hand-outs recorded under one id count as one; this is neither a
  // number of calls nor a sum of reference counts.
  size_t Count() const noexcept { return assets_.size(); }

 private:
  // Bridges the two callback shapes: callers of this class expect an engine object, while the
  // loader's callback type delivers an asset reference.
  AssetLoadCallback Wrap(ObjectCallback callback);
  IResourceLoader* loader_;
  // Holding the AssetRefPtr here lets UnuseAsset work from a bare object pointer, because the
  // caller of the object API never sees the reference that has to be given back.
  std::unordered_map<int32_t, AssetRefPtr> assets_;
};

// Every member function is static and the class declares no data, so callers need no instance. Two
// families must not be mixed: the GetAsset calls return engine objects that are given back through
// UnuseAsset, while the LoadAsset calls return an AssetRefPtr whose count the caller manages with
// Retain and Release, as AtlasAssetHelper does for each sprite it hands out.
class AssetManager {
 public:
  using LoadAssetHandler = std::function<void(const std::string& assetPath)>;
  using ObjectCallback = ObsoleteAssetAdpter::ObjectCallback;
  static constexpr const char* kSettingPath = "VexaSetting/VexaAssetManagerSetting.json";

  static void Init();
  static bool IsInited();
  // The loaded settings; nullptr before InitSetting.
  static const std::shared_ptr<AssetManagerSetting>& AssetSetting();
  // Also changes where AssetBundleLoaderSetting's download switches are read from: before the
  // settings are loaded the getters use the preference store, afterwards they use the loaded
  // record.
  static void InitSetting();
  // Hook the scripts may read and set; nothing raises it.
  static LoadAssetHandler& OnLoadEvent();

  static IResourceLoader* Loader();
  // A separate interface from Loader(), because the download calls apply to the bundle loader
  // alone.
  static ISubPackageLoader* SubpackageLoader();

  static std::shared_ptr<engine::Object> GetAsset(const std::string& path);
  static std::shared_ptr<engine::Object> GetAsset(const std::string& path, const engine::AssetType& type);
  // The param value travels with the request and comes back as the callback's second argument, so
  // the callback can get its data without capturing it. The receiver has to any_cast to the exact
  // type that was stored.
  static void GetAssetAsync(const std::string& path, ObjectCallback callback, std::any param);
  static void GetAssetAsync(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                            std::any param);
  static void GetAssetAsyncUrgent(const std::string& path, ObjectCallback callback, std::any param);
  static void GetAssetAsyncUrgent(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                                  std::any param);
  // Takes the object itself, not a path, and belongs to the GetAsset family; a reference obtained
  // from LoadAsset is given back with its own Release.
  static void UnuseAsset(const engine::Object* asset);

  // Callers should test the result for null and then check the type of AssetObject() with a cast,
  // as the sprite atlas map loader does. They call Retain for as long as they need the asset and
  // Release when done.
  static AssetRefPtr LoadAsset(const std::string& path);
  static AssetRefPtr LoadAsset(const std::string& path, const engine::AssetType& type);
  static bool IsAssetCached(const std::string& path);
  // The callback should test its reference for null before use, as the atlas callback does.
  static void LoadAssetAsync(const std::string& path, AssetLoadCallback callback, std::any param);
  static void LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                             std::any param);
  static void LoadAssetUrgent(const std::string& path, AssetLoadCallback callback, std::any param);
  static void LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                              std::any param);
  static std::shared_ptr<AssetLoadOperation> CreateAssetLoadOperation(const std::string& path,
                                                                      const engine::AssetType& type,
                                                                      AssetLoadOperation::CompleteHandler complete);
  static std::shared_ptr<AssetLoadOperationUgent> CreateAssetLoadOperationUrgent(
      const std::string& path, const engine::AssetType& type, AssetLoadOperation::CompleteHandler complete);
  // Scenes through the loader; loadMode 0 single, 1 additive.
  static void LoadScene(const std::string& path, int32_t loadMode);
  // The overloads of this name are told apart by their arguments alone. A call that passes a
  // callback but leaves out param does not reach this one: the callable converts to std::any and
  // selects the overload that returns a SceneLoadOperation, where it is plain data. Pass an empty
  // std::any to stay with the callback form.
  static void LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback, std::any param);
  // The queued load as an operation that reports progress and completion.
  static std::shared_ptr<SceneLoadOperation> LoadSceneAsync(const std::string& path, int32_t loadMode, std::any param);
  // The path is taken by value, unlike in the other overloads, so the routine can keep its own
  // copy while it is suspended and does not depend on the caller's string.
  static engine::Routine LoadSceneAsync(std::string path, int32_t loadMode);
  static void UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param);
  // Takes the path by value for the same reason as the LoadSceneAsync routine.
  static engine::Routine UnloadSceneAsync(std::string path);
  static void UnloadAsset();
  static void UnloadAll(bool unloadAllLoadedObjects);
  static void UnloadBundleAndReInit();
  static void Dump();

  static void DownloadSubpackageBundles(int32_t maxDownloadingCount, DownloadingProgressCallback callback,
                                        const std::vector<std::string>& tags, bool isDownloadAll);
  static void DownloadSubpackageInBackground(double limitSpeed, DownloadingProgressCallback callback,
                                             const std::vector<std::string>& tags, bool isDownloadAll);
  static bool IsSubpackageReady();
  static bool IsSubpackageReady(const std::string& tag);
  static void PauseDownloading();
  static void SetLimitSpeed(double limitSpeed);
  static void SetCarrierDataNetworkDownloading(bool isAllowed);
  static void SetCdnUrl(const std::string& urlsStr);
  static void SetCdnUrl(const std::vector<std::string>& urls);
  static void SetAllowDownloadInBackground(bool isAllowed);
  static void SetSucNotificationStr(const std::string& str);
  static void SetFailNotificationStr(const std::string& str);
  static void SetKeepAliveNotificationStr(const std::string& str);
  static bool GetCarrierDataNetworkDownloadingAllowed();
  static bool IsBackgroundDownloadAllowed();
  static bool IsSupportBackgroundDownload();
  // An empty optional differs from an empty map, so test the result before reading sizes from it.
  static std::optional<std::map<std::string, int64_t>> GetTag2SizeDic();
  // Both results are written through the references. They have the same type, so swapping the
  // arguments still compiles; the total comes first and the completed size second.
  static void GetSubPackageSize(int64_t& totalSize, int64_t& completeSize);
  static bool IsHardDiskEnough();
  static int64_t CalcUnCompleteChunkSizeForTag(const std::string& tag);
  static int64_t GetSizeToDownloadOfTag(const std::string& tag);
  static int64_t GetTagSize(const std::string& tag);
  // Answers with a constant false and does not consult the loader, unlike the forwarding calls
  // around it.
  static bool IsObservingAsset() { return false; }
  // The download manager's static operations of the same names.
  static void SetNetworkStatusObseverUrls(const std::string& urls);
  // The answer arrives through the callback and not as a return value, so code that depends on it
  // belongs inside the callback.
  static void TryCheckNotificationPermission(const std::function<void(bool)>& callback);
  static void JumpNotificationPermissionSetting();
  // Keep-alive and notification settings; the download service passes them to the download
  // manager unchanged, so they go there directly.
  static void SetKeepAliveMusicVolum(float volum);
  static void SetCustomKeepAliveMusicClips(const std::vector<std::string>& clips);
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);
  static LocalAssetStatus GetAssetStatus(const std::string& path, const engine::AssetType& type);
  static std::string GetChunkListMD5();
  static void CheckRemoteFileStatus(RemoteFileStatusCallback remote);
  static void SetAssetLoadExceptionObserver(AssetLoadExceptionObserver observer);
  static void SetAssetRemoteLoadObserver(AssetRemoteLoadObserver observer);
  static void SetSubPackageTagStatusObserver(TagStatusObserver observer);
  static void SetCacheCapacity(int32_t capacity);
  // Accepts fractions of a second, whereas cacheBundleLifeCycle in the settings file is a whole
  // number.
  static void SetCacheLifeCycle(float seconds);
};

}  // namespace vexa::asset
