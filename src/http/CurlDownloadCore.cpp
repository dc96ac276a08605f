/*
 * Carries out downloads for one runtime and owns what they share: curl's connection and name
 * caches, a token-bucket speed limit and two kinds of run threads. A job given to Submit has a
 * thread to itself while it runs, whereas SubmitShared puts runs on a few event loops that each
 * step several runs on one multi handle. Downloads register weakly with the core, which lets
 * shutdown find, abort and wake the live ones. The order at shutdown matters: refuse new starts,
 * abort, wait for the runs, join the threads, then drop the runtime pointer.
 */
#include "http/CurlDownloadCore.h"

#include <unistd.h>

#include <algorithm>

#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/WebRequest.h"
#include "http/CurlTransfer.h"

namespace vexa::http {

using SteadyClock = std::chrono::steady_clock;

int64_t DownloadNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// ---- speed limit ----

void SpeedLimiter::SetRate(int64_t bps) {
  std::lock_guard lock(mutex_);
  // Time already passed is credited at the old rate before the new one applies; the clamp below
  // then cuts savings that exceed the new burst.
  Refill();
  rate_.store(bps);
  tokens_ = std::min(tokens_, Burst());
}

bool SpeedLimiter::Overdrawn() {
  std::lock_guard lock(mutex_);
  Refill();
  return rate_.load() > 0 && tokens_ < 0;
}

void SpeedLimiter::Take(size_t n) {
  std::lock_guard lock(mutex_);
  Refill();
  tokens_ -= static_cast<double>(n);
}

int64_t SpeedLimiter::WaitMs() {
  std::lock_guard lock(mutex_);
  Refill();
  const int64_t rate = rate_.load();
  if (rate <= 0 || tokens_ >= 0) return 0;
  // A debt of 5000 bytes at 100000 bytes per second gives 50 ms, plus 1 to make up for the
  // truncation, so the debt is paid when the wait ends.
  return static_cast<int64_t>(-tokens_ * 1000.0 / static_cast<double>(rate)) + 1;
}

double SpeedLimiter::Burst() const {
  // A burst is a twentieth of a second of traffic, but at least 16384 bytes: 1000000 bytes per
  // second allow 50000, while 100000 would give 5000 and get 16384.
  return std::max(16384.0, static_cast<double>(rate_.load()) / 20.0);
}

double SpeedLimiter::NowSeconds() const {
  if (tuning_.limitClockUs) return static_cast<double>(tuning_.limitClockUs()) / 1e6;
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

void SpeedLimiter::Refill() {
  // Callers hold mutex_. The first call only starts the clock and fills the bucket; later calls
  // add the elapsed time's worth, and a clock that steps back adds nothing.
  const double now = NowSeconds();
  if (!started_) {
    started_ = true;
    last_ = now;
    tokens_ = Burst();
    return;
  }
  const double dt = std::max(0.0, now - last_);
  last_ = now;
  const int64_t rate = rate_.load();
  if (rate > 0) tokens_ = std::min(Burst(), tokens_ + dt * static_cast<double>(rate));
}

// ---- run threads ----

RunnerPool::~RunnerPool() {
  Shutdown();
}

void RunnerPool::Submit(Job job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // Each queued job needs a free thread of its own: with one idle thread and two queued jobs, 1 <
  // 2 starts another. A notified thread stays in idle_ until it takes its job off the queue under
  // the lock, so both counts drop together and one thread is not promised to two jobs.
  if (idle_ + ending_ < jobs_.size())
    threads_.emplace_back([this] { Loop(); });
  else
    cv_.notify_one();
}

namespace {
thread_local bool t_jobEnding = false;
}

void RunnerPool::JobEnding() {
  std::lock_guard lock(mutex_);
  if (t_jobEnding) return;
  // The flag is per thread, so a second call within the same job does not count it twice; Loop
  // takes the count back once the job has returned.
  t_jobEnding = true;
  ++ending_;
}

void RunnerPool::Loop() {
  CURLM* multi = curl_multi_init();
  // The connection cache is shared; let it keep enough idle connections for a busy queue.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    --idle_;
    // Stop alone does not end the thread: it wakes with jobs still queued, runs them, and leaves
    // once the queue is empty.
    if (jobs_.empty()) break;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job(multi);
    // The job's captures are released without the lock, so a destructor they trigger cannot
    // deadlock on mutex_.
    job = nullptr;
    lock.lock();
    if (t_jobEnding) {
      t_jobEnding = false;
      --ending_;
    }
  }
  lock.unlock();
  curl_multi_cleanup(multi);
}

void RunnerPool::SubmitShared(SharedJob job) {
  SharedThread* pick = nullptr;
  {
    std::lock_guard lock(mutex_);
    // The least busy shared thread takes it; another starts while every one has work.
    for (auto& t : shared_)
      if (!pick || t->load.load() < pick->load.load()) pick = t.get();
    if (!pick || (pick->load.load() > 0 && shared_.size() < kSharedThreads)) {
      shared_.push_back(std::make_unique<SharedThread>());
      pick = shared_.back().get();
      // A thread started after shutdown began inherits the stop flag, so it works off its queue
      // and then ends.
      pick->stop = stop_;
      pick->thread = std::thread([this, pick] { SharedLoop(*pick); });
    }
    // Raised under the pool lock, so the next submission already sees this run when it compares
    // loads.
    ++pick->load;
  }
  std::lock_guard lock(pick->mutex);
  pick->jobs.push_back(std::move(job));
  // The two waits need different wake-ups: the condition variable for an idle loop, curl's wake-up
  // for one that is polling. Setting idle to No afterwards keeps further submissions from waking
  // it again.
  if (pick->idle == SharedThread::Idle::OnQueue) pick->cv.notify_one();
  if (pick->idle == SharedThread::Idle::OnPoll) curl_multi_wakeup(pick->multi);
  pick->idle = SharedThread::Idle::No;
}

namespace {

// A step of a shared run; a failure ends that run alone.
template <class Fn>
bool Step(Run& run, Fn&& fn) {
  // An exception that left the loop's thread function would terminate the process, and with it the
  // other runs, so it becomes an error flag on this run.
  try {
    return fn();
  } catch (const std::exception& e) {
    engine::Log::Error(std::string("[HttpDwonloader] ") + e.what());
    run.flags = run.flags | ErrorType::Exception;
    run.fatal = true;
    return false;
  }
}

// The report holds the last reference to the run, which it releases before it calls anybody.
void Report(RunnerPool::SharedJob& job, bool ok) {
  auto report = std::move(job.report);
  job.run.reset();
  report(ok);
}

}  // namespace

void RunnerPool::SharedLoop(SharedThread& me) {
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
  {
    std::lock_guard lock(me.mutex);
    me.multi = multi;
  }
  std::vector<SharedJob> active;
  auto report = [&](SharedJob& job, bool ok) {
    // Done before the report, so a run it starts next may come back to this loop.
    --me.load;
    Report(job, ok);
  };
  auto conclude = [&](SharedJob& job) {
    Run& run = *job.run;
    const bool ok = Step(run, [&] { return run.Conclude(); });
    if (run.multi) {
      // Concluding failed half way: its connections must still leave the shared handle.
      Step(run, [&] {
        run.StopAll();
        return false;
      });
      run.multi = nullptr;
    }
    report(job, ok);
  };
  for (;;) {
    std::deque<SharedJob> fresh;
    {
      std::unique_lock lock(me.mutex);
      // The loop sleeps on its queue only when it has no run under way; otherwise it just collects
      // new jobs and goes on.
      if (active.empty()) {
        me.idle = SharedThread::Idle::OnQueue;
        me.cv.wait(lock, [&] { return me.stop || !me.jobs.empty(); });
        me.idle = SharedThread::Idle::No;
      }
      if (me.stop && me.jobs.empty() && active.empty()) break;
      // Taking the whole queue at once lets Begin run without the lock, so submitters are not held
      // up by it.
      fresh.swap(me.jobs);
    }
    for (auto& job : fresh) {
      bool ok = false;
      const bool began = Step(*job.run, [&] { return job.run->Begin(multi, ok); });
      // A run that does not begin is already over: it skips the active list and Conclude, and ok
      // holds its outcome, false if Begin threw before setting it.
      if (began)
        active.push_back(std::move(job));
      else
        report(job, ok);
    }
    int64_t waitMs = 1000;
    for (size_t i = 0; i < active.size();) {
      Run& run = *active[i].run;
      int64_t w = run.PassIntervalMs();
      if (Step(run, [&] { return run.Pass(w); })) {
        // The poll lasts no longer than the most impatient run allows, and at most a second: runs
        // asking for 200 and 50 ms give 50.
        waitMs = std::min(waitMs, w);
        ++i;
        continue;
      }
      SharedJob job = std::move(active[i]);
      // The next run moves into slot i, which is why i does not advance on this path.
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
      conclude(job);
    }
    if (active.empty()) continue;
    int running = 0;
    curl_multi_perform(multi, &running);
    Run::CollectEnded(multi);
    if (std::any_of(active.begin(), active.end(), [](const SharedJob& j) { return j.run->WantsPassNow(); })) continue;
    {
      std::lock_guard lock(me.mutex);
      // Checking the queue and announcing OnPoll under one lock closes the gap between them: a
      // submission is either seen here or sees OnPoll and wakes the poll. A wake-up sent before
      // the poll starts is kept by curl and makes it return at once.
      if (!me.jobs.empty()) continue;
      me.idle = SharedThread::Idle::OnPoll;
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(1, waitMs)), nullptr);
    std::lock_guard lock(me.mutex);
    me.idle = SharedThread::Idle::No;
  }
  {
    std::lock_guard lock(me.mutex);
    // Cleared under the lock before the handle is freed, so Shutdown cannot wake a destroyed
    // handle.
    me.multi = nullptr;
  }
  curl_multi_cleanup(multi);
}

