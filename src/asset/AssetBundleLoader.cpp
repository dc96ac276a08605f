// Contents (the task classes are in LoadTasks.cpp)
//   ---- AssetBundleLoader ----      construction, task pools, bundle references
//   ---- per-frame passes ----       the bundle pass and the time-boxed asset pass
//   ---- synchronous loads ----      LoadAsset and LoadBundle, which never wait for a download
//   ---- tables ----                 unload, status queries, Dump, task lookups for tests
//   ---- the download half ----      forwarding to the subpackage download service
#include "asset/AssetBundleLoader.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <unordered_set>

#include "asset/AssetBundleUtils.h"
#include "asset/AssetDumpHelper.h"
#include "base/Assert.h"
#include "base/Exceptions.h"
#include "core/VexaCore.h"
#include "engine/BuildInfo.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Time.h"
#include "http/HttpManager.h"

namespace vexa::asset {

using engine::Log;
using LoadPriority = BundleAssetLoadTask::LoadPriority;

namespace {

struct LoaderHooks : engine::RuntimeState {
  BundleDownloadServiceFactory factory;
};

bool IsFileOnDisk(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Urgent requests started per frame before they count against the budget.
constexpr int32_t kFreeUrgentStarts = 32;

// Marks a synchronous load for its duration: the passes it runs ignore the frame budget.
class ForcingScope {
 public:
  explicit ForcingScope(int32_t& depth) : depth_(depth) { ++depth_; }
  ~ForcingScope() { --depth_; }
  ForcingScope(const ForcingScope&) = delete;
  ForcingScope& operator=(const ForcingScope&) = delete;

 private:
  int32_t& depth_;
};

constexpr const char* kNoSubpackage = "The setting \"useSubpackage\" is false, please check it.";

}  // namespace

void SetBundleDownloadServiceFactory(BundleDownloadServiceFactory factory) {
  engine::Runtime::Current().State<LoaderHooks>().factory = std::move(factory);
}

// ---- AssetBundleLoader ----

AssetBundleLoader::AssetBundleLoader(std::shared_ptr<AssetBundleLoaderSetting> setting)
    : _setting(setting ? std::move(setting) : std::make_shared<AssetBundleLoaderSetting>()) {
  _cachedBundleDict.reserve(512);
  _cachedAssetDict.reserve(1024);
  _loadingBundleDict.reserve(128);
  _assetLoadTaskDict.reserve(256);
  _pendingAssetTasks.reserve(256);
  _bundleLoadTaskDict.reserve(128);
  _pendingBundleTasks.reserve(128);
  _completedloadTaskList.reserve(256);
  _loadedSceneBundleDict.reserve(2);
  _sceneLoadTaskDict.reserve(2);
  _bundleGcStrategy = std::make_unique<DefaultBundleCollector>(_setting->defaultBundleCollectorSetting);
  if (_setting->useSubPackage) {
    auto* hooks = engine::Runtime::Current().TryState<LoaderHooks>();
    if (hooks && hooks->factory) _downloadService = hooks->factory(_setting);
    if (_downloadService) {
      _downloadService->SetAllowCarrierDataNetwork(_setting->isCarrierDataNetworkDownloadAllowed);
      _downloadService->SetAllowBackgroundDownload(_setting->isBackgroundDownloadAllowed);
    } else {
      Log::Warning("No subpackage download service is available; bundles missing on the device cannot be downloaded.");
    }
  }
  _updateAction = core::Action::Bind(this, &AssetBundleLoader::Update);
  core::VexaCore::Instance().RegisterUpdate(_updateAction);
}

AssetBundleLoader::~AssetBundleLoader() {
  if (!core::VexaCore::IsApplicationQuit())
    Log::Guarded([&] { core::VexaCore::Instance().UnRegisterUpdate(_updateAction); });
  // No download may call back into a task that is going away.
  _downloadService.reset();
  // Opens still in flight finish, so no bundle stays open with nobody to close it.
  for (AssetBundleLoadTask* t : _pendingBundleTasks)
    if (auto b = t->Bundle()) b->Unload(false);
  for (auto* dict : {&_cachedBundleDict, &_loadingBundleDict, &_loadedSceneBundleDict})
    for (auto& [name, ref] : *dict) {
      if (ref->AssetBundle()) ref->AssetBundle()->Unload(false);
      ref->Detach();  // records and bundles refer to each other
    }
}

void AssetBundleLoader::LogAbsence(const std::string& path) const {
  const AssetAbsenceLogLevel level = _setting->assetAbsenceLogLevel;
  if (level == AssetAbsenceLogLevel::EditorDevice ||
      (level == AssetAbsenceLogLevel::EditorDevelopmentDevice && engine::BuildInfo::isDevelopmentBuild()))
    Log::Error("AssetFromBundleLoader:Not Found asset: " + path);
}

bool AssetBundleLoader::IsAssetCached(const std::string& path) {
  return _cachedAssetDict.count(path) != 0;
}

void AssetBundleLoader::LoadAssetAsync(const std::string& path, const engine::AssetType& type,
                                       AssetLoadCallback callback, std::any param) {
  m_LoadAssetAsync(path, type, std::move(callback), std::move(param), LoadPriority::Normal);
}

void AssetBundleLoader::LoadAssetUrgent(const std::string& path, const engine::AssetType& type,
                                        AssetLoadCallback callback, std::any param) {
  m_LoadAssetAsync(path, type, std::move(callback), std::move(param), LoadPriority::High);
}

BundleAssetLoadTask* AssetBundleLoader::NewAssetTask() {
  constexpr size_t kBlock = 64;
  if (_assetTaskPool.empty()) {
    _assetTaskBlocks.push_back(std::make_unique<BundleAssetLoadTask[]>(kBlock));
    BundleAssetLoadTask* block = _assetTaskBlocks.back().get();
    _assetTaskPool.reserve(_assetTaskPool.size() + kBlock);
    for (size_t i = kBlock; i-- > 0;) _assetTaskPool.push_back(block + i);
  }
  BundleAssetLoadTask* task = _assetTaskPool.back();
  _assetTaskPool.pop_back();
  return task;
}

void AssetBundleLoader::RecycleAssetTask(BundleAssetLoadTask* task) {
  DoneWithUnloadable(task);
  task->ReSet();
  _assetTaskPool.push_back(task);
}

BundleAssetLoadTask* AssetBundleLoader::GetBundleAssetLoadTask(const std::string& path, const std::string& bundleName,
                                                               const std::string& assetName,
                                                               const engine::AssetType& type, LoadPriority priority) {
  const size_t hash = _assetLoadTaskDict.Hash(path);
  if (BundleAssetLoadTask* found = _assetLoadTaskDict.Find(path, hash)) {
    found->SetPriority(priority);  // the latest request decides
    return found;
  }
  BundleAssetLoadTask* task = NewAssetTask();
  try {
    task->_assetPath = path;
    task->_bundleName = bundleName;
    task->_assetName = assetName;
    task->_type = &type;
    task->_loadPriority = priority;
    _pendingAssetTasks.push_back(task);
  } catch (...) {
    RecycleAssetTask(task);
    throw;
  }
  try {
    _assetLoadTaskDict.Insert(task, hash);
  } catch (...) {
    _pendingAssetTasks.pop_back();
    RecycleAssetTask(task);
    throw;
  }
  return task;
}

// Constant time: a cached answer, an unknown path, or a request queued for the asset pass. No
// file is looked at and no dependency is expanded here.
void AssetBundleLoader::m_LoadAssetAsync(const std::string& path, const engine::AssetType& type,
                                         AssetLoadCallback callback, std::any param, LoadPriority priority) {
  AssetLoadCallbackData entry{std::move(callback), std::move(param)};
  if (auto cached = _cachedAssetDict.find(path); cached != _cachedAssetDict.end()) {
    std::shared_ptr<BundleAssetRef> record = cached->second;
    if (!_setting->fullAsyncCallback) {
      entry.Execute(record);
      return;
    }
    BundleAssetLoadTask* task = GetBundleAssetLoadTask(path, record->BundleName(), record->AssetName(), type, priority);
    if (!task->expanded_) {
      task->expanded_ = true;
      task->_loadingRecord = record;
      task->_step = BundleAssetLoadTask::LoadStep::WaitingCallback;
      for (int32_t i = task->CallbackCount(); i > 0; --i) record->Retain();
    }
    if (task->_loadingRecord) task->_loadingRecord->Retain();
    task->AddCallback(std::move(entry));
    return;
  }
  // Paths already in index form (the usual case) are looked up without a copy.
  const std::string* bundle = nullptr;
  std::string normalised;
  if (path.find('\\') == std::string::npos) {
    bundle = AssetBundleUtils::FindBundleOf(path);
  } else {
    normalised = path;
    std::replace(normalised.begin(), normalised.end(), '\\', '/');
    bundle = AssetBundleUtils::FindBundleOf(normalised);
  }
  if (bundle) {
    BundleAssetLoadTask* task =
        GetBundleAssetLoadTask(path, *bundle, normalised.empty() ? path : normalised, type, priority);
    WaitForUnloadable(task);
    if (task->expanded_ && task->_loadingRecord) task->_loadingRecord->Retain();
    task->AddCallback(std::move(entry));
    return;
  }
  LogAbsence(path);
  if (!_setting->fullAsyncCallback) {
    entry.Execute(nullptr);
    return;
  }
  BundleAssetLoadTask* task = GetBundleAssetLoadTask(path, std::string(), std::string(), type, priority);
  task->expanded_ = true;
  task->_step = BundleAssetLoadTask::LoadStep::WaitingCallback;
  task->_errorType = AssetLoadErrorType::AssetNotExist;
  task->AddCallback(std::move(entry));
}

void AssetBundleLoader::ReportLoadError(AssetLoadErrorType error, const std::string& message) {
  Log::Error(message);
  if (_errorObserver) Log::Guarded([&] { _errorObserver(error, message); });
}

// Binds a queued request to its record and bundle, starting the bundle's open (with its
// dependencies) when it is not open. A request the index cannot serve any more, or whose
// dependency entries are broken, is answered with nothing; no loader state changes for it.
void AssetBundleLoader::ExpandAssetTask(BundleAssetLoadTask* t) {
  using Step = BundleAssetLoadTask::LoadStep;
  t->expanded_ = true;
  auto answerNothing = [t](AssetLoadErrorType error) {
    t->_errorType = error;
    t->_step = Step::WaitingCallback;
  };
  // A request unbound by UnloadAll looks again: the index may have been reloaded since, and the
  // path may have been loaded meanwhile. A fresh request was looked up when it was made.
  if (t->rebind_) {
    t->rebind_ = false;
    if (auto cached = _cachedAssetDict.find(t->_assetPath); cached != _cachedAssetDict.end()) {
      t->_loadingRecord = cached->second;
      for (int32_t i = t->CallbackCount(); i > 0; --i) t->_loadingRecord->Retain();
      t->_step = Step::WaitingCallback;
      return;
    }
    const std::string* bundle = AssetBundleUtils::FindBundleOf(t->_assetName);
    if (!bundle) {
      LogAbsence(t->_assetPath);
      if (_errorObserver)
        Log::Guarded([&] {
          _errorObserver(AssetLoadErrorType::AssetNotExist, "AssetFromBundleLoader:Not Found asset: " + t->_assetPath);
        });
      return answerNothing(AssetLoadErrorType::AssetNotExist);
    }
    if (t->_bundleName != *bundle) t->_bundleName = *bundle;
    WaitForUnloadable(t);
  }
  const std::string& bundle = t->_bundleName;
  // Bundles already open or being opened were checked when their record was made.
  if (!_cachedBundleDict.count(bundle) && !_loadingBundleDict.count(bundle))
    if (auto broken = AssetBundleUtils::BrokenDependency(bundle)) {
      ReportLoadError(AssetLoadErrorType::BundleLoadFailed,
                      fmt::format("LoadAssetAsync:{0} bundle {1} has a broken dependency entry: {2}", t->_assetPath,
                                  bundle, *broken));
      return answerNothing(AssetLoadErrorType::BundleLoadFailed);
    }
  bool bundleOpen = false;
  std::shared_ptr<BundleRef> bundleRef = CreateBundleRef(bundle, &bundleOpen);
  t->_loadingRecord = std::make_shared<BundleAssetRef>(t->_assetPath, bundle, t->_assetName, nullptr, bundleRef);
  for (int32_t i = t->CallbackCount(); i > 0; --i) t->_loadingRecord->Retain();
  if (!bundleOpen) CreateAssetBundleTask(bundle, t->_assetPath, static_cast<int32_t>(t->_loadPriority));
}

BundleRef* AssetBundleLoader::FindBundleRecord(const std::string& abName) const {
  if (auto it = _cachedBundleDict.find(abName); it != _cachedBundleDict.end()) return it->second.get();
  if (auto it = _loadingBundleDict.find(abName); it != _loadingBundleDict.end()) return it->second.get();
  return nullptr;
}

void AssetBundleLoader::WaitForUnloadable(BundleAssetLoadTask* t) {
  if (t->waitsOnUnloadable_ || t->_bundleName.empty() || !AssetBundleUtils::IsUnloadbleBundle(t->_bundleName)) return;
  t->waitsOnUnloadable_ = true;
  if (++unloadableWaiting_[t->_bundleName] == 1)
    if (BundleRef* record = FindBundleRecord(t->_bundleName)) record->SetHeldOpen(true);
}

void AssetBundleLoader::DoneWithUnloadable(BundleAssetLoadTask* t) {
  if (!t->waitsOnUnloadable_) return;
  t->waitsOnUnloadable_ = false;
  auto it = unloadableWaiting_.find(t->_bundleName);
  if (it == unloadableWaiting_.end() || --it->second > 0) return;
  unloadableWaiting_.erase(it);
  if (BundleRef* record = FindBundleRecord(t->_bundleName)) record->SetHeldOpen(false);
}

std::shared_ptr<BundleRef> AssetBundleLoader::CreateBundleRef(const std::string& abName, bool* cached) {
  if (auto it = _cachedBundleDict.find(abName); it != _cachedBundleDict.end()) {
    if (cached) *cached = true;
    return it->second;
  }
  if (auto it = _loadingBundleDict.find(abName); it != _loadingBundleDict.end()) return it->second;
  // Its dependencies are linked when its bundle task is expanded (ExpandBundleTasks), before
  // the task can be done and the record can leave the loading table.
  const std::vector<std::string>& deps = AssetBundleUtils::GetDirectDependencies(abName);
  auto ref = std::make_shared<BundleRef>(abName, _bundleGcStrategy.get(), static_cast<int32_t>(deps.size()));
  if (ref->IsUnloadble() && unloadableWaiting_.count(abName)) ref->SetHeldOpen(true);
  _loadingBundleDict.emplace(abName, ref);
  return ref;
}

AssetBundleLoadTask* AssetBundleLoader::CreateAssetBundleTask(const std::string& abName, const std::string& assetPath,
                                                              int32_t priority) {
  if (auto it = _bundleLoadTaskDict.find(abName); it != _bundleLoadTaskDict.end()) return it->second;
  AssetBundleLoadTask* task;
  if (!_loadTaskCache.empty()) {
    task = _loadTaskCache.front();
    _loadTaskCache.pop_front();
  } else {
    _allBundleTasks.push_back(std::make_unique<AssetBundleLoadTask>());
    task = _allBundleTasks.back().get();
    task->SetReadyQueue(readyOpens_);
  }
  try {
    task->Init(abName, _downloadService.get(), priority, assetPath, _remoteLoadObserver);
  } catch (...) {
    task->ReSet();
    _loadTaskCache.push_back(task);
    throw;
  }
  _bundleLoadTaskDict.emplace(abName, task);
  _pendingBundleTasks.push_back(task);
  // Settled already (nothing to open): the next pass finishes it like any reported task.
  if (task->Step() == AssetBundleLoadTask::LoadStep::Done) readyOpens_->Push({task, task->Generation()});
  if (!AssetBundleUtils::GetDirectDependencies(abName).empty()) {
    task->SetDepsPending(true);
    expandQueue_.push_back(task);
  }
  return task;
}

void AssetBundleLoader::ExpandBundleTasks(const std::chrono::steady_clock::time_point* deadline) {
  // One task per call whatever the clock says, so a late frame still makes progress.
  for (bool first = true; !expandQueue_.empty(); first = false) {
    if (deadline && !first && std::chrono::steady_clock::now() > *deadline) return;
    AssetBundleLoadTask* task = expandQueue_.front();
    expandQueue_.pop_front();
    auto loading = _loadingBundleDict.find(task->BundleName());
    const std::shared_ptr<BundleRef> ref = loading == _loadingBundleDict.end() ? nullptr : loading->second;
    // Each dependency made here may queue its own; the chain goes on in this loop.
    for (const std::string& dep : AssetBundleUtils::GetDirectDependencies(task->BundleName())) {
      if (ref) ref->AddDepBundle(CreateBundleRef(dep));
      if (_cachedBundleDict.count(dep) == 0)
        task->AddDepBundleTask(CreateAssetBundleTask(dep, task->AssetPath(), task->Priority()));
    }
    task->SetDepsPending(false);
    task->TryFinish(finishedBundleTasks_);
  }
}

void AssetBundleLoader::ForceBundleTask(AssetBundleLoadTask* task) {
  task->SetCheckDoneByAssetBundle(true);
  forcedBundleTasks_.push_back({task, task->Generation()});
}

// ---- per-frame passes ----

void AssetBundleLoader::Update() {
  budgetEnd_ = std::chrono::steady_clock::now() + frameBudget_;
  inUpdate_ = true;
  try {
    CheckBundleLoadTask();
    CheckAssetLoadTask();
    CheckSceneLoadTask();
    ExpandBundleTasks(FrameDeadline());
  } catch (...) {
    inUpdate_ = false;
    throw;
  }
  inUpdate_ = false;
  // A collection cut short by the budget goes on in the next frame instead of ten frames later.
  if (engine::Time::frameCount() % 10 == 0 || collectPending_)
    collectPending_ = !_bundleGcStrategy->Collect(_cachedBundleDict, _cachedAssetDict, budgetEnd_);
}

void AssetBundleLoader::CheckBundleLoadTask() {
  ExpandBundleTasks(FrameDeadline());
  if (!abandonedBundleTasks_.empty()) {
    // A download that reported is never opened: nobody waits for that task any more.
    auto reported = [](AssetBundleLoadTask* t) {
      return !t->SelfRemoteLoading() && t->Step() != AssetBundleLoadTask::LoadStep::WaitingBundle;
    };
    for (AssetBundleLoadTask* t : abandonedBundleTasks_)
      if (reported(t)) _completedloadTaskList.push_back(t);
    abandonedBundleTasks_.erase(std::remove_if(abandonedBundleTasks_.begin(), abandonedBundleTasks_.end(), reported),
                                abandonedBundleTasks_.end());
  }
  // The share of the frame's budget the bundle pass may use; the asset pass needs the rest.
  const std::chrono::steady_clock::time_point* frameEnd = FrameDeadline();
  const auto passEnd =
      frameEnd ? std::min(*frameEnd, std::chrono::steady_clock::now() + frameBudget_ / 2) : decltype(budgetEnd_){};
  auto timeLeft = [&, checked = uint32_t{0}]() mutable {
    return !frameEnd || (++checked & 7) != 0 || std::chrono::steady_clock::now() <= passEnd;
  };
  if (_bundleLoadTaskDict.empty()) {
    // Resetting thousands of tasks at once would stall a frame: the rest wait for the next one.
    while (!_completedloadTaskList.empty() && timeLeft()) {
      AssetBundleLoadTask* t = _completedloadTaskList.back();
      _completedloadTaskList.pop_back();
      t->ReSet();
      _loadTaskCache.push_back(t);
    }
    while (readyOpens_->TryPop()) {
    }  // reports of tasks that nobody waits for any more
    forcedBundleTasks_.clear();
    finishedBundleTasks_.clear();
  } else {
    auto isPending = [this](AssetBundleLoadTask* t) {
      auto it = _bundleLoadTaskDict.find(t->BundleName());
      return it != _bundleLoadTaskDict.end() && it->second == t;
    };
    AssetBundleLoadTask::BeginPass();
    std::vector<AssetBundleLoadTask*> done;
    done.swap(completeBundleList);
    done.clear();
    // Finished while their dependency tasks were made, outside a pass.
    for (AssetBundleLoadTask* t : finishedBundleTasks_)
      if (isPending(t)) done.push_back(t);
    finishedBundleTasks_.clear();
    // A synchronous load finishes its bundle's open and those of its dependencies now.
    if (!forcedBundleTasks_.empty()) {
      std::vector<ReadyBundleTask> forced;
      forced.swap(forcedBundleTasks_);
      for (const ReadyBundleTask& f : forced) {
        AssetBundleLoadTask* t = f.task;
        if (t->Generation() != f.generation || !isPending(t) || t->Finished()) continue;
        if (!t->IsDone()) {
          forcedBundleTasks_.push_back(f);
          continue;
        }
        // The walk marked the task and its dependencies done; finish them, dependencies first.
        std::vector<AssetBundleLoadTask*> stack{t}, closure;
        std::unordered_set<AssetBundleLoadTask*> seen{t};
        while (!stack.empty()) {
          AssetBundleLoadTask* c = stack.back();
          stack.pop_back();
          closure.push_back(c);
          for (AssetBundleLoadTask* d : c->DepTasks())
            if (!d->Finished() && seen.insert(d).second) stack.push_back(d);
        }
        for (auto it = closure.rbegin(); it != closure.rend(); ++it) (*it)->TryFinish(done);
      }
    }
    // Only tasks whose open ended or whose download reported are looked at. Finishing a task
    // costs a few table moves: many opens ending together are taken over several frames.
    while (timeLeft()) {
      std::optional<ReadyBundleTask> ready = readyOpens_->TryPop();
      if (!ready) break;
      AssetBundleLoadTask* t = ready->task;
      if (t->Generation() != ready->generation || t->SelfDoneSeen() || !isPending(t)) continue;
      if (!t->CheckSelfIsDone(t->CheckDoneByAssetBundle())) continue;
      t->SetSelfDoneSeen();
      t->TryFinish(done);
    }
    for (AssetBundleLoadTask* t : done) {
      auto it = _loadingBundleDict.find(t->BundleName());
      if (it != _loadingBundleDict.end())
        it->second->SetAssetBundle(t->Bundle());
      else if (auto orphan = t->Bundle())
        orphan->Unload(false);  // nobody waits for it any more
    }
    for (AssetBundleLoadTask* t : done) {
      _bundleLoadTaskDict.erase(t->BundleName());
      if (auto it = _loadingBundleDict.find(t->BundleName()); it != _loadingBundleDict.end()) {
        _cachedBundleDict[t->BundleName()] = it->second;
        _loadingBundleDict.erase(it);
      }
      _completedloadTaskList.push_back(t);
    }
    if (!done.empty())
      _pendingBundleTasks.erase(std::remove_if(_pendingBundleTasks.begin(), _pendingBundleTasks.end(),
                                               [](AssetBundleLoadTask* t) { return t->Finished(); }),
                                _pendingBundleTasks.end());
    for (AssetBundleLoadTask* t : done)
      if (t->LoadErrorType() != AssetLoadErrorType::None && _errorObserver)
        Log::Guarded([&] { _errorObserver(t->LoadErrorType(), t->ErrorMessage()); });
    done.clear();
    if (completeBundleList.capacity() < done.capacity()) completeBundleList.swap(done);
  }
  std::deque<std::string> names;
  {
    std::lock_guard lock(_cancelQueueMutex);
    names.swap(_cancelDelayReleaseBundleQueue);
  }
  for (const std::string& name : names) {
    if (auto it = _cachedBundleDict.find(name); it != _cachedBundleDict.end())
      it->second->SetIsDelayRelease(false);
    else
      Log::Error("check and cancel delayRelease not found: " + name);
  }
}

void AssetBundleLoader::CheckBundleLoadTask(const std::string& bundleName, int32_t) {
  std::lock_guard lock(_cancelQueueMutex);
  _cancelDelayReleaseBundleQueue.push_back(bundleName);
}

void AssetBundleLoader::CheckAssetLoadTask() {
  if (_assetLoadTaskDict.empty() && (_assetPassDepth > 0 || readyTasks_.empty())) return;
  using Step = BundleAssetLoadTask::LoadStep;
  using namespace std::chrono;
  // One budget per frame: the per-frame step opens it, a pass called on its own (a synchronous
  // load's) opens its own.
  const steady_clock::time_point deadline = inUpdate_ ? budgetEnd_ : steady_clock::now() + frameBudget_;
  const bool bounded = forcing_ == 0;
  bool budgetLeft = true;
  int32_t freeUrgentStarts = kFreeUrgentStarts;
  uint32_t looked = 0;
  // The budget counts only once this pass started something: a pass that begins past its
  // deadline (the thread was kept off a core) still moves the queue on by one request.
  bool startedAny = false;
  // Starting work (expansion, an asset load) costs budget, except for immediate requests and a
  // few urgent ones per frame; looking at a task already started is cheap and always done.
  auto mayStart = [&](const BundleAssetLoadTask* t) {
    if (t->_loadPriority == LoadPriority::Immediately) return true;
    if (t->_loadPriority != LoadPriority::Normal && freeUrgentStarts > 0) {
      --freeUrgentStarts;
      return true;
    }
    if (!budgetLeft) return false;
    if (bounded && startedAny && steady_clock::now() > deadline) return budgetLeft = false;
    startedAny = true;
    return true;
  };
  auto recordFor = [](BundleAssetLoadTask* t, const std::shared_ptr<BundleRef>& bundle) {
    std::shared_ptr<BundleAssetRef>& record = t->_loadingRecord;
    if (!record)
      record = std::make_shared<BundleAssetRef>(t->_assetPath, t->_bundleName, t->_assetName, nullptr, bundle);
    return record;
  };
  // Urgent requests first, then normal ones, each in request order. Once the budget is spent
  // the rest of the list waits for the next frame: it would only be looked at.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < _pendingAssetTasks.size() && budgetLeft; ++i) {
      BundleAssetLoadTask* t = _pendingAssetTasks[i];
      if (t->_finished) continue;
      const bool urgent = t->_loadPriority != LoadPriority::Normal;
      if (urgent != (round == 0)) continue;
      // Looking is cheap but not free: a long list of waiting requests counts too.
      if (bounded && startedAny && (++looked & 63) == 0 && steady_clock::now() > deadline) {
        budgetLeft = false;
        break;
      }
      bool charged = false;
      if (!t->expanded_) {
        if (!mayStart(t)) continue;
        charged = true;
        ExpandAssetTask(t);
      }
      switch (t->_step) {
        case Step::WaitingBundle: {
          auto bit = _cachedBundleDict.find(t->_bundleName);
          if (bit == _cachedBundleDict.end()) break;
          if (!charged && !mayStart(t)) break;
          const std::shared_ptr<BundleRef> bundle = bit->second;
          std::shared_ptr<BundleAssetRef> record = recordFor(t, bundle);
          if (t->_loadPriority == LoadPriority::Immediately) {
            bundle->LoadAssetRef(record, t->_assetPath, t->_assetName, *t->_type);
            DoneWithUnloadable(t);
            t->_step = Step::Finish;
            _cachedAssetDict[t->_assetPath] = record;
            t->_finished = true;
            break;
          }
          if (auto request = bundle->LoadAssetAsync(t->_assetName, *t->_type)) {
            t->SetRequest(std::move(request));
            t->_bundleRef = bundle;
            t->_step = Step::LoadingAsset;
          } else {
            t->_step = Step::Finish;
            record->SetAssetObject(nullptr);
            bundle->AddBundleAssetRef(record);
            DoneWithUnloadable(t);
            _cachedAssetDict[t->_assetPath] = record;
            t->_finished = true;
            Log::Error("AssetBundleLoader load asset failed : " + t->_assetName);
          }
          break;
        }
        case Step::LoadingAsset: {
          if (!t->IsDone()) break;
          std::shared_ptr<engine::Object> obj = t->_assetBundleRequest->asset();
          if (!obj) Log::Error("Load asset falied " + t->_bundleName + ":" + t->_assetPath);
          std::shared_ptr<BundleAssetRef> record = recordFor(t, t->_bundleRef);
          record->SetAssetObject(std::move(obj));
          t->_finished = true;
          t->_step = Step::Finish;
          t->_bundleRef->AddBundleAssetRef(record);
          DoneWithUnloadable(t);
          _cachedAssetDict[t->_assetPath] = record;
          break;
        }
        case Step::WaitingCallback:
          t->_finished = true;
          break;
        case Step::Finish:
          break;
      }
    }
  ExpandBundleTasks(bounded ? &deadline : nullptr);
  // Finished tasks leave the tables before any callback runs, so callbacks may request again.
  if (completeAssetLists.size() <= static_cast<size_t>(_assetPassDepth)) completeAssetLists.resize(_assetPassDepth + 1);
  std::vector<BundleAssetLoadTask*> finished;
  finished.swap(completeAssetLists[static_cast<size_t>(_assetPassDepth)]);
  finished.clear();
  // The callbacks carried from an earlier frame go first; the sort keeps them ahead of equals.
  const bool topLevel = _assetPassDepth == 0;
  if (topLevel) finished.swap(readyTasks_);
  size_t keep = 0;
  for (size_t i = 0; i < _pendingAssetTasks.size(); ++i) {
    if (_pendingAssetTasks[i]->_finished) {
      finished.push_back(_pendingAssetTasks[i]);
      _assetLoadTaskDict.Erase(_pendingAssetTasks[i]);
    } else {
      _pendingAssetTasks[keep++] = _pendingAssetTasks[i];
    }
  }
  _pendingAssetTasks.resize(keep);
  if (finished.empty()) {
    completeAssetLists[static_cast<size_t>(_assetPassDepth)].swap(finished);
    return;
  }
  std::stable_sort(finished.begin(), finished.end(), [](const auto& x, const auto& y) {
    return static_cast<int32_t>(x->_loadPriority) > static_cast<int32_t>(y->_loadPriority);
  });
  ++_assetPassDepth;
  size_t ran = 0;
  for (; ran < finished.size(); ++ran) {
    BundleAssetLoadTask* t = finished[ran];
    // Past the budget the rest wait for the next frame, still in priority order. Immediate
    // requests are answered now: a synchronous load is waiting for them.
    if (topLevel && bounded && ran > 0 && t->_loadPriority != LoadPriority::Immediately &&
        steady_clock::now() > deadline)
      break;
    std::shared_ptr<BundleAssetRef> record = t->_loadingRecord;
    if (!record && t->_errorType == AssetLoadErrorType::None)
      if (auto it = _cachedAssetDict.find(t->_assetPath); it != _cachedAssetDict.end()) record = it->second;
    t->ExecuteCallBack(record);
    RecycleAssetTask(t);
  }
  --_assetPassDepth;
  VEXA_ASSERT(_assetPassDepth >= 0, "nested asset passes must unwind in the order they started");
  if (topLevel) readyTasks_.assign(finished.begin() + static_cast<std::ptrdiff_t>(ran), finished.end());
  finished.clear();
  completeAssetLists[static_cast<size_t>(_assetPassDepth)].swap(finished);
}

// ---- synchronous loads ----

AssetRefPtr AssetBundleLoader::LoadAsset(const std::string& path, const engine::AssetType& type) {
  if (auto it = _cachedAssetDict.find(path); it != _cachedAssetDict.end()) return it->second;
  std::string bundle, assetName;
  if (!AssetBundleUtils::TryGetAssetBundleName(path, bundle, assetName)) {
    LogAbsence(path);
    return nullptr;
  }
  if (BundleAssetLoadTask* task = _assetLoadTaskDict.Find(path)) {
    const ForcingScope forcing(forcing_);
    task->SetPriority(LoadPriority::Immediately);
    if (auto bt = _bundleLoadTaskDict.find(task->_bundleName); bt != _bundleLoadTaskDict.end()) {
      if (bt->second->IsRemoteLoading()) return nullptr;
      ForceBundleTask(bt->second);
    }
    // Each round either opens the bundle (forced) or finishes the request; a request whose
    // bundle is neither open nor being opened cannot finish here.
    for (int round = 0; round < 64; ++round) {
      if (_cachedAssetDict.count(path)) break;
      const BundleAssetLoadTask* t = _assetLoadTaskDict.Find(path);
      if (!t) break;
      if (t->expanded_ && t->_step == BundleAssetLoadTask::LoadStep::WaitingBundle &&
          !_cachedBundleDict.count(t->_bundleName) && !_bundleLoadTaskDict.count(t->_bundleName))
        break;
      if (auto bt = _bundleLoadTaskDict.find(t->_bundleName); bt != _bundleLoadTaskDict.end()) {
        if (bt->second->IsRemoteLoading()) break;
        ForceBundleTask(bt->second);
      }
      CheckBundleLoadTask();
      CheckAssetLoadTask();
    }
    auto found = _cachedAssetDict.find(path);
    return found == _cachedAssetDict.end() ? nullptr : found->second;
  }
  // A broken index fails before anything opens.
  if (auto broken = AssetBundleUtils::BrokenDependency(bundle)) {
    ReportLoadError(AssetLoadErrorType::BundleLoadFailed,
                    fmt::format("LoadAsset:{0} bundle {1} has a broken dependency entry: {2}", path, bundle, *broken));
    return nullptr;
  }
  try {
    std::shared_ptr<BundleRef> bundleRef = LoadBundle(bundle, path);
    if (!bundleRef) return nullptr;  // its download is pending; the asynchronous task finishes later
    auto record = std::make_shared<BundleAssetRef>(path, bundle, assetName, nullptr, bundleRef);
    bundleRef->LoadAssetRef(record, path, assetName, type);
    _cachedAssetDict[path] = record;
    return record;
  } catch (const std::exception& e) {
    Log::Exception(e);
    Log::Error("Load asset \"" + assetName + "\" failed.");
    return nullptr;
  }
}

std::shared_ptr<BundleRef> AssetBundleLoader::LoadBundle(const std::string& abName, const std::string& assetPath) {
  const std::string path = AssetBundleUtils::GetAssetBundlePath(abName);
  if (path.empty()) throw Exception("AssetBundleLoader:bundle not exits \"" + abName + "\"");
  const ForcingScope forcing(forcing_);
  for (;;) {
    auto it = _bundleLoadTaskDict.find(abName);
    if (it == _bundleLoadTaskDict.end()) break;
    // Waiting for a download would block the main thread until the worker reports.
    if (it->second->IsRemoteLoading()) return nullptr;
    ForceBundleTask(it->second);
    CheckBundleLoadTask();
  }
  if (auto it = _cachedBundleDict.find(abName); it != _cachedBundleDict.end()) return it->second;

  engine::AssetBundlePtr bundle;
  bool downloadRequested = false;
  std::string file;
  uint64_t offset = 0;
  IBundleStorage& storage = AssetBundleUtils::Storage();
  if (storage.TryGetFileEntry(path, file, offset)) {
    bundle = engine::AssetBundle::LoadFromFile(file, offset);
  } else if (storage.IsInnerPath(path) || IsFileOnDisk(path)) {
    bundle = engine::AssetBundle::LoadFromFile(path);
  } else {
    if (_downloadService) {
      Log::Info(fmt::format("[VexaSubpackage] sync load bundle, Try to download assetBundle {0}.", path));
      _downloadService->AddUrgentBundleDownloadTask(
          abName, [this](const std::string& name, int32_t error) { CheckBundleLoadTask(name, error); });
      downloadRequested = true;
    }
    if (_errorObserver)
      Log::Guarded([&] {
        _errorObserver(AssetLoadErrorType::AssetSyncLoadBundleNotReady,
                       fmt::format(" LoadAsset:{0} local bundle file {1} not ready", assetPath, abName));
      });
    Log::Error("LoadBundle file not found: " + path);
  }
  const std::vector<std::string>& deps = AssetBundleUtils::GetDirectDependencies(abName);
  auto ref = std::make_shared<BundleRef>(abName, bundle, _bundleGcStrategy.get(), static_cast<int32_t>(deps.size()));
  if (downloadRequested) ref->SetIsDelayRelease(true);
  _cachedBundleDict[abName] = ref;
  for (const std::string& dep : deps) {
    if (auto c = _cachedBundleDict.find(dep); c != _cachedBundleDict.end()) {
      ref->AddDepBundle(c->second);
      continue;
    }
    std::shared_ptr<BundleRef> depRef = LoadBundle(dep, assetPath);
    // A dependency still downloading: hold the record its pending open will fill.
    if (!depRef)
      if (auto l = _loadingBundleDict.find(dep); l != _loadingBundleDict.end()) depRef = l->second;
    ref->AddDepBundle(depRef);
  }
  return ref;
}

// ---- tables ----

void AssetBundleLoader::UnloadAsset() {
  _bundleGcStrategy->CollectAll(_cachedBundleDict, _cachedAssetDict);
}

void AssetBundleLoader::UnbindAssetTask(BundleAssetLoadTask* t) {
  if (t->_errorType != AssetLoadErrorType::None) return;  // answered with nothing anyway
  if (t->_loadingRecord)
    for (int32_t i = t->CallbackCount(); i > 0; --i) t->_loadingRecord->Release();
  t->_loadingRecord.reset();
  DoneWithUnloadable(t);
  t->_bundleRef.reset();
  t->_assetBundleRequest.reset();
  t->_step = BundleAssetLoadTask::LoadStep::WaitingBundle;
  t->expanded_ = false;
  t->rebind_ = true;
}

// Requests in flight survive: each pending request lets go of its record and bundle and is
// bound again by the next pass, after the index was reloaded; callbacks waiting for their frame
// are answered first, with what they loaded. Bundle opens in flight are finished and closed.
void AssetBundleLoader::UnloadAll(bool unloadAllLoadedObjects) {
  if (_assetPassDepth == 0 && !readyTasks_.empty()) {
    std::vector<BundleAssetLoadTask*> ready;
    ready.swap(readyTasks_);
    ++_assetPassDepth;
    for (BundleAssetLoadTask* t : ready) {
      std::shared_ptr<BundleAssetRef> record = t->_loadingRecord;
      t->ExecuteCallBack(record);
      RecycleAssetTask(t);
    }
    --_assetPassDepth;
  }
  for (BundleAssetLoadTask* t : _pendingAssetTasks)
    if (!t->_finished) UnbindAssetTask(t);
  for (AssetBundleLoadTask* t : _pendingBundleTasks) {
    if (t->SelfRemoteLoading()) {
      abandonedBundleTasks_.push_back(t);  // its download still reports to it
      continue;
    }
    if (auto b = t->Bundle()) b->Unload(false);  // finishes the open now
    _completedloadTaskList.push_back(t);
  }
  _pendingBundleTasks.clear();
  _bundleLoadTaskDict.clear();
  expandQueue_.clear();
  forcedBundleTasks_.clear();
  finishedBundleTasks_.clear();
  for (auto& [name, ref] : _loadingBundleDict) ref->Detach();
  _loadingBundleDict.clear();
  _bundleGcStrategy->CollectAll(_cachedBundleDict, _cachedAssetDict);
  for (auto& [name, ref] : _cachedBundleDict) ref->UnloadBundle(unloadAllLoadedObjects);
  _cachedBundleDict.clear();
  _cachedAssetDict.clear();
}

LocalAssetStatus AssetBundleLoader::GetAssetStatus(const std::string& path, const engine::AssetType&) {
  std::string bundle, assetName, real;
  if (!AssetBundleUtils::TryGetAssetBundleName(path, bundle, assetName)) return LocalAssetStatus::NonExistent;
  if (!AssetBundleUtils::TryGetAssetBundlePath(bundle, real)) return LocalAssetStatus::LocalNonExistent;
  if (_bundleLoadTaskDict.count(bundle)) return LocalAssetStatus::AsyncLoading;
  // A request not expanded yet opens its bundle in the next pass.
  if (const BundleAssetLoadTask* t = _assetLoadTaskDict.Find(path);
      t && !t->expanded_ && !_cachedBundleDict.count(bundle))
    return LocalAssetStatus::AsyncLoading;
  for (const std::string& dep : AssetBundleUtils::GetAllDependencies(bundle)) {
    if (_bundleLoadTaskDict.count(dep)) return LocalAssetStatus::AsyncLoading;
    if (!AssetBundleUtils::TryGetAssetBundlePath(dep, real)) return LocalAssetStatus::LocalNonExistent;
  }
  return LocalAssetStatus::Ready;
}

void AssetBundleLoader::Dump() {
  std::ostringstream out;
  out << "_cachedAssetDict.count:" << _cachedAssetDict.size() << '\n';
  for (const auto& [path, record] : _cachedAssetDict) out << path << " : " << record->RefCount() << '\n';
  out << "_cachedBundleDict.count:" << _cachedBundleDict.size() << '\n';
  for (const auto& [name, ref] : _cachedBundleDict) {
    if (ref->IsBundleUnloaded()) continue;
    out << name << " : " << ref->RefCount() << '\n';
    int index = 1;
    for (const auto& record : ref->AssetRefList())
      out << fmt::format("RefIndex: {0}/{1}, AssetPath: {2}, RefCount: {3}", index++, ref->RefCount(),
                         record->AssetPath(), record->RefCount())
          << '\n';
  }
  out << "_loadedSceneBundleDict.count:" << _loadedSceneBundleDict.size() << '\n';
  for (const auto& [name, ref] : _loadedSceneBundleDict) out << name << " : " << ref->RefCount() << '\n';
  std::string text = out.str();
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Log::Info(text);
  AssetDumpHelper::GenerateDumpSnapshotFile(_cachedAssetDict, _cachedBundleDict, std::string());
}

void AssetBundleLoader::SetCacheCapacity(int32_t capacity) {
  _bundleGcStrategy->SetCachedBundleLimit(capacity);
}
void AssetBundleLoader::SetCacheLifeCycle(float seconds) {
  _bundleGcStrategy->SetCachedBundleLifeCycle(seconds);
}

const BundleAssetLoadTask* AssetBundleLoader::FindAssetTask(const std::string& path) const {
  return _assetLoadTaskDict.Find(path);
}

const AssetBundleLoadTask* AssetBundleLoader::FindBundleTask(const std::string& bundleName) const {
  auto it = _bundleLoadTaskDict.find(bundleName);
  return it == _bundleLoadTaskDict.end() ? nullptr : it->second;
}

// ---- the download half ----

bool AssetBundleLoader::WarnNoService() const {
  if (_downloadService) return false;
  Log::Warning(kNoSubpackage);
  return true;
}

void AssetBundleLoader::DownloadSubpackage(int32_t maxDownloadingTask, DownloadingProgressCallback callback,
                                           double limitSpeed, bool isBackgroundDownloading,
                                           const std::vector<std::string>& tags, bool isDownloadAll) {
  if (WarnNoService()) return;
  _downloadService->DownloadSubpackage(maxDownloadingTask, std::move(callback), limitSpeed, isBackgroundDownloading,
                                       tags, isDownloadAll);
}

void AssetBundleLoader::PauseDownloading() {
  if (!WarnNoService()) _downloadService->Pause();
}

void AssetBundleLoader::SetLimitSpeed(double limitSpeed) {
  if (!WarnNoService()) _downloadService->SetLimitSpeed(limitSpeed);
}

void AssetBundleLoader::SetAllowDownloadInBackground(bool isAllowed) {
  bool value = isAllowed;
  if (isAllowed && !_setting->isSupportBackgroundDownload) {
    Log::Error(
        "Cur APP Don't Support Background Download, You Can't Set AllowDownloadInBackground，Otherwise You Can Set "
        "isSupportBackgroundDownload Yes In Build Window Or Use Command Line Arg：SUPPORT_BACKGROUND_DOWNLOAD Set "
        "isSupportBackgroundDownload Yes");
    value = false;
  }
  AssetBundleLoaderSetting::SetAllowDownloadInBackground(value);
  if (!WarnNoService()) _downloadService->SetAllowBackgroundDownload(value);
}

void AssetBundleLoader::SetCarrierDataNetworkDownloading(bool isAllowed) {
  AssetBundleLoaderSetting::SetCarrierDataNetworkDownloading(isAllowed);
  if (!WarnNoService()) _downloadService->SetAllowCarrierDataNetwork(isAllowed);
}

bool AssetBundleLoader::GetCarrierDataNetworkDownloadingAllowed() {
  return AssetBundleLoaderSetting::GetCarrierDataNetworkDownloadingAllowed();
}

bool AssetBundleLoader::IsBackgroundDownloadAllowed() {
  return AssetBundleLoaderSetting::IsBackgroundDownloadAllowed();
}

void AssetBundleLoader::SetCdnUrl(const std::string& urlsStr) {
  if (urlsStr.empty()) throw ArgumentNullException("urlsStr");
  std::vector<std::string> urls;
  size_t start = 0;
  for (;;) {
    const size_t sep = urlsStr.find(';', start);
    urls.push_back(urlsStr.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  _setting->remoteURL = std::move(urls);
}

void AssetBundleLoader::SetCdnUrl(const std::vector<std::string>& urls) {
  if (urls.empty()) {
    Log::Error("Urls cannot be null or empty.");
    return;
  }
  _setting->remoteURL = urls;
}

void AssetBundleLoader::SetSucNotificationStr(const std::string& str) {
  if (!WarnNoService()) _downloadService->SetSucNotificationStr(str);
}
void AssetBundleLoader::SetFailNotificationStr(const std::string& str) {
  if (!WarnNoService()) _downloadService->SetFailNotificationStr(str);
}
void AssetBundleLoader::SetKeepAliveNotificationStr(const std::string& str) {
  if (!WarnNoService()) _downloadService->SetKeepAliveNotificationStr(str);
}

std::optional<std::map<std::string, int64_t>> AssetBundleLoader::GetTag2SizeDic() {
  if (WarnNoService()) return std::nullopt;
  return _downloadService->GetTag2SizeDic();
}

bool AssetBundleLoader::IsSubpackageReady(const std::optional<std::string>& tag) {
  if (WarnNoService()) return true;
  return _downloadService->IsSubpackageReady(tag);
}

bool AssetBundleLoader::IsHardDiskEnough() {
  if (WarnNoService()) return true;
  return _downloadService->IsHardDiskEnough();
}

int64_t AssetBundleLoader::CalcUnCompleteChunkSizeForTag(const std::string& tag) {
  return WarnNoService() ? 0 : _downloadService->CalcUnCompleteChunkSizeForTag(tag);
}
int64_t AssetBundleLoader::GetSizeToDownloadOfTag(const std::string& tag) {
  return WarnNoService() ? 0 : _downloadService->GetSizeToDownloadOfTag(tag);
}
int64_t AssetBundleLoader::GetTagSize(const std::string& tag) {
  return WarnNoService() ? 0 : _downloadService->GetTagSize(tag);
}

void AssetBundleLoader::GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) {
  totalSize = completeSize = 0;
  if (_downloadService) _downloadService->GetSubPackageSize(totalSize, completeSize);
}

void AssetBundleLoader::SetAssetLoadExceptionObserver(AssetLoadExceptionObserver observer) {
  _errorObserver = std::move(observer);
}

void AssetBundleLoader::SetAssetRemoteLoadObserver(AssetRemoteLoadObserver observer) {
  _remoteLoadObserver = std::move(observer);
}

void AssetBundleLoader::SetTagStatusObserver(TagStatusObserver observer) {
  if (!_downloadService) {
    Log::Warning("Asset Not enable subpackage");
    return;
  }
  _downloadService->SetTagStatusObserver(std::move(observer));
}

}  // namespace vexa::asset

namespace vexa::asset {

void AssetBundleLoader::CheckRemoteFileStatus(RemoteFileStatusCallback remote) {
  if (_setting->remoteURL.empty())
    throw ArgumentOutOfRangeException(
        "index", "Index was out of range. Must be non-negative and less than the size of the collection.");
  if (!_downloadService) throw InvalidOperationException("The subpackage index is not loaded.");
  const std::string url = _setting->remoteURL.front() + "/" + _downloadService->ChunkListName();
  // Whole seconds: a script must not wait over an hour on an unreachable server.
  constexpr int32_t kTimeoutSeconds = 5;
  http::HttpManager::Instance().Head(url, kTimeoutSeconds,
                                     [remote = std::move(remote)](bool success, const std::string&, int32_t status,
                                                                  const std::optional<http::HeaderMap>&) {
                                       if (!remote) return;
                                       remote(success         ? ChunkListStatus::Ready
                                              : status == 404 ? ChunkListStatus::MissingFile
                                                              : ChunkListStatus::NetError);
                                     });
}

}  // namespace vexa::asset
