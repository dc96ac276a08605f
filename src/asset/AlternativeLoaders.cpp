// Contents
//   DefaultResourceCollector, EngineSceneLoader (scene forwarding)
//   ---- ResourceLoader ----        built-in resources, loads in flight limited
//   ---- AssetDataBaseLoader ----   no database on a device
#include "asset/AlternativeLoaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

#include "asset/AssetBundleUtils.h"
#include "asset/AssetDumpHelper.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace vexa::asset {

using engine::Log;

namespace {

// Logs the table as "_cachedAssetDict.count:N" and one "path : count" line per record.
void LogTable(const ResourceAssetDict& table) {
  // Building the whole table into one string makes it a single log entry.
  std::ostringstream out;
  out << "_cachedAssetDict.count:" << table.size();
  for (const auto& [path, record] : table) out << '\n' << path << " : " << record->RefCount();
  Log::Info(out.str());
}

// Copies paths and counts only, so the dump holds no reference to the records themselves.
std::vector<PlainAssetRecord> Records(const ResourceAssetDict& table) {
  std::vector<PlainAssetRecord> out;
  out.reserve(table.size());
  for (const auto& [path, record] : table) out.push_back({path, record->RefCount()});
  return out;
}

constexpr const char* kNotFound = "Asset not found! Please check asset path: ";

}  // namespace

// ---- DefaultResourceCollector ----

void DefaultResourceCollector::Collect(ResourceAssetDict& cachedAssetDict) {
  // Collects on every kFrames-th call and starts counting anew. Were kFrames 3, calls 1 and 2
  // would return and call 3 would collect.
  if (++count % kFrames != 0) return;
  count = 0;
  CollectAll(cachedAssetDict);
}

// Works in two passes because erasing from the table while looping over it would invalidate the
// loop's iterator. A record whose count is still zero goes as well, so whoever wants to keep a
// loaded asset in the table must raise the count before the next collection.
void DefaultResourceCollector::CollectAll(ResourceAssetDict& cachedAssetDict) {
  unloadAssetList.clear();
  for (const auto& [path, record] : cachedAssetDict)
    if (record->RefCount() <= 0) unloadAssetList.push_back(path);
  // The objects themselves go when their last holder lets go of them.
  for (const std::string& path : unloadAssetList) cachedAssetDict.erase(path);
  unloadAssetList.clear();
}

// ---- EngineSceneLoader ----

void EngineSceneLoader::LoadEngineScene(const std::string& sceneName, int32_t loadMode) {
  engine::SceneManager::LoadScene(sceneName, ToLoadSceneMode(loadMode));
}

// Returns at once and reports through the callback. If the engine gives no operation, the callback
// runs before this returns, with done true and progress 1; done therefore means that nothing is in
// progress, not that the scene was loaded.
void EngineSceneLoader::LoadEngineSceneAsync(const std::string& sceneName, int32_t loadMode, SceneLoadCallback callback,
                                             std::any param) {
  engine::AsyncSceneOperationPtr op = engine::SceneManager::LoadSceneAsync(sceneName, ToLoadSceneMode(loadMode));
  if (!op) {
    // The engine logged why; the caller still learns that nothing is in progress.
    if (callback) Log::Guarded([&] { callback(true, 1.0f, param); });
    return;
  }
  // The operation, callback and parameter are moved into the routine because it goes on running
  // after this call has returned.
  core::VexaCore::Instance().StartRoutine(ProgressRoutine(std::move(op), std::move(callback), std::move(param)));
}

void EngineSceneLoader::UnloadEngineSceneAsync(const std::string& sceneName, SceneLoadCallback callback,
                                               std::any param) {
  engine::AsyncSceneOperationPtr op = engine::SceneManager::UnloadSceneAsync(sceneName);
  if (!op) {
    // Same answer as for a load that could not begin: the caller is told once, immediately, that
    // nothing is in progress.
    if (callback) Log::Guarded([&] { callback(true, 1.0f, param); });
    return;
  }
  core::VexaCore::Instance().StartRoutine(ProgressRoutine(std::move(op), std::move(callback), std::move(param)));
}

// Takes its arguments by value so that they live in the coroutine's own frame; references would
// dangle after the first suspension. An operation found done at the third look gives three calls:
// two with done false, then one with done true.
engine::Routine EngineSceneLoader::ProgressRoutine(engine::AsyncSceneOperationPtr op, SceneLoadCallback callback,
                                                   std::any param) {
  for (;;) {
    // Read once per round, so the value given to the callback is the one that decides whether the
    // loop ends.
    const bool done = op->isDone();
    if (callback) Log::Guarded([&] { callback(done, op->progress(), param); });
    if (done) co_return;
    co_await engine::NextFrame{};
  }
}