void RunnerPool::Shutdown() {
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<SharedThread>> shared;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // The lists are moved out so that joining happens without mutex_, which the threads need in
    // order to finish.
    threads.swap(threads_);
    shared.swap(shared_);
  }
  for (auto& t : shared) {
    std::lock_guard lock(t->mutex);
    t->stop = true;
    t->cv.notify_all();
    if (t->multi) curl_multi_wakeup(t->multi);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
  for (auto& t : shared) t->thread.join();
}

// ---- the shared core ----

DownloadCore::DownloadCore() {
  engine::EnsureCurlGlobalInit();
  // Downloads of one runtime share their connections and name lookups, so a queue of small
  // files to one host does not open a connection per file.
  share = curl_share_init();
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
  curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

DownloadCore::~DownloadCore() {
  curl_share_cleanup(share);
}

void DownloadCore::Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  // Lock and Unlock must map a kind of data to the same mutex. Connections and names have
  // different slots, so one does not block the other.
  static_cast<DownloadCore*>(user)->shareLocks[static_cast<size_t>(data) % kShareLocks].lock();
}

void DownloadCore::Unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<DownloadCore*>(user)->shareLocks[static_cast<size_t>(data) % kShareLocks].unlock();
}

bool DownloadCore::InBackground() const {
  return runtime && !runtime->hasFocus();
}

