/*
 * Passes asset calls on to the one loader that Init picks from the settings file. The state
 * belongs to the current runtime: it owns the loader, an adapter that points at it, and a second
 * pointer to the same loader when it can download subpackages. Init must come first, since load,
 * scene and unload calls throw without a loader, while subpackage calls do nothing or return a
 * neutral value. The adapter counts references for callers that keep only the object; the calls
 * that return or deliver an AssetRefPtr leave counting to the caller.
 */
#include "asset/AssetManager.h"

#include <fmt/format.h>

#include "asset/AlternativeLoaders.h"
#include "asset/AssetBundleLoader.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetComponents.h"
#include "asset/AtlasAssetHelper.h"
#include "base/Exceptions.h"
#include "core/VexaCore.h"
#include "engine/AssetBundle.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "http/HttpDownloadManager.h"

namespace vexa::asset {

using engine::Log;

namespace {

struct AssetManagerState : engine::RuntimeState {
  AssetManagerState() {
    // States the loader talks to while it shuts down must outlive this one.
    core::VexaCore::IsApplicationQuit();
    engine::AssetBundle::GetAllLoadedAssetBundles();
  }
  // The adapter points at the loader, so it goes before it, and the subpackage pointer is cleared
  // because it aliases the same loader.
  ~AssetManagerState() override {
    _atlasRequestHandler.reset();
    _assetAdpter.reset();
    _subpackageLoader = nullptr;
    _bundleAssetLoader.reset();
  }
  AssetManager::LoadAssetHandler OnLoadEvent;
  std::unique_ptr<IResourceLoader> _bundleAssetLoader;
  ISubPackageLoader* _subpackageLoader = nullptr;
  std::unique_ptr<ObsoleteAssetAdpter> _assetAdpter;
  std::unique_ptr<AtlasRequestHandler> _atlasRequestHandler;
  std::shared_ptr<AssetManagerSetting> _setting;
};

AssetManagerState& ManagerState() {
  return engine::Runtime::Current().State<AssetManagerState>();
}

// The loader, once Init has run; before that every operation is a misuse and throws.
IResourceLoader& ReadyLoader() {
  AssetManagerState& s = ManagerState();
  if (!s._bundleAssetLoader)
    throw InvalidOperationException("AssetManager is not initialised; call AssetManager.Init first.");
  return *s._bundleAssetLoader;
}

// The adapter over the loader, under the same condition.
ObsoleteAssetAdpter& ReadyAdapter() {
  // Called for its check alone: Init creates the adapter after the loader and drops it before, so
  // a present loader stands for both.
  ReadyLoader();
  return *ManagerState()._assetAdpter;
}

// Null before Init and also with the resources and editor database loaders, so callers have to
// test it; it is set only for the bundle loader.
ISubPackageLoader* SubpackageLoaderOrNull() {
  return ManagerState()._subpackageLoader;
}

const engine::AssetType& BaseType() {
  return engine::AssetType::Of<engine::Object>();
}

}  // namespace

// ---- ObsoleteAssetAdpter ----

std::shared_ptr<engine::Object> ObsoleteAssetAdpter::GetAsset(const std::string& path, const engine::AssetType& type) {
  // The caller receives only the object, so AddAsset remembers which reference it came from and
  // UnuseAsset can find it again.
  AssetRefPtr ref = loader_->LoadAsset(path, type);
  AddAsset(ref);
  return ref ? ref->AssetObject() : nullptr;
}

// AddAsset runs before the callback, so UnuseAsset already works inside it, and the count is taken
// even when the callback is empty. The adapter is captured as a plain pointer and must outlive the
// loads it starts.
AssetLoadCallback ObsoleteAssetAdpter::Wrap(ObjectCallback callback) {
  return [this, callback = std::move(callback)](const AssetRefPtr& ref, const std::any& param) {
    AddAsset(ref);
    if (callback) callback(ref ? ref->AssetObject() : nullptr, param);
  };
}

void ObsoleteAssetAdpter::GetAssetAsync(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                                        std::any param) {
  loader_->LoadAssetAsync(path, type, Wrap(std::move(callback)), std::move(param));
}

void ObsoleteAssetAdpter::GetAssetAsyncUrgent(const std::string& path, const engine::AssetType& type,
                                              ObjectCallback callback, std::any param) {
  loader_->LoadAssetUrgent(path, type, Wrap(std::move(callback)), std::move(param));
}

void ObsoleteAssetAdpter::AddAsset(const AssetRefPtr& assetRef) {
  if (!assetRef) return;
  auto obj = assetRef->AssetObject();
  if (!obj) return;  // nothing a caller could hand back
  // One entry per object, but one count per call: getting the same asset twice leaves a single
  // entry and two counts, to be returned by two UnuseAsset calls.
  assets_[obj->GetInstanceID()] = assetRef;
  assetRef->Retain();
}

void ObsoleteAssetAdpter::UnuseAsset(const engine::Object* asset) {
  // A null asset takes the same path as an unknown one: an error is logged and no count changes.
  auto it = asset ? assets_.find(asset->GetInstanceID()) : assets_.end();
  if (it == assets_.end()) {
    Log::Error("UnuseAsset error not found asset");
    return;
  }
  AssetRefPtr ref = it->second;
  ref->Release();
  // The entry stays while the reference has any count left, whoever holds it, so later UnuseAsset
  // calls still find it. With two counts from GetAsset and no other holder, the first call leaves
  // 1 and keeps the entry, the second leaves 0 and erases it.
  if (ref->RefCount() < 1) assets_.erase(it);
}

// ---- AssetManager ----

void AssetManager::InitSetting() {
  // Each way out leaves _setting non-null, with default settings when the file is missing, empty
  // or unreadable as settings. Init relies on this when it reads the loader type without a test.
  AssetManagerState& s = ManagerState();
  std::optional<std::string> text;
  try {
    text = AssetBundleUtils::Storage().ReadAllText(kSettingPath);
  } catch (const std::exception& e) {
    // A failed read leaves the text unset and so joins the missing-file case below.
    Log::Exception(e);
  }
  if (!text || text->empty()) {
    Log::Error("VexaAssetManagerSetting.json missing!");
    s._setting = std::make_shared<AssetManagerSetting>();
    return;
  }
  std::optional<AssetManagerSetting> parsed = AssetManagerSetting::FromJson(*text, kSettingPath);
  if (!parsed) {
    Log::Error("VexaAssetManagerSetting.json error!");
    s._setting = std::make_shared<AssetManagerSetting>();
    return;
  }
  s._setting = std::make_shared<AssetManagerSetting>(std::move(*parsed));
}

// Can be called again: the settings are read anew and the old objects are dropped before the next
// loader is built. If a step throws before the new loader is stored, the pointer stays null, so
// IsInited gives false and loads throw instead of reaching a half-built loader.
void AssetManager::Init() {
  InitSetting();
  AssetManagerState& s = ManagerState();
  // Dropped in the same order as in the state's destructor, users of the loader before the loader.
  s._atlasRequestHandler.reset();
  s._assetAdpter.reset();
  s._subpackageLoader = nullptr;
  s._bundleAssetLoader.reset();
  switch (s._setting->assetLoaderType) {
    case AssetLoaderType::AssetBundle: {
      AssetBundleUtils::Init();
      // This shared_ptr points at the nested bundle settings but shares ownership of the whole
      // settings object, so the loader's part stays valid even after a later InitSetting replaces
      // _setting.
      auto loader = std::make_unique<AssetBundleLoader>(
          std::shared_ptr<AssetBundleLoaderSetting>(s._setting, &s._setting->bundleLoaderSetting));
      // Taken while the concrete type is still known; after the move only the IResourceLoader side
      // is visible. The pointer owns nothing.
      s._subpackageLoader = loader.get();
      s._bundleAssetLoader = std::move(loader);
      break;
    }
    case AssetLoaderType::Resources:
      s._bundleAssetLoader = std::make_unique<ResourceLoader>(s._setting->resourceLoaderSetting);
      break;
    default:  // the editor database, and any other value
      s._bundleAssetLoader = std::make_unique<AssetDataBaseLoader>(s._setting->assetDatabaseSetting);
      break;
  }
  // The adapter gets a plain pointer, so replacing the loader means replacing the adapter too, or
  // its calls would go to a destroyed object.
  s._assetAdpter = std::make_unique<ObsoleteAssetAdpter>(s._bundleAssetLoader.get());
  // Templates and scenes may carry the asset-holding components.
  engine::ComponentRegistry::Register(
      "AssetBehaviour", [](engine::GameObject& go, const nlohmann::json&) { go.AddComponent<AssetBehaviour>(); });
  engine::ComponentRegistry::Register("AloneAssetBehaviour", [](engine::GameObject& go, const nlohmann::json&) {
    go.AddComponent<AloneAssetBehaviour>();
  });
  s._atlasRequestHandler = std::make_unique<AtlasRequestHandler>();
}

// Asks through TryCurrent and TryState, so it answers false when there is no runtime or no manager
// state, where the other calls need both.
bool AssetManager::IsInited() {
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  auto* s = rt ? rt->TryState<AssetManagerState>() : nullptr;
  return s && s->_bundleAssetLoader;
}

// Returns a reference, so the case without a state needs an object that outlives the call: the
// static null pointer. Callers must test the result, as IsSupportBackgroundDownload does.
const std::shared_ptr<AssetManagerSetting>& AssetManager::AssetSetting() {
  static const std::shared_ptr<AssetManagerSetting> none;
  engine::Runtime* rt = engine::Runtime::TryCurrent();
  auto* s = rt ? rt->TryState<AssetManagerState>() : nullptr;
  return s ? s->_setting : none;
}

AssetManager::LoadAssetHandler& AssetManager::OnLoadEvent() {
  return ManagerState().OnLoadEvent;
}
// May be null, unlike the loader that ReadyLoader returns, which throws instead.
IResourceLoader* AssetManager::Loader() {
  return ManagerState()._bundleAssetLoader.get();
}
ISubPackageLoader* AssetManager::SubpackageLoader() {
  return SubpackageLoaderOrNull();
}

// Without a type the request is made for engine::Object, the base type. A successful call takes
// one count, which the caller returns by passing the object to UnuseAsset.
std::shared_ptr<engine::Object> AssetManager::GetAsset(const std::string& path) {
  return ReadyAdapter().GetAsset(path, BaseType());
}
std::shared_ptr<engine::Object> AssetManager::GetAsset(const std::string& path, const engine::AssetType& type) {
  return ReadyAdapter().GetAsset(path, type);
}
void AssetManager::GetAssetAsync(const std::string& path, ObjectCallback callback, std::any param) {
  ReadyAdapter().GetAssetAsync(path, BaseType(), std::move(callback), std::move(param));
}
void AssetManager::GetAssetAsync(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                                 std::any param) {
  ReadyAdapter().GetAssetAsync(path, type, std::move(callback), std::move(param));
}
void AssetManager::GetAssetAsyncUrgent(const std::string& path, ObjectCallback callback, std::any param) {
  ReadyAdapter().GetAssetAsyncUrgent(path, BaseType(), std::move(callback), std::move(param));
}
void AssetManager::GetAssetAsyncUrgent(const std::string& path, const engine::AssetType& type, ObjectCallback callback,
                                       std::any param) {
  ReadyAdapter().GetAssetAsyncUrgent(path, type, std::move(callback), std::move(param));
}
void AssetManager::UnuseAsset(const engine::Object* asset) {
  ReadyAdapter().UnuseAsset(asset);
}

// Unlike GetAsset, nothing is retained here for the caller. Code that keeps the asset takes its
// own count, as AssetBehaviour::AddRef and AssetLoadOperation do, and releases it later.
AssetRefPtr AssetManager::LoadAsset(const std::string& path) {
  return ReadyLoader().LoadAsset(path, BaseType());
}
AssetRefPtr AssetManager::LoadAsset(const std::string& path, const engine::AssetType& type) {
  return ReadyLoader().LoadAsset(path, type);
}
bool AssetManager::IsAssetCached(const std::string& path) {
  return ReadyLoader().IsAssetCached(path);
}
// Without a loader this throws at the call and the callback is not run; the same holds for the
// urgent variants.
void AssetManager::LoadAssetAsync(const std::string& path, AssetLoadCallback callback, std::any param) {
  ReadyLoader().LoadAssetAsync(path, BaseType(), std::move(callback), std::move(param));
}
void AssetManager::LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                                  std::any param) {
  ReadyLoader().LoadAssetAsync(path, type, std::move(callback), std::move(param));
}
void AssetManager::LoadAssetUrgent(const std::string& path, AssetLoadCallback callback, std::any param) {
  ReadyLoader().LoadAssetUrgent(path, BaseType(), std::move(callback), std::move(param));
}
void AssetManager::LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                                   std::any param) {
  ReadyLoader().LoadAssetUrgent(path, type, std::move(callback), std::move(param));
}