// For callers that wait instead of taking a callback. The name is a copy, since the routine may
// outlive the caller's string. With no operation the routine ends at once, without an error of its
// own.
engine::Routine EngineSceneLoader::LoadEngineSceneRoutine(std::string sceneName, int32_t loadMode) {
  engine::AsyncSceneOperationPtr op = engine::SceneManager::LoadSceneAsync(sceneName, ToLoadSceneMode(loadMode));
  if (op) co_await op;
}

engine::Routine EngineSceneLoader::UnloadEngineSceneRoutine(std::string sceneName) {
  engine::AsyncSceneOperationPtr op = engine::SceneManager::UnloadSceneAsync(sceneName);
  if (op) co_await op;
}

// ---- ResourceLoader ----

ResourceLoader::ResourceLoader(ResourceLoaderSetting setting)
    : _resourceCollector(std::make_unique<DefaultResourceCollector>()), _setting(std::move(setting)) {
  // The bound action is kept as a member because the destructor needs it again to unregister.
  updateAction_ = core::Action::Bind(this, &ResourceLoader::Update);
  core::VexaCore::Instance().RegisterUpdate(updateAction_);
}

// Unregisters first, so no further Update reaches a loader that is being destroyed. While the
// application quits the core is left alone.
ResourceLoader::~ResourceLoader() {
  if (!core::VexaCore::IsApplicationQuit())
    Log::Guarded([&] { core::VexaCore::Instance().UnRegisterUpdate(updateAction_); });
  // Loads in flight finish on the loading thread before the tables go.
  for (const auto& task : pendingOrder_)
    if (task->_request) task->_request->asset();
}

// The table is keyed by path alone, so a hit returns the stored record whatever type is asked for.
// A failed load stores nothing, and the next call for that path tries again.
AssetRefPtr ResourceLoader::LoadAsset(const std::string& path, const engine::AssetType& type) {
  if (auto it = _cachedAssetDict.find(path); it != _cachedAssetDict.end()) return it->second;
  std::shared_ptr<engine::Object> obj = engine::Resources::Load(path, type);
  if (!obj) {
    Log::Error(kNotFound + path);
    return nullptr;
  }
  auto record = std::make_shared<ResourceAssetRef>(std::move(obj), path, path);
  _cachedAssetDict[path] = record;
  return record;
}

// Three cases: a cached asset answers before this returns, a path already being loaded only gains
// another callback, and a new path gets a task. Callers must therefore be ready for their callback
// to run inside the call.
void ResourceLoader::LoadAssetAsync(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                                    std::any param) {
  AssetLoadCallbackData entry{std::move(callback), std::move(param)};
  if (auto it = _cachedAssetDict.find(path); it != _cachedAssetDict.end()) {
    entry.Execute(it->second);
    return;
  }
  if (auto it = _assetLoadTaskDict.find(path); it != _assetLoadTaskDict.end()) {
    it->second->_callbackList.push_back(std::move(entry));
    return;
  }
  auto task = std::make_shared<ResourceAssetLoadTask>();
  task->_assetPath = path;
  // Only the address is stored, so the type object must outlive the task, which may wait in the
  // queue before it is used.
  task->_type = &type;
  task->_callbackList.push_back(std::move(entry));
  // The dictionary finds a task by path so that requests can join it; the list keeps the order of
  // requests, in which finished tasks are later answered.
  _assetLoadTaskDict.emplace(path, task);
  pendingOrder_.push_back(task);
  // A limit of 0 or less means no limit. With a limit of 2, a third path waits in the queue
  // without a request until Update starts it.
  if (_setting.MaxLoadingNum > 0 && _parallelLoadCount >= _setting.MaxLoadingNum) {
    _assetToLoadTaskQueue.push_back(task);
    return;
  }
  StartTask(task);
}

// Urgent requests get no priority here: they join the same queue and obey the same limit.
void ResourceLoader::LoadAssetUrgent(const std::string& path, const engine::AssetType& type, AssetLoadCallback callback,
                                     std::any param) {
  LoadAssetAsync(path, type, std::move(callback), std::move(param));
}

// The count goes up here and comes down in Update when the load is finished, so each start must go
// through this method for the limit to hold.
void ResourceLoader::StartTask(const std::shared_ptr<ResourceAssetLoadTask>& task) {
  ++_parallelLoadCount;
  task->_request = engine::Resources::LoadAsync(task->_assetPath, *task->_type);
}