bool DownloadCore::OnCarrierData() const {
  return runtime && runtime->reachability() == engine::NetworkReachability::ReachableViaCarrierDataNetwork;
}

void DownloadCore::Register(const std::shared_ptr<CurlDownloader::State>& s) {
  std::lock_guard lock(mutex);
  // Dropping expired entries at each registration keeps the list from growing with every download
  // ever made.
  std::erase_if(downloads, [](const auto& w) { return w.expired(); });
  downloads.push_back(s);
}

void DownloadCore::Shutdown() {
  std::vector<std::shared_ptr<CurlDownloader::State>> live;
  {
    std::lock_guard lock(mutex);
    shutdown = true;
    for (auto& w : downloads)
      if (auto s = w.lock()) live.push_back(std::move(s));
    downloads.clear();
  }
  // Done after the lock is released: a completion report may start a download, which takes the
  // same mutex, so joining with it held could deadlock.
  for (auto& s : live) {
    s->abortRequested.store(true);
    s->Wake();
  }
  for (auto& s : live) s->JoinRun();
  runners.Shutdown();
  // Cleared last, because a finishing run still asks the runtime whether the app is in the
  // background.
  runtime = nullptr;
}

namespace {

class DownloadService : public engine::RuntimeState {
 public:
  DownloadService() : core(std::make_shared<DownloadCore>()) {
    core->runtime = &engine::Runtime::Current();
    core->tuning.pwrite = [](int fd, const void* p, size_t n, off_t off) { return ::pwrite(fd, p, n, off); };
  }
  ~DownloadService() override { core->Shutdown(); }
  std::shared_ptr<DownloadCore> core;
};

}  // namespace

std::shared_ptr<DownloadCore> DownloadCore::Current() {
  return engine::Runtime::Current().State<DownloadService>().core;
}

// ---- per-download state ----

void CurlDownloader::State::Wake() {
  std::lock_guard lock(mutex);
  if (multi) curl_multi_wakeup(multi);
}

namespace {
thread_local const CurlDownloader::State* t_ownRun = nullptr;  // the download whose run this thread carries out
}

CurlDownloader::State::OwnRun::OwnRun(const State* s) : previous_(t_ownRun) {
  t_ownRun = s;
}

CurlDownloader::State::OwnRun::~OwnRun() {
  t_ownRun = previous_;
}

bool CurlDownloader::State::OnOwnRun() const {
  return t_ownRun == this;
}

void CurlDownloader::State::JoinRun() {
  // The run count drops only after the completion report returns, so a report that waited for its
  // own run would wait forever.
  if (OnOwnRun()) return;
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return runs == 0; });
}

void CurlDownloader::State::SetFailure(FailureDetail detail) {
  std::lock_guard lock(mutex);
  failure = std::move(detail);
}

}  // namespace vexa::http
