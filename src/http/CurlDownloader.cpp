#include "http/CurlDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Exceptions.h"
#include "base/HeaderText.h"
#include "engine/Log.h"
#include "engine/MobilePlatformKeepAlive.h"
#include "engine/Runtime.h"
#include "engine/WebRequest.h"
#include "http/Crc32Algorithm.h"

namespace vexa::http {

using engine::HttpNotifications;

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count();
}

ErrorType ErrnoToError(int err) {
  return (err == ENOSPC || err == EDQUOT) ? ErrorType::HardDiskFull : ErrorType::IOException;
}

using base::EqualsIgnoreCase;
std::string Trim(std::string_view s) {
  return base::TrimHeaderText(s);
}

// "bytes a-b/total" (total may be "*").
bool ParseContentRange(const std::string& v, int64_t& a, int64_t& b, int64_t& total) {
  long long x = 0, y = 0;
  char tot[32] = {};
  if (std::sscanf(v.c_str(), "bytes %lld-%lld/%31s", &x, &y, tot) != 3) return false;
  a = x;
  b = y;
  total = (tot[0] == '*') ? -1 : std::atoll(tot);
  return a >= 0 && b >= a;
}

// Server identity of one version of the resource, sent back with If-Range on resume.
struct Validator {
  std::string etag;  // strong ETags only: weak ones may not be used with If-Range
  std::string lastModified;
  bool empty() const { return etag.empty() && lastModified.empty(); }
  std::string IfRange() const { return etag.empty() ? lastModified : etag; }
};

// A global token bucket shared by every download with the limit enabled. Consumption may run
// into debt (a receive call delivers a whole chunk); a transfer pauses while the bucket is in debt.
class SpeedLimiter {
 public:
  void SetRate(int64_t bps) {
    std::lock_guard lock(mutex_);
    Refill();
    rate_.store(bps);
    tokens_ = std::min(tokens_, Burst());
  }
  int64_t Rate() const { return rate_.load(); }
  bool Active() const { return rate_.load() > 0; }
  bool Overdrawn() {
    std::lock_guard lock(mutex_);
    Refill();
    return rate_.load() > 0 && tokens_ < 0;
  }
  void Take(size_t n) {
    std::lock_guard lock(mutex_);
    Refill();
    tokens_ -= static_cast<double>(n);
  }
  // Milliseconds until the debt is paid.
  int64_t WaitMs() {
    std::lock_guard lock(mutex_);
    Refill();
    const int64_t rate = rate_.load();
    if (rate <= 0 || tokens_ >= 0) return 0;
    return static_cast<int64_t>(-tokens_ * 1000.0 / static_cast<double>(rate)) + 1;
  }

 private:
  double Burst() const { return std::max(16384.0, static_cast<double>(rate_.load()) / 20.0); }
  void Refill() {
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
  std::mutex mutex_;
  std::atomic<int64_t> rate_{0};
  double tokens_ = 0;
  bool started_ = false;
  SteadyClock::time_point last_;
};

}  // namespace

// Shared by the service and every downloader of one runtime; it outlives the service so late
// disposals stay safe.
struct DownloadCore {
  DownloadCore() {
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
  ~DownloadCore() { curl_share_cleanup(share); }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<DownloadCore*>(user)->shareLocks[static_cast<size_t>(data) % kShareLocks].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<DownloadCore*>(user)->shareLocks[static_cast<size_t>(data) % kShareLocks].unlock();
  }
  static constexpr size_t kShareLocks = 8;
  std::mutex shareLocks[kShareLocks];
  CURLSH* share = nullptr;
  DownloadTuning tuning;
  SpeedLimiter limiter;
  engine::Runtime* runtime = nullptr;
  std::mutex mutex;
  bool shutdown = false;
  std::vector<std::weak_ptr<CurlDownloader::State>> downloads;
  std::vector<std::thread> orphans;  // run threads whose owner let go of them from inside the run

  bool InBackground() const { return runtime && !runtime->hasFocus(); }
  bool OnCarrierData() const {
    return runtime && runtime->reachability() == engine::NetworkReachability::ReachableViaCarrierDataNetwork;
  }
  void Adopt(std::thread t) {
    std::lock_guard lock(mutex);
    orphans.push_back(std::move(t));
  }
  void Register(const std::shared_ptr<CurlDownloader::State>& s) {
    std::lock_guard lock(mutex);
    std::erase_if(downloads, [](const auto& w) { return w.expired(); });
    downloads.push_back(s);
  }
  void Shutdown();
};

namespace {

class DownloadService : public engine::RuntimeState {
 public:
  DownloadService() : core(std::make_shared<DownloadCore>()) {
    core->runtime = &engine::Runtime::Current();
    core->tuning.pwrite = [](int fd, const void* p, size_t n, off_t off) { return ::pwrite(fd, p, n, off); };
  }
  ~DownloadService() override { core->Shutdown(); }
  static std::shared_ptr<DownloadCore> Core() { return engine::Runtime::Current().State<DownloadService>().core; }
  std::shared_ptr<DownloadCore> core;
};

}  // namespace

// Settings changed while a run goes on, and the results callers read.
struct CurlDownloader::State {
  std::shared_ptr<DownloadCore> core;
  DownloadArgPtr arg;

  std::atomic<bool> speedLimited{false};
  std::atomic<int32_t> retryLimit{-1};  // -1: the tuning's default
  std::atomic<bool> multiThread{false};
  std::atomic<int32_t> threadLimit{-1};
  std::atomic<bool> allowBackground{true};
  std::atomic<bool> allowCarrier{true};

