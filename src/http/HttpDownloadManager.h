// A prioritised queue of file downloads worked through by a background thread: normal bulk
// downloads (limited in number, paused by policy) and urgent ones that jump the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Object.h"
#include "http/LoopCaller.h"
#include "http/TaskExecuter.h"

namespace vexa::http {

class HttpDownloadManager {
 public:
  enum class State : int32_t { None = 0, Running = 1, Pause = 2, Abort = 3 };
  // Bit flags: 3 means both.
  enum class PauseStateReason : int32_t { None = 0, NotAllowCarrierDataNetwork = 1, NotAllowBackGround = 2 };

  HttpDownloadManager(std::string sucNotificationStr, std::string failNotificationStr);
  // Stops the worker and every running transfer (temporary data stays for a resume).
  ~HttpDownloadManager();
  HttpDownloadManager(const HttpDownloadManager&) = delete;
  HttpDownloadManager& operator=(const HttpDownloadManager&) = delete;

  void Dispose();

  // callback(destPath, error) returns true when the party wants no further reports.
  void Download(const std::vector<std::string>& urlList, int64_t size, std::optional<CheckAlgorithm> checkAlgorithm,
                const std::string& destPath, const DownloadCallback& callback);
  void DownloadUrgent(const std::vector<std::string>& urlList, int64_t size,
                      std::optional<CheckAlgorithm> checkAlgorithm, const std::string& destPath,
                      const DownloadCallback& callback, int64_t from = -1, int64_t to = -1);
  void Start();
  void Abort();
  void ClearAllTasks();

  void SetThreadLimit(int32_t threadNum);
  void SetIsLimitSpeed(bool isLimit);
  static void SetLimitSpeed(int64_t speed);
  void SetAllowDownloadInBackground(bool allow);
  void SetAllowCarrierDataNetworkDownload(bool allow);
  void SetKeepAliveNotificationStr(const std::string& str);
  std::string SucNotificationStr() const;
  void SetSucNotificationStr(const std::string& str);
  std::string FailNotificationStr() const;
  void SetFailNotificationStr(const std::string& str);

  static void SetKeepAliveMusicVolum(float volum);
  static void SetCustomKeepAliveMusicClips(const std::vector<std::string>& clips) {}
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);
  static void SetNetworkStatusObseverUrls(const std::string& urls) {}
  static void TryCheckNotificationPermission(const std::function<void(bool)>& callback);
  static void JumpNotificationPermissionSetting();

  bool IsDone() const { return isDone_.load(); }
  int64_t CompleteSize() const { return counters_->_completeSize.load(); }
  int64_t RealNeedDownloadSize() const { return counters_->_realNeedDownloadSize.load(); }
  int32_t ThreadLimit() const { return _threadLimit.load(); }
  State CurState() const { return _curState.load(); }
  PauseStateReason PauseReason() const { return _pauseReason.load(); }

  // What went wrong in the last run for a file the manager still holds (its HTTP status and
  // address, or the local path and the free space there); empty when it holds none or
  // nothing failed. Parties may ask from inside their callback.
  FailureDetail LastFailure(const std::string& destPath);

  // Diagnostics: destination paths per list.
  std::vector<std::string> DownloadingPaths();
  std::vector<std::string> QueuedPaths();
  std::vector<std::string> RetryPaths();
  std::vector<std::string> FailCachePaths();

  void OnFocus(bool focus);

 private:
  // Shared with running transfers, which may report after the manager is gone; the fields
  // keep their given names. _finishedTasksReceived takes every rise of a counted file's progress
  // (what it keeps on disk), so it is the progress itself; each pass copies it to _completeSize.
  struct Counters {
    std::atomic<int64_t> _realNeedDownloadSize{0};
    std::atomic<int64_t> _finishedTasksReceived{0};
    std::atomic<int64_t> _completeSize{0};
    // Size look-ups still to do; one pool job works through them, however many files arrive.
    std::mutex sizeMutex;
    std::deque<std::pair<std::weak_ptr<TaskExecuter>, int64_t>> pendingSizes;
    bool sizeJobPosted = false;
    void Count(TaskExecuter& task, int64_t size, int64_t real);
  };
  static void QueueSizeLookUp(const std::shared_ptr<Counters>& counters, const TaskPtr& task, int64_t size);

