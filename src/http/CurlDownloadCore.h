// What every curl download of one runtime shares: curl's connection and name caches, the
// global speed limit, the tuning, and the list of live downloads the runtime joins at
// shutdown. Internal to src/http.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/CurlDownloader.h"
#include "http/DownloadPlan.h"

namespace vexa::engine {
class Runtime;
}

namespace vexa::http {

int64_t DownloadNowMs();

struct Run;

// A global token bucket shared by every download with the limit enabled. Consumption may run
// into debt (a receive call delivers a whole chunk); a transfer pauses while the bucket is in debt.
class SpeedLimiter {
 public:
  explicit SpeedLimiter(const DownloadTuning& tuning) : tuning_(tuning) {}
  void SetRate(int64_t bps);
  int64_t Rate() const { return rate_.load(); }
  bool Active() const { return rate_.load() > 0; }
  bool Overdrawn();
  void Take(size_t n);
  // Milliseconds until the debt is paid.
  int64_t WaitMs();

 private:
  double Burst() const;
  void Refill();
  double NowSeconds() const;
  const DownloadTuning& tuning_;
  std::mutex mutex_;
  std::atomic<int64_t> rate_{0};
  double tokens_ = 0;
  bool started_ = false;
  double last_ = 0;
};

// The threads that carry out runs. A thread goes back to waiting when its run ends and takes
// the next one, keeping its multi handle, so a queue of small files does not start a thread
// (or set up a multi handle) per file; another thread starts only while every one is busy, so
// a run never waits for another to end.
//
// Runs whose completion report never waits (those of the download manager's queue) go to a few
// shared threads instead, each an event loop with its own multi handle, connections and name
// cache: a set of small files then costs no thread and no lock on a shared cache per file.
class RunnerPool {
 public:
  using Job = std::function<void(CURLM* multi)>;
  struct SharedJob {
    std::shared_ptr<Run> run;
    std::function<void(bool ok)> report;  // after the run concluded, on the shared thread
  };
  ~RunnerPool();
  void Submit(Job job);
  void SubmitShared(SharedJob job);
  // Called by a job once its remaining work is only to return: its thread counts as free, so
  // a run submitted the moment this one reports its end does not start another thread.
  void JobEnding();
  // Runs what is queued, then ends and joins every thread.
  void Shutdown();

 private:
  void Loop();
  // Three threads: an event loop is bounded by the per-file work it does (creating and renaming
  // files, the requests); on loopback a set of small files gains up to three, a fourth only adds
  // contention for the folder.
  static constexpr size_t kSharedThreads = 3;
  // Its own lock, so a submission and the loops never wait for each other's queues.
  struct SharedThread {
    std::thread thread;
    std::atomic<size_t> load{0};  // runs queued or under way
    std::mutex mutex;             // the rest
    std::condition_variable cv;
    std::deque<SharedJob> jobs;
    CURLM* multi = nullptr;  // while the thread runs
    // Where it waits, if it does: a submission wakes it only there, once. A loop that is busy
    // looks at its queue before it waits again.
    enum class Idle { No, OnQueue, OnPoll } idle = Idle::No;
    bool stop = false;
  };
  void SharedLoop(SharedThread& me);
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<SharedThread>> shared_;
  size_t idle_ = 0;
  size_t ending_ = 0;  // threads whose job is about to return
  bool stop_ = false;
};

// Shared by the service and every downloader of one runtime; it outlives the service so late
// disposals stay safe.
struct DownloadCore {
  DownloadCore();
  ~DownloadCore();
  DownloadCore(const DownloadCore&) = delete;
  DownloadCore& operator=(const DownloadCore&) = delete;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user);
  static void Unlock(CURL*, curl_lock_data data, void* user);
  static constexpr size_t kShareLocks = 8;
  std::mutex shareLocks[kShareLocks];
  CURLSH* share = nullptr;
  DownloadTuning tuning;
  SpeedLimiter limiter{tuning};
  LeftoverIndex leftovers;
  engine::Runtime* runtime = nullptr;
  std::mutex mutex;
  bool shutdown = false;
  std::vector<std::weak_ptr<CurlDownloader::State>> downloads;
  RunnerPool runners;

  bool InBackground() const;
  bool OnCarrierData() const;
  void Register(const std::shared_ptr<CurlDownloader::State>& s);
  void Shutdown();

  // The core of the current runtime (created with its download service).
  static std::shared_ptr<DownloadCore> Current();
};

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
  std::atomic<int64_t> kept{0};  // bytes of the target on disk; a new run starts from what the last one left
  std::atomic<int64_t> realNeed{0};
  std::atomic<int64_t> startMs{0};
  std::atomic<int64_t> endMs{0};

  std::mutex mutex;  // runs, multi, notification texts, failure detail
  std::condition_variable ended;
  int runs = 0;  // runs submitted and not yet past their completion report
  CURLM* multi = nullptr;
  std::string sucNotification, failNotification;
  FailureDetail failure;

  void Wake();
  // Waits until no run of this download is left; from inside its own run (its completion
  // report) it returns at once, as that run ends right after.
  void JoinRun();
  bool OnOwnRun() const;
  // Marks the calling thread as carrying out this download's run while it lives.
  class OwnRun {
   public:
    explicit OwnRun(const State* s);
    ~OwnRun();
    OwnRun(const OwnRun&) = delete;
    OwnRun& operator=(const OwnRun&) = delete;

   private:
    const State* previous_;
  };
  void SetFailure(FailureDetail detail);
};

}  // namespace vexa::http
