/*
 * Patch archives are fetched in two ways that share the same size check and download settings. The
 * hotfix step walks its list from Run through StartDownload to OnDownloadComplete, which starts
 * the next patch, moves to the next step or reports an error. The pre-download behaviour is a
 * state machine polled from Update, so it can wait for a suitable network, pause and retry. In
 * both, the downloader's callback merely queues a main-thread task, and a liveness flag or run
 * serial discards reports that come too late. The service functions at the end drive the
 * pre-download.
 */
#include "hotfix/HotFixDownload.h"

#include <filesystem>

#include "base/ErrorText.h"
#include "core/DiskUtils.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Time.h"
#include "hotfix/HotfixState.h"

namespace vexa::hotfix {

namespace fs = std::filesystem;

namespace {

// Compares the size only; the content is checked through the MD5 that MakeArg hands to the
// downloader. The error-code overloads turn a missing or unreadable file into false instead of an
// exception.
bool CompleteOnDisk(const std::string& path, int64_t size) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto len = fs::file_size(path, ec);
  return !ec && static_cast<int64_t>(len) == size;
}

http::DownloadArgPtr MakeArg(const HFPatchConfigData& patch, const std::vector<std::string>& urls) {
  auto arg = std::make_shared<http::DownloadArg>(http::DownloadType::WholeFile, "", "");
  arg->sourceUrls = urls;
  arg->destPath = patch.GetPatchSavePath();
  arg->isMultiThread = true;
  arg->targetSize = patch.GetPatchSize();
  arg->checkAlgorithm = http::CheckAlgorithm(http::CheckAlgorithmType::Md5, patch.GetPatchMd5());
  return arg;
}

}  // namespace

// ---- HotFixDownload ----

HotFixDownload::HotFixDownload(HotfixService* s) : BaseHotFixStep(s, HotfixStep::Download, 0) {
  // The bound action is kept as a member because the same one must be passed again to unregister
  // it.
  quitHook_ = core::Action::Bind(this, &HotFixDownload::OnQuit);
  try {
    core::VexaCore::Instance().RegisterOnApplicationQuit(quitHook_);
    quitHooked_ = true;
  } catch (const std::exception& e) {
    // A failed registration is not fatal: quitHooked_ stays false, and RemoveQuitHook then has
    // nothing to undo.
    engine::Log::Warning("[HotfixService] " + base::ErrorText(e));
  }
  http::HttpDownloader::GenAndroidJavaClass();
}

HotFixDownload::~HotFixDownload() {
  *alive_ = false;
  if (downloader) {
    // The callback is cleared before the abort, so ending the transfer is not reported as a result
    // to a step being destroyed.
    downloader->Arg()->clear_callback();
    downloader->Abort();
    downloader.reset();
  }
  try {
    RemoveQuitHook();
    http::HttpDownloader::DisposeAndroidJavaClass();
  } catch (const std::exception& e) {
    engine::Log::Error(base::ErrorText(e));
  }
}

// The flag makes repeated calls harmless. The core is contacted only while a runtime exists and
// the application is not quitting, since this also runs from the destructor.
void HotFixDownload::RemoveQuitHook() {
  if (!quitHooked_) return;
  quitHooked_ = false;
  if (engine::Runtime::TryCurrent() && !core::VexaCore::IsApplicationQuit())
    core::VexaCore::Instance().UnRegisterOnApplicationQuit(quitHook_);
}

// Starts from scratch each time, because OnHardiskFull calls it again once space has been freed.
// Patches finished before that are found complete on disk and left out of the new list.
void HotFixDownload::Run() {
  _suc = false;
  _lastDownload = false;
  downloader.reset();
  _downloadList.clear();
  index = 0;
  targetSize = finishSize = downloadTime = 0;
  for (const auto& patch : _hotFixExecuter->ReachOpenTimeHFPatchDataList()) {
    const std::string path = patch->GetPatchSavePath();
    const int64_t size = patch->GetPatchSize();
    if (!CompleteOnDisk(path, size)) {
      _downloadList.push_back(patch);
      targetSize += http::HttpDownloader::CalcRealDownloadSize(path, size);
    }
  }
  // With nothing to fetch, the success path is walked directly: index becomes 1, which is not
  // below the list size of 0, _lastDownload suppresses the success event, and the next step
  // follows.
  if (_downloadList.empty()) {
    _suc = true;
    _lastDownload = true;
    return OnDownloadComplete();
  }
  StartDownload();
}

