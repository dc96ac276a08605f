/*
 * Finds, loads, activates and unloads scenes for the current runtime, whose SceneManagerState
 * holds the scene records, load order, queued operations and event handlers. A request goes
 * through FindSource to a SceneSource, is read into a SceneAsset, and Activate turns that into
 * live root objects under a new handle. LoadScene does this at once, while the async calls queue a
 * PendingOperation that Update takes from the front in later frames. A Scene is just a handle
 * looked up in the records, and handle 0 stands for no scene.
 */
#include "engine/Scene.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "base/Exceptions.h"
#include "engine/AssetBundle.h"
#include "engine/ContentFiles.h"
#include "engine/Log.h"
#include "engine/Resources.h"
#include "engine/Runtime.h"

namespace vexa::engine {

SceneAsset::SceneAsset(std::string name, std::vector<std::shared_ptr<GameObjectTemplate>> roots)
    : Object(std::move(name)), roots_(std::move(roots)) {}

template <>
const AssetType& AssetType::Of<SceneAsset>() {
  // The predicate uses dynamic_cast, so an object of a class derived from SceneAsset also counts
  // as this type.
  static const AssetType type("SceneAsset",
                              [](const Object* o) { return dynamic_cast<const SceneAsset*>(o) != nullptr; });
  return type;
}

namespace {

// Lets callers name a scene with or without the extension: "Scenes/Town.scene" and "Scenes/Town"
// both give "Scenes/Town". The bare extension gives an empty string, which FindSource turns down.
std::string WithoutSceneExtension(std::string path) {
  constexpr std::string_view ext = SceneManager::kSceneExtension;
  if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
    path.erase(path.size() - ext.size());
  return path;
}

// "Resources/Scenes/Town" gives "Town"; a path without a slash comes back whole.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a scene's data comes from: an object of an open bundle, or a built-in description.
struct SceneSource {
  // Set for a bundle scene and null for a built-in one; LoadScene and Update choose how to read
  // the data by this pointer. Holding it shared keeps the bundle object alive while a load waits
  // in the queue.
  std::shared_ptr<AssetBundle> bundle;
  std::string objectName;  // in the bundle
  std::string resource;    // built-in resource name
  std::string path;        // without the scene extension
  int32_t buildIndex = -1;
};

struct SceneRecord {
  int32_t handle = 0;
  std::string name;
  std::string path;
  int32_t buildIndex = -1;
  bool loaded = false;
};

// One queued load or unload. An unload keeps its scene in op->scene_ and leaves mode, source and
// request unused.
struct PendingOperation {
  AsyncSceneOperationPtr op;
  bool unload = false;
  LoadSceneMode mode = LoadSceneMode::Single;
  SceneSource source;
  // The name as the caller gave it, kept for the error line if the load fails.
  std::string request;
  // The frame of the request; Update leaves the operation alone until the frame count has passed
  // it.
  int64_t frame = 0;
  std::shared_ptr<AssetBundleRequest> bundleRequest;
};

}  // namespace

struct SceneManagerState : RuntimeState {
  // A runtime begins with one empty loaded scene, so new objects have a scene to join before the
  // first load. It takes handle 1, since 0 is kept for "no scene", and the first loaded scene then
  // gets 2.
  SceneManagerState() {
    active = nextHandle++;
    scenes.emplace(active, SceneRecord{active, SceneManager::kStartSceneName, SceneManager::kStartSceneName, -1, true});
    loadedOrder.push_back(active);
  }

  SceneRecord* Find(int32_t handle) {
    auto it = scenes.find(handle);
    return it == scenes.end() ? nullptr : &it->second;
  }
  // The loaded scenes in the order they were loaded.
  std::vector<SceneRecord*> Loaded() {
    std::vector<SceneRecord*> out;
    out.reserve(loadedOrder.size());
    // Using at() relies on records staying in the map for good: unloading clears the loaded flag
    // but does not erase the record.
    for (int32_t h : loadedOrder) out.push_back(&scenes.at(h));
    return out;
  }
  // Keeps the flag and loadedOrder in step: a handle is in the list exactly while its record is
  // loaded. The early return stops a repeated call from listing a handle twice.
  void MarkLoaded(SceneRecord& r, bool loaded) {
    if (r.loaded == loaded) return;
    r.loaded = loaded;
    if (loaded)
      loadedOrder.push_back(r.handle);
    else
      std::erase(loadedOrder, r.handle);
  }

