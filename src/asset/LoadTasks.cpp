/*
 * Runs bundle opens and asset requests as pooled state machines. Init either opens the bundle or
 * requests a download; the end of a download only moves the step and queues the task, and
 * CheckSelfIsDone opens the file later on the main thread. Completion over dependencies is found
 * by the walk in IsDone or by the counters TryFinish passes along, and both share _isDone. ReSet
 * has to come between two uses, since Init leaves the dependency lists and the old request alone.
 */
#include "asset/LoadTasks.h"

#include <fmt/format.h>

#include <atomic>
#include <unordered_set>
#include <vector>

#include "asset/AssetBundleUtils.h"
#include "base/Exceptions.h"
#include "engine/AssetBundle.h"
#include "engine/Log.h"

namespace vexa::asset {

using engine::Log;

// ---- AssetBundleLoadTask ----

void AssetBundleLoadTask::StartOpen(const std::string& file, uint64_t offset, bool quietIfMissing) {
  engine::BundleOpenOptions options;
  options.priority = _priority;
  options.quietIfMissing = quietIfMissing;
  // The generation is captured by value, since the open may end after the task was recycled: an
  // entry made at generation 5 no longer matches once ReSet has moved the task to 6.
  if (readyQueue_)
    options.onDone = [queue = readyQueue_, task = this, generation = generation_] { queue->Push({task, generation}); };
  _createRequest = engine::AssetBundle::LoadFromFileAsync(file, offset, std::move(options));
}

void AssetBundleLoadTask::Init(const std::string& bundleName, IBundleDownloadService* downloadService, int32_t priority,
                               const std::string& assetPath, AssetRemoteLoadObserver observer) {
  ++generation_;
  _beginTime = std::chrono::steady_clock::now();
  _bundleName = bundleName;
  _assetPath = assetPath;
  _priority = priority;
  _isDone = false;
  _bundleIsDone.store(false);
  _checkDoneByAssetBundle = false;
  _loadErrorType = AssetLoadErrorType::None;
  _errorMessage.clear();
  // Kept even for a bundle the index lists as present: when the open finds no file,
  // CheckSelfIsDone uses them to turn to a download.
  serviceIfMissing_ = downloadService;
  observerIfMissing_ = std::move(observer);
  const AssetBundleUtils::BundleLocation& location = AssetBundleUtils::LocateBundle(bundleName);
  if (!downloadService && !location.present) {
    Log::Error("AssetBundleLoadTask bundle not exist: " + bundleName);
    _loadStep.store(LoadStep::Done);
    _isDone = true;
    return;
  }
  if (location.present) {
    if (location.path.empty()) throw Exception("AssetBundleLoader:No Exits \"" + bundleName + "\"");
    _loadStep.store(LoadStep::LoadingBundle);
    // A file that went away since the index loaded is the open's to report, not the log's.
    StartOpen(location.OpenFile(), location.offset, true);
    return;
  }
  RequestDownload(location.path);
}

void AssetBundleLoadTask::RequestDownload(const std::string& path) {
  _downloadService = serviceIfMissing_;
  // Step and flag are stored before the service is called, because its callback may run on another
  // thread at once; a later store would overwrite WaitToCreateBundle and leave the task waiting.
  // Only this path arms the observer, so a bundle opened locally is not reported.
  _loadStep.store(LoadStep::WaitingBundle);
  _remoteLoadObserver = std::move(observerIfMissing_);
  observerIfMissing_ = nullptr;
  _isRemoteLoading.store(true);
  // The report is queued after the task's last write, with the generation of this use of it.
  _downloadService->AddUrgentBundleDownloadTask(
      _bundleName, [this, queue = readyQueue_, generation = generation_](const std::string& name, int32_t error) {
        FinishDownload(name, error);
        if (queue) queue->Push({this, generation});
      });
  Log::Info(fmt::format("[VexaSubpackage] Try to download and load assetBundle {0}.", path));
}

void AssetBundleLoadTask::AddDepBundleTask(AssetBundleLoadTask* task) {
  // The list serves the walks and the progress, so it takes every task; the counter takes only
  // unfinished ones other than this. A task added twice is also listed twice in dependents_, so
  // both counts come off when it finishes.
  _depLoadTask.push_back(task);
  if (task == this || task->finished_) return;
  ++waitingDeps_;
  task->dependents_.push_back(this);
}

void AssetBundleLoadTask::TryFinish(std::vector<AssetBundleLoadTask*>& out) {
  if (!Finishable()) return;
  // out doubles as the work list, indexed because push_back may reallocate it. If C waits for B
  // and B for A, with B and C done themselves, finishing A appends A, B, C. Counts within a
  // dependency cycle cannot reach zero this way; such tasks need _isDone, which the walk in IsDone
  // can set.
  const size_t first = out.size();
  finished_ = _isDone = true;
  out.push_back(this);
  for (size_t i = first; i < out.size(); ++i)
    for (AssetBundleLoadTask* d : out[i]->dependents_) {
      if (d->waitingDeps_ > 0) --d->waitingDeps_;
      if (d->Finishable()) {
        d->finished_ = d->_isDone = true;
        out.push_back(d);
      }
    }
}

void AssetBundleLoadTask::ReSet() {
  // Makes entries still in the ready queue stale. _visitMark needs no reset, since walk numbers do
  // not repeat.
  ++generation_;
  dependents_.clear();
  waitingDeps_ = 0;
  selfDoneSeen_ = finished_ = false;
  serviceIfMissing_ = nullptr;
  observerIfMissing_ = nullptr;
  _bundleName.clear();
  _depLoadTask.clear();
  depsPending_ = false;
  waitingInPass_ = 0;
  _createRequest.reset();
  _isDone = false;
  _bundleIsDone.store(false);
  _checkDoneByAssetBundle = false;
  _loadErrorType = AssetLoadErrorType::None;
  _errorMessage.clear();
  _druation = 0.0f;
  _assetPath.clear();
  _bundleSize = 0;
  _priority = 0;
  _remoteLoadObserver = nullptr;
  _isRemoteLoading.store(false);
  _loadStep.store(LoadStep::LoadingBundle);
  _downloadService = nullptr;
}

// Runs on the download thread, so it only records results and leaves the open to CheckSelfIsDone.
// The release store of the step publishes _bundleSize and _druation to the main thread, so they
// must be written before it.
void AssetBundleLoadTask::FinishDownload(const std::string&, int32_t downloadError) {
  try {
    _isRemoteLoading.store(false);
    std::optional<IBundleDownloadService::BundleInfo> info;
    if (_downloadService) info = _downloadService->TryGetBundleInfo(_bundleName);
    if (info) _bundleSize = info->BundleSize;
    _druation = std::chrono::duration<float>(std::chrono::steady_clock::now() - _beginTime).count();
    if (downloadError == 0) {
      _loadStep.store(LoadStep::WaitToCreateBundle, std::memory_order_release);
      return;
    }
    _loadErrorType = static_cast<AssetLoadErrorType>(downloadError);
    _errorMessage = info ? fmt::format("{0} in Chunk:{1} download failed. HttpError: {2}", _bundleName, info->ChunkFile,
                                       DownloadErrorName(downloadError))
                         : fmt::format("{0} in download failed, because it not in subpackage", _bundleName);
    Log::Error(_errorMessage);
    // Results first, then the step: the main thread reads the step before anything else.
    _bundleIsDone.store(true, std::memory_order_release);
    _loadStep.store(LoadStep::Done, std::memory_order_release);
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
}

// True means settled, not successful: after a failed download Bundle() returns nullptr. A finished
// download takes one call to start the open and a later one to see it end, even when forced;
// forcing completes an open but cannot hurry a download.
bool AssetBundleLoadTask::CheckSelfIsDone(bool isCheckAssetBundle) {
  if (_isDone) return true;
  const LoadStep step = _loadStep.load(std::memory_order_acquire);
  if (!_bundleIsDone.load(std::memory_order_acquire)) {
    if (step == LoadStep::WaitingBundle) return false;
    if (step == LoadStep::WaitToCreateBundle) {
      StartOpen(AssetBundleUtils::GetAssetBundlePath(_bundleName), 0, false);  // the downloaded file
      _loadStep.store(LoadStep::LoadingBundle);
      return false;
    }
    if (_createRequest) {
      if (isCheckAssetBundle)
        _createRequest->assetBundle();  // completes the open now
      else if (!_createRequest->isDone())
        return false;
      if (_createRequest->fileMissing()) {
        _createRequest.reset();
        AssetBundleUtils::NoteBundleMissing(_bundleName);
        if (serviceIfMissing_) {
          RequestDownload(AssetBundleUtils::GetAssetBundlePath(_bundleName));
          return false;
        }
        Log::Error("AssetBundleLoadTask bundle not exist: " + _bundleName);
      }
    }
    _bundleIsDone.store(true);
  }
  if (_remoteLoadObserver) {
    // Taken out before the call so that it fires once, although this method is polled and the
    // observer itself might lead back here.
    AssetRemoteLoadObserver observer = std::move(_remoteLoadObserver);
    _remoteLoadObserver = nullptr;
    Log::Guarded([&] { observer(_assetPath, _bundleName, _bundleSize, _druation, _errorMessage); });
  }
  return true;
}

namespace {
std::atomic<uint64_t> g_walkNumber{0};
std::atomic<uint64_t> g_passNumber{1};
}  // namespace

void AssetBundleLoadTask::BeginPass() {
  g_passNumber.fetch_add(1, std::memory_order_relaxed);
}

// Depth first, each task once per walk; stops at the first dependency that is not done. What a
// walk learns is kept: a dependency whose closure is done is marked done, and one found waiting
// is not asked again in the same pass, so a pass over a long chain stays linear.
bool AssetBundleLoadTask::DepsDone(AssetBundleLoadTask* task, uint64_t mark, bool force) {
  const uint64_t pass = g_passNumber.load(std::memory_order_relaxed);
  for (AssetBundleLoadTask* dep : task->_depLoadTask) {
    // The mark ends cycles and repeated visits. Since the walk stops at the first unfinished task,
    // a marked one that is not done is still on the current path.
    if (dep == this || dep->_isDone || dep->_visitMark == mark) continue;
    dep->_visitMark = mark;
    if (!force && dep->waitingInPass_ == pass) return false;
    // The task's own check comes first because it also drives the dependency, for example opening
    // its downloaded file, even while its dependency list is incomplete.
    if (!dep->CheckSelfIsDone(force) || dep->depsPending_ || !DepsDone(dep, mark, force)) {
      // Noted at each level on the way back: in a chain A, B, C, D with D still opening, D, C and
      // B are marked, so another walk that reaches B in this pass stops there.
      if (!force) dep->waitingInPass_ = pass;
      return false;
    }
    dep->_isDone = true;
  }
  return true;
}

bool AssetBundleLoadTask::IsDone() {
  if (_isDone) return true;
  try {
    if (!CheckSelfIsDone(_checkDoneByAssetBundle) || depsPending_) return false;
    const uint64_t mark = g_walkNumber.fetch_add(1, std::memory_order_relaxed) + 1;
    _visitMark = mark;
    if (!DepsDone(this, mark, _checkDoneByAssetBundle)) return false;
    _isDone = true;
    return true;
  } catch (const std::exception& e) {
    Log::Error("AssetBundleLoadTask IsDone " + _bundleName);
    Log::Exception(e);
    // A check that throws ends the task instead of throwing again on each poll and holding up its
    // dependents.
    _isDone = true;
    return true;
  }
}

bool AssetBundleLoadTask::IsRemoteLoading() const {
  std::unordered_set<const AssetBundleLoadTask*> seen;
  std::vector<const AssetBundleLoadTask*> stack{this};
  while (!stack.empty()) {
    const AssetBundleLoadTask* t = stack.back();
    stack.pop_back();
    if (!seen.insert(t).second) continue;
    if (t->_isRemoteLoading.load(std::memory_order_acquire)) return true;
    for (const AssetBundleLoadTask* d : t->_depLoadTask) stack.push_back(d);
  }
  return false;
}

float AssetBundleLoadTask::RawProgress() const {
  return _createRequest ? _createRequest->progress() : 0.0f;
}

// The plain mean over this task and its distinct dependencies, whatever their sizes: 1.0 here with
// dependencies at 0.5 and 0 gives 1.5 / 3 = 0.5. A task still downloading has no request and
// counts as 0.
float AssetBundleLoadTask::LoadProgress() const {
  std::unordered_set<const AssetBundleLoadTask*> seen{this};
  std::vector<const AssetBundleLoadTask*> stack(_depLoadTask.begin(), _depLoadTask.end());
  float sum = RawProgress();
  size_t deps = 0;
  while (!stack.empty()) {
    const AssetBundleLoadTask* t = stack.back();
    stack.pop_back();
    if (!seen.insert(t).second) continue;
    sum += t->RawProgress();
    ++deps;
    for (const AssetBundleLoadTask* d : t->_depLoadTask) stack.push_back(d);
  }
  return sum / static_cast<float>(deps + 1);
}

engine::AssetBundlePtr AssetBundleLoadTask::Bundle() const {
  return _createRequest ? _createRequest->assetBundle() : nullptr;
}

// ---- BundleAssetLoadTask ----

void AssetLoadCallbackData::Execute(const AssetRefPtr& assetRef) const {
  if (!_callback) return;
  // Exceptions stop here so that ExecuteCallBack reaches the remaining callbacks and releases
  // their counts.
  try {
    _callback(assetRef, _param);
  } catch (const std::exception& e) {
    Log::Error(fmt::format("exception in Load asset callback : {0}  {1}", e.what(), ""));
  } catch (...) {
    Log::Error(fmt::format("exception in Load asset callback : {0}  {1}", "unknown error", ""));
  }
}

void BundleAssetLoadTask::SetPriority(LoadPriority p) {
  _loadPriority = p;
  if (_assetBundleRequest) _assetBundleRequest->set_priority(static_cast<int32_t>(p));
}

void BundleAssetLoadTask::SetRequest(std::shared_ptr<engine::AssetBundleRequest> request) {
  _assetBundleRequest = std::move(request);
  if (_assetBundleRequest) _assetBundleRequest->set_priority(static_cast<int32_t>(_loadPriority));
}

bool BundleAssetLoadTask::IsDone() {
  if (!_assetBundleRequest) return true;
  if (_loadPriority == LoadPriority::Immediately) {
    _assetBundleRequest->asset();  // forces the load to finish now
    return true;
  }
  return _assetBundleRequest->isDone();
}

void BundleAssetLoadTask::AddCallback(AssetLoadCallbackData&& entry) {
  // The flag decides, not the callback, since an entry with an empty callback still holds a count.
  if (!_hasFirstCallback) {
    _firstCallback = std::move(entry);
    _hasFirstCallback = true;
  } else {
    _callbackList.push_back(std::move(entry));
  }
}

void BundleAssetLoadTask::ExecuteCallBack(const std::shared_ptr<BundleAssetRef>& assetRef) {
  // Callbacks get nullptr when no asset was loaded, but the counts are still dropped on the record
  // itself: three entries give three calls of Release. A callback that keeps the asset must retain
  // it before returning.
  const AssetRefPtr handed = assetRef && assetRef->AssetObject() ? AssetRefPtr(assetRef) : nullptr;
  if (_hasFirstCallback) {
    _hasFirstCallback = false;
    _firstCallback.Execute(handed);
    if (assetRef) assetRef->Release();
  }
  for (const AssetLoadCallbackData& entry : _callbackList) {
    entry.Execute(handed);
    if (assetRef) assetRef->Release();
  }
  _firstCallback = AssetLoadCallbackData{};
  _callbackList.clear();
}

void BundleAssetLoadTask::ReSet() {
  waitsOnUnloadable_ = false;
  // Dropping the shared pointers keeps an idle pooled task from holding a bundle or record alive.
  _bundleRef.reset();
  _assetBundleRequest.reset();
  _assetName.clear();
  _bundleName.clear();
  _assetPath.clear();
  _type = nullptr;
  _step = LoadStep::WaitingBundle;
  _loadPriority = LoadPriority::Normal;
  _firstCallback = AssetLoadCallbackData{};
  _hasFirstCallback = false;
  _callbackList.clear();
  _loadingRecord.reset();
  _errorType = AssetLoadErrorType::None;
  _finished = false;
  expanded_ = false;
  rebind_ = false;
}

}  // namespace vexa::asset