// Files must carry the temp marker and lack this patch's folder and stem to be deleted. For
// "/p/a.zip" the stem is "/p/a", so "/p/a.zip_temp_0" stays for resumption while "/p/b.zip_temp_0"
// goes. Removal errors are ignored.
void HotFixDownload::DeleteStaleTempFiles(const std::string& path) {
  const fs::path p(path);
  const std::string stem = (p.parent_path() / p.stem()).string();
  std::error_code ec;
  if (!fs::is_directory(p.parent_path(), ec)) return;
  for (const auto& entry : fs::directory_iterator(p.parent_path(), ec)) {
    const std::string full = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (name.find(http::HttpDownloader::TempMarkStr) == std::string::npos) continue;
    if (full.find(stem) != std::string::npos) continue;
    std::error_code rm;
    fs::remove(entry.path(), rm);
  }
}

// Needs index to point inside _downloadList. Run calls it for the first patch and
// OnDownloadComplete for each following one.
void HotFixDownload::StartDownload() {
  const auto& patch = *_downloadList[static_cast<size_t>(index)];
  const std::string path = patch.GetPatchSavePath();
  const auto urls = patch.GetUrls(_hotFixExecuter->PatchDownloadUrls());
  // Kept because the success and failure events are raised later, when the downloader has ended.
  lastUrls_ = urls;
  if (downloader) {
    downloader->Arg()->clear_callback();
    downloader.reset();
  }
  _hotFixExecuter->InvokeOnDownloadStart(urls);
  std::error_code ec;
  // A file at the final path has the wrong size here, or Run would not have listed the patch, so
  // it is removed before the download.
  fs::remove(path, ec);
  fs::create_directories(fs::path(path).parent_path(), ec);
  DeleteStaleTempFiles(path);
  auto arg = MakeArg(patch, urls);
  // The callback may outlive the step. It holds the flag weakly, so the step remains the owner and
  // its destruction expires the flag.
  std::weak_ptr<bool> alive = alive_;
  arg->set_callback([this, alive](bool suc) {
    if (alive.expired()) return;
    AddMainThreadComplete(suc);
  });
  downloader = std::make_unique<http::HttpDownloader>(arg);
  downloader->SetAllowDownloadInBackground(true);
  downloader->SetAllowCarrierDataNetworkDownload(true);
  downloader->StartDownLoad();
}

// The result is stored at once, but acted on in a main-thread task. The flag is tested again
// there, since the step may be destroyed while the task waits in the queue.
void HotFixDownload::AddMainThreadComplete(bool suc) {
  _suc = suc;
  std::weak_ptr<bool> alive = alive_;
  core::VexaCore::AddMainThreadTask([this, alive] {
    auto live = alive.lock();
    if (!live || !*live) return;
    OnDownloadComplete();
  });
}

// Adds the running transfer to the totals of the finished ones. With patches of 100 and 300 bytes,
// the first done and 150 bytes of the second received, progress is 250 of 400. An aborted
// downloader reports nothing more.
void HotFixDownload::Update() {
  if (!downloader || downloader->IsAbort()) return;
  _hotFixExecuter->SetAvgDownloadSpeed(downloader->AvgDownloadSpeed());
  _hotFixExecuter->SetDownloadTime(downloadTime + downloader->DownloadTime());
  if (downloader->RealNeedDownloadSize() > 0) OnProcess(finishSize + downloader->TotalReceived(), targetSize);
}