  template <class List, class... Args>
  void Raise(const List& list, Args... args) {
    // Because of the copy, a handler removed during a raise still receives this event, and one
    // added during it waits for the next.
    auto copy = list;  // handlers may add or remove handlers
    for (auto& [id, fn] : copy)
      if (fn) Log::Guarded([&] { fn(args...); });
  }

  // Every scene made in this runtime, so a scene value still names its scene after an unload;
  // a node map keeps records in place while handlers add scenes.
  std::unordered_map<int32_t, SceneRecord> scenes;
  std::vector<int32_t> loadedOrder;
  int32_t active = 0;
  int32_t nextHandle = 1;
  std::deque<PendingOperation> ops;
  // One counter serves the three handler lists, so a number names a single handler and
  // RemoveHandler needs no event kind.
  int32_t nextHandlerId = 1;
  std::vector<std::pair<int32_t, SceneManager::LoadedHandler>> loadedHandlers;
  std::vector<std::pair<int32_t, SceneManager::UnloadedHandler>> unloadedHandlers;
  std::vector<std::pair<int32_t, SceneManager::ActiveChangedHandler>> activeHandlers;
  static void Finish(AsyncSceneOperation& op, Scene scene);

  std::once_flag builtinOnce;
  std::vector<std::pair<std::string, std::string>> builtin;  // (path, resource name), build order
};

namespace {

SceneManagerState& State() {
  return Runtime::Current().State<SceneManagerState>();
}

// Lists the built-in scenes once per runtime state. A scene's position here is its build index, so
// it follows the order of Resources::Names(). Scene entries must start with "assets/" and end in
// ".json", because both are cut by length without a check.
const std::vector<std::pair<std::string, std::string>>& Builtin(SceneManagerState& s) {
  std::call_once(s.builtinOnce, [&] {
    for (const std::string& resource : Resources::Names()) {
      std::string entry = Resources::EntryName(resource);
      if (!ContentKindOf(entry) || *ContentKindOf(entry) != ContentKind::Scene) continue;
      // "assets/Resources/Scenes/Town.scene.json" -> "Resources/Scenes/Town"
      std::string path = entry.substr(std::string_view("assets/").size());
      path.erase(path.size() - std::string_view(".json").size());
      s.builtin.emplace_back(WithoutSceneExtension(std::move(path)), resource);
    }
  });
  return s.builtin;
}

// Open bundles are searched before the built-in list, so a bundle scene hides a built-in one that
// matches the same request. The first match wins, which makes a short name such as "Town" depend
// on search order when several paths end in it.
std::optional<SceneSource> FindSource(SceneManagerState& s, const std::string& nameOrPath) {
  const std::string request = WithoutSceneExtension(nameOrPath);
  if (request.empty()) return std::nullopt;
  for (const auto& bundle : AssetBundle::GetAllLoadedAssetBundles())
    for (const std::string& objectName : bundle->GetAllScenePaths()) {
      std::string path = WithoutSceneExtension(objectName);
      if (SceneManager::PathMatches(path, request)) return SceneSource{bundle, objectName, {}, std::move(path), -1};
    }
  const auto& builtin = Builtin(s);
  for (size_t i = 0; i < builtin.size(); ++i)
    if (SceneManager::PathMatches(builtin[i].first, request))
      return SceneSource{nullptr, {}, builtin[i].second, builtin[i].first, static_cast<int32_t>(i)};
  return std::nullopt;
}

void LogNotFound(const std::string& nameOrPath) {
  Log::Error("Scene '" + nameOrPath +
             "' cannot be loaded: it is not in the build's scene list and no open asset bundle holds it.");
}

// Gives nullptr when the resource has no bytes. Exceptions from parsing pass through: Update
// catches them, while LoadScene lets them reach its caller.
std::shared_ptr<SceneAsset> ReadBuiltin(const SceneSource& source) {
  auto bytes = Resources::LoadBytes(source.resource);
  if (!bytes) return nullptr;
  auto roots = ReadSceneRoots(ParseContentJson(*bytes, source.path));
  return std::make_shared<SceneAsset>(source.path, std::move(roots));
}

// Collects a snapshot of the live, parentless objects of one scene, so the caller can destroy them
// without disturbing a list it is walking. Objects that survive scene changes are left out, and so
// are missing from rootCount() and GetRootGameObjects() too.
std::vector<GameObject*> RootsOf(int32_t handle) {
  std::vector<GameObject*> out;
  for (const auto& o : Runtime::Current().sceneObjects())
    if (o && !o->IsDestroyed() && !o->transform()->parent() && o->sceneHandle() == handle && !o->survivesSceneChanges())
      out.push_back(o.get());
  return out;
}

void SetActive(SceneManagerState& s, int32_t handle) {
  if (s.active == handle) return;
  const Scene previous(s.active);
  // Stored before the event is raised, so a handler that asks for the active scene already gets
  // the new one.
  s.active = handle;
  s.Raise(s.activeHandlers, previous, Scene(handle));
}

// `replaced`: a single load takes its place, so the active scene moves straight to the new one.
void UnloadRecord(SceneManagerState& s, SceneRecord& record, bool replaced = false) {
  const int32_t handle = record.handle;
  for (GameObject* root : RootsOf(handle)) Destroy(root);
  // Must come before the fallback is chosen, or the scene being unloaded could be picked. With
  // scenes 1, 2 and 3 loaded and 2 active, unloading 2 leaves 1 and 3, and 1 becomes active. The
  // active change is raised before the unloaded event.
  s.MarkLoaded(record, false);
  if (s.active == handle && !replaced) {
    auto loaded = s.Loaded();
    SetActive(s, loaded.empty() ? 0 : loaded.front()->handle);
  }
  s.Raise(s.unloadedHandlers, Scene(handle));
}

// Builds the scene's roots on the main thread and makes it a loaded scene.
Scene Activate(SceneManagerState& s, const SceneSource& source, const SceneAsset& asset, LoadSceneMode mode) {
  if (mode == LoadSceneMode::Single) {
    // Handles are copied first because UnloadRecord changes loadedOrder and its handlers may load
    // or unload scenes.
    const std::vector<int32_t> handles = [&] {
      std::vector<int32_t> h;
      for (SceneRecord* r : s.Loaded()) h.push_back(r->handle);
      return h;
    }();
    for (int32_t h : handles)
      if (SceneRecord* r = s.Find(h)) UnloadRecord(s, *r, true);
  }
  // The record starts as not loaded, so isLoaded() is false while the roots are being built. Each
  // activation takes a fresh handle, so loading the same path twice gives two separate scenes.
  SceneRecord record{s.nextHandle++, LastComponent(source.path), source.path, source.buildIndex, false};
  s.scenes.emplace(record.handle, record);
  const int32_t handle = record.handle;
  // Objects made while the roots are built join the new scene.
  const int32_t previous = s.active;
  // Written directly instead of through SetActive, so no event is raised while the scene is half
  // built.
  s.active = handle;
  for (const auto& root : asset.roots()) {
    if (!root) continue;
    // Each root is built in its own guarded call, apart from its siblings.
    Log::Guarded([&] {
      if (auto go = root->Instantiate()) go->set_name(root->name());
    });
  }
  s.MarkLoaded(*s.Find(handle), true);
  s.active = previous;  // SetActive below raises the change from the scene that was active
  // An additive load leaves the active scene alone unless there is none or it is no longer loaded.
  // Going from scene 1 to scene 2 with a single load raises unloaded(1), then active changed 1 to
  // 2, then loaded(2).
  if (mode == LoadSceneMode::Single || previous == 0 || !s.Find(previous) || !s.Find(previous)->loaded)
    SetActive(s, handle);
  s.Raise(s.loadedHandlers, Scene(handle), mode);
  return Scene(handle);
}

}  // namespace

// A member of the state, not a free function, because AsyncSceneOperation makes this struct its
// friend. The fields are set before the callback runs, so it sees a finished operation.
void SceneManagerState::Finish(AsyncSceneOperation& op, Scene scene) {
  op.scene_ = scene;
  op.progress_ = 1.0f;
  op.done_ = true;
  if (op.completed) Log::Guarded([&] { op.completed(op); });
}

// ---- Scene ----

bool Scene::IsValid() const {
  Runtime* rt = Runtime::TryCurrent();
  auto* s = rt ? rt->TryState<SceneManagerState>() : nullptr;
  // Records outlive unloading, so this stays true for an unloaded scene. With no runtime or no
  // scene state it answers false.
  return handle_ != 0 && s && s->Find(handle_);
}

std::string Scene::name() const {
  SceneRecord* r = handle_ ? State().Find(handle_) : nullptr;
  return r ? r->name : std::string();
}

std::string Scene::path() const {
  SceneRecord* r = handle_ ? State().Find(handle_) : nullptr;
  return r ? r->path : std::string();
}

int32_t Scene::buildIndex() const {
  SceneRecord* r = handle_ ? State().Find(handle_) : nullptr;
  return r ? r->buildIndex : -1;
}

bool Scene::isLoaded() const {
  SceneRecord* r = handle_ ? State().Find(handle_) : nullptr;
  return r && r->loaded;
}

int32_t Scene::rootCount() const {
  return isLoaded() ? static_cast<int32_t>(RootsOf(handle_).size()) : 0;
}

std::vector<GameObject*> Scene::GetRootGameObjects() const {
  return isLoaded() ? RootsOf(handle_) : std::vector<GameObject*>{};
}

// ---- SceneManager ----

bool SceneManager::PathMatches(const std::string& path, const std::string& request) {
  if (path == request) return true;
  // The character before the match must be a slash, so "Town" matches "Resources/Scenes/Town" but
  // "own" does not. The strict size test comes first and keeps the index from wrapping below zero.
  return path.size() > request.size() && path.compare(path.size() - request.size(), request.size(), request) == 0 &&
         path[path.size() - request.size() - 1] == '/';
}

int32_t SceneManager::ActiveSceneHandle() {
  return State().active;
}

Scene SceneManager::LoadScene(const std::string& nameOrPath, LoadSceneMode mode) {
  SceneManagerState& s = State();
  std::optional<SceneSource> source = FindSource(s, nameOrPath);
  if (!source) {
    LogNotFound(nameOrPath);
    return {};
  }
  // The data is read before Activate runs, so a scene that cannot be read leaves the loaded scenes
  // as they were.
  std::shared_ptr<SceneAsset> asset =
      source->bundle ? source->bundle->LoadAsset<SceneAsset>(source->objectName) : ReadBuiltin(*source);
  if (!asset) {
    LogNotFound(nameOrPath);
    return {};
  }
  return Activate(s, *source, *asset, mode);
}

AsyncSceneOperationPtr SceneManager::LoadSceneAsync(const std::string& nameOrPath, LoadSceneMode mode) {
  SceneManagerState& s = State();
  std::optional<SceneSource> source = FindSource(s, nameOrPath);
  if (!source) {
    LogNotFound(nameOrPath);
    return nullptr;
  }
  PendingOperation pending;
  pending.op = std::make_shared<AsyncSceneOperation>();
  pending.mode = mode;
  pending.source = std::move(*source);
  pending.request = nameOrPath;
  // The operation cannot finish in this frame, so the caller has time to set `completed` or hold
  // back activation. Its scene() stays invalid until the load ends.
  pending.frame = Runtime::Current().time().frameCount;
  s.ops.push_back(pending);
  return pending.op;
}

AsyncSceneOperationPtr SceneManager::UnloadSceneAsync(const std::string& nameOrPath) {
  return UnloadSceneAsync(GetSceneByName(nameOrPath));
}

AsyncSceneOperationPtr SceneManager::UnloadSceneAsync(const Scene& scene) {
  SceneManagerState& s = State();
  SceneRecord* record = scene.handle() ? s.Find(scene.handle()) : nullptr;
  if (!record || !record->loaded) return nullptr;
  if (s.Loaded().size() == 1) {
    Log::Error("Scene '" + record->name + "' is the only loaded scene and cannot be unloaded.");
    return nullptr;
  }
  PendingOperation pending;
  pending.op = std::make_shared<AsyncSceneOperation>();
  // Update reads the scene to unload from here, and the caller can see it through scene() at once.
  pending.op->scene_ = scene;
  pending.unload = true;
  pending.frame = Runtime::Current().time().frameCount;
  s.ops.push_back(pending);
  return pending.op;
}

void SceneManager::Update() {
  Runtime& rt = Runtime::Current();
  auto* s = rt.TryState<SceneManagerState>();
  if (!s || s->ops.empty()) return;
  // One operation at a time, in request order, each starting the frame after it was asked for.
  PendingOperation& head = s->ops.front();
  // An operation asked for in frame 10 is first handled in frame 11. Since a call ends at most one
  // operation, two unloads queued together in frame 10 finish in frames 11 and 12 at the earliest.
  if (head.frame >= rt.time().frameCount) return;
  AsyncSceneOperationPtr op = head.op;
  if (head.unload) {
    const Scene scene = op->scene_;
    SceneRecord* record = s->Find(scene.handle());
    if (record && record->loaded) UnloadRecord(*s, *record);
    s->ops.pop_front();
    SceneManagerState::Finish(*op, scene);
    return;
  }
  std::shared_ptr<SceneAsset> asset;
  if (head.source.bundle) {
    // The request is made when the operation reaches the front and is kept in the queue entry, so
    // later frames poll the same one. Loading maps to the first 0.9 of progress: a request at 0.5
    // shows 0.45.
    if (!head.bundleRequest)
      head.bundleRequest = head.source.bundle->LoadAssetAsync(head.source.objectName, AssetType::Of<SceneAsset>());
    if (!head.bundleRequest->isDone()) {
      op->progress_ = 0.9f * head.bundleRequest->progress();
      return;
    }
    asset = std::dynamic_pointer_cast<SceneAsset>(head.bundleRequest->asset());
  } else {
    try {
      asset = ReadBuiltin(head.source);
    } catch (const std::exception& e) {
      // After a failed read the asset stays null, so the operation ends below as not found and
      // does not block the queue.
      Log::Exception(e);
    }
  }
  if (!asset) {
    // Copied because head refers into the queue and dies with pop_front. The operation still
    // finishes, with progress 1 and an invalid scene, so waiting code is released.
    const std::string request = head.request;
    s->ops.pop_front();
    LogNotFound(request);
    SceneManagerState::Finish(*op, Scene());
    return;
  }
  op->progress_ = 0.9f;
  // The operation stays at the front while activation is held back, and the ones behind it wait
  // too.
  if (!op->allowActivation_) return;
  // Taken out of the queue before Activate, so handlers run with this entry gone while its source
  // stays alive in `done`. Scene events come before the operation's own `completed`.
  PendingOperation done = std::move(head);
  s->ops.pop_front();
  SceneManagerState::Finish(*op, Activate(*s, done.source, *asset, done.mode));
}

Scene SceneManager::GetActiveScene() {
  return Scene(State().active);
}

bool SceneManager::SetActiveScene(const Scene& scene) {
  SceneManagerState& s = State();
  SceneRecord* r = scene.handle() ? s.Find(scene.handle()) : nullptr;
  if (!r || !r->loaded) return false;
  SetActive(s, r->handle);
  return true;
}

// Searches loaded scenes in load order, so the one loaded earliest wins when several match.
Scene SceneManager::GetSceneByName(const std::string& nameOrPath) {
  const std::string request = WithoutSceneExtension(nameOrPath);
  for (SceneRecord* r : State().Loaded())
    if (PathMatches(r->path, request)) return Scene(r->handle);
  return {};
}

int32_t SceneManager::sceneCount() {
  return static_cast<int32_t>(State().Loaded().size());
}

// The index follows load order, not build order, so it shifts when an earlier scene is unloaded.
Scene SceneManager::GetSceneAt(int32_t index) {
  auto loaded = State().Loaded();
  if (index < 0 || static_cast<size_t>(index) >= loaded.size())
    throw ArgumentOutOfRangeException("index", "Scene index out of range.");
  return Scene(loaded[static_cast<size_t>(index)]->handle);
}

std::vector<std::string> SceneManager::BuiltinScenes() {
  std::vector<std::string> out;
  for (const auto& [path, resource] : Builtin(State())) out.push_back(path);
  return out;
}

bool SceneManager::CanLoad(const std::string& nameOrPath) {
  return FindSource(State(), nameOrPath).has_value();
}

int32_t SceneManager::AddSceneLoaded(LoadedHandler handler) {
  SceneManagerState& s = State();
  s.loadedHandlers.emplace_back(s.nextHandlerId, std::move(handler));
  return s.nextHandlerId++;
}

int32_t SceneManager::AddSceneUnloaded(UnloadedHandler handler) {
  SceneManagerState& s = State();
  s.unloadedHandlers.emplace_back(s.nextHandlerId, std::move(handler));
  return s.nextHandlerId++;
}

int32_t SceneManager::AddActiveSceneChanged(ActiveChangedHandler handler) {
  SceneManagerState& s = State();
  s.activeHandlers.emplace_back(s.nextHandlerId, std::move(handler));
  return s.nextHandlerId++;
}

void SceneManager::RemoveHandler(int32_t id) {
  SceneManagerState& s = State();
  auto drop = [id](auto& list) { std::erase_if(list, [id](const auto& e) { return e.first == id; }); };
  drop(s.loadedHandlers);
  drop(s.unloadedHandlers);
  drop(s.activeHandlers);
}

}  // namespace vexa::engine
