/*
 * Runs one file download through a lazily created HttpDownloader and tracks its state, result and
 * progress. StartDownload installs a completion callback and starts the transfer;
 * OnDownloadComplete then counts the kept bytes, settles the state and tells the owner, who has
 * the registered parties called through DoCallback. The run mutex orders an abort against the end
 * of a run, the progress mutex orders counting against disposal, and the callback mutex guards the
 * list of parties.
 */
#include "http/TaskExecuter.h"

#include <algorithm>

#include "base/ErrorText.h"
#include "engine/Log.h"

namespace vexa::http {

TaskExecuter::TaskExecuter(const std::vector<std::string>& urls, int64_t size,
                           std::optional<CheckAlgorithm> checkAlgorithm, std::string destPath, bool urgent,
                           int64_t from, int64_t to, std::string sucNotificationStr, std::string failNotificationStr)
    : DestPath(destPath), _type(urgent ? TaskType::Urgent : TaskType::Normal) {
  // Both bounds must be given for a partial download: 0 and 99 fetch a part, while -1 in either
  // place means the whole file.
  _arg = std::make_shared<DownloadArg>(from >= 0 && to >= 0 ? DownloadType::PartialFile : DownloadType::WholeFile,
                                       std::move(sucNotificationStr), std::move(failNotificationStr));
  _arg->isGroupTask = true;
  _arg->sourceUrls = urls;
  _arg->destPath = std::move(destPath);
  _arg->isMultiThread = urgent;
  _arg->threadLimit = urgent ? 2 : 1;
  _arg->targetSize = size;
  _arg->fromIndex = from;
  _arg->toIndex = to;
  _arg->checkAlgorithm = std::move(checkAlgorithm);
}

TaskExecuter::~TaskExecuter() {
  Dispose();
}

HttpDownloader* TaskExecuter::Downloader() {
  // A missing downloader is created here on demand, but not after success or disposal, so callers
  // have to handle null.
  if (!_downloader && !_isSuccess.load() && !alreadyDisposed.load()) {
    _downloader = std::make_unique<HttpDownloader>(_arg);
    if (_type.load() != TaskType::Normal) {
      _downloader->EnableSpeedLimit(false);
      _downloader->SetOverrideRetryCountLimit(6);
    }
    // The setters merely remember their value while no downloader exists, so the remembered values
    // are applied here.
    _downloader->SetAllowDownloadInBackground(_allowDownloadInBackground);
    _downloader->SetAllowCarrierDataNetworkDownload(_allowCarrierDataNetworkDownload);
  }
  return _downloader.get();
}

FailureDetail TaskExecuter::LastFailure() const {
  const CurlDownloader* curl = Curl();
  return curl ? curl->LastFailure() : FailureDetail{};
}

int64_t TaskExecuter::TotalReceived() {
  if (_state.load() == TaskState::Initial) return 0;
  if (!_isSuccess.load()) {
    HttpDownloader* d = Downloader();
    return d ? d->TotalReceived() : 0;
  }
  // The total is read once after success and then served from the cached value, which no longer
  // depends on the downloader.
  if (!successReceivedTaken_ && _downloader) {
    _successReceived = _downloader->TotalReceived();
    successReceivedTaken_ = true;
  }
  return _successReceived;
}

bool TaskExecuter::IsSuccess() {
  const bool suc = _isSuccess.load();
  if (suc && !successReceivedTaken_ && _downloader) {
    _successReceived = _downloader->TotalReceived();
    successReceivedTaken_ = true;
  }
  return suc;
}

bool TaskExecuter::IsAbort() {
  if (_isSuccess.load()) return false;
  HttpDownloader* d = Downloader();
  // Without a downloader, as after disposal, the task reports itself as aborted.
  return d ? d->IsAbort() : true;
}

bool TaskExecuter::IsAborting() {
  if (_isSuccess.load()) return false;
  HttpDownloader* d = Downloader();
  return d ? d->IsAborting() : true;
}

ErrorType TaskExecuter::TopPriorityError() {
  if (_isSuccess.load()) return ErrorType::None;
  HttpDownloader* d = Downloader();
  return d ? d->TopPriorityError() : ErrorType::None;
}

// The end of a run, on its thread. The callback stays in place across runs, so an aborted run
// that ends after the next one was asked to start arrives here too and is told apart through
// abortPending_.
void TaskExecuter::OnDownloadComplete(bool suc) {
  // What the run left on disk, counted before anybody can see the task finished.
  CountProgress();
  bool finished = true;
  {
    std::lock_guard lock(runMutex_);
    // An aborted run that ends with false leaves finished false: the state stays as it is, the
    // callback remains for the next run and the owner hears nothing. If it ends with true, it is
    // handled like an ordinary success.
    if (abortPending_) {
      abortPending_ = false;
      // An aborted run that completed anyway keeps its result.
      finished = suc;
    }
    if (finished) {
      _arg->clear_callback();
      // Stored before the state, so a thread that sees Finish also sees the matching result.
      _isSuccess.store(suc);
      _state.store(TaskState::Finish);
    }
  }
  // Called after the lock is released, because the owner may react with Abort, which takes the
  // same mutex.
  if (finished && onComplete) onComplete(suc);
}

void TaskExecuter::StartDownload() {
  // An aborted run ends first: it may have completed after all, and then nothing is started.
  if (const CurlDownloader* curl = Curl()) curl->WaitForEnd();
  if (_isSuccess.load()) return;
  _successReceived = 0;
  successReceivedTaken_ = false;
  HttpDownloader* d = Downloader();
  if (!d) return;
  _arg->set_callback([this](bool suc) { OnDownloadComplete(suc); });
  // Set before the start, since the run may complete on its own thread at once and a later store
  // would overwrite Finish.
  _state.store(TaskState::Downloading);
  d->StartDownLoad();
}

void TaskExecuter::EnableSpeedLimit(bool isLimit) {
  if (_type.load() != TaskType::Normal || _isSuccess.load()) return;
  if (HttpDownloader* d = Downloader()) d->EnableSpeedLimit(isLimit);
}

void TaskExecuter::TurnToUrgent() {
  if (_type.load() != TaskType::Normal || _isSuccess.load()) return;
  // Changed first, because the two allow setters below force true once the type is no longer
  // Normal.
  _type.store(TaskType::Normal2Urgent);
  if (HttpDownloader* d = Downloader()) {
    d->SetThreadLimit(2);
    d->SetIsMultiThread(true);
    d->EnableSpeedLimit(false);
    d->SetOverrideRetryCountLimit(6);
  }
  SetAllowDownloadInBackground(true);
  SetAllowCarrierDataNetworkDownload(true);
}

bool TaskExecuter::Abort() {
  // Held across the check and the request, so the run cannot be marked finished between them.
  std::lock_guard lock(runMutex_);
  if (_isSuccess.load() || _state.load() == TaskState::Finish) return false;
  HttpDownloader* d = Downloader();
  if (!d) return false;
  d->Abort();
  // Without a started run there is no end to wait for, and a pending mark would swallow the end of
  // the next run.
  if (_state.load() == TaskState::Downloading) abortPending_ = true;
  return true;
}

const CurlDownloader* TaskExecuter::Curl() const {
  return _downloader ? dynamic_cast<const CurlDownloader*>(_downloader->Platform()) : nullptr;
}

void TaskExecuter::CountProgress() {
  if (_type.load() == TaskType::Urgent || _state.load() == TaskState::Initial) return;
  if (const CurlDownloader* curl = Curl()) {
    CountKept(curl->KeptBytes());
  } else if (_downloader) {
    // Another platform's downloader: what its run found on disk and what it received since.
    const int64_t found = _arg->targetSize > 0 ? _arg->targetSize - _downloader->RealNeedDownloadSize() : 0;
    // With a target of 100, 60 still needed and 25 received, this counts 40 + 25 = 65.
    CountKept(std::max<int64_t>(0, found) + _downloader->TotalReceived());
  }
}

void TaskExecuter::CountKept(int64_t bytes) {
  if (_type.load() == TaskType::Urgent) return;
  // Both bounds are inclusive, so 100 to 199 makes 100 bytes. A size of 0 or less sets no upper
  // limit.
  const int64_t size = _arg->IsPartialFile() ? _arg->toIndex - _arg->fromIndex + 1 : _arg->targetSize;
  if (size > 0) bytes = std::min(bytes, size);
  std::lock_guard lock(progressMutex_);
  const int64_t before = progress_.load();
  if (alreadyDisposed.load() || bytes <= before) return;
  progress_.store(bytes);
  // Passes on the rise, not the total: after 40, a count of 70 reports 30 and a later count of 50
  // reports nothing. The progress mutex is held here, so the handler must not count progress on
  // this task or dispose it.
  if (onProgress) onProgress(bytes - before);
}

void TaskExecuter::SetAllowDownloadInBackground(bool allow) {
  const bool v = _type.load() != TaskType::Normal ? true : allow;
  if (v == _allowDownloadInBackground) return;
  _allowDownloadInBackground = v;
  if (_downloader) _downloader->SetAllowDownloadInBackground(v);
}

void TaskExecuter::SetAllowCarrierDataNetworkDownload(bool allow) {
  const bool v = _type.load() != TaskType::Normal ? true : allow;
  if (v == _allowCarrierDataNetworkDownload) return;
  _allowCarrierDataNetworkDownload = v;
  if (_downloader) _downloader->SetAllowCarrierDataNetworkDownload(v);
}

void TaskExecuter::SetSucNotificationStr(const std::string& suc) {
  if (_downloader)
    _downloader->SetSucNotificationStr(suc);
  else
    _arg->sucNotificationStr = suc;
}

void TaskExecuter::SetFailNotificationStr(const std::string& fail) {
  if (_downloader)
    _downloader->SetFailNotificationStr(fail);
  else
    _arg->failNotificationStr = fail;
}

void TaskExecuter::RegistCallback(const DownloadCallback& callback) {
  if (!callback) return;
  std::lock_guard lock(callbackMutex_);
  // Registering an equal callback again moves it to the end instead of having it called twice.
  if (auto it = std::find(_callback.begin(), _callback.end(), callback); it != _callback.end()) _callback.erase(it);
  _callback.push_back(callback);
}

size_t TaskExecuter::CallbackCount() {
  std::lock_guard lock(callbackMutex_);
  return _callback.size();
}

bool TaskExecuter::IsInvalidTask() {
  return _state.load() != TaskState::Initial && CallbackCount() == 0;
}

void TaskExecuter::DoCallback() {
  const ErrorType error = IsSuccess() ? ErrorType::None : TopPriorityError();
  std::vector<DownloadCallback> parties;
  {
    std::lock_guard lock(callbackMutex_);
    parties = _callback;
  }
  // Parties may register again (a retry request) while they are called, so no lock is held.
  for (const auto& party : parties) {
    bool remove = false;
    try {
      remove = party(_arg->destPath, error);
    } catch (...) {
      engine::Log::Error("Invoke Callback Func Fail," + _arg->destPath + "," +
                         base::ErrorText(std::current_exception()));
      // A party that throws is dropped, and the remaining parties are still called.
      remove = true;
    }
    if (remove) {
      std::lock_guard lock(callbackMutex_);
      // Searched again by value, because the list may have changed while the party ran without the
      // lock.
      if (auto it = std::find(_callback.begin(), _callback.end(), party); it != _callback.end()) _callback.erase(it);
    }
  }
}

int TaskExecuter::CompareTo(const TaskExecuter& other) const {
  return _priority < other._priority ? -1 : (_priority > other._priority ? 1 : 0);
}

void TaskExecuter::Dispose() {
  {
    std::lock_guard lock(progressMutex_);
    if (alreadyDisposed.load()) return;
    // Set under the progress mutex, so a count already under way finishes first and later ones are
    // dropped. It also keeps Downloader from creating a new one after the reset below.
    alreadyDisposed.store(true);
  }
  // The callback captures this task, so it is removed before the downloader is shut down.
  _arg->clear_callback();
  if (_downloader) {
    _downloader->Dispose();
    _downloader.reset();
  }
}

}  // namespace vexa::http