void HotFixDownload::OnDownloadComplete() {
  RemoveQuitHook();
  int64_t thisTime = 0;
  // There is no downloader when Run found nothing to fetch. Otherwise its counters are folded into
  // the totals before it is dropped, because Update starts from those totals for the next patch.
  if (downloader) {
    _hotFixExecuter->SetAvgDownloadSpeed(downloader->AvgDownloadSpeed());
    thisTime = downloader->DownloadTime();
    downloadTime += thisTime;
    finishSize += downloader->TotalReceived();
    _hotFixExecuter->SetDownloadTime(downloadTime);
  }
  if (_suc) {
    ++index;
    if (static_cast<size_t>(index) < _downloadList.size()) return StartDownload();
    // Raised once after the last patch, not after each one.
    if (!_lastDownload) _hotFixExecuter->InvokeOnDownloadSuc(lastUrls_, thisTime);
    downloader.reset();
    OnProcess(targetSize, targetSize);
    return NextStep();
  }
  // The error has to be read before the downloader is reset below.
  const http::ErrorType error = downloader ? downloader->TopPriorityError() : http::ErrorType::Exception;
  const auto& patch = *_downloadList[static_cast<size_t>(index)];
  _hotFixExecuter->InvokeOnDownloadFail(lastUrls_, static_cast<double>(patch.GetPatchSize()),
                                        http::ErrorTypeName(error), thisTime);
  downloader.reset();
  // A full disk is not reported through OnError: the routine asks the user to free space and then
  // runs the step again.
  if (error == http::ErrorType::HardDiskFull) return StartRoutine(OnHardiskFull(this, targetSize - finishSize));
  // Network and checksum failures have codes of their own; the remaining kinds share the general
  // download error.
  HotfixError e = HotfixError::DownloadError;
  if (error == http::ErrorType::NetError) e = HotfixError::NetError;
  if (error == http::ErrorType::CheckFail) e = HotfixError::CheckFail;
  OnError(e, "[HotfixService] Download Patch Fail.");
}

// Asks again with a new trigger until the free space is strictly greater than the need: with 500
// bytes needed, 500 free repeats the question and 501 continues.
engine::Routine HotFixDownload::OnHardiskFull(HotFixDownload* self, int64_t need) {
  for (;;) {
    auto trigger = std::make_shared<core::WaitForTrigger>();
    self->OnConfirm(HotfixTips::HardDiskFull, trigger, need);
    co_await trigger;
    if (need < core::DiskUtils::CheckAvailableSpaceBytes(true)) break;
  }
  self->Run();
}

void HotFixDownload::OnQuit() {
  // Cleared so that the destructor does not try to unregister a hook that has already fired.
  quitHooked_ = false;
  if (downloader) {
    downloader->Arg()->clear_callback();
    downloader->Abort();
  }
}

void HotFixDownload::UpdateNetworkStatusObseverUrls(const std::vector<std::string>& urls) {
  std::string hosts;
  for (const auto& u : urls) {
    std::string host = u;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos) host = host.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/:"));
    if (!hosts.empty()) hosts += ";";
    hosts += host;
  }
  http::HttpDownloader::SetNetworkStatusObseverUrls(hosts);
}

// ---- HotFixPreDownload ----

namespace {

struct PreDownloadState : engine::RuntimeState {
  engine::ObjPtr<HotFixPreDownload> instance;
};

}  // namespace

// Creates the object on first use, and again if the earlier one has been destroyed. The handle
// lives in the runtime's state, so each runtime has its own instance.
HotFixPreDownload& HotFixPreDownload::Instance() {
  auto& s = engine::Runtime::Current().State<PreDownloadState>();
  if (HotFixPreDownload* live = s.instance.get()) return *live;
  auto go = engine::GameObject::Create("HotFixPreDownload");
  go->MarkSurviveSceneChanges();
  HotFixPreDownload* p = go->AddComponent<HotFixPreDownload>();
  s.instance = engine::ObjPtr<HotFixPreDownload>(p);
  return *p;
}

