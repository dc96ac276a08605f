// Scenes: named sets of root scene objects. A scene's data is a SceneAsset, kept in an asset
// bundle or shipped among the built-in resources as a scene description ("<name>.scene.json";
// the build's scene list). Loading builds its roots; a single load first unloads every loaded
// scene (objects marked to survive scene changes stay), an additive load adds to them. New scene
// objects belong to the active scene.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"

namespace vexa::engine {

enum class LoadSceneMode : int32_t { Single = 0, Additive = 1 };

// Stored scene data: one template per root object.
class SceneAsset : public Object {
 public:
  SceneAsset(std::string name, std::vector<std::shared_ptr<GameObjectTemplate>> roots);
  const char* TypeName() const noexcept override { return "SceneAsset"; }
  const std::vector<std::shared_ptr<GameObjectTemplate>>& roots() const noexcept { return roots_; }

 private:
  std::vector<std::shared_ptr<GameObjectTemplate>> roots_;
};

template <>
const AssetType& AssetType::Of<SceneAsset>();

// A value naming one scene of the current runtime; it stays a valid value after the scene is
// unloaded (isLoaded() turns false).
class Scene {
 public:
  Scene() = default;
  explicit Scene(int32_t handle) : handle_(handle) {}
  int32_t handle() const noexcept { return handle_; }
  bool IsValid() const;
  std::string name() const;
  // The scene's path: the bundle object's name or the built-in description's path, without the
  // scene extension ("Scenes/Town").
  std::string path() const;
  // Position in the build's scene list; -1 for scenes from bundles.
  int32_t buildIndex() const;
  bool isLoaded() const;
  int32_t rootCount() const;
  std::vector<GameObject*> GetRootGameObjects() const;
  bool operator==(const Scene& o) const noexcept { return handle_ == o.handle_; }

 private:
  int32_t handle_ = 0;
};

// An asynchronous scene load or unload, advanced once per frame by the scene manager. A load
// stops at progress 0.9 until activation is allowed.
class AsyncSceneOperation {
 public:
  bool isDone() const noexcept { return done_; }
  float progress() const noexcept { return progress_; }
  bool allowSceneActivation() const noexcept { return allowActivation_; }
  void set_allowSceneActivation(bool v) noexcept { allowActivation_ = v; }
  bool keepWaiting() const noexcept { return !done_; }
  // The scene being loaded or unloaded.
  Scene scene() const noexcept { return scene_; }
  // Called once when the operation is done.
  std::function<void(AsyncSceneOperation&)> completed;

 private:
  friend class SceneManager;
  friend struct SceneManagerState;
  bool done_ = false;
  float progress_ = 0.0f;
  bool allowActivation_ = true;
  Scene scene_;
};

using AsyncSceneOperationPtr = std::shared_ptr<AsyncSceneOperation>;

class SceneManager {
 public:
  static constexpr const char* kStartSceneName = "StartScene";
  static constexpr const char* kSceneExtension = ".scene";

  // Loads at once. A scene found nowhere logs an error and gives an invalid scene.
  static Scene LoadScene(const std::string& nameOrPath, LoadSceneMode mode = LoadSceneMode::Single);
  // Starts a load that finishes in a later frame; nullptr (after an error line) for a scene
  // found nowhere.
  static AsyncSceneOperationPtr LoadSceneAsync(const std::string& nameOrPath,
                                               LoadSceneMode mode = LoadSceneMode::Single);
  // nullptr when no loaded scene has that name or path, and for the last loaded scene.
  static AsyncSceneOperationPtr UnloadSceneAsync(const std::string& nameOrPath);
  static AsyncSceneOperationPtr UnloadSceneAsync(const Scene& scene);

  static Scene GetActiveScene();
  // False (and nothing changes) for a scene that is not loaded.
  static bool SetActiveScene(const Scene& scene);
  // A loaded scene of that name or path, or an invalid one.
  static Scene GetSceneByName(const std::string& nameOrPath);
  static int32_t sceneCount();
  static Scene GetSceneAt(int32_t index);
  // The build's scene list: paths of the scene descriptions among the built-in resources.
  static std::vector<std::string> BuiltinScenes();
  // Whether a scene of that name or path can be loaded now (an open bundle or the build has it).
  static bool CanLoad(const std::string& nameOrPath);

  // Events; the returned number removes the handler again.
  using LoadedHandler = std::function<void(Scene scene, LoadSceneMode mode)>;
  using UnloadedHandler = std::function<void(Scene scene)>;
  using ActiveChangedHandler = std::function<void(Scene previous, Scene next)>;
  static int32_t AddSceneLoaded(LoadedHandler handler);
  static int32_t AddSceneUnloaded(UnloadedHandler handler);
  static int32_t AddActiveSceneChanged(ActiveChangedHandler handler);
  static void RemoveHandler(int32_t id);

  // The per-frame step (run by the runtime after routines): advances the queued operations.
  static void Update();
  // The scene new objects join (the runtime's GameObject creation).
  static int32_t ActiveSceneHandle();
  // True when `path` (without extension) names the request: equal, or ending in "/" + request.
  static bool PathMatches(const std::string& path, const std::string& request);
};

}  // namespace vexa::engine
