// The downloader facade over one run at a time: settings pass to the running transfer, results
// are read from its shared state, runs are carried out by the runtime's run threads.
#include "http/CurlDownloader.h"

#include <algorithm>
#include <filesystem>

#include "engine/Log.h"
#include "engine/MobilePlatformKeepAlive.h"
#include "http/CurlDownloadCore.h"
#include "http/CurlTransfer.h"
#include "http/DownloadPlan.h"

namespace vexa::http {

using engine::HttpNotifications;
namespace fs = std::filesystem;

// Copies the settings that can change during a run into the shared state, where the run's thread
// can read them while callers write. Registering comes last, once the state is filled in, and lets
// the core abort this download at shutdown.
CurlDownloader::CurlDownloader(DownloadArgPtr arg) : PlatformDownloader(arg), state_(std::make_shared<State>()) {
  state_->core = DownloadCore::Current();
  state_->arg = Arg;
  state_->multiThread.store(Arg->isMultiThread);
  state_->threadLimit.store(Arg->threadLimit);
  state_->speedLimited.store(Arg->enableSpeedLimit);
  state_->sucNotification = Arg->sucNotificationStr;
  state_->failNotification = Arg->failNotificationStr;
  state_->core->Register(state_);
}

CurlDownloader::~CurlDownloader() {
  Dispose();
}

void CurlDownloader::EnableSpeedLimit(bool isLimit) {
  if (disposed_) return;
  state_->speedLimited.store(isLimit);
  Arg->enableSpeedLimit = isLimit;
  // The wake-up lets a run waiting in curl's poll notice the change now and not at the end of its
  // wait.
  state_->Wake();
}
ErrorType CurlDownloader::TopPriorityError() const {
  return disposed_ ? ErrorType::None : static_cast<ErrorType>(state_->error.load());
}
int64_t CurlDownloader::DownloadTime() const {
  if (disposed_) return 0;
  const int64_t start = state_->startMs.load();
  if (start == 0) return 0;
  // While a run goes on, time counts up to now; afterwards it is fixed. Report stores endMs before
  // it clears running, so a reader who sees the run ended also finds its end time.
  const int64_t end = state_->running.load() ? DownloadNowMs() : state_->endMs.load();
  // Between the resets in StartDownLoad and the moment running is set, endMs is 0 and the
  // difference negative, which reads as 0 here.
  return std::max<int64_t>(0, end - start);
}
int64_t CurlDownloader::AvgDownloadSpeed() const {
  const int64_t ms = DownloadTime();
  // Multiplying first keeps the precision: 3000000 bytes in 1500 ms give 2000000 bytes per second.
  // A duration of 0 gives 0 and avoids the division.
  return ms > 0 ? TotalReceived() * 1000 / ms : 0;
}
int64_t CurlDownloader::TotalReceived() const {
  return disposed_ ? 0 : state_->totalReceived.load();
}
int64_t CurlDownloader::KeptBytes() const {
  return disposed_ ? 0 : state_->kept.load();
}
bool CurlDownloader::IsAbort() const {
  return disposed_ || state_->abortRequested.load();
}
bool CurlDownloader::IsAborting() const {
  return disposed_ || (state_->abortRequested.load() && state_->running.load());
}
int64_t CurlDownloader::RealNeedDownloadSize() const {
  return disposed_ ? 0 : state_->realNeed.load();
}

namespace {

// The end of a run on the thread that carried it out: the results callers read, the
// notification, and the completion report (the run itself is released before it).
void Report(std::shared_ptr<Run>& run, bool ok) {
  // The caller must hold its own reference to the state: run.reset() below may free the run that s
  // was reached through, and s is still used after that.
  CurlDownloader::State& s = *run->st;
  // An aborted run shows no error, although OnFinish still receives false.
  s.error.store(ok || s.abortRequested.load() ? 0 : static_cast<int32_t>(TopFlag(run->flags)));
  if (!ok) s.SetFailure(run->failure);
  s.endMs.store(DownloadNowMs());
  std::string note;
  {
    std::lock_guard lock(s.mutex);
    // Copied under the lock because the setters may replace the texts from another thread during
    // the run.
    note = ok ? s.sucNotification : s.failNotification;
  }
  if (!s.arg->isGroupTask && !s.abortRequested.load() && s.core->InBackground())
    HttpNotifications::ShowNotification(note);
  DownloadArgPtr arg = s.arg;
  run.reset();
  // Cleared before OnFinish, since the report may start the next download on this object; clearing
  // it later would mark that new run as not running.
  s.running.store(false);
  arg->OnFinish(ok);
}

}  // namespace

void CurlDownloader::StartDownLoad() {
  if (disposed_) return;
  State& st = *state_;
  st.JoinRun();  // a previous (aborted) run ends first
  // These resets must follow JoinRun, or the ending run would overwrite them with its own results.
  st.abortRequested.store(false);
  st.error.store(0);
  st.totalReceived.store(0);
  st.realNeed.store(0);
  st.startMs.store(DownloadNowMs());
  st.endMs.store(0);
  st.SetFailure({});
  auto run = std::make_shared<Run>();
  run->st = state_;
  run->urls = Arg->sourceUrls;
  run->dest = FormatPathSeparator(Arg->destPath);
  run->partial = Arg->IsPartialFile();
  run->from = Arg->fromIndex;
  run->to = Arg->toIndex;
  run->check = Arg->checkAlgorithm;
  // Held from the shutdown check until the run is submitted. Shutdown sets its flag under the same
  // mutex, so it either makes this start fail or finds the run already counted and waits for it.
  std::lock_guard coreLock(st.core->mutex);
  if (st.core->shutdown) {
    st.error.store(static_cast<int32_t>(ErrorType::Exception));
    st.endMs.store(DownloadNowMs());
    Arg->OnFinish(false);
    return;
  }
  run->tuning = st.core->tuning;
  // Set before submission, as a quick run could otherwise clear the flag before it was set and
  // leave it stuck at true.
  st.running.store(true);
  {
    std::lock_guard lock(st.mutex);
    // Counted before the run is handed over, so JoinRun cannot return while the run is still
    // queued.
    ++st.runs;
  }
  if (Arg->isGroupTask && !st.multiThread.load()) {
    // A queued download's report only records the end and wakes its manager: it may share a
    // thread with the others.
    run->shared = true;
    st.core->runners.SubmitShared({run, [run](bool ok) mutable {
                                     State& s = *run->st;
                                     // Report releases the run, so this reference keeps the state
                                     // and its mutex alive until the lock below, declared later
                                     // and so destroyed earlier, has been released.
                                     std::shared_ptr<State> keep = run->st;
                                     // Lets OnFinish call Dispose or StartDownLoad on this
                                     // download: JoinRun sees its own run and does not wait.
                                     State::OwnRun own(&s);
                                     Report(run, ok);
                                     std::lock_guard lock(s.mutex);
                                     // Lowered only after Report, so whoever returns from JoinRun
                                     // on another thread knows that OnFinish has finished too.
                                     --s.runs;
                                     s.ended.notify_all();
                                   }});
    return;
  }
  st.core->runners.Submit([run](CURLM* multi) mutable {
    State& s = *run->st;
    std::shared_ptr<State> keep = run->st;
    State::OwnRun own(&s);
    bool ok = false;
    try {
      ok = run->Execute(multi);
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[HttpDwonloader] ") + e.what());
      // The exception becomes a flag and ok stays false, so the report below still runs and
      // waiters are released.
      run->flags = run->flags | ErrorType::Exception;
    }
    Report(run, ok);
    // Whoever waits for this run's end and then starts the next one finds this thread free. (Not
    // before the report: a party that starts a download and waits for it there needs a thread.)
    s.core->runners.JobEnding();
    std::lock_guard lock(s.mutex);
    --s.runs;
    s.ended.notify_all();
  });
}

void CurlDownloader::Abort() {
  if (disposed_) return;
  // Only asks the run to stop and returns at once; IsAborting stays true until the run's report
  // clears running.
  state_->abortRequested.store(true);
  state_->Wake();
}
void CurlDownloader::SetOverrideRetryCountLimit(int32_t times) {
  // Negative counts become 0, because -1 in this field selects the tuning's default.
  if (!disposed_) state_->retryLimit.store(std::max(0, times));
}
void CurlDownloader::SetIsMultiThread(bool isMultiThread) {
  if (disposed_) return;
  state_->multiThread.store(isMultiThread);
  state_->Wake();
}
void CurlDownloader::SetThreadLimit(int32_t threadlimit) {
  // Zero and negative limits are ignored and the previous one stays.
  if (disposed_ || threadlimit <= 0) return;
  state_->threadLimit.store(threadlimit);
  state_->Wake();
}
void CurlDownloader::SetAllowDownloadInBackground(bool allow) {
  if (disposed_) return;
  state_->allowBackground.store(allow);
  state_->Wake();
}
void CurlDownloader::SetAllowCarrierDataNetworkDownload(bool allow) {
  if (disposed_) return;
  state_->allowCarrier.store(allow);
  state_->Wake();
}
void CurlDownloader::SetSucNotificationStr(const std::string& suc) {
  if (disposed_) return;
  Arg->sucNotificationStr = suc;
  // Report reads the state's copy on the run's thread, hence the lock for this assignment.
  std::lock_guard lock(state_->mutex);
  state_->sucNotification = suc;
}
void CurlDownloader::SetFailNotificationStr(const std::string& fail) {
  if (disposed_) return;
  Arg->failNotificationStr = fail;
  std::lock_guard lock(state_->mutex);
  state_->failNotification = fail;
}

// Aborts the run, wakes it and waits for it before marking the object disposed, after which the
// setters do nothing and the counters read 0. Repeated calls return at once. Called from the run's
// own completion report it does not wait, and the run's reference keeps the state alive until it
// ends.
void CurlDownloader::Dispose() {
  if (disposed_) return;
  state_->abortRequested.store(true);
  state_->Wake();
  state_->JoinRun();
  disposed_ = true;
}

void CurlDownloader::WaitForEnd() const {
  if (!disposed_) state_->JoinRun();
}

void CurlDownloader::SetLimitSpeed(int64_t bytesPerSecond) {
  // The limiter belongs to the current runtime, so this affects each of its downloads that has the
  // limit enabled.
  DownloadCore::Current()->limiter.SetRate(bytesPerSecond);
}
int64_t CurlDownloader::LimitSpeed() {
  return DownloadCore::Current()->limiter.Rate();
}
DownloadTuning& CurlDownloader::Tuning() {
  return DownloadCore::Current()->tuning;
}

FailureDetail CurlDownloader::LastFailure() const {
  // There is no disposed check, so the failure stays readable after Dispose; the copy is made
  // under the lock that SetFailure takes.
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::string CurlDownloader::DataPath(const std::string& destPath) {
  return temp_files::Data(destPath);
}

std::string CurlDownloader::MetaPath(const std::string& destPath) {
  return temp_files::Plan(destPath);
}

std::string CurlDownloader::SegmentPath(const std::string& destPath, int index) {
  return temp_files::LegacySegment(destPath, index);
}

// What a resume would keep: the plan's recorded progress (an older build's layout keeps only
// its first segment); data without a validator or a recorded check is not kept at all.
int64_t CurlDownloader::CalcRealDownloadSize(const std::string& destPath, int64_t targetSize) {
  if (targetSize <= 0) return targetSize;
  // StartDownLoad normalises the path in the same way, so both arrive at the same temporary file
  // names.
  const std::string dest = FormatPathSeparator(destPath);
  const auto plan = DownloadPlan::Read(MetaPath(dest));
  // Without a plan, or with one for another size, nothing counts as kept and the full size is
  // returned.
  if (!plan || plan->size != targetSize) return targetSize;
  if (!plan->HasValidator() && plan->check.empty()) return targetSize;
  std::error_code ec;
  int64_t have = 0;
  if (plan->layout >= DownloadPlan::kLayout) {
    // A plan whose data file is gone has nothing to resume from.
    if (!fs::exists(DataPath(dest), ec)) return targetSize;
    have = plan->Done();
  } else {
    const auto size = fs::file_size(SegmentPath(dest, 0), ec);
    // Bytes beyond the planned segment do not count: with a target of 1000, a segment of 400 and a
    // file of 500, 600 remain. If the file size cannot be read, have stays 0.
    if (!ec) have = std::min<int64_t>(static_cast<int64_t>(size), plan->segments[0].length);
  }
  return std::max<int64_t>(0, targetSize - have);
}

std::string PlatformDownloader::FormatPathSeparator(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace vexa::http