// Never creates anything, which lets callers query or stop a pre-download without bringing one
// into being.
HotFixPreDownload* HotFixPreDownload::TryInstance() {
  auto* rt = engine::Runtime::TryCurrent();
  if (!rt) return nullptr;
  auto* s = rt->TryState<PreDownloadState>();
  return s ? s->instance.get() : nullptr;
}

void HotFixPreDownload::OnDestroy() {
  DisposeDownloader();
}

void HotFixPreDownload::DisposeDownloader() {
  // The serial advances even without a downloader, because a queued report for an already complete
  // file must become stale too.
  ++runSerial_;
  if (_downloader) {
    _downloader->Arg()->clear_callback();
    _downloader->Abort();
    _downloader.reset();
  }
}

// Ends any earlier transfer before replacing its data. A null config becomes a default one, since
// StartDownload reads the speed limit without a check. Update does nothing in the Init state, so
// Run has to follow.
void HotFixPreDownload::Init(std::vector<HFPatchConfigDataPtr> list, HotfixLocalConfigPtr config,
                             std::vector<std::string> urls) {
  DisposeDownloader();
  _hFPatchDatas = std::move(list);
  index = 0;
  _localConfig = config ? std::move(config) : std::make_shared<HotfixLocalConfig>();
  _serverUrls = std::move(urls);
  _state = State::Init;
  retryCount = 2;
}

// Leaves the state and index alone: an active run reaches the added patches after its own.
void HotFixPreDownload::Add(const std::vector<HFPatchConfigDataPtr>& list) {
  _hFPatchDatas.insert(_hFPatchDatas.end(), list.begin(), list.end());
}

// Checks space and hands over to Update; no transfer starts here. The need must be below the free
// space, so an exact fit is refused and the state stays unchanged.
bool HotFixPreDownload::Run() {
  int64_t need = 0;
  for (const auto& p : _hFPatchDatas)
    if (!CompleteOnDisk(p->GetPatchSavePath(), p->GetPatchSize()))
      need += http::HttpDownloader::CalcRealDownloadSize(p->GetPatchSavePath(), p->GetPatchSize());
  if (need >= core::DiskUtils::CheckAvailableSpaceBytes(true)) return false;
  _state = State::WaitingToDownload;
  return true;
}

// A local network always qualifies, a carrier network only when the config permits it. After Clear
// has dropped the config, carrier data counts as not permitted.
bool HotFixPreDownload::NetworkUsable() const {
  const auto r = engine::Application::internetReachability();
  if (r == engine::NetworkReachability::ReachableViaLocalAreaNetwork) return true;
  return r == engine::NetworkReachability::ReachableViaCarrierDataNetwork && _localConfig &&
         _localConfig->allowPreDownloadOnCarrierDataNetwork;
}

void HotFixPreDownload::Update() {
  // The state is atomic and read once, so the early exit and the switch judge the same value.
  const State s = _state.load();
  if (s == State::None || s == State::Complete || s == State::Pause) return;
  _updateTimer += engine::Time::deltaTime();
  // The states are polled about every three seconds, so a new run, a resume or a retry can take
  // that long to begin.
  if (_updateTimer < 3.0f) return;
  _updateTimer = 0;
  switch (s) {
    case State::WaitingToDownload:
      return ProcessWaitingToDwonload();
    case State::Downloading:
      return ProcessDownloading();
    case State::WaitLocalAreaNetwork:
      return ProcessWaitLocalAreaNetwork();
    case State::DownloadError:
      return ProcessDownloadError();
    default:
      return;
  }
}

void HotFixPreDownload::ProcessWaitingToDwonload() {
  if (NetworkUsable()) StartDownload();
}