  std::atomic<bool> abortRequested{false};
  std::atomic<bool> running{false};
  std::atomic<int32_t> error{0};
  std::atomic<int64_t> totalReceived{0};
  std::atomic<int64_t> realNeed{0};
  std::atomic<int64_t> startMs{0};
  std::atomic<int64_t> endMs{0};

  std::mutex mutex;  // thread, multi, notification texts
  std::thread thread;
  CURLM* multi = nullptr;
  std::string sucNotification, failNotification;

  void Wake() {
    std::lock_guard lock(mutex);
    if (multi) curl_multi_wakeup(multi);
  }
  void JoinRun() {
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
};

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

// ---------------------------------------------------------------------------------------------
// Incremental verification: a follower thread hashes what the connections have flushed, so
// the digest is ready moments after the last byte. MD5 must run in file order; CRC-32 is kept
// per segment and combined.

namespace {

struct SegmentProgress {
  std::string path;
  std::atomic<int64_t> length{-1};  // -1: unknown until the transfer ends
  std::atomic<int64_t> flushed{0};  // bytes on disk, contiguous from the segment's start
};

class Verifier {
 public:
  Verifier(CheckAlgorithm algorithm, std::vector<SegmentProgress*> segments)
      : algorithm_(std::move(algorithm)),
        segments_(std::move(segments)),
        crcs_(segments_.size(), 0),
        hashed_(segments_.size(), 0) {
    if (algorithm_.checkAlgorithmType == CheckAlgorithmType::Md5) {
      md5_ = EVP_MD_CTX_new();
      EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
    }
    thread_ = std::thread([this] { Loop(); });
  }
  ~Verifier() {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (md5_) EVP_MD_CTX_free(md5_);
  }
  void Notify() { cv_.notify_all(); }
  // Call once all data is flushed and every segment length is final.
  bool Finish(const std::atomic<bool>& abort) {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (failed_ || abort.load()) return false;
    if (algorithm_.checkAlgorithmType == CheckAlgorithmType::Md5) {
      unsigned char d[16];
      unsigned len = 0;
      EVP_DigestFinal_ex(md5_, d, &len);
      static const char* hex = "0123456789abcdef";
      std::string s;
      for (unsigned i = 0; i < len; ++i) {
        s += hex[d[i] >> 4];
        s += hex[d[i] & 15];
      }
      return algorithm_.md5 && EqualsIgnoreCase(s, *algorithm_.md5);
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < segments_.size(); ++i)
      crc = i == 0 ? crcs_[0] : Crc32Algorithm::Combine(crc, crcs_[i], static_cast<uint64_t>(hashed_[i]));
    return algorithm_.crc32 && static_cast<int32_t>(crc) == *algorithm_.crc32;
  }

 private:
  // Hashes what segment i has flushed beyond what was hashed; returns whether it did anything.
  bool Step(size_t i, std::vector<uint8_t>& buf) {
    SegmentProgress& seg = *segments_[i];
    const int64_t avail = seg.flushed.load(std::memory_order_acquire) - hashed_[i];
    if (avail <= 0) return false;
    if (fds_[i] < 0) {
      fds_[i] = ::open(seg.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fds_[i] < 0) {
        failed_ = true;
        return false;
      }
    }
    const size_t want = static_cast<size_t>(std::min<int64_t>(avail, static_cast<int64_t>(buf.size())));
    ssize_t n = ::pread(fds_[i], buf.data(), want, hashed_[i]);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) return true;
      failed_ = true;
      return false;
    }
    if (md5_) {
      EVP_DigestUpdate(md5_, buf.data(), static_cast<size_t>(n));
    } else {
      crcs_[i] = Crc32Algorithm::Update(crcs_[i], buf.data(), static_cast<size_t>(n));
    }
    hashed_[i] += n;
    return true;
  }