// The load has already started when this returns, so if the loader answers at once, the handler
// has run before the caller holds the operation.
std::shared_ptr<AssetLoadOperation> AssetManager::CreateAssetLoadOperation(
    const std::string& path, const engine::AssetType& type, AssetLoadOperation::CompleteHandler complete) {
  return AssetLoadOperation::Create(path, type, std::move(complete));
}

std::shared_ptr<AssetLoadOperationUgent> AssetManager::CreateAssetLoadOperationUrgent(
    const std::string& path, const engine::AssetType& type, AssetLoadOperation::CompleteHandler complete) {
  return AssetLoadOperationUgent::Create(path, type, std::move(complete));
}

void AssetManager::LoadScene(const std::string& path, int32_t loadMode) {
  ReadyLoader().LoadScene(path, loadMode);
}

void AssetManager::LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback,
                                  std::any param) {
  ReadyLoader().LoadSceneAsync(path, loadMode, std::move(callback), std::move(param));
}

// The callback shares ownership of the operation, so the load can report progress even if the
// caller drops the result.
std::shared_ptr<SceneLoadOperation> AssetManager::LoadSceneAsync(const std::string& path, int32_t loadMode,
                                                                 std::any param) {
  // The caller's param goes to the operation itself, which is why the loader is given an empty one
  // below.
  auto op = std::make_shared<SceneLoadOperation>(std::move(param));
  ReadyLoader().LoadSceneAsync(
      path, loadMode,
      [op](bool isDone, float progress, const std::any& p) { op->OnSceneLoadCallback(isDone, progress, p); },
      std::any());
  return op;
}