// Completion arrives through the callback; this poll only watches for a change to carrier data
// that the config does not permit.
void HotFixPreDownload::ProcessDownloading() {
  const bool carrierAllowed = _localConfig && _localConfig->allowPreDownloadOnCarrierDataNetwork;
  if (!carrierAllowed &&
      engine::Application::internetReachability() == engine::NetworkReachability::ReachableViaCarrierDataNetwork)
    WaitLocalAreaNetwork();
}

void HotFixPreDownload::ProcessWaitLocalAreaNetwork() {
  if (engine::Application::internetReachability() == engine::NetworkReachability::ReachableViaLocalAreaNetwork)
    StartDownload();
}

// Network errors restart without using up a retry. Other errors spend retryCount, which Init sets
// to 2: the first two failures restart the patch and the third ends the run. The count covers the
// whole run, not each patch.
void HotFixPreDownload::ProcessDownloadError() {
  if (!NetworkUsable()) return;
  const http::ErrorType error = _downloader ? _downloader->TopPriorityError() : http::ErrorType::None;
  if (error == http::ErrorType::None) return;
  if (error == http::ErrorType::NetError) return StartDownload();
  if (retryCount > 0) {
    --retryCount;
    return StartDownload();
  }
  _state = State::None;
  Clear();
}

void HotFixPreDownload::StartDownload() {
  if (static_cast<size_t>(index) >= _hFPatchDatas.size()) {
    _state = State::Complete;
    return Clear();
  }
  // The limit is widened to 64 bits before it is multiplied: a setting of 512 becomes 524288.
  http::HttpDownloader::SetLimitSpeed(static_cast<int64_t>(_localConfig->preDownloadSpeedLimit) * 1024);
  _state = State::Downloading;
  // Must come before the serial is captured below; otherwise the new download's own report would
  // look stale and be dropped.
  DisposeDownloader();
  const auto& patch = *_hFPatchDatas[static_cast<size_t>(index)];
  std::error_code ec;
  fs::create_directories(fs::path(patch.GetPatchSavePath()).parent_path(), ec);
  if (CompleteOnDisk(patch.GetPatchSavePath(), patch.GetPatchSize())) {
    // Already fetched (by an earlier run); a report on the next frame keeps the order of events.
    const uint64_t serial = runSerial_;
    engine::ObjPtr<HotFixPreDownload> self(this);
    core::VexaCore::AddMainThreadTask([self, serial] {
      if (auto* p = self.get(); p && p->runSerial_ == serial) p->OnDownloadFinish(true);
    });
    return;
  }
  auto arg = MakeArg(patch, patch.GetUrls(_serverUrls));
  arg->enableSpeedLimit = true;
  const uint64_t serial = runSerial_;
  engine::ObjPtr<HotFixPreDownload> self(this);
  arg->set_callback([self, serial](bool suc) {
    // The serial is compared on the main thread, because a stop, pause or restart can happen
    // between the callback and the queued task.
    core::VexaCore::AddMainThreadTask([self, serial, suc] {
      if (auto* p = self.get(); p && p->runSerial_ == serial) p->OnDownloadFinish(suc);
    });
  });
  _downloader = std::make_unique<http::HttpDownloader>(arg);
  _downloader->StartDownLoad();
}

void HotFixPreDownload::OnDownloadFinish(bool suc) {
  if (!suc) {
    // The downloader is kept, since ProcessDownloadError reads its error at a later poll before
    // choosing to retry.
    _state = State::DownloadError;
    return;
  }
  ++index;
  if (static_cast<size_t>(index) < _hFPatchDatas.size()) return StartDownload();
  _state = State::Complete;
  Clear();
}

// The index stays, so the same patch is started again once a local network returns. The aborted
// downloader remains until StartDownload disposes of it.
void HotFixPreDownload::WaitLocalAreaNetwork() {
  _state = State::WaitLocalAreaNetwork;
  if (_downloader) {
    ++runSerial_;
    _downloader->Arg()->clear_callback();
    _downloader->Abort();
  }
}

void HotFixPreDownload::StopDownload() {
  if (!IsDownloading()) return;
  _state = State::None;
  DisposeDownloader();
}

