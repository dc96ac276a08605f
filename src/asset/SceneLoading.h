// Scene loading through the loaders. The bundle loader runs every asynchronous scene operation
// through one command queue, so only one scene load or unload runs at a time; a scene's bundle
// keeps one count while the scene is loaded. The other loaders forward to the engine.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Routine.h"
#include "engine/Scene.h"

namespace vexa::asset {

// callback(isDone, progress, param)
using SceneLoadCallback = std::function<void(bool isDone, float progress, const std::any& param)>;

class SceneCommandBase {
 public:
  enum class CommandState : int32_t { Pending = 0, Doing = 1, Done = 2 };
  enum class CommandType : int32_t { AsyncLoad = 0, CoroutineLoad = 1, AsyncUnload = 2, CoroutineUnload = 3 };

  virtual ~SceneCommandBase() = default;
  const std::string& ScenePath() const noexcept { return _scenePath; }
  const std::string& SceneName() const noexcept { return _sceneName; }
  int32_t FrameId() const noexcept { return _frameId; }
  void SetFrameId(int32_t frame) noexcept { _frameId = frame; }
  CommandState State() const noexcept { return _state; }
  CommandType CmdType() const noexcept { return _commandType; }
  virtual void BeginExecuteCommand() { _state = CommandState::Doing; }
  virtual void FinishCommand() { _state = CommandState::Done; }

 protected:
  SceneCommandBase(std::string scenePath, CommandType type);
  std::string _scenePath;
  std::string _sceneName;
  CommandState _state = CommandState::Pending;
  CommandType _commandType;
  int32_t _frameId = 0;
};

class SceneLoadCommand : public SceneCommandBase {
 public:
  // AsyncLoad, also with no callback.
  SceneLoadCommand(std::string scenePath, int32_t loadMode, SceneLoadCallback callback, std::any param);
  // CoroutineLoad.
  SceneLoadCommand(std::string scenePath, int32_t loadMode);
  int32_t LoadMode() const noexcept { return _loadMode; }
  // Done, then callback(true, 1.0, param); its errors are swallowed.
  void FinishCommand() override;

 private:
  int32_t _loadMode;
  SceneLoadCallback _callback;
  std::any _param;
};

class SceneUnloadCommand : public SceneCommandBase {
 public:
  SceneUnloadCommand(std::string scenePath, SceneLoadCallback callback, std::any param);  // AsyncUnload
  explicit SceneUnloadCommand(std::string scenePath);                                     // CoroutineUnload
  void FinishCommand() override;

 private:
  SceneLoadCallback _callback;
  std::any _param;
};

class SceneLoadTaskBase {
 public:
  virtual ~SceneLoadTaskBase() = default;
  virtual void UpdateLoadProgress() = 0;
  virtual bool IsDone() const = 0;
  virtual void ExecuteCallBack() = 0;
};

// Waits for the scene's bundle, then has the engine load the scene.
class SceneLoadCoroutineTask : public SceneLoadTaskBase {
 public:
  enum class LoadStep : int32_t { WaitingBundle = 0, BundleReadly = 1, Finish = 2 };

  // True once the scene's bundle and its dependencies are open; `progress` gets their share
  // opened so far. The loader answers it from its tables, so the task never holds a pooled
  // bundle task. Empty: the bundle is open already.
  using BundleProbe = std::function<bool(float& progress)>;
  SceneLoadCoroutineTask(std::string sceneName, int32_t loadMode, BundleProbe bundleLoadTask);
  void UpdateLoadProgress() override;
  bool IsBundleReadly() const noexcept { return _step == LoadStep::BundleReadly; }
  // The engine's asynchronous load of the scene, to its end.
  engine::Routine LoadSceneAsync();
  bool IsDone() const override { return _step == LoadStep::Finish; }
  void ExecuteCallBack() override {}
  const std::optional<std::string>& ErrorMsg() const noexcept { return _errorMsg; }
  LoadStep Step() const noexcept { return _step; }
  // Share of the scene's bundle and dependencies opened so far.
  float Progress() const noexcept { return _progress; }

 private:
  LoadStep _step = LoadStep::WaitingBundle;
  BundleProbe _bundleLoadTask;
  std::string _sceneName;
  int32_t _loadMode;
  std::optional<std::string> _errorMsg;
  float _progress = 0.0f;
};

// What AssetManager.LoadSceneAsync(path, loadMode, param) hands back: progress and completion.
class SceneLoadOperation : public std::enable_shared_from_this<SceneLoadOperation> {
 public:
  using CompletedHandler = std::function<void(SceneLoadOperation&)>;
  explicit SceneLoadOperation(std::any param) : _param(std::move(param)) {}

  void OnSceneLoadCallback(bool isDone, float progress, const std::any& param);
  bool IsDone() const noexcept { return _isDone; }
  float Progress() const noexcept { return _progress; }
  const std::any& Param() const noexcept { return _param; }
  void SetCompleted(CompletedHandler completed) { _completed = std::move(completed); }
  bool keepWaiting() const noexcept { return !_isDone; }

 private:
  bool _isDone = false;
  std::any _param;
  CompletedHandler _completed;
  float _progress = 0.0f;
};

// The scene name the engine gets: the text after the last "/", scene extension removed.
std::string SceneNameOf(const std::string& scenePath);
engine::LoadSceneMode ToLoadSceneMode(int32_t loadMode);

}  // namespace vexa::asset