  void AddToDownload(const TaskPtr& executer);
  void AddListToDownload(std::vector<TaskPtr>& list);
  void AddToDownloadWithoutLock(const TaskPtr& executer);
  void AddListToDownloadWithoutLock(std::vector<TaskPtr>& list);
  void TryAbrotNormalTaskForUrgent(int removeTarget);
  void RegisterUpdate();
  void UnRegisterUpdate();
  void Update(uint64_t generation);
  void CheckCarrierDataNetworkAndBackground();
  void CheckDownloadingTaskFinished();
  void TryStartNewTask();
  void StartNextAfterSuccess();
  int CalcDownloadingThreadCount();
  void RemoveNormalTask(std::vector<TaskPtr>& list);
  TaskPtr MakeTask(const std::vector<std::string>& urls, int64_t size, std::optional<CheckAlgorithm> check,
                   const std::string& destPath, bool urgent, int64_t from, int64_t to);
  static TaskPtr TakeFrom(std::vector<TaskPtr>& list, const std::string& path);
  void SetState(State s, PauseStateReason r);
  void Wake();
  void BackgroundRetryWait();
  void ReleaseFinishedRuns();

  // Naming (docs/architecture.md): `_name` fields are the manager's described state, kept under
  // their given names; `name_` fields are this implementation's own (locks, worker, counters).
  mutable std::mutex textMutex_;
  std::string _sucNotificationStr;
  std::string _failNotificationStr;
  std::string _keepAliveNotificationStr;
  std::atomic<State> _curState{State::None};
  std::atomic<PauseStateReason> _pauseReason{PauseStateReason::None};
  std::atomic<int32_t> _threadLimit{1};
  std::shared_ptr<Counters> counters_;
  // The downloading lock guards _downloading, the failure cache, the retry list and the
  // callback list; the queue lock guards the queue and its index. Downloading lock first.
  std::recursive_mutex downloadingLock_;
  std::vector<TaskPtr> _downloading;
  std::recursive_mutex queueLock_;
  std::vector<TaskPtr> _toDownloadList;
  bool _needSort = false;
  std::map<std::string, TaskPtr> _toDownloadDict;
  std::vector<TaskPtr> _failCacheList;
  std::vector<TaskPtr> _retryList;
  std::vector<TaskPtr> _tempCallbackList;
  bool delivering_ = false;            // parties are being told (downloading lock)
  std::vector<TaskPtr> finishedRuns_;  // succeeded, to be disposed after the cycle (downloading lock)
  int32_t _normalPriority = 0;
  int32_t _urgentPriority = 2147483647;
  std::atomic<bool> _isSpeedLimited{false};
  engine::ObjPtr<LoopCaller> _loopCaller;
  std::atomic<bool> _isInBackground{false};
  std::atomic<bool> _allowDownloadInBackground{true};
  std::atomic<bool> _allowCarrierDataNetworkDownload{true};
  std::atomic<bool> isDone_{false};
  std::atomic<bool> _isRegisterUpdate{false};
  std::chrono::steady_clock::time_point _carrierDataNetworkCheckTimer;

  // The worker thread.
  std::mutex workerMutex_;
  std::thread worker_;
  std::atomic<uint64_t> generation_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool startedInCycle_ = false;  // worker thread only
  bool backgroundWait_ = false;  // worker thread only: wait for the network after this cycle
  static constexpr int kBackgroundRetryWaitMs = 30000;
  static constexpr int kBackgroundRetryStepMs = 1000;
  std::atomic<bool> destroying_{false};
  bool disposed_ = false;
};

}  // namespace vexa::http