  void Loop() {
    std::vector<uint8_t> buf(1 << 20);
    fds_.assign(segments_.size(), -1);
    size_t ordered = 0;  // MD5: the segment being hashed
    while (!failed_) {
      bool progressed = false;
      if (md5_) {
        while (ordered < segments_.size() && !failed_) {
          if (Step(ordered, buf)) {
            progressed = true;
            continue;
          }
          const int64_t len = segments_[ordered]->length;
          if (len >= 0 && hashed_[ordered] >= len) {
            ++ordered;
            continue;
          }
          break;
        }
      } else {
        for (size_t i = 0; i < segments_.size(); ++i)
          while (Step(i, buf)) progressed = true;
      }
      if (progressed) continue;
      std::unique_lock lock(mutex_);
      if (cancel_) break;
      if (finishing_) {
        // Everything is flushed now: one more sweep picks up the tail, then stop.
        bool any = false;
        lock.unlock();
        if (md5_) {
          for (; ordered < segments_.size() && !failed_; ++ordered)
            while (Step(ordered, buf)) any = true;
        } else {
          for (size_t i = 0; i < segments_.size(); ++i)
            while (Step(i, buf)) any = true;
        }
        (void)any;
        break;
      }
      cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  CheckAlgorithm algorithm_;
  std::vector<SegmentProgress*> segments_;
  std::vector<uint32_t> crcs_;
  std::vector<int64_t> hashed_;
  std::vector<int> fds_;
  EVP_MD_CTX* md5_ = nullptr;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool cancel_ = false;
  bool finishing_ = false;
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// One run: from StartDownLoad to OnFinish, on its own thread.

struct Segment : SegmentProgress {
  int64_t begin = 0;  // offset in the resource
  int fd = -1;
  bool done = false;
  int failures = 0;
  int64_t retryAtMs = 0;
  size_t mirror = 0;
  struct Conn* conn = nullptr;
};

struct Conn {
  struct Run* run = nullptr;
  Segment* seg = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::unique_ptr<uint8_t[]> buffer;
  size_t capacity = 0;
  size_t fill = 0;
  bool sentRange = false;
  bool sentIfRange = false;
  int64_t requestStart = 0;
  int64_t requestEnd = -1;  // inclusive; -1 open
  bool validated = false;
  bool speedPaused = false;
  bool gated = false;
  bool limitedAtLaunch = false;
  int64_t lastDataMs = 0;
  int64_t receivedThisAttempt = 0;
  ErrorType fail = ErrorType::None;  // why the transfer must stop
  bool localError = false;
  std::string statusLine;
  std::string etag, lastModified, contentRange;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

struct Run {
  std::shared_ptr<CurlDownloader::State> st;
  DownloadTuning tuning;
  std::vector<std::string> urls;
  std::string dest;
  bool partial = false;
  int64_t from = -1, to = -1;
  int64_t total = -1;  // bytes of the finished file; -1 unknown
  std::optional<CheckAlgorithm> check;
  Validator validator;
  std::vector<std::unique_ptr<Segment>> segments;
  std::vector<std::unique_ptr<Conn>> conns;
  std::unique_ptr<Verifier> verifier;
  CURLM* multi = nullptr;
  ErrorType flags = ErrorType::None;
  bool fatal = false;
  bool changed = false;  // the resource changed under us: start again from zero
  bool rangesUnsupported = false;
  bool metaWritten = false;
  bool metaDirty = false;
  int restarts = 0;
  int64_t onDiskAtStart = 0;

  int RetryLimit() const {
    const int32_t v = st->retryLimit.load();
    return v >= 0 ? v : tuning.defaultRetryCount;
  }
  int ConnectionLimit() const {
    if (!st->multiThread.load()) return 1;
    int32_t n = st->threadLimit.load();
    if (n <= 0) n = tuning.defaultThreadLimit;
    return std::clamp<int>(n, 1, tuning.maxConnections);
  }
  bool Gated() const {
    const auto& core = *st->core;
    return (!st->allowBackground.load() && core.InBackground()) || (!st->allowCarrier.load() && core.OnCarrierData());
  }
  bool Limited() const { return st->speedLimited.load() && st->core->limiter.Active(); }
  int64_t ResourceStart() const { return partial ? from : 0; }

  // ---- temporary files and the plan ----

  void DeleteTempData() {
    std::error_code ec;
    for (auto& s : segments) {
      if (s->fd >= 0) ::close(s->fd), s->fd = -1;
      fs::remove(s->path, ec);
    }
    // Segment files of an older plan with more pieces.
    for (int k = static_cast<int>(segments.size()); k < 64; ++k) {
      if (!fs::remove(CurlDownloader::SegmentPath(dest, k), ec)) break;
    }
    fs::remove(CurlDownloader::MetaPath(dest), ec);
    segments.clear();
  }

  void WriteMeta() {
    nlohmann::json j;
    j["size"] = total;
    j["from"] = partial ? from : -1;
    j["to"] = partial ? to : -1;
    j["etag"] = validator.etag;
    j["lastModified"] = validator.lastModified;
    nlohmann::json segs = nlohmann::json::array();
    for (auto& s : segments) segs.push_back({s->begin, s->length.load()});
    j["segments"] = segs;
    // Beside and renamed into place; no fsync: a killed process leaves the page cache intact.
    const std::string path = CurlDownloader::MetaPath(dest);
    const std::string tmp = path + ".w";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << j.dump();
      out.flush();
      if (!out) throw vexa::IOException("Could not write " + tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) throw vexa::IOException("Could not rename " + tmp);
    metaWritten = true;
    metaDirty = false;
  }

  // Reuses the temporary data of an earlier run when it belongs to the same request.
  bool LoadMeta(int64_t expectedSize) {
    std::ifstream in(CurlDownloader::MetaPath(dest), std::ios::binary);
    if (!in) return false;
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return false;
    try {
      const int64_t size = j.value("size", int64_t{-2});
      if (j.value("from", int64_t{-2}) != (partial ? from : -1) || j.value("to", int64_t{-2}) != (partial ? to : -1))
        return false;
      if (expectedSize >= 0 && size != expectedSize) return false;
      const auto& segs = j.at("segments");
      if (!segs.is_array() || segs.empty()) return false;
      std::vector<std::unique_ptr<Segment>> plan;
      int64_t expectBegin = ResourceStart();
      for (size_t k = 0; k < segs.size(); ++k) {
        auto s = std::make_unique<Segment>();
        s->begin = segs[k].at(0).get<int64_t>();
        s->length = segs[k].at(1).get<int64_t>();
        if (s->begin != expectBegin || (s->length < 0 && (segs.size() != 1 || size >= 0))) return false;
        expectBegin += s->length;
        s->path = CurlDownloader::SegmentPath(dest, static_cast<int>(k));
        plan.push_back(std::move(s));
      }
      if (size >= 0 && expectBegin - ResourceStart() != size) return false;
      total = size;
      validator.etag = j.value("etag", "");
      validator.lastModified = j.value("lastModified", "");
      segments = std::move(plan);
      metaWritten = true;
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  void NewPlan() {
    segments.clear();
    metaWritten = false;
    int n = 1;
    if (total > 0 && st->multiThread.load() && !rangesUnsupported) {
      n = ConnectionLimit();
      n = static_cast<int>(std::clamp<int64_t>(total / std::max<int64_t>(1, tuning.minSegmentBytes), 1, n));
    }
    const int64_t start = ResourceStart();
    for (int k = 0; k < n; ++k) {
      auto s = std::make_unique<Segment>();
      if (total < 0) {
        s->begin = start;
        s->length = -1;
      } else {
        const int64_t a = total * k / n, b = total * (k + 1) / n;
        s->begin = start + a;
        s->length = b - a;
      }
      s->path = CurlDownloader::SegmentPath(dest, k);
      segments.push_back(std::move(s));
    }
  }

  // Opens the segment files, trimming anything beyond a segment's end; returns bytes on disk.
  int64_t OpenSegments() {
    int64_t onDisk = 0;
    for (auto& s : segments) {
      s->fd = ::open(s->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (s->fd < 0) {
        Fail(ErrnoToError(errno), true);
        return onDisk;
      }
      struct stat sb {};
      ::fstat(s->fd, &sb);
      int64_t have = sb.st_size;
      if (s->length >= 0 && have > s->length) {
        if (::ftruncate(s->fd, s->length) != 0) {
          Fail(ErrnoToError(errno), true);
          return onDisk;
        }
        have = s->length;
      }
      s->flushed.store(have);
      s->done = s->length >= 0 && have == s->length;
      onDisk += have;
    }
    return onDisk;
  }

  void Fail(ErrorType e, bool isFatal) {
    flags = flags | e;
    if (isFatal) fatal = true;
  }

  // Learns the size (and validators) first when several connections are wanted but no size
  // was given.
  void Probe() {
    CURL* h = curl_easy_init();
    std::string etag, lm;
    curl_easy_setopt(h, CURLOPT_URL, urls.front().c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    BaseOptions(h);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(tuning.connectTimeoutMs));
    auto onHeader = +[](char* d, size_t sz, size_t n, void* u) -> size_t {
      auto* p = static_cast<std::pair<std::string*, std::string*>*>(u);
      std::string_view line(d, sz * n);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        auto name = Trim(line.substr(0, colon));
        if (EqualsIgnoreCase(name, "ETag")) *p->first = Trim(line.substr(colon + 1));
        if (EqualsIgnoreCase(name, "Last-Modified")) *p->second = Trim(line.substr(colon + 1));
      }
      return sz * n;
    };
    std::pair<std::string*, std::string*> ctx{&etag, &lm};
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ctx);
    if (curl_easy_perform(h) == CURLE_OK) {
      long code = 0;
      curl_off_t len = -1;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      if (code == 200 && len > 0) total = len;
    }
    curl_easy_cleanup(h);
  }

  void BaseOptions(CURL* h) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Several real connections, not streams multiplexed over one.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tuning.connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_SHARE, st->core->share);
  }

  // ---- connections ----

  static size_t OnHeader(char* d, size_t sz, size_t n, void* u) {
    auto* c = static_cast<Conn*>(u);
    std::string_view line(d, sz * n);
    if (line.rfind("HTTP/", 0) == 0) {
      c->statusLine = Trim(line);
      c->etag.clear();
      c->lastModified.clear();
      c->contentRange.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto name = Trim(line.substr(0, colon));
      auto value = Trim(line.substr(colon + 1));
      if (EqualsIgnoreCase(name, "ETag"))
        c->etag = value;
      else if (EqualsIgnoreCase(name, "Last-Modified"))
        c->lastModified = value;
      else if (EqualsIgnoreCase(name, "Content-Range"))
        c->contentRange = value;
    }
    return sz * n;
  }

  static size_t OnWrite(char* data, size_t sz, size_t n, void* u) {
    auto* c = static_cast<Conn*>(u);
    return c->run->Receive(*c, reinterpret_cast<const uint8_t*>(data), sz * n);
  }

  // Checks status, range and validators before the first byte is stored.
  bool Validate(Conn& c) {
    c.validated = true;
    long code = 0;
    curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &code);
    Segment& seg = *c.seg;
    if (code >= 400) {
      c.fail = code == 404 ? ErrorType::MissingFile : ErrorType::NetError;
      return false;
    }
    const std::string strongEtag = c.etag.rfind("W/", 0) == 0 ? std::string() : c.etag;
    if (code == 206 && c.sentRange) {
      int64_t a = 0, b = 0, t = 0;
      if (!ParseContentRange(c.contentRange, a, b, t) || a != c.requestStart ||
          (c.requestEnd >= 0 && b != c.requestEnd)) {
        c.fail = ErrorType::NetError;
        return false;
      }
      if (!partial && total >= 0 && t >= 0 && t != total) {
        SizeMismatch();
        c.fail = ErrorType::NetError;
        return false;
      }
      if (!validator.etag.empty() && !strongEtag.empty() && strongEtag != validator.etag) {
        changed = true;
        c.fail = ErrorType::NetError;
        return false;
      }
      if (seg.length < 0 && t >= 0) {
        seg.length = t - seg.begin;
        total = t;
      }
    } else if (code == 200) {
      const bool wholeSingle = !partial && segments.size() == 1 && seg.begin == 0;
      if (c.sentRange && !wholeSingle) {
        // A full body for a range: either the file changed (If-Range said so) or the server
        // ignores ranges. Either way these bytes do not belong at this offset.
        if (c.sentIfRange) {
          changed = true;
        } else if (!partial) {
          rangesUnsupported = true;  // one connection for the whole file then
          changed = true;
        }
        c.fail = ErrorType::NetError;
        return false;
      }
      curl_off_t len = -1;
      curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      if (total >= 0 && len >= 0 && len != total) {
        SizeMismatch();
        c.fail = ErrorType::NetError;
        return false;
      }
      if (c.sentRange) {
        // The whole file again (it changed, or ranges are not supported): start it over.
        if (verifier) verifier.reset();
        if (::ftruncate(seg.fd, 0) != 0) {
          c.fail = ErrnoToError(errno);
          c.localError = true;
          return false;
        }
        seg.flushed.store(0);
        c.requestStart = 0;
        validator = {};
        StartVerifier();
      }
      if (seg.length < 0 && len >= 0) {
        seg.length = len;
        total = len;
      }
    } else if (code != 206) {
      c.fail = ErrorType::NetError;
      return false;
    }
    if (total >= 0 && st->realNeed.load() < 0) st->realNeed.store(total - onDiskAtStart);
    if (!metaWritten) metaDirty = true;
    if (validator.empty() && (!strongEtag.empty() || !c.lastModified.empty())) {
      validator.etag = strongEtag;
      validator.lastModified = c.lastModified;
      metaDirty = true;
    }
    return true;
  }

  // The plan and validators reach the disk before the first byte of data does. A file that
  // is complete with this very write needs no resume data at all.
  bool EnsureMeta(Conn& c, size_t bytes) {
    if (!metaDirty) return true;
    const Segment& seg = *c.seg;
    if (segments.size() == 1 && seg.length >= 0 && seg.flushed.load() + static_cast<int64_t>(bytes) == seg.length)
      return true;
    try {
      WriteMeta();
    } catch (const std::exception&) {
      c.fail = ErrorType::IOException;
      c.localError = true;
      return false;
    }
    metaDirty = false;
    return true;
  }

  // The server's size differs from the expected one: a size the caller gave is a hard fact
  // (the server has the wrong file); one learned from the server means the file changed.
  void SizeMismatch() {
    if (partial || st->arg->targetSize >= 0) return;
    changed = true;
  }

  bool Flush(Conn& c) {
    Segment& seg = *c.seg;
    if (c.fill > 0 && !EnsureMeta(c, c.fill)) return false;
    size_t off = 0;
    int64_t pos = seg.flushed.load(std::memory_order_relaxed);
    while (off < c.fill) {
      ssize_t w = tuning.pwrite(seg.fd, c.buffer.get() + off, c.fill - off, static_cast<off_t>(pos));
      if (w < 0) {
        if (errno == EINTR) continue;
        c.fail = ErrnoToError(errno);
        c.localError = true;
        return false;
      }
      off += static_cast<size_t>(w);
      pos += w;
      seg.flushed.store(pos, std::memory_order_release);
    }
    c.fill = 0;
    if (verifier) verifier->Notify();
    return true;
  }

  size_t Receive(Conn& c, const uint8_t* data, size_t len) {
    if (!c.validated && !Validate(c)) return 0;
    if (c.limitedAtLaunch && Limited() && st->core->limiter.Overdrawn()) {
      c.speedPaused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    Segment& seg = *c.seg;
    if (seg.length >= 0 && seg.flushed.load() + static_cast<int64_t>(c.fill + len) > seg.length) {
      c.fail = ErrorType::NetError;  // more than asked for
      return 0;
    }
    if (c.fill + len > c.capacity && !Flush(c)) return 0;
    if (c.fill == 0 && len >= c.capacity / 4) {
      // Large chunks go straight to the file.
      if (!EnsureMeta(c, len)) return 0;
      const uint8_t* p = data;
      size_t left = len;
      int64_t pos = seg.flushed.load();
      while (left > 0) {
        ssize_t w = tuning.pwrite(seg.fd, p, left, static_cast<off_t>(pos));
        if (w < 0) {
          if (errno == EINTR) continue;
          c.fail = ErrnoToError(errno);
          c.localError = true;
          return 0;
        }
        p += w;
        left -= static_cast<size_t>(w);
        pos += w;
        seg.flushed.store(pos, std::memory_order_release);
      }
      if (verifier) verifier->Notify();
    } else {
      std::memcpy(c.buffer.get() + c.fill, data, len);
      c.fill += len;
      if (c.fill >= c.capacity && !Flush(c)) return 0;
    }
    st->totalReceived.fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
    c.receivedThisAttempt += static_cast<int64_t>(len);
    c.lastDataMs = NowMs();
    if (Limited()) st->core->limiter.Take(len);
    return len;
  }

  void Launch(Segment& seg) {
    auto c = std::make_unique<Conn>();
    c->run = this;
    c->seg = &seg;
    c->easy = curl_easy_init();
    c->limitedAtLaunch = Limited();
    const int64_t remaining = seg.length >= 0 ? seg.length - seg.flushed.load() : tuning.bufferBytes;
    c->capacity = static_cast<size_t>(std::clamp<int64_t>(remaining, 64 * 1024, tuning.bufferBytes));
    c->buffer.reset(new uint8_t[c->capacity]);
    CURL* h = c->easy;
    const std::string& url = urls[seg.mirror % urls.size()];
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    BaseOptions(h);
    long curlBuffer = static_cast<long>(std::min<int64_t>(tuning.bufferBytes, CURL_MAX_READ_SIZE));
    if (c->limitedAtLaunch) {
      // Small reads keep a limited transfer smooth.
      curlBuffer = static_cast<long>(std::clamp<int64_t>(st->core->limiter.Rate() / 20, 16 * 1024, 256 * 1024));
    }
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, curlBuffer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, c.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, c.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c->errorBuffer);
    curl_easy_setopt(h, CURLOPT_PRIVATE, c.get());
    const int64_t have = seg.flushed.load();
    c->requestStart = seg.begin + have;
    c->requestEnd = seg.length >= 0 ? seg.begin + seg.length - 1 : -1;
    const bool needRange = partial || have > 0 || segments.size() > 1;
    if (needRange) {
      std::string range =
          std::to_string(c->requestStart) + "-" + (c->requestEnd >= 0 ? std::to_string(c->requestEnd) : "");
      curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
      c->sentRange = true;
      if (!validator.empty()) {
        c->headers = curl_slist_append(c->headers, ("If-Range: " + validator.IfRange()).c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, c->headers);
        c->sentIfRange = true;
      }
    }
    c->lastDataMs = NowMs();
    seg.conn = c.get();
    curl_multi_add_handle(multi, h);
    conns.push_back(std::move(c));
  }

  // Ends a connection: keeps what arrived, then decides about the segment.
  void End(Conn& c, CURLcode code, bool relaunch) {
    Segment& seg = *c.seg;
    // An empty body never reached the write callback.
    if (code == CURLE_OK && !c.validated && c.fail == ErrorType::None && !changed) Validate(c);
    if (!c.localError && c.fill > 0 && c.validated && !changed) Flush(c);
    curl_multi_remove_handle(multi, c.easy);
    curl_easy_cleanup(c.easy);
    curl_slist_free_all(c.headers);
    seg.conn = nullptr;
    const int64_t got = c.receivedThisAttempt;
    const ErrorType fail0 = c.fail;
    const bool localError = c.localError;
    std::erase_if(conns, [&](const std::unique_ptr<Conn>& p) { return p.get() == &c; });
    ErrorType fail = fail0;
    if (relaunch || st->abortRequested.load()) return;
    if (localError) {
      Fail(fail, true);
      return;
    }
    if (changed) return;
    if (code == CURLE_OK && fail == ErrorType::None) {
      if (seg.length < 0) {
        seg.length = seg.flushed.load();
        total = seg.length;
        metaDirty = true;
      }
      if (seg.flushed.load() == seg.length) {
        seg.done = true;
        seg.failures = 0;
        return;
      }
      fail = ErrorType::NetError;  // the body ended early
    }
    if (fail == ErrorType::None) fail = ErrorType::NetError;
    flags = flags | fail;
    if (Gated()) {
      seg.retryAtMs = NowMs() + 200;  // a pause is not the server's fault
      return;
    }
    seg.failures = got > 0 ? 1 : seg.failures + 1;
    if (seg.failures > RetryLimit()) {
      fatal = true;
      return;
    }
    seg.mirror = (seg.mirror + 1) % urls.size();
    const int beyond = seg.failures - static_cast<int>(urls.size());
    int64_t delay = 0;
    if (beyond > 0)
      delay = std::min<int64_t>(2000, static_cast<int64_t>(tuning.retryDelayMs) << std::min(beyond - 1, 4));
    seg.retryAtMs = NowMs() + delay;
  }

  void StartVerifier() {
    if (!check || check->checkAlgorithmType == CheckAlgorithmType::None) return;
    std::vector<SegmentProgress*> views;
    for (auto& s : segments) views.push_back(s.get());
    verifier = std::make_unique<Verifier>(*check, std::move(views));
  }

  void StopAll() {
    while (!conns.empty()) End(*conns.back(), CURLE_ABORTED_BY_CALLBACK, true);
  }

  void Restart() {
    StopAll();
    verifier.reset();
    DeleteTempData();
    validator = {};
    if (!partial && st->arg->targetSize < 0) {
      total = -1;
      if (st->multiThread.load() && ConnectionLimit() > 1 && !rangesUnsupported) Probe();
    }
    flags = ErrorType::None;
    changed = false;
    ++restarts;
    NewPlan();
    OpenSegments();
    StartVerifier();
  }

  bool AllDone() const {
    return std::all_of(segments.begin(), segments.end(), [](const auto& s) { return s->done; });
  }

  // Transfers until every segment is complete, the run fails, or an abort arrives.
  void Transfer() {
    bool gatedNow = false;
    while (!st->abortRequested.load() && !fatal) {
      if (changed) {
        if (restarts >= 2) {
          Fail(ErrorType::NetError, true);
          break;
        }
        Restart();
        if (fatal) break;
        continue;
      }
      if (AllDone()) return;
      const int64_t now = NowMs();
      const bool gated = Gated();
      if (gated != gatedNow) {
        gatedNow = gated;
        for (auto& c : conns) {
          c->gated = gated;
          if (!c->speedPaused) curl_easy_pause(c->easy, gated ? CURLPAUSE_ALL : CURLPAUSE_CONT);
          c->lastDataMs = now;
        }
      }
      int64_t waitMs = 100;
      // Limited connections whose debt is paid continue; others opened before the limit was
      // switched on reconnect with small reads.
      for (size_t i = 0; i < conns.size(); ++i) {
        Conn& c = *conns[i];
        if (c.speedPaused && !gated) {
          const int64_t w = st->core->limiter.WaitMs();
          if (w <= 0 || !Limited()) {
            c.speedPaused = false;
            c.lastDataMs = now;
            curl_easy_pause(c.easy, CURLPAUSE_CONT);
          } else {
            waitMs = std::min(waitMs, w);
          }
        }
      }
      for (size_t i = 0; i < conns.size();) {
        Conn& c = *conns[i];
        if (!c.limitedAtLaunch && Limited() && c.validated) {
          End(c, CURLE_OK, true);
          continue;
        }
        if (!c.speedPaused && !c.gated && now - c.lastDataMs > tuning.stallTimeoutMs) {
          End(c, CURLE_OPERATION_TIMEDOUT, false);
          continue;
        }
        ++i;
      }
      if (fatal || changed) continue;
      if (!gated) {
        const int limit = ConnectionLimit();
        for (auto& s : segments) {
          if (static_cast<int>(conns.size()) >= limit) break;
          if (s->done || s->conn) continue;
          if (s->retryAtMs > now) {
            waitMs = std::min(waitMs, s->retryAtMs - now);
            continue;
          }
          Launch(*s);
        }
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Conn* c = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &c);
        if (c) End(*c, msg->data.result, false);
      }
      if (fatal || changed || AllDone()) continue;
      // A connection that just failed over to the next mirror starts without waiting.
      const int64_t after = NowMs();
      if (!gated && static_cast<int>(conns.size()) < ConnectionLimit() &&
          std::any_of(segments.begin(), segments.end(),
                      [&](const auto& s) { return !s->done && !s->conn && s->retryAtMs <= after; }))
        continue;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(1, waitMs)), nullptr);
    }
  }

  // Places the verified data at the destination.
  bool Join() {
    const std::string first = segments.front()->path;
    if (segments.size() > 1) {
      int out = segments.front()->fd;
      if (::ftruncate(out, segments.front()->length) != 0) {
        Fail(ErrorType::CombineFile | ErrnoToError(errno), true);
        return false;
      }
      off_t outPos = segments.front()->length;
      for (size_t k = 1; k < segments.size(); ++k) {
        Segment& s = *segments[k];
        off_t inPos = 0;
        while (inPos < s.length) {
          if (st->abortRequested.load()) return false;
          const size_t chunk = static_cast<size_t>(std::min<int64_t>(s.length - inPos, 64 << 20));
          ssize_t n = ::copy_file_range(s.fd, &inPos, out, &outPos, chunk, 0);
          if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(chunk, 4 << 20)));
            n = ::pread(s.fd, buf.data(), buf.size(), inPos);
            if (n > 0) {
              ssize_t w = tuning.pwrite(out, buf.data(), static_cast<size_t>(n), outPos);
              if (w != n)
                n = -1;
              else
                inPos += n, outPos += n;
            }
          }
          if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            Fail(ErrorType::CombineFile | (n < 0 ? ErrnoToError(errno) : ErrorType::None), true);
            return false;
          }
        }
      }
    }
    for (auto& s : segments)
      if (s->fd >= 0) ::close(s->fd), s->fd = -1;
    if (::rename(first.c_str(), dest.c_str()) != 0) {
      Fail(segments.size() > 1 ? ErrorType::CombineFile : ErrnoToError(errno), true);
      return false;
    }
    std::error_code ec;
    for (size_t k = 1; k < segments.size(); ++k) fs::remove(segments[k]->path, ec);
    fs::remove(CurlDownloader::MetaPath(dest), ec);
    return true;
  }

  bool Execute() {
    const DownloadArg& a = *st->arg;
    if (urls.empty() || dest.empty()) {
      Fail(ErrorType::Exception, true);
      return false;
    }
    if (partial) {
      if (from < 0 || to < from) {
        Fail(ErrorType::Exception, true);
        return false;
      }
      total = to - from + 1;
    } else {
      total = a.targetSize >= 0 ? a.targetSize : -1;
    }
    std::error_code ec;
    const fs::path parent = fs::path(dest).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
      Fail(ErrnoToError(ec.value()), true);
      return false;
    }
    if (!LoadMeta(total)) {
      DeleteTempData();
      if (total < 0 && st->multiThread.load() && ConnectionLimit() > 1) Probe();
      NewPlan();
    }
    const int64_t onDisk = OpenSegments();
    onDiskAtStart = onDisk;
    if (fatal) return false;
    st->realNeed.store(total >= 0 ? total - onDisk : -1);
    StartVerifier();
    multi = curl_multi_init();
    // The connection cache is shared; let it keep enough idle connections for a busy queue.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 64L);
    {
      std::lock_guard lock(st->mutex);
      st->multi = multi;
    }
    Transfer();
    StopAll();
    {
      std::lock_guard lock(st->mutex);
      st->multi = nullptr;
    }
    curl_multi_cleanup(multi);
    multi = nullptr;
    if (st->abortRequested.load() || fatal || !AllDone()) {
      verifier.reset();
      // Keep what arrived for a resume, but leave no empty litter behind.
      bool anyData = false;
      for (auto& s : segments) {
        if (s->fd >= 0) ::close(s->fd), s->fd = -1;
        if (s->flushed.load() == 0)
          ::unlink(s->path.c_str());
        else
          anyData = true;
      }
      if (!anyData) ::unlink(CurlDownloader::MetaPath(dest).c_str());
      if (!fatal && !st->abortRequested.load()) Fail(ErrorType::NetError, true);
      return false;
    }
    if (verifier) {
      const bool ok = verifier->Finish(st->abortRequested);
      verifier.reset();
      if (st->abortRequested.load()) return false;
      if (!ok) {
        // Keeping bad data would make every retry fail the same way.
        DeleteTempData();
        flags = ErrorType::CheckFail;
        fatal = true;
        return false;
      }
    }
    return Join();
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