// The path is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the routine is suspended and the caller's string is gone. UnloadSceneAsync takes its path
// by value for the same reason.
engine::Routine AssetManager::LoadSceneAsync(std::string path, int32_t loadMode) {
  co_await ReadyLoader().LoadSceneAsync(path, loadMode);
}

void AssetManager::UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) {
  ReadyLoader().UnloadSceneAsync(path, std::move(callback), std::move(param));
}

engine::Routine AssetManager::UnloadSceneAsync(std::string path) {
  co_await ReadyLoader().UnloadSceneAsync(path);
}

void AssetManager::UnloadAsset() {
  ReadyLoader().UnloadAsset();
}
void AssetManager::UnloadAll(bool unloadAllLoadedObjects) {
  ReadyLoader().UnloadAll(unloadAllLoadedObjects);
}

// Bundles are unloaded before the index is rebuilt, so the old index is still there while the
// loader lets go of them. Without a loader UnloadAll throws and the index is left untouched.
void AssetManager::UnloadBundleAndReInit() {
  UnloadAll(false);
  AssetBundleUtils::ReInit();
}

// Reads the pointer directly, so a dump requested before Init does nothing instead of throwing.
void AssetManager::Dump() {
  if (auto* loader = ManagerState()._bundleAssetLoader.get()) loader->Dump();
}

