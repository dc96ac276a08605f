// One queued file of the download manager: its downloader, its parties and its priority.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/CurlDownloader.h"
#include "http/DownloadCallback.h"
#include "http/HttpDownloader.h"

namespace vexa::http {

class TaskExecuter {
 public:
  enum class TaskType : int32_t { Normal = 0, Urgent = 1, Normal2Urgent = 2 };
  enum class TaskState : int32_t { Initial = 0, Downloading = 1, Finish = 2 };

  TaskExecuter(const std::vector<std::string>& urls, int64_t size, std::optional<CheckAlgorithm> checkAlgorithm,
               std::string destPath, bool urgent, int64_t from, int64_t to, std::string sucNotificationStr,
               std::string failNotificationStr);
  ~TaskExecuter();
  TaskExecuter(const TaskExecuter&) = delete;
  TaskExecuter& operator=(const TaskExecuter&) = delete;

  // Created on first use; none after success and disposal.
  HttpDownloader* Downloader();
  // What went wrong in the last run (empty when none ran or it succeeded).
  FailureDetail LastFailure() const;
  int64_t TotalReceived();
  bool IsUrgent() const { return _type.load() != TaskType::Normal; }
  TaskType Type() const { return _type.load(); }
  bool IsSuccess();
  bool IsFinish() const { return _state.load() == TaskState::Finish; }
  TaskState State() const { return _state.load(); }
  bool IsAbort();
  bool IsAborting();
  ErrorType TopPriorityError();

  // May run on a downloader thread.
  void OnDownloadComplete(bool suc);
  void StartDownload();
  void EnableSpeedLimit(bool isLimit);
  void TurnToUrgent();
  // Asks the running transfer to stop, without waiting for it; what it still stores before it
  // really stops is counted when it ends. False when the run had already ended (or succeeded):
  // its result stands and the owner collects it as usual.
  bool Abort();
  void SetAllowDownloadInBackground(bool allow);
  void SetAllowCarrierDataNetworkDownload(bool allow);
  void SetSucNotificationStr(const std::string& suc);
  void SetFailNotificationStr(const std::string& fail);
  void RegistCallback(const DownloadCallback& callback);
  // Started once and nobody left to tell.
  bool IsInvalidTask();
  void DoCallback();
  // By priority, ascending: after sorting, the last entry is the most important.
  int CompareTo(const TaskExecuter& other) const;
  void Dispose();

  int32_t Priority() const { return _priority; }
  void SetPriority(int32_t p) { _priority = p; }
  size_t CallbackCount();
  const DownloadArgPtr& Arg() const { return _arg; }
  // Progress of this file: the bytes kept for it on disk (all of it once it succeeded), never
  // less than counted before and never more than the file. Each rise goes to onProgress; pure
  // urgent work counts nothing. Bytes fetched again (a run whose data was dropped, a kept part
  // that proved stale) therefore count once, whatever order the observations come in.
  void CountProgress();
  void CountKept(int64_t bytes);
  int64_t Progress() const { return progress_.load(); }

  // Called after each completion (on the downloader thread) so the owner can react at once.
  std::function<void(bool succeeded)> onComplete;
  // Called with each rise of the progress, on whichever thread saw it.
  std::function<void(int64_t)> onProgress;

  const std::string DestPath;

 private:
  mutable std::mutex callbackMutex_;
  const CurlDownloader* Curl() const;
  // Orders an abort against the end of the run it aborts.
  std::mutex runMutex_;
  bool abortPending_ = false;
  // Orders progress against disposal: a disposed task counts nothing more.
  std::mutex progressMutex_;
  std::atomic<int64_t> progress_{0};
  std::vector<DownloadCallback> _callback;
  std::unique_ptr<HttpDownloader> _downloader;
  DownloadArgPtr _arg;
  std::atomic<TaskType> _type;
  std::atomic<TaskState> _state{TaskState::Initial};
  std::atomic<bool> _isSuccess{false};
  int32_t _priority = 0;
  int64_t _successReceived = 0;
  bool successReceivedTaken_ = false;
  bool _allowDownloadInBackground = true;
  bool _allowCarrierDataNetworkDownload = true;
  std::atomic<bool> alreadyDisposed{false};
};

using TaskPtr = std::shared_ptr<TaskExecuter>;

}  // namespace vexa::http
