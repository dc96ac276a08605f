#include "http/CurlDownloadCore.h"

#include <unistd.h>

#include <algorithm>

#include "engine/Runtime.h"
#include "engine/WebRequest.h"

namespace vexa::http {

using SteadyClock = std::chrono::steady_clock;

int64_t DownloadNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

// ---- speed limit ----

void SpeedLimiter::SetRate(int64_t bps) {
  std::lock_guard lock(mutex_);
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
  return static_cast<int64_t>(-tokens_ * 1000.0 / static_cast<double>(rate)) + 1;
}

double SpeedLimiter::Burst() const {
  return std::max(16384.0, static_cast<double>(rate_.load()) / 20.0);
}

void SpeedLimiter::Refill() {
  const auto now = SteadyClock::now();
  if (!started_) {
    started_ = true;
    last_ = now;
    tokens_ = Burst();
    return;
  }
  const double dt = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  const int64_t rate = rate_.load();
  if (rate > 0) tokens_ = std::min(Burst(), tokens_ + dt * static_cast<double>(rate));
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

void DownloadCore::Adopt(std::thread t) {
  std::lock_guard lock(mutex);
  orphans.push_back(std::move(t));
}

void DownloadCore::Register(const std::shared_ptr<CurlDownloader::State>& s) {
  std::lock_guard lock(mutex);
  std::erase_if(downloads, [](const auto& w) { return w.expired(); });
  downloads.push_back(s);
}

void DownloadCore::Shutdown() {
  std::vector<std::shared_ptr<CurlDownloader::State>> live;
  std::vector<std::thread> rest;
  {
    std::lock_guard lock(mutex);
    shutdown = true;
    for (auto& w : downloads)
      if (auto s = w.lock()) live.push_back(std::move(s));
    downloads.clear();
  }
  for (auto& s : live) {
    s->abortRequested.store(true);
    s->Wake();
  }
  for (auto& s : live) s->JoinRun();
  {
    std::lock_guard lock(mutex);
    rest.swap(orphans);
  }
  for (auto& t : rest)
    if (t.joinable()) t.join();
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

void CurlDownloader::State::JoinRun() {
  std::thread t;
  {
    std::lock_guard lock(mutex);
    t = std::move(thread);
  }
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    core->Adopt(std::move(t));
  } else {
    t.join();
  }
}

void CurlDownloader::State::SetFailure(FailureDetail detail) {
  std::lock_guard lock(mutex);
  failure = std::move(detail);
}

}  // namespace vexa::http
