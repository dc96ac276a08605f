// Scenes, sprites by name and the asset-holding components for scripts: the engine's scene
// manager, the asset manager's scene operations, AtlasAssetHelper, AssetBehaviour,
// AloneAssetBehaviour and SceneObjectHelper.
#include "asset/AssetComponents.h"
#include "asset/AssetManager.h"
#include "asset/AtlasAssetHelper.h"
#include "core/VexaCore.h"
#include "engine/Scene.h"
#include "lua/LuaBinder.h"

namespace vexa::lua::bind {
// Binds scene loading, sprite lookup and asset-holding components for scripts, mostly through thin
// free functions that each fix one overload or adapt one signature. BindScenes hands these
// functions to the registrar, which publishes them under script names. Scene work takes one of
// three paths: a SceneRoutine or an operation object that the script polls, or a callback passed
// through WrapScene. For the first path, Host starts a RunToEnd coroutine that shares a
// SceneRoutine with the script and marks it done at the end. The Scene trait must stay ahead of
// the binder templates' first use with Scene, as C++ requires of explicit specializations.
template <>
struct IsValueType<engine::Scene> : std::true_type {};
}  // namespace vexa::lua::bind

namespace vexa::lua {

namespace {

using asset::AssetManager;
using asset::AtlasAssetHelper;
using engine::LoadSceneMode;
using engine::Scene;
using engine::SceneManager;
using SceneCallback = std::function<void(bool, float, std::any)>;

// A routine form of a scene operation, run on the dispatcher's host; scripts poll isDone.
struct SceneRoutine {
  // Goes from false to true once, in RunToEnd; nothing here resets it, so a handle describes a
  // single run and cannot be reused for another.
  bool done = false;
  bool IsDone() const { return done; }
  bool keepWaiting() const { return !done; }
};

// Both parameters are taken by value because they are copied or moved into the coroutine frame.
// References would dangle as soon as Host returned, while the routine may still be suspended.
engine::Routine RunToEnd(engine::Routine inner, std::shared_ptr<SceneRoutine> handle) {
  co_await std::move(inner);
  // Reached only after the inner routine has finished normally, so isDone never turns true while
  // the scene operation is still pending.
  handle->done = true;
}

// The handle has two owners, the coroutine frame and the caller. If a script drops its handle
// early, the coroutine can still write to a live object when it ends.
std::shared_ptr<SceneRoutine> Host(engine::Routine routine) {
  auto handle = std::make_shared<SceneRoutine>();
  core::VexaCore::Instance().StartRoutine(RunToEnd(std::move(routine), handle));
  return handle;
}

// Adapts a script callback to the asset manager's signature: param arrives by const reference and
// is copied into the by-value std::any that the script side takes.
asset::SceneLoadCallback WrapScene(SceneCallback cb) {
  // An empty callback must stay null. Wrapped in the lambda it would look callable, and invoking
  // it would throw std::bad_function_call.
  if (!cb) return nullptr;
  return [cb = std::move(cb)](bool isDone, float progress, const std::any& param) { cb(isDone, progress, param); };
}

// AssetManager
void LoadScene(const std::string& path, int32_t loadMode) {
  AssetManager::LoadScene(path, loadMode);
}
std::shared_ptr<SceneRoutine> LoadSceneRoutine(const std::string& path, int32_t loadMode) {
  // The two-argument overload yields a plain routine that does nothing for the script by itself,
  // so Host runs it and supplies something to poll.
  return Host(AssetManager::LoadSceneAsync(path, loadMode));
}
std::shared_ptr<asset::SceneLoadOperation> LoadSceneOperation(const std::string& path, int32_t loadMode,
                                                              std::any param) {
  // The overload with a param already returns a pollable operation, so neither Host nor
  // SceneRoutine is involved.
  return AssetManager::LoadSceneAsync(path, loadMode, std::move(param));
}
void LoadSceneQueued(const std::string& path, int32_t loadMode, SceneCallback cb, std::any param) {
  // Returns nothing to the script; progress and completion arrive only through the callback, which
  // may be empty.
  AssetManager::LoadSceneAsync(path, loadMode, WrapScene(std::move(cb)), std::move(param));
}
std::shared_ptr<SceneRoutine> UnloadSceneRoutine(const std::string& path) {
  return Host(AssetManager::UnloadSceneAsync(path));
}
void UnloadSceneQueued(const std::string& path, SceneCallback cb, std::any param) {
  AssetManager::UnloadSceneAsync(path, WrapScene(std::move(cb)), std::move(param));
}
void SetOperationCompleted(asset::SceneLoadOperation* op,
                           std::function<void(std::shared_ptr<asset::SceneLoadOperation>)> fn) {
  // Passing nil from a script clears the completion handler; wrapping an empty function would
  // instead fail when the handler was called.
  if (!fn) return op->SetCompleted(nullptr);
  // The operation passes itself by reference, and shared_from_this turns that into an owning
  // pointer the script can keep. This requires the operation to be owned by a shared_ptr already,
  // as the one from LoadSceneOperation is.
  op->SetCompleted([fn](asset::SceneLoadOperation& o) { fn(o.shared_from_this()); });
}

// SceneManager
Scene SmLoadScene1(const std::string& name) {
  return SceneManager::LoadScene(name);
}
// Kept apart from SmLoadScene1 so that each has a single unambiguous address to use as a template
// argument; both are published as LoadScene.
Scene SmLoadScene2(const std::string& name, LoadSceneMode mode) {
  return SceneManager::LoadScene(name, mode);
}
engine::AsyncSceneOperationPtr SmLoadSceneAsync1(const std::string& name) {
  return SceneManager::LoadSceneAsync(name);
}
engine::AsyncSceneOperationPtr SmLoadSceneAsync2(const std::string& name, LoadSceneMode mode) {
  return SceneManager::LoadSceneAsync(name, mode);
}
engine::AsyncSceneOperationPtr SmUnloadSceneAsync(const std::string& name) {
  return SceneManager::UnloadSceneAsync(name);
}
bool SceneIsValid(const Scene& s) {
  return s.IsValid();
}
std::string SceneName(const Scene& s) {
  return s.name();
}
std::string ScenePath(const Scene& s) {
  return s.path();
}
int32_t SceneBuildIndex(const Scene& s) {
  return s.buildIndex();
}
bool SceneIsLoaded(const Scene& s) {
  return s.isLoaded();
}
int32_t SceneRootCount(const Scene& s) {
  return s.rootCount();
}
std::vector<engine::GameObject*> SceneRoots(const Scene& s) {
  return s.GetRootGameObjects();
}

// AtlasAssetHelper
std::optional<std::string> GetAtlasResPath(const std::string& spriteName) {
  return AtlasAssetHelper::GetAtlasResPath(spriteName);
}
engine::SpritePtr LoadAtlasSprite1(const std::string& spriteName) {
  return AtlasAssetHelper::LoadAtlasSprite(spriteName);
}
// The optional path lets a script pass nil for the atlas and still name the sprite; the empty
// optional is forwarded as it is, with no default filled in here.
engine::SpritePtr LoadAtlasSprite2(std::optional<std::string> atlasPath, const std::string& spriteName) {
  return AtlasAssetHelper::LoadAtlasSprite(atlasPath, spriteName);
}
using SpriteCallback = std::function<void(std::string, engine::SpritePtr)>;
AtlasAssetHelper::SpriteCallback WrapSprite(SpriteCallback cb) {
  // As in WrapScene, an empty callback becomes null so the helper can tell that there is nobody to
  // notify.
  if (!cb) return nullptr;
  return [cb = std::move(cb)](const std::string& name, const engine::SpritePtr& sprite) { cb(name, sprite); };
}
void LoadAtlasSpriteAsync2(const std::string& spriteName, SpriteCallback cb) {
  AtlasAssetHelper::LoadAtlasSpriteAsync(spriteName, WrapSprite(std::move(cb)));
}
void LoadAtlasSpriteAsync3(std::optional<std::string> atlasPath, const std::string& spriteName, SpriteCallback cb) {
  AtlasAssetHelper::LoadAtlasSpriteAsync(atlasPath, spriteName, WrapSprite(std::move(cb)));
}
void ReleaseAtlasSprite(engine::Sprite* sprite) {
  AtlasAssetHelper::ReleaseAtlasSprite(sprite);
}

// Components
asset::AssetBehaviour* AddAssetBehaviour(engine::GameObject* go) {
  return go->AddComponent<asset::AssetBehaviour>();
}
asset::AloneAssetBehaviour* AddAloneAssetBehaviour(engine::GameObject* go) {
  return go->AddComponent<asset::AloneAssetBehaviour>();
}
void SetRawImageTexture(asset::AssetBehaviour* b, engine::Object* image, const std::string& path) {
  b->SetRawImageTexture(image, path);
}
// Returns an owning pointer, whereas PoolDestroy accepts a raw one; the object goes back through
// SceneObjectHelper in both directions.
std::shared_ptr<engine::GameObject> PoolInstantiate(asset::AssetRefPtr ref) {
  return asset::SceneObjectHelper::Instantiate(ref);
}
void PoolDestroy(engine::GameObject* go) {
  asset::SceneObjectHelper::m_Destroy(go);
}

}  // namespace

// Registers every type that the functions above return, such as SceneRoutine and
// SceneLoadOperation, next to the calls that produce them. A new wrapper stays invisible to
// scripts until it is listed here.
void BindScenes(bind::Registrar& reg) {
  reg.Enum<LoadSceneMode>("LoadSceneMode", {{"Single", LoadSceneMode::Single}, {"Additive", LoadSceneMode::Additive}});
  reg.Class<Scene>("Scene")
      .Property<&SceneIsValid>("IsValid")
      .Property<&SceneName>("name")
      .Property<&ScenePath>("path")
      .Property<&SceneBuildIndex>("buildIndex")
      .Property<&SceneIsLoaded>("isLoaded")
      .Property<&SceneRootCount>("rootCount")
      .Method<&SceneRoots>("GetRootGameObjects");
  reg.Class<engine::AsyncSceneOperation>("AsyncSceneOperation")
      .Property<&engine::AsyncSceneOperation::isDone>("isDone")
      .Property<&engine::AsyncSceneOperation::progress>("progress")
      .Property<&engine::AsyncSceneOperation::allowSceneActivation,
                &engine::AsyncSceneOperation::set_allowSceneActivation>("allowSceneActivation");
  reg.Class<SceneManager>("SceneManager")
      .Static<&SmLoadScene1, &SmLoadScene2>("LoadScene")
      .Static<&SmLoadSceneAsync1, &SmLoadSceneAsync2>("LoadSceneAsync")
      .Static<&SmUnloadSceneAsync>("UnloadSceneAsync")
      .Static<&SceneManager::GetActiveScene>("GetActiveScene")
      .Static<&SceneManager::SetActiveScene>("SetActiveScene")
      .Static<&SceneManager::GetSceneByName>("GetSceneByName")
      .Static<&SceneManager::GetSceneAt>("GetSceneAt")
      .Static<&SceneManager::BuiltinScenes>("BuiltinScenes")
      .StaticProperty<&SceneManager::sceneCount>("sceneCount");

  reg.Class<SceneRoutine>("SceneRoutine")
      .Property<&SceneRoutine::IsDone>("isDone")
      .Property<&SceneRoutine::keepWaiting>("keepWaiting");
  reg.Class<asset::SceneLoadOperation>("SceneLoadOperation")
      .Property<&asset::SceneLoadOperation::IsDone>("isDone")
      .Property<&asset::SceneLoadOperation::Progress>("progress")
      .Property<&asset::SceneLoadOperation::keepWaiting>("keepWaiting")
      .Property<&asset::SceneLoadOperation::Param>("param")
      .Method<&SetOperationCompleted>("SetCompleted");
  // BindSubpackage registers more functions under this same class and name, so a name added here
  // must not clash with one there. The three LoadSceneAsync forms differ in arguments: path and
  // mode, then an added param, then a callback with a param.
  reg.Class<AssetManager>("AssetManager")
      .Static<&LoadScene>("LoadScene")
      .Static<&LoadSceneRoutine, &LoadSceneOperation, &LoadSceneQueued>("LoadSceneAsync")
      .Static<&UnloadSceneRoutine, &UnloadSceneQueued>("UnloadSceneAsync");

  reg.Class<AtlasAssetHelper>("AtlasAssetHelper")
      .Static<&AtlasAssetHelper::InitSpriteAtlasMap>("InitSpriteAtlasMap")
      .Static<&GetAtlasResPath>("GetAtlasResPath")
      .Static<&LoadAtlasSprite1, &LoadAtlasSprite2>("LoadAtlasSprite")
      .Static<&LoadAtlasSpriteAsync2, &LoadAtlasSpriteAsync3>("LoadAtlasSpriteAsync")
      .Static<&ReleaseAtlasSprite>("ReleaseAtlasSprite");

  reg.Class<asset::AssetBehaviour>("AssetBehaviour")
      .Base<engine::Behaviour>()
      .Static<&AddAssetBehaviour>("AddTo")
      .Method<&asset::AssetBehaviour::AddRef>("AddRef")
      .Method<&asset::AssetBehaviour::RemoveFirstRef>("RemoveFirstRef")
      .Method<&asset::AssetBehaviour::Clear>("Clear")
      .Method<&SetRawImageTexture>("SetRawImageTexture")
      .Property<&asset::AssetBehaviour::HeldCount>("HeldCount");
  reg.Class<asset::AloneAssetBehaviour>("AloneAssetBehaviour")
      .Base<engine::Behaviour>()
      .Static<&AddAloneAssetBehaviour>("AddTo")
      .Property<&asset::AloneAssetBehaviour::AssetRef, &asset::AloneAssetBehaviour::SetAssetRef>("AssetRef")
      .Method<&asset::AloneAssetBehaviour::SetRef>("SetRef")
      .Method<&asset::AloneAssetBehaviour::Clear>("Clear");
  // The script name is _Destroy while the C++ member is m_Destroy; scripts depend on the former.
  reg.Class<asset::SceneObjectHelper>("SceneObjectHelper")
      .Static<&PoolInstantiate>("Instantiate")
      .Static<&PoolDestroy>("_Destroy")
      .Static<&asset::SceneObjectHelper::ClearAllInvalidCache>("ClearAllInvalidCache");
}

}  // namespace vexa::lua