CurlDownloader::CurlDownloader(DownloadArgPtr arg) : PlatformDownloader(arg), state_(std::make_shared<State>()) {
  state_->core = DownloadService::Core();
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
  state_->Wake();
}
ErrorType CurlDownloader::TopPriorityError() const {
  return disposed_ ? ErrorType::None : static_cast<ErrorType>(state_->error.load());
}
int64_t CurlDownloader::DownloadTime() const {
  if (disposed_) return 0;
  const int64_t start = state_->startMs.load();
  if (start == 0) return 0;
  const int64_t end = state_->running.load() ? NowMs() : state_->endMs.load();
  return std::max<int64_t>(0, end - start);
}
int64_t CurlDownloader::AvgDownloadSpeed() const {
  const int64_t ms = DownloadTime();
  return ms > 0 ? TotalReceived() * 1000 / ms : 0;
}
int64_t CurlDownloader::TotalReceived() const {
  return disposed_ ? 0 : state_->totalReceived.load();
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

void CurlDownloader::StartDownLoad() {
  if (disposed_) return;
  State& st = *state_;
  st.JoinRun();  // a previous (aborted) run ends first
  st.abortRequested.store(false);
  st.error.store(0);
  st.totalReceived.store(0);
  st.realNeed.store(0);
  st.startMs.store(NowMs());
  st.endMs.store(0);
  auto run = std::make_shared<Run>();
  run->st = state_;
  {
    std::lock_guard lock(st.core->mutex);
    if (st.core->shutdown) {
      st.error.store(static_cast<int32_t>(ErrorType::Exception));
      st.endMs.store(NowMs());
      Arg->OnFinish(false);
      return;
    }
    run->tuning = st.core->tuning;
  }
  run->urls = Arg->sourceUrls;
  run->dest = FormatPathSeparator(Arg->destPath);
  run->partial = Arg->IsPartialFile();
  run->from = Arg->fromIndex;
  run->to = Arg->toIndex;
  run->check = Arg->checkAlgorithm;
  st.running.store(true);
  std::lock_guard lock(st.mutex);
  st.thread = std::thread([run]() mutable {
    State& s = *run->st;
    bool ok = false;
    try {
      ok = run->Execute();
    } catch (const std::exception& e) {
      engine::Log::Error(std::string("[HttpDwonloader] ") + e.what());
      run->flags = run->flags | ErrorType::Exception;
    }
    s.error.store(ok || s.abortRequested.load() ? 0 : static_cast<int32_t>(TopFlag(run->flags)));
    s.endMs.store(NowMs());
    std::string note;
    {
      std::lock_guard lock(s.mutex);
      note = ok ? s.sucNotification : s.failNotification;
    }
    if (!s.arg->isGroupTask && !s.abortRequested.load() && s.core->InBackground())
      HttpNotifications::ShowNotification(note);
    DownloadArgPtr arg = s.arg;
    std::shared_ptr<State> keep = run->st;
    run.reset();
    s.running.store(false);
    arg->OnFinish(ok);
  });
}

void CurlDownloader::Abort() {
  if (disposed_) return;
  state_->abortRequested.store(true);
  state_->Wake();
}
void CurlDownloader::SetOverrideRetryCountLimit(int32_t times) {
  if (!disposed_) state_->retryLimit.store(std::max(0, times));
}
void CurlDownloader::SetIsMultiThread(bool isMultiThread) {
  if (disposed_) return;
  state_->multiThread.store(isMultiThread);
  state_->Wake();
}
void CurlDownloader::SetThreadLimit(int32_t threadlimit) {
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
  std::lock_guard lock(state_->mutex);
  state_->sucNotification = suc;
}
void CurlDownloader::SetFailNotificationStr(const std::string& fail) {
  if (disposed_) return;
  Arg->failNotificationStr = fail;
  std::lock_guard lock(state_->mutex);
  state_->failNotification = fail;
}

void CurlDownloader::Dispose() {
  if (disposed_) return;
  state_->abortRequested.store(true);
  state_->Wake();
  state_->JoinRun();
  disposed_ = true;
}

void CurlDownloader::WaitForEnd() {
  if (!disposed_) state_->JoinRun();
}

void CurlDownloader::SetLimitSpeed(int64_t bytesPerSecond) {
  DownloadService::Core()->limiter.SetRate(bytesPerSecond);
}
int64_t CurlDownloader::LimitSpeed() {
  return DownloadService::Core()->limiter.Rate();
}
DownloadTuning& CurlDownloader::Tuning() {
  return DownloadService::Core()->tuning;
}

std::string CurlDownloader::SegmentPath(const std::string& destPath, int index) {
  const fs::path p(destPath);
  return (p.parent_path() / p.stem()).string() + "_temp_" + p.filename().string() + "." + std::to_string(index) +
         ".temp";
}

std::string CurlDownloader::MetaPath(const std::string& destPath) {
  const fs::path p(destPath);
  return (p.parent_path() / p.stem()).string() + "_temp_" + p.filename().string() + ".meta.temp";
}

int64_t CurlDownloader::CalcRealDownloadSize(const std::string& destPath, int64_t targetSize) {
  if (targetSize <= 0) return targetSize;
  const std::string dest = FormatPathSeparator(destPath);
  std::ifstream in(MetaPath(dest), std::ios::binary);
  if (!in) return targetSize;
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("size", int64_t{-2}) != targetSize) return targetSize;
  int64_t have = 0;
  try {
    const auto& segs = j.at("segments");
    for (size_t k = 0; k < segs.size(); ++k) {
      const int64_t len = segs[k].at(1).get<int64_t>();
      std::error_code ec;
      const auto size = fs::file_size(SegmentPath(dest, static_cast<int>(k)), ec);
      if (!ec) have += std::min<int64_t>(static_cast<int64_t>(size), len);
    }
  } catch (const std::exception&) {
    return targetSize;
  }
  return std::max<int64_t>(0, targetSize - have);
}

std::string PlatformDownloader::FormatPathSeparator(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace vexa::http