// Advancing the serial discards a completion already queued, so a paused run does not move on to
// the next patch.
void HotFixPreDownload::PauseDownload() {
  if (!IsDownloading()) return;
  _state = State::Pause;
  if (_downloader) {
    ++runSerial_;
    _downloader->Arg()->clear_callback();
    _downloader->Abort();
  }
}

void HotFixPreDownload::ResumeDownload() {
  // Goes back through the waiting state, so the network is checked again before the transfer
  // restarts.
  if (_state == State::Pause) _state = State::WaitingToDownload;
}

// Does not set the state; callers do that first. With the config gone, Init is needed before
// another download can start.
void HotFixPreDownload::Clear() {
  _hFPatchDatas.clear();
  _localConfig.reset();
  _serverUrls.clear();
  DisposeDownloader();
}

// Means that a run is pending, not that bytes are flowing: initialised, waiting, paused and failed
// runs count as well.
bool HotFixPreDownload::IsDownloading() const {
  const State s = _state.load();
  return s != State::None && s != State::Complete;
}

bool HotFixPreDownload::IsPause() const {
  return _state.load() == State::Pause;
}

// Lists the version of every patch in the run, including those already fetched.
std::vector<std::string> HotFixPreDownload::GetDownloadingVersions() const {
  std::vector<std::string> out;
  if (!IsDownloading()) return out;
  for (const auto& p : _hFPatchDatas) out.push_back(p->TargetVersion);
  return out;
}

// ---- service side ----

namespace {

// Drops null entries and keeps just the forced and recommended patches.
std::vector<HFPatchConfigDataPtr> FilterPreDownload(std::vector<HFPatchConfigDataPtr> list) {
  std::erase_if(list, [](const HFPatchConfigDataPtr& p) {
    return !p || (p->Type != HotFixType::Force && p->Type != HotFixType::Recommend);
  });
  return list;
}

}  // namespace

bool HotfixService::StartPreDownload() {
  return StartPreDownload(PreDownloadHFPatchDataList(), LocalConfig(), PatchDownloadUrls());
}

// Returns false when nothing is left after filtering or when space is short. The list is tested
// before Instance is called, so an empty request creates no object. A running pre-download is
// stopped and replaced, not extended.
bool HotfixService::StartPreDownload(std::vector<HFPatchConfigDataPtr> list, HotfixLocalConfigPtr config,
                                     std::vector<std::string> urls) {
  if (list.empty()) return false;
  list = FilterPreDownload(std::move(list));
  if (list.empty()) return false;
  auto& pre = HotFixPreDownload::Instance();
  if (pre.IsDownloading()) pre.StopDownload();
  pre.Init(std::move(list), std::move(config), std::move(urls));
  return pre.Run();
}

void HotfixService::AddPerDownloadData(std::vector<HFPatchConfigDataPtr> list) {
  list = FilterPreDownload(std::move(list));
  if (list.empty()) return;
  HotFixPreDownload::Instance().Add(list);
}

void HotfixService::StopPreDownLoad() {
  if (auto* p = HotFixPreDownload::TryInstance()) p->StopDownload();
}
bool HotfixService::IsPreDownloading() {
  auto* p = HotFixPreDownload::TryInstance();
  return p && p->IsDownloading();
}
bool HotfixService::IsPreDownloadPause() {
  auto* p = HotFixPreDownload::TryInstance();
  return p && p->IsPause();
}
void HotfixService::PausePreDownload() {
  if (auto* p = HotFixPreDownload::TryInstance()) p->PauseDownload();
}
void HotfixService::ResumePreDownload() {
  if (auto* p = HotFixPreDownload::TryInstance()) p->ResumeDownload();
}
std::vector<std::string> HotfixService::GetPredDownloadingVersions() {
  auto* p = HotFixPreDownload::TryInstance();
  return p ? p->GetDownloadingVersions() : std::vector<std::string>{};
}

}  // namespace vexa::hotfix