// Takes finished loads out of the tables, stores their records, runs their callbacks, then fills
// the free places from the queue and lets the collector look at the table.
void ResourceLoader::Update() {
  if (!_assetLoadTaskDict.empty()) {
    _tempTaskList.clear();
    for (const auto& task : pendingOrder_)
      if (task->_request && task->_request->isDone()) _tempTaskList.push_back(task);
    if (!_tempTaskList.empty()) {
      std::erase_if(pendingOrder_, [](const auto& t) { return t->_request && t->_request->isDone(); });
      // Callbacks may request again: the finished tasks leave the tables first.
      for (const auto& task : _tempTaskList) _assetLoadTaskDict.erase(task->_assetPath);
      // The places are freed before the callbacks run, so a new request made inside a callback may
      // start at once, ahead of tasks already queued.
      _parallelLoadCount -= static_cast<int32_t>(_tempTaskList.size());
      for (const auto& task : _tempTaskList) {
        std::shared_ptr<engine::Object> obj = task->_request->asset();
        std::shared_ptr<ResourceAssetRef> record;
        if (!obj) {
          Log::Error(kNotFound + task->_assetPath);
        } else {
          // LoadAsset may have stored a record for this path while the load was under way. That
          // record is kept, so all holders share one reference count.
          auto& slot = _cachedAssetDict[task->_assetPath];
          if (!slot) slot = std::make_shared<ResourceAssetRef>(std::move(obj), task->_assetPath, task->_assetPath);
          record = slot;
        }
        // Every request that joined this path gets the same record, or null when the asset was not
        // found.
        for (const auto& entry : task->_callbackList) entry.Execute(record);
        task->_callbackList.clear();
      }
      // With a limit of 2, no load running and three tasks queued, two start now and the third
      // waits until another load finishes. Filling up only after a finished load is enough,
      // because tasks are queued only while the limit is reached.
      while (!_assetToLoadTaskQueue.empty() && _parallelLoadCount < _setting.MaxLoadingNum) {
        auto next = std::move(_assetToLoadTaskQueue.front());
        _assetToLoadTaskQueue.pop_front();
        StartTask(next);
      }
      _tempTaskList.clear();
    }
  }
  // Runs after the callbacks, which gives them the chance to raise a new record's count before it
  // could be collected. It is called even when nothing is loading.
  _resourceCollector->Collect(_cachedAssetDict);
}

// Collects immediately, without waiting for the collector's frame count.
void ResourceLoader::UnloadAsset() {
  _resourceCollector->CollectAll(_cachedAssetDict);
}

// Finds out by really loading: a successful check leaves the asset in the table, and a failed one
// logs an error.
LocalAssetStatus ResourceLoader::GetAssetStatus(const std::string& path, const engine::AssetType& type) {
  return LoadAsset(path, type) ? LocalAssetStatus::Ready : LocalAssetStatus::NonExistent;
}

void ResourceLoader::Dump() {
  LogTable(_cachedAssetDict);
  AssetDumpHelper::GenerateDumpSnapshotFile(AssetLoaderType::Resources, Records(_cachedAssetDict), std::string());
}

// The prefix is joined as it stands, so it must bring its own slash: "Scenes/" and "Town" give
// "Scenes/Town".
std::string ResourceLoader::SceneNameOf(const std::string& path) const {
  return AssetBundleUtils::RemoveSceneFileExtension(_setting.AddScenePathPrefix ? _setting.ScenePathPrefix + path
                                                                                : path);
}

void ResourceLoader::LoadScene(const std::string& path, int32_t loadMode) {
  LoadEngineScene(SceneNameOf(path), loadMode);
}
engine::Routine ResourceLoader::LoadSceneAsync(const std::string& path, int32_t loadMode) {
  return LoadEngineSceneRoutine(SceneNameOf(path), loadMode);
}
void ResourceLoader::LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback,
                                    std::any param) {
  LoadEngineSceneAsync(SceneNameOf(path), loadMode, std::move(callback), std::move(param));
}
void ResourceLoader::UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) {
  UnloadEngineSceneAsync(SceneNameOf(path), std::move(callback), std::move(param));
}
engine::Routine ResourceLoader::UnloadSceneAsync(const std::string& path) {
  return UnloadEngineSceneRoutine(SceneNameOf(path));
}

// ---- AssetDataBaseLoader ----

AssetDataBaseLoader::AssetDataBaseLoader(AssetDataBaseLoaderSetting setting) : _setting(std::move(setting)) {
  // Outside play mode there is no update to register for; `registered_` tells the destructor
  // whether there is anything to undo.
  if (!engine::Application::isPlaying()) return;
  updateAction_ = core::Action::Bind(this, &AssetDataBaseLoader::Update);
  core::VexaCore::Instance().RegisterUpdate(updateAction_);
  registered_ = true;
}