// Shares DownloadSubpackage with the background variant: here the caller picks the number of
// parallel downloads and passes no speed limit of its own, so -1 goes in that place. Without a
// subpackage loader the callback is dropped uncalled.
void AssetManager::DownloadSubpackageBundles(int32_t maxDownloadingCount, DownloadingProgressCallback callback,
                                             const std::vector<std::string>& tags, bool isDownloadAll) {
  if (auto* sub = SubpackageLoaderOrNull())
    sub->DownloadSubpackage(maxDownloadingCount, std::move(callback), -1, false, tags, isDownloadAll);
}

// The reverse choice: one download at a time, at the caller's speed limit, with the background
// flag set.
void AssetManager::DownloadSubpackageInBackground(double limitSpeed, DownloadingProgressCallback callback,
                                                  const std::vector<std::string>& tags, bool isDownloadAll) {
  if (auto* sub = SubpackageLoaderOrNull())
    sub->DownloadSubpackage(1, std::move(callback), limitSpeed, true, tags, isDownloadAll);
}

// Without a subpackage loader there is nothing to fetch, so the answer is ready. nullopt asks
// without naming a tag, which differs from passing an empty tag.
bool AssetManager::IsSubpackageReady() {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->IsSubpackageReady(std::nullopt) : true;
}
bool AssetManager::IsSubpackageReady(const std::string& tag) {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->IsSubpackageReady(tag) : true;
}
void AssetManager::PauseDownloading() {
  if (auto* sub = SubpackageLoaderOrNull()) sub->PauseDownloading();
}
// The manager keeps no copy of the values given to this and the following setters, so one set
// before Init, or with a loader that has no subpackages, is lost.
void AssetManager::SetLimitSpeed(double limitSpeed) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetLimitSpeed(limitSpeed);
}
void AssetManager::SetCarrierDataNetworkDownloading(bool isAllowed) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetCarrierDataNetworkDownloading(isAllowed);
}
void AssetManager::SetCdnUrl(const std::string& urlsStr) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetCdnUrl(urlsStr);
}
void AssetManager::SetCdnUrl(const std::vector<std::string>& urls) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetCdnUrl(urls);
}
void AssetManager::SetAllowDownloadInBackground(bool isAllowed) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetAllowDownloadInBackground(isAllowed);
}
void AssetManager::SetSucNotificationStr(const std::string& str) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetSucNotificationStr(str);
}
void AssetManager::SetFailNotificationStr(const std::string& str) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetFailNotificationStr(str);
}
void AssetManager::SetKeepAliveNotificationStr(const std::string& str) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetKeepAliveNotificationStr(str);
}
// Permissions default to false without a subpackage loader, while the readiness and disk space
// checks default to true, so a caller waiting on those is not held up.
bool AssetManager::GetCarrierDataNetworkDownloadingAllowed() {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->GetCarrierDataNetworkDownloadingAllowed() : false;
}
bool AssetManager::IsBackgroundDownloadAllowed() {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->IsBackgroundDownloadAllowed() : false;
}
// Answered from the settings and not from the loader, so it reports the configured value even when
// another loader type is in use, and false before any settings exist.
bool AssetManager::IsSupportBackgroundDownload() {
  const auto& setting = AssetSetting();
  return setting ? setting->bundleLoaderSetting.isSupportBackgroundDownload : false;
}
// nullopt means there is no subpackage loader to ask; a map, even an empty one, is the loader's
// own answer.
std::optional<std::map<std::string, int64_t>> AssetManager::GetTag2SizeDic() {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->GetTag2SizeDic() : std::nullopt;
}
// Both outputs are zeroed first, so they hold defined values when there is no subpackage loader to
// fill them.
void AssetManager::GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) {
  totalSize = completeSize = 0;
  if (auto* sub = SubpackageLoaderOrNull()) sub->GetSubPackageSize(totalSize, completeSize);
}
bool AssetManager::IsHardDiskEnough() {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->IsHardDiskEnough() : true;
}
int64_t AssetManager::CalcUnCompleteChunkSizeForTag(const std::string& tag) {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->CalcUnCompleteChunkSizeForTag(tag) : 0;
}
int64_t AssetManager::GetSizeToDownloadOfTag(const std::string& tag) {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->GetSizeToDownloadOfTag(tag) : 0;
}
int64_t AssetManager::GetTagSize(const std::string& tag) {
  auto* sub = SubpackageLoaderOrNull();
  return sub ? sub->GetTagSize(tag) : 0;
}
// This and the following notification and music calls go straight to the download manager, so the
// check for a loader does not apply and Init is not required here.
void AssetManager::SetNetworkStatusObseverUrls(const std::string& urls) {
  http::HttpDownloadManager::SetNetworkStatusObseverUrls(urls);
}
void AssetManager::TryCheckNotificationPermission(const std::function<void(bool)>& callback) {
  http::HttpDownloadManager::TryCheckNotificationPermission(callback);
}
void AssetManager::JumpNotificationPermissionSetting() {
  http::HttpDownloadManager::JumpNotificationPermissionSetting();
}
void AssetManager::SetKeepAliveMusicVolum(float volum) {
  http::HttpDownloadManager::SetKeepAliveMusicVolum(volum);
}
void AssetManager::SetCustomKeepAliveMusicClips(const std::vector<std::string>& clips) {
  http::HttpDownloadManager::SetCustomKeepAliveMusicClips(clips);
}
void AssetManager::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b) {
  http::HttpDownloadManager::SetNotificationSmallIcon(name, type, r, g, b);
}

