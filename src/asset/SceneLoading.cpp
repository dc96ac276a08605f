// Contents
//   commands, the scene task, SceneLoadOperation
//   ---- AssetBundleLoader scenes ----   synchronous load, the queued forms, their routines, the
//                                        scene pass
#include "asset/SceneLoading.h"

#include <fmt/format.h>

#include "asset/AssetBundleLoader.h"
#include "asset/AssetBundleUtils.h"
#include "base/Exceptions.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Time.h"

namespace vexa::asset {

using engine::Log;

// The folder part is dropped, so two scenes with the same file name in different folders get the
// same engine name. The loader's tables therefore use the full path as key.
std::string SceneNameOf(const std::string& scenePath) {
  const size_t slash = scenePath.rfind('/');
  return AssetBundleUtils::RemoveSceneFileExtension(slash == std::string::npos ? scenePath
                                                                               : scenePath.substr(slash + 1));
}

// Only 1 means additive. Any other value, such as 0, 2 or -1, loads as Single and so also closes
// the bundles of the scenes it replaces.
engine::LoadSceneMode ToLoadSceneMode(int32_t loadMode) {
  return loadMode == 1 ? engine::LoadSceneMode::Additive : engine::LoadSceneMode::Single;
}

namespace {

int32_t Frame() {
  return static_cast<int32_t>(engine::Time::frameCount());
}

void CallBack(const SceneLoadCallback& callback, const std::any& param) {
  // The arguments are fixed, and the routines below also call FinishCommand on their error exits.
  // A caller therefore gets done and 1.0 for a failed or skipped command too.
  if (callback) Log::Guarded([&] { callback(true, 1.0f, param); });
}

}  // namespace

// ---- commands ----

SceneCommandBase::SceneCommandBase(std::string scenePath, CommandType type)
    : _scenePath(std::move(scenePath)), _sceneName(SceneNameOf(_scenePath)), _commandType(type) {}

SceneLoadCommand::SceneLoadCommand(std::string scenePath, int32_t loadMode, SceneLoadCallback callback, std::any param)
    : SceneCommandBase(std::move(scenePath), CommandType::AsyncLoad),
      _loadMode(loadMode),
      _callback(std::move(callback)),
      _param(std::move(param)) {}

SceneLoadCommand::SceneLoadCommand(std::string scenePath, int32_t loadMode)
    : SceneCommandBase(std::move(scenePath), CommandType::CoroutineLoad), _loadMode(loadMode) {}

void SceneLoadCommand::FinishCommand() {
  // The state turns Done before the callback runs, so a callback that throws or queues another
  // scene command cannot leave this one unfinished at the head.
  SceneCommandBase::FinishCommand();
  CallBack(_callback, _param);
}

SceneUnloadCommand::SceneUnloadCommand(std::string scenePath, SceneLoadCallback callback, std::any param)
    : SceneCommandBase(std::move(scenePath), CommandType::AsyncUnload),
      _callback(std::move(callback)),
      _param(std::move(param)) {}

SceneUnloadCommand::SceneUnloadCommand(std::string scenePath)
    : SceneCommandBase(std::move(scenePath), CommandType::CoroutineUnload) {}

void SceneUnloadCommand::FinishCommand() {
  SceneCommandBase::FinishCommand();
  CallBack(_callback, _param);
}

// ---- the scene task ----

SceneLoadCoroutineTask::SceneLoadCoroutineTask(std::string sceneName, int32_t loadMode, BundleProbe bundleLoadTask)
    : _bundleLoadTask(std::move(bundleLoadTask)), _sceneName(std::move(sceneName)), _loadMode(loadMode) {}

// Called by the load routine once and by each scene pass. It acts only while waiting, so extra
// calls are harmless and cannot move a finished task back to an earlier step.
void SceneLoadCoroutineTask::UpdateLoadProgress() {
  if (_step != LoadStep::WaitingBundle) return;
  if (_bundleLoadTask && !_bundleLoadTask(_progress)) return;
  _progress = 1.0f;
  _bundleLoadTask = nullptr;
  _step = LoadStep::BundleReadly;
}

// Both exits set Finish, which is what lets the scene pass remove the task. The caller tells
// failure from success by ErrorMsg() alone.
engine::Routine SceneLoadCoroutineTask::LoadSceneAsync() {
  engine::AsyncSceneOperationPtr op = engine::SceneManager::LoadSceneAsync(_sceneName, ToLoadSceneMode(_loadMode));
  if (!op) {
    const InvalidOperationException error("Scene '" + _sceneName + "' could not be loaded.");
    Log::Exception(error);
    _errorMsg = error.what();
    _step = LoadStep::Finish;
    co_return;
  }
  co_await op;
  _step = LoadStep::Finish;
}

// ---- SceneLoadOperation ----

void SceneLoadOperation::OnSceneLoadCallback(bool isDone, float progress, const std::any&) {
  _progress = progress;
  // Progress is taken from every call, but the handler runs for the first done call only. A
  // handler set after that is stored and not called.
  if (!isDone || _isDone) return;
  _isDone = true;
  if (_completed) _completed(*this);
}

// ---- AssetBundleLoader scenes ----

void AssetBundleLoader::CloseSceneBundle(const std::shared_ptr<BundleRef>& bundle, bool unloadAllLoadedObjects) {
  // The entry is erased only if it still holds this very bundle, so a newer one under the same
  // name stays. As the parameter is a reference, the caller must pass a pointer of its own, not
  // the table's entry, which dies here.
  if (auto it = _cachedBundleDict.find(bundle->BundleName()); it != _cachedBundleDict.end() && it->second == bundle)
    _cachedBundleDict.erase(it);
  // Its asset records go with it; a later request loads them again.
  for (const auto& record : bundle->AssetRefList())
    if (auto it = _cachedAssetDict.find(record->AssetPath()); it != _cachedAssetDict.end() && it->second == record)
      _cachedAssetDict.erase(it);
  // Gives back the count taken with Retain when the scene was loaded, so call this once per scene
  // entry.
  bundle->Release(nullptr);
  bundle->UnloadBundle(unloadAllLoadedObjects);
}

void AssetBundleLoader::LoadScene(const std::string& path, int32_t loadMode) {
  if (_loadedSceneBundleDict.count(path)) {
    Log::Warning("LoadScene scene has been loaeded: " + path);
    return;
  }
  std::string bundle, assetName;
  // Looked up before anything is closed, so an unknown path throws with the loaded scenes' entries
  // untouched.
  if (!AssetBundleUtils::TryGetAssetBundleName(path, bundle, assetName))
    throw Exception("AssetFromBundleLoader:Not Found path in ab:" + path);
  if (ToLoadSceneMode(loadMode) == engine::LoadSceneMode::Single) {
    // The entries move to a local first, so the table is already empty while the bundles are being
    // closed. The clear() is needed because a moved-from container has no guaranteed content.
    const CachedBundleDict replaced = std::move(_loadedSceneBundleDict);
    _loadedSceneBundleDict.clear();
    // The engine has not replaced the old scenes yet at this point, so their loaded objects are
    // kept (false). The asynchronous path closes bundles after the new scene is in and passes
    // true.
    for (const auto& [scene, ref] : replaced) CloseSceneBundle(ref, false);
  }
  std::shared_ptr<BundleRef> ref = LoadBundle(bundle, path);
  if (!ref) {
    // Its download is pending: there is no scene to load yet.
    Log::Error("LoadScene bundle not ready: " + bundle);
    return;
  }
  ref->Retain();
  _loadedSceneBundleDict[path] = ref;
  engine::SceneManager::LoadScene(SceneNameOf(path), ToLoadSceneMode(loadMode));
}

void AssetBundleLoader::LoadSceneAsync(const std::string& path, int32_t loadMode, SceneLoadCallback callback,
                                       std::any param) {
  // Nothing is checked or loaded here. The scene pass starts the command once it reaches the head,
  // so an unknown path is reported only then.
  _sceneCommandQueue.push_back(
      std::make_shared<SceneLoadCommand>(path, loadMode, std::move(callback), std::move(param)));
}

void AssetBundleLoader::UnloadSceneAsync(const std::string& path, SceneLoadCallback callback, std::any param) {
  _sceneCommandQueue.push_back(std::make_shared<SceneUnloadCommand>(path, std::move(callback), std::move(param)));
}

engine::Routine AssetBundleLoader::LoadSceneAsync(const std::string& path, int32_t loadMode) {
  return RunQueuedCommand(std::make_shared<SceneLoadCommand>(path, loadMode), life_);
}

engine::Routine AssetBundleLoader::UnloadSceneAsync(const std::string& path) {
  return RunQueuedCommand(std::make_shared<SceneUnloadCommand>(path), life_);
}

// Compares addresses, not paths, since two commands for the same scene may wait at the same time.
bool AssetBundleLoader::InSceneQueue(const SceneCommandBase* command) const {
  for (const auto& c : _sceneCommandQueue)
    if (c.get() == command) return true;
  return false;
}

// Waits its turn by polling once a frame until the command is at the head, then runs it. The
// arguments are taken by value because the coroutine outlives the call, and life is checked after
// a suspension before any member is touched.
engine::Routine AssetBundleLoader::RunQueuedCommand(std::shared_ptr<SceneCommandBase> command,
                                                    std::weak_ptr<int> life) {
  if (life.expired()) co_return;
  _sceneCommandQueue.push_back(command);
  for (;;) {
    if (!_sceneCommandQueue.empty() && _sceneCommandQueue.front() == command) {
      if (command->CmdType() == SceneCommandBase::CommandType::CoroutineLoad)
        co_await DoLoadSceneCoroutine(std::static_pointer_cast<SceneLoadCommand>(command), life);
      else
        co_await DoUnLoadSceneCoroutine(std::static_pointer_cast<SceneUnloadCommand>(command), life);
      co_return;
    }
    // Dropped by the scene pass (it waited too long without a sign of life).
    if (!InSceneQueue(command.get())) co_return;
    // This stamp is the sign of life the scene pass looks for. With a stamp of 100, a pass in
    // frame 101 keeps the command (100 < 100 is false), and one in frame 102 drops it if it is at
    // the head (100 < 101).
    command->SetFrameId(Frame());
    co_await engine::NextFrame{};
    if (life.expired()) co_return;
  }
}

engine::Routine AssetBundleLoader::DoLoadSceneCoroutine(std::shared_ptr<SceneLoadCommand> command,
                                                        std::weak_ptr<int> life) {
  // The scene pass starts a Pending asynchronous command, so without this change of state a later
  // pass would start the same one again.
  command->BeginExecuteCommand();
  const std::string path = command->ScenePath();
  if (_loadedSceneBundleDict.count(path)) {
    Log::Warning("LoadSceneAsync scene has been loaded: " + path);
    // Every early exit must finish the command unless the loader is gone. A head left in Doing by
    // an asynchronous load would hold up all commands behind it.
    command->FinishCommand();
    co_return;
  }
  std::string bundle, assetName;
  if (!AssetBundleUtils::TryGetAssetBundleName(path, bundle, assetName)) {
    Log::Exception(Exception("Not found scene " + path));
    command->FinishCommand();
    co_return;
  }
  // A bundle that is open already (another scene of it, or its assets) still gets the scene's
  // count, and the engine still loads the scene.
  std::shared_ptr<BundleRef> bundleRef;
  SceneLoadCoroutineTask::BundleProbe probe;
  if (auto it = _cachedBundleDict.find(bundle); it != _cachedBundleDict.end()) {
    bundleRef = it->second;
  } else {
    bundleRef = CreateBundleRef(bundle);
    CreateAssetBundleTask(bundle, path, static_cast<int32_t>(BundleAssetLoadTask::LoadPriority::Normal));
    // Ready means that neither the bundle nor any of its dependencies has an entry left in
    // _bundleLoadTaskDict. While only dependencies are pending, progress keeps its last value.
    probe = [this, bundle](float& progress) {
      auto it = _bundleLoadTaskDict.find(bundle);
      if (it != _bundleLoadTaskDict.end()) {
        progress = it->second->LoadProgress();
        return false;
      }
      for (const std::string& dep : AssetBundleUtils::GetAllDependencies(bundle))
        if (_bundleLoadTaskDict.count(dep)) return false;
      return true;
    };
  }
  // Taken before the first suspension, so the bundle has the scene's count during the whole wait.
  // The same count later passes to _loadedSceneBundleDict, or is given back if the engine refuses
  // the scene.
  bundleRef->Retain();
  auto task = std::make_shared<SceneLoadCoroutineTask>(command->SceneName(), command->LoadMode(), std::move(probe));
  // Registered so that the scene pass updates it and erases it when finished. The local pointer
  // keeps the task alive for the ErrorMsg() check after that.
  _sceneLoadTaskDict[path] = task;
  // With no probe the task becomes ready right here, the loop below is skipped and no frame is
  // lost.
  task->UpdateLoadProgress();
  // The loop only waits and stamps. The step itself is advanced by CheckSceneLoadTask, which must
  // keep running for this to end.
  while (!task->IsBundleReadly()) {
    command->SetFrameId(Frame());
    co_await engine::NextFrame{};
    if (life.expired()) co_return;
  }
  // The scene pass drops a Doing routine command only when its stamp is above 0. The engine load
  // can take many frames with no new stamp, so -1 switches that check off.
  command->SetFrameId(-1);
  co_await task->LoadSceneAsync();
  if (life.expired()) co_return;
  if (task->ErrorMsg()) {
    bundleRef->Release(nullptr);  // no scene holds it
    command->FinishCommand();
    co_return;
  }
  // The old bundles are closed only now, after the engine has finished the load, so a failed load
  // leaves the previous scenes' entries in place.
  if (ToLoadSceneMode(command->LoadMode()) == engine::LoadSceneMode::Single) {
    const CachedBundleDict replaced = std::move(_loadedSceneBundleDict);
    _loadedSceneBundleDict.clear();
    for (const auto& [scene, ref] : replaced) {
      // If scenes A and B share a bundle and B replaces A, their counts make 2 and this release
      // leaves 1 for B. Closing it would unload the bundle under the new scene.
      if (ref == bundleRef)
        ref->Release(nullptr);  // the replaced scene's count; the new one keeps the bundle
      else
        CloseSceneBundle(ref, true);
    }
  }
  // Must come after the replacement above, which would otherwise close the new scene's bundle as
  // well.
  _loadedSceneBundleDict[path] = bundleRef;
  command->FinishCommand();
}

engine::Routine AssetBundleLoader::DoUnLoadSceneCoroutine(std::shared_ptr<SceneUnloadCommand> command,
                                                          std::weak_ptr<int> life) {
  command->BeginExecuteCommand();
  const std::string path = command->ScenePath();
  if (!_loadedSceneBundleDict.count(path)) {
    Log::Warning("UnloadSceneAsync scene has not been loaded: " + path);
    command->FinishCommand();
    co_return;
  }
  std::string bundle, assetName;
  // The names serve only as a check that the path is known. The bundle to close comes from
  // _loadedSceneBundleDict.
  if (!AssetBundleUtils::TryGetAssetBundleName(path, bundle, assetName)) {
    Log::Exception(Exception("AssetFromBundleLoader:Not Found scene path :" + path));
    command->FinishCommand();
    co_return;
  }
  engine::AsyncSceneOperationPtr op = engine::SceneManager::UnloadSceneAsync(command->SceneName());
  if (!op) {
    Log::Exception(InvalidOperationException("Scene '" + command->SceneName() + "' could not be unloaded."));
    command->FinishCommand();
    co_return;
  }
  command->SetFrameId(-1);
  co_await op;
  if (life.expired()) co_return;
  // Looked up again because the table can change during the wait, for example through a
  // synchronous Single load that closes this scene's bundle itself.
  if (auto it = _loadedSceneBundleDict.find(path); it != _loadedSceneBundleDict.end()) {
    std::shared_ptr<BundleRef> ref = it->second;
    _loadedSceneBundleDict.erase(it);
    // An exception from closing must not skip FinishCommand below, or the command would stay in
    // Doing.
    try {
      CloseSceneBundle(ref, true);
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
  command->FinishCommand();
}

// First updates the scene tasks and removes finished ones, then looks at the head of the queue
// once. At most one command is started or removed per call, so the next one waits for a later
// pass.
void AssetBundleLoader::CheckSceneLoadTask() {
  if (!_sceneLoadTaskDict.empty()) {
    _loadedSceneList.clear();
    for (auto& [path, task] : _sceneLoadTaskDict) {
      task->UpdateLoadProgress();
      if (task->IsDone()) _loadedSceneList.push_back(path);
    }
    // Erasing inside the first loop would break its iteration, hence the list of paths. Each task
    // leaves the table before its callback runs, so the callback may change the table.
    for (const std::string& path : _loadedSceneList) {
      auto it = _sceneLoadTaskDict.find(path);
      if (it == _sceneLoadTaskDict.end()) continue;
      std::shared_ptr<SceneLoadTaskBase> task = std::move(it->second);
      _sceneLoadTaskDict.erase(it);
      Log::Guarded([&] { task->ExecuteCallBack(); });
    }
  }
  if (_sceneCommandQueue.empty()) return;
  using State = SceneCommandBase::CommandState;
  using Type = SceneCommandBase::CommandType;
  // A copy of the pointer, so the command outlives its own removal from the queue.
  const std::shared_ptr<SceneCommandBase> head = _sceneCommandQueue.front();
  const int32_t frame = Frame();
  // A routine's command (unloads as well as loads: a stopped one would block the queue for
  // good) is dropped once its routine has shown no sign of life for a frame.
  const bool routine = head->CmdType() == Type::CoroutineLoad || head->CmdType() == Type::CoroutineUnload;
  switch (head->State()) {
    case State::Done:
      _sceneCommandQueue.pop_front();
      break;
    case State::Doing:
      if (routine && head->FrameId() > 0 && head->FrameId() < frame - 1) {
        Log::Warning(fmt::format("{0} scene command interrupt because coroutine interrupt {1} / {2}", head->SceneName(),
                                 head->FrameId(), frame));
        _sceneCommandQueue.pop_front();
      }
      break;
    case State::Pending:
      // The asynchronous forms have no routine until they reach the head, so it is started here.
      // The coroutine forms start themselves from RunQueuedCommand and are only watched.
      if (head->CmdType() == Type::AsyncUnload) {
        core::VexaCore::Instance().StartRoutine(
            DoUnLoadSceneCoroutine(std::static_pointer_cast<SceneUnloadCommand>(head), life_));
      } else if (head->CmdType() == Type::AsyncLoad) {
        core::VexaCore::Instance().StartRoutine(
            DoLoadSceneCoroutine(std::static_pointer_cast<SceneLoadCommand>(head), life_));
      } else if (routine && head->FrameId() < frame - 1) {
        Log::Warning(fmt::format("{0} scene command cancel because coroutine interrupt {1} / {2}", head->SceneName(),
                                 head->FrameId(), frame));
        _sceneCommandQueue.pop_front();
      }
      break;
  }
}

}  // namespace vexa::asset