AssetDataBaseLoader::~AssetDataBaseLoader() {
  if (registered_ && !core::VexaCore::IsApplicationQuit())
    Log::Guarded([&] { core::VexaCore::Instance().UnRegisterUpdate(updateAction_); });
}

void AssetDataBaseLoader::Update() {
  // Looks at the table on every third call: 3, 6, 9 and so on.
  if (++frameCount % 3 != 0) return;
  _unloadList.clear();
  for (const auto& [path, record] : _assetDict) {
    if (record->RefCount() > 0) continue;
    // A negative count means more releases than holds, which is worth a warning; the record is
    // then removed like one with a count of zero.
    if (record->RefCount() < 0)
      Log::Warning(
          fmt::format("AssetDataBaseLoader.CollectAsset: {0} refCount = {1}", record->AssetName(), record->RefCount()));
    _unloadList.push_back(path);
  }
  for (const std::string& path : _unloadList) _assetDict.erase(path);
}

// Answers with null one frame later, so the callback does not run inside the request. The
// parameter is taken by value because it must survive the wait.
engine::Routine AssetDataBaseLoader::AnswerNextFrame(AsyncLoadParam param) {
  co_await engine::NextFrame{};
  AssetLoadCallbackData{std::move(param.Callback), std::move(param.Param)}.Execute(nullptr);
}

// Loads nothing: path and type go into the parameter, but the routine uses only the callback and
// its argument.
void AssetDataBaseLoader::LoadAssetAsync(const std::string& path, const engine::AssetType& type,
                                         AssetLoadCallback callback, std::any param) {
  core::VexaCore::Instance().StartRoutine(AnswerNextFrame({path, &type, std::move(callback), std::move(param)}));
}

void AssetDataBaseLoader::LoadAssetUrgent(const std::string& path, const engine::AssetType& type,
                                          AssetLoadCallback callback, std::any param) {
  LoadAssetAsync(path, type, std::move(callback), std::move(param));
}

void AssetDataBaseLoader::Dump() {
  LogTable(_assetDict);
  AssetDumpHelper::GenerateDumpSnapshotFile(AssetLoaderType::AssetDatabase, Records(_assetDict), std::string());
}

std::string AssetDataBaseLoader::TryAddPrefixPath(const std::string& path) const {
  // rfind with position 0 tests only the start of the path. With the prefix "Assets/Res/",
  // "ui/a.png" becomes "Assets/Res/ui/a.png", while a path beginning with "Assets" or "Packages"
  // is left as it is.
  if (_setting.AddAssetPathPrefix && path.rfind("Packages", 0) != 0 && path.rfind("Assets", 0) != 0)
    return _setting.AssetPathPrefix + path;
  return path;
}

std::string AssetDataBaseLoader::TryRemoveAssetsPrefix(const std::string& path) {
  // 7 is the length of "Assets/"; paths under "Packages" pass through unchanged.
  return path.rfind("Assets/", 0) == 0 ? path.substr(7) : path;
}

// The prefix goes on first, because it may itself bring the "Assets/" that is then cut off: with
// "Assets/Res/", "Scenes/Town" becomes "Assets/Res/Scenes/Town" and then "Res/Scenes/Town".
std::string AssetDataBaseLoader::SceneNameOf(const std::string& path) const {
  return AssetBundleUtils::RemoveSceneFileExtension(TryRemoveAssetsPrefix(TryAddPrefixPath(path)));
}

void AssetDataBaseLoader::LoadScene(const std::string& path, int32_t loadMode) {
  LoadEngineScene(SceneNameOf(path), loadMode);
}
// Gives the caller a routine to wait on; the overload with a callback has the core run the polling
// instead.
engine::Routine AssetDataBaseLoader::LoadSceneAsync(const std::string& path, int32_t loadMode) {
  return LoadEngineSceneRoutine(SceneNameOf(path), loadMode);
}
void AssetDataBaseLoader::LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback,
                                         std::any param) {
  LoadEngineSceneAsync(SceneNameOf(path), loadMode, std::move(callback), std::move(param));
}
void AssetDataBaseLoader::UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) {
  UnloadEngineSceneAsync(SceneNameOf(path), std::move(callback), std::move(param));
}
engine::Routine AssetDataBaseLoader::UnloadSceneAsync(const std::string& path) {
  return UnloadEngineSceneRoutine(SceneNameOf(path));
}

}  // namespace vexa::asset