LocalAssetStatus AssetManager::GetAssetStatus(const std::string& path, const engine::AssetType& type) {
  return ReadyLoader().GetAssetStatus(path, type);
}

// The cast succeeds only for the bundle loader, so with another loader, before Init, or while its
// download service is null, the call throws InvalidOperationException.
std::string AssetManager::GetChunkListMD5() {
  auto* loader = dynamic_cast<AssetBundleLoader*>(ManagerState()._bundleAssetLoader.get());
  IBundleDownloadService* service = loader ? loader->DownloadService() : nullptr;
  if (!service) throw InvalidOperationException("The subpackage index is not loaded.");
  const std::string name = service->ChunkListName();
  // The result is the part of the name before the first underscore: "ab12_3_x" gives "ab12", and a
  // name that begins with one gives an empty string. A name without an underscore throws.
  const size_t cut = name.find('_');
  if (cut == std::string::npos) throw ArgumentOutOfRangeException("length", "Length cannot be less than zero.");
  return name.substr(0, cut);
}

// Without a subpackage loader the callback is discarded uncalled, so a caller must not wait for
// it. The observers set below are dropped in the same way.
void AssetManager::CheckRemoteFileStatus(RemoteFileStatusCallback remote) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->CheckRemoteFileStatus(std::move(remote));
}
void AssetManager::SetAssetLoadExceptionObserver(AssetLoadExceptionObserver observer) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetAssetLoadExceptionObserver(std::move(observer));
}
void AssetManager::SetAssetRemoteLoadObserver(AssetRemoteLoadObserver observer) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetAssetRemoteLoadObserver(std::move(observer));
}
void AssetManager::SetSubPackageTagStatusObserver(TagStatusObserver observer) {
  if (auto* sub = SubpackageLoaderOrNull()) sub->SetTagStatusObserver(std::move(observer));
}
// Goes to whichever loader is active, not just one with subpackages; before Init the value is
// ignored.
void AssetManager::SetCacheCapacity(int32_t capacity) {
  if (auto* loader = ManagerState()._bundleAssetLoader.get()) loader->SetCacheCapacity(capacity);
}
void AssetManager::SetCacheLifeCycle(float seconds) {
  if (auto* loader = ManagerState()._bundleAssetLoader.get()) loader->SetCacheLifeCycle(seconds);
}

}  // namespace vexa::asset
