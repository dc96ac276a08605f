// Contents
//   ---- queueing ----               construction, Download, DownloadUrgent and preemption
//   ---- control ----                Start, Abort, clearing and removing tasks
//   ---- settings ----               limits, policy switches, notification texts
//   ---- the worker ----             the 33 ms cycle: policy pauses, finished tasks, new starts
//   ---- snapshots ----              the paths in each list, for tools and tests
#include "http/HttpDownloadManager.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/ThreadPool.h"
#include "engine/Log.h"
#include "engine/MobilePlatformKeepAlive.h"

namespace vexa::http {

using engine::MobilePlatformKeepAlive;

namespace {

constexpr int32_t kMaxThreads = 12;
constexpr auto kCycle = std::chrono::milliseconds(33);
constexpr auto kNetworkCheck = std::chrono::milliseconds(333);

// Public operations never raise: errors are logged with their full text at error level.
template <class Fn>
void Guard(Fn&& fn) {
  engine::Log::Guarded(std::forward<Fn>(fn), engine::LogLevel::Error);
}

int32_t operator|(HttpDownloadManager::PauseStateReason a, HttpDownloadManager::PauseStateReason b) {
  return static_cast<int32_t>(a) | static_cast<int32_t>(b);
}

}  // namespace

// ---- queueing ----

HttpDownloadManager::HttpDownloadManager(std::string sucNotificationStr, std::string failNotificationStr)
    : _sucNotificationStr(std::move(sucNotificationStr)),
      _failNotificationStr(std::move(failNotificationStr)),
      counters_(std::make_shared<Counters>()),
      _carrierDataNetworkCheckTimer(std::chrono::steady_clock::now()) {
  if ((!_sucNotificationStr.empty() || !_failNotificationStr.empty()) && !_loopCaller) {
    auto go = engine::GameObject::Create("LoopCaller(HttpDownloadManager)");
    LoopCaller* hook = go->AddComponent<LoopCaller>();
    hook->OnFocus = [this](bool focus) { OnFocus(focus); };
    _loopCaller = engine::ObjPtr<LoopCaller>(hook);
  }
  HttpDownloader::GenAndroidJavaClass();
}

HttpDownloadManager::~HttpDownloadManager() {
  destroying_.store(true);
  _isRegisterUpdate.store(false);
  generation_.fetch_add(1);
  {
    // Every wait ends, a background retry wait too.
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard lock(workerMutex_);
    if (worker_.joinable()) worker_.join();
  }
  Dispose();
  // Transfers stop; their temporary data stays for a later resume.
  std::lock_guard dl(downloadingLock_);
  std::lock_guard ql(queueLock_);
  for (auto* list : {&_downloading, &_toDownloadList, &_failCacheList, &_retryList, &_tempCallbackList, &finishedRuns_})
    for (auto& t : *list) t->Dispose();
}

void HttpDownloadManager::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  Guard([&] {
    if (LoopCaller* hook = _loopCaller.get()) hook->WaitDestroy.store(true);
    _loopCaller.reset();
    HttpDownloader::DisposeAndroidJavaClass();
  });
}

TaskPtr HttpDownloadManager::MakeTask(const std::vector<std::string>& urls, int64_t size,
                                      std::optional<CheckAlgorithm> check, const std::string& destPath, bool urgent,
                                      int64_t from, int64_t to) {
  auto task = std::make_shared<TaskExecuter>(urls, size, std::move(check), destPath, urgent, from, to,
                                             SucNotificationStr(), FailNotificationStr());
  task->onComplete = [this](bool succeeded) {
    if (succeeded) StartNextAfterSuccess();
    Wake();
  };
  // Every rise of a file's progress, whenever it is seen (a run storing bytes, a preempted run
  // still storing some before it stops, the look-up of data already on disk), is counted once.
  task->onProgress = [counters = counters_](int64_t rise) { counters->_finishedTasksReceived.fetch_add(rise); };
  return task;
}

TaskPtr HttpDownloadManager::TakeFrom(std::vector<TaskPtr>& list, const std::string& path) {
  auto it = std::find_if(list.begin(), list.end(), [&](const TaskPtr& t) { return t->DestPath == path; });
  if (it == list.end()) return nullptr;
  TaskPtr t = *it;
  list.erase(it);
  return t;
}

void HttpDownloadManager::AddToDownload(const TaskPtr& executer) {
  std::lock_guard lock(queueLock_);
  AddToDownloadWithoutLock(executer);
}

void HttpDownloadManager::AddListToDownload(std::vector<TaskPtr>& list) {
  std::lock_guard lock(queueLock_);
  AddListToDownloadWithoutLock(list);
}

void HttpDownloadManager::AddToDownloadWithoutLock(const TaskPtr& executer) {
  if (executer->IsInvalidTask() || _toDownloadDict.count(executer->DestPath)) return;
  executer->SetAllowDownloadInBackground(_allowDownloadInBackground.load());
  executer->SetAllowCarrierDataNetworkDownload(_allowCarrierDataNetworkDownload.load());
  _toDownloadDict[executer->DestPath] = executer;
  _toDownloadList.push_back(executer);
  _needSort = true;
}

void HttpDownloadManager::AddListToDownloadWithoutLock(std::vector<TaskPtr>& list) {
  for (auto& t : list) AddToDownloadWithoutLock(t);
}

void HttpDownloadManager::Download(const std::vector<std::string>& urlList, int64_t size,
                                   std::optional<CheckAlgorithm> checkAlgorithm, const std::string& destPath,
                                   const DownloadCallback& callback) {
  Guard([&] {
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading) {
      if (t->DestPath == destPath) {
        t->RegistCallback(callback);
        return;
      }
    }
    {
      std::lock_guard ql(queueLock_);
      if (auto it = _toDownloadDict.find(destPath); it != _toDownloadDict.end()) {
        it->second->RegistCallback(callback);
        return;
      }
    }
    for (auto* list : {&_retryList, &_failCacheList}) {
      if (TaskPtr t = TakeFrom(*list, destPath)) {
        t->RegistCallback(callback);
        AddToDownload(t);
        return;
      }
    }
    TaskPtr task = MakeTask(urlList, size, std::move(checkAlgorithm), destPath, false, -1, -1);
    task->RegistCallback(callback);
    task->SetPriority(_normalPriority--);
    AddToDownload(task);
    QueueSizeLookUp(counters_, task, size);
  });
}

void HttpDownloadManager::Counters::Count(TaskExecuter& task, int64_t size, int64_t real) {
  _realNeedDownloadSize.fetch_add(real);
  // Data found on disk is part of the file's progress: counted once even when its run has
  // recorded (or dropped) some of it by now.
  task.CountKept(size - real);
}

void HttpDownloadManager::QueueSizeLookUp(const std::shared_ptr<Counters>& counters, const TaskPtr& task,
                                          int64_t size) {
  // An unknown size has nothing on disk to look up.
  if (size <= 0) {
    counters->Count(*task, size, HttpDownloader::CalcRealDownloadSize(task->DestPath, size));
    return;
  }
  {
    std::lock_guard lock(counters->sizeMutex);
    counters->pendingSizes.emplace_back(task, size);
    if (counters->sizeJobPosted) return;
    counters->sizeJobPosted = true;
  }
  core::ThreadPool::Shared().Submit([counters] {
    for (;;) {
      std::pair<std::weak_ptr<TaskExecuter>, int64_t> next;
      {
        std::lock_guard lock(counters->sizeMutex);
        if (counters->pendingSizes.empty()) {
          counters->sizeJobPosted = false;
          return;
        }
        next = std::move(counters->pendingSizes.front());
        counters->pendingSizes.pop_front();
      }
      // A task dropped meanwhile (cleared away) counts nothing any more.
      const TaskPtr task = next.first.lock();
      if (!task) continue;
      int64_t real = next.second;
      try {
        real = HttpDownloader::CalcRealDownloadSize(task->DestPath, next.second);
      } catch (const std::exception&) {
        // Nothing usable on disk: all of it is still to fetch.
      }
      counters->Count(*task, next.second, real);
    }
  });
}

void HttpDownloadManager::DownloadUrgent(const std::vector<std::string>& urlList, int64_t size,
                                         std::optional<CheckAlgorithm> checkAlgorithm, const std::string& destPath,
                                         const DownloadCallback& callback, int64_t from, int64_t to) {
  Guard([&] {
    {
      std::lock_guard dl(downloadingLock_);
      for (size_t i = 0; i < _downloading.size(); ++i) {
        TaskPtr t = _downloading[i];
        if (t->DestPath != destPath) continue;
        if (t->Type() == TaskExecuter::TaskType::Normal) {
          t->TurnToUrgent();
          t->SetPriority(_urgentPriority--);
          TryAbrotNormalTaskForUrgent(1);
        }
        t->RegistCallback(callback);
        if (CalcDownloadingThreadCount() > kMaxThreads) {
          // Restarted later with its urgent settings (unless it has just ended anyway).
          if (t->Abort()) {
            t->CountProgress();
            AddToDownload(t);
            std::erase(_downloading, t);
          }
        }
        return;
      }
      bool found = false;
      {
        std::lock_guard ql(queueLock_);
        if (auto it = _toDownloadDict.find(destPath); it != _toDownloadDict.end()) {
          TaskPtr t = it->second;
          if (t->Type() == TaskExecuter::TaskType::Normal) {
            t->TurnToUrgent();
            t->SetPriority(_urgentPriority--);
          }
          _needSort = true;
          t->RegistCallback(callback);
          found = true;
        }
      }
      if (!found) {
        for (auto* list : {&_retryList, &_failCacheList}) {
          if (TaskPtr t = TakeFrom(*list, destPath)) {
            if (t->Type() == TaskExecuter::TaskType::Normal) {
              t->TurnToUrgent();
              t->SetPriority(_urgentPriority--);
            }
            t->RegistCallback(callback);
            AddToDownload(t);
            found = true;
            break;
          }
        }
      }
      if (!found) {
        TaskPtr task = MakeTask(urlList, size, std::move(checkAlgorithm), destPath, true, from, to);
        task->RegistCallback(callback);
        task->SetPriority(_urgentPriority--);
        AddToDownload(task);
      }
      TryAbrotNormalTaskForUrgent(2);
    }
    RegisterUpdate();
  });
}

void HttpDownloadManager::TryAbrotNormalTaskForUrgent(int removeTarget) {
  std::lock_guard dl(downloadingLock_);
  for (size_t i = _downloading.size(); i-- > 0;) {
    TaskPtr t = _downloading[i];
    if (t->Type() != TaskExecuter::TaskType::Normal) continue;
    // A task that has just ended frees its place at the next check and keeps its result.
    if (t->Abort()) {
      t->CountProgress();
      AddToDownload(t);
      _downloading.erase(_downloading.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (--removeTarget <= 0) break;
  }
}

// ---- control ----

void HttpDownloadManager::Start() {
  Guard([&] {
    if (_curState.load() == State::Running) return;
    SetState(State::Running, _pauseReason.load());
    isDone_.store(false);
    {
      std::lock_guard dl(downloadingLock_);
      AddListToDownload(_retryList);
      _retryList.clear();
      AddListToDownload(_failCacheList);
      _failCacheList.clear();
    }
    RegisterUpdate();
  });
}

void HttpDownloadManager::Abort() {
  Guard([&] {
    if (_curState.load() == State::Abort) return;
    CheckDownloadingTaskFinished();
    SetState(State::Abort, _pauseReason.load());
    std::lock_guard dl(downloadingLock_);
    for (size_t i = _downloading.size(); i-- > 0;) {
      TaskPtr t = _downloading[i];
      if (t->Type() != TaskExecuter::TaskType::Normal) continue;
      if (!t->Abort()) continue;  // it has just ended: collected with its result
      t->CountProgress();
      _retryList.push_back(t);
      _downloading.erase(_downloading.begin() + static_cast<std::ptrdiff_t>(i));
    }
  });
}

void HttpDownloadManager::ClearAllTasks() {
  Guard([&] {
    Abort();
    {
      std::lock_guard dl(downloadingLock_);
      RemoveNormalTask(_failCacheList);
      RemoveNormalTask(_retryList);
    }
    {
      std::lock_guard ql(queueLock_);
      RemoveNormalTask(_toDownloadList);
    }
    // Under the downloading lock: a pass copies the one counter into the other under it.
    std::lock_guard dl(downloadingLock_);
    counters_->_finishedTasksReceived.exchange(0);
    counters_->_completeSize.exchange(0);
    counters_->_realNeedDownloadSize.store(0);
  });
}

void HttpDownloadManager::RemoveNormalTask(std::vector<TaskPtr>& list) {
  std::lock_guard ql(queueLock_);
  for (size_t i = list.size(); i-- > 0;) {
    TaskPtr t = list[i];
    if (t->Type() != TaskExecuter::TaskType::Normal) continue;
    if (auto it = _toDownloadDict.find(t->DestPath); it != _toDownloadDict.end() && it->second == t)
      _toDownloadDict.erase(it);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    t->Dispose();
  }
}

// ---- settings ----

void HttpDownloadManager::SetThreadLimit(int32_t threadNum) {
  _threadLimit.store(std::min(threadNum, kMaxThreads));
}

void HttpDownloadManager::SetIsLimitSpeed(bool isLimit) {
  Guard([&] {
    _isSpeedLimited.store(isLimit);
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading)
      if (t->Type() == TaskExecuter::TaskType::Normal) t->EnableSpeedLimit(isLimit);
  });
}

void HttpDownloadManager::SetLimitSpeed(int64_t speed) {
  Guard([&] { HttpDownloader::SetLimitSpeed(speed); });
}

void HttpDownloadManager::SetAllowDownloadInBackground(bool allow) {
  Guard([&] {
    if (_allowDownloadInBackground.load() == allow) return;
    _allowDownloadInBackground.store(allow);
    if (allow && _curState.load() == State::Running) {
      std::string text;
      {
        std::lock_guard lock(textMutex_);
        text = _keepAliveNotificationStr;
      }
      MobilePlatformKeepAlive::TurnOn(text);
    }
    if (!allow) MobilePlatformKeepAlive::TurnOff();
    {
      std::lock_guard ql(queueLock_);
      for (auto& t : _toDownloadList) t->SetAllowDownloadInBackground(allow);
    }
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading) t->SetAllowDownloadInBackground(allow);
  });
}

void HttpDownloadManager::SetAllowCarrierDataNetworkDownload(bool allow) {
  Guard([&] {
    if (_allowCarrierDataNetworkDownload.load() == allow) return;
    _allowCarrierDataNetworkDownload.store(allow);
    {
      std::lock_guard ql(queueLock_);
      for (auto& t : _toDownloadList) t->SetAllowCarrierDataNetworkDownload(allow);
    }
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading) t->SetAllowCarrierDataNetworkDownload(allow);
  });
}

void HttpDownloadManager::SetKeepAliveNotificationStr(const std::string& str) {
  std::lock_guard lock(textMutex_);
  _keepAliveNotificationStr = str;
}

std::string HttpDownloadManager::SucNotificationStr() const {
  std::lock_guard lock(textMutex_);
  return _sucNotificationStr;
}

std::string HttpDownloadManager::FailNotificationStr() const {
  std::lock_guard lock(textMutex_);
  return _failNotificationStr;
}

void HttpDownloadManager::SetSucNotificationStr(const std::string& str) {
  Guard([&] {
    {
      std::lock_guard lock(textMutex_);
      _sucNotificationStr = str;
    }
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading) t->SetSucNotificationStr(str);
    std::lock_guard ql(queueLock_);
    for (auto& t : _toDownloadList) t->SetSucNotificationStr(str);
  });
}

void HttpDownloadManager::SetFailNotificationStr(const std::string& str) {
  Guard([&] {
    {
      std::lock_guard lock(textMutex_);
      _failNotificationStr = str;
    }
    std::lock_guard dl(downloadingLock_);
    for (auto& t : _downloading) t->SetFailNotificationStr(str);
    std::lock_guard ql(queueLock_);
    for (auto& t : _toDownloadList) t->SetFailNotificationStr(str);
  });
}

void HttpDownloadManager::SetKeepAliveMusicVolum(float volum) {
  Guard([&] { MobilePlatformKeepAlive::SetMusicVolume(volum); });
}

void HttpDownloadManager::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g,
                                                   int b) {
  Guard([&] {
    MobilePlatformKeepAlive::SetNotificationSmallIcon(name, type, r, g, b);
    HttpDownloader::SetNotificationSmallIcon(name, type, r, g, b);
  });
}

void HttpDownloadManager::TryCheckNotificationPermission(const std::function<void(bool)>& callback) {
  Guard([&] { HttpDownloader::TryCheckNotificationPermission(callback); });
}

void HttpDownloadManager::JumpNotificationPermissionSetting() {
  Guard([&] { HttpDownloader::JumpNotificationPermissionSetting(); });
}

void HttpDownloadManager::OnFocus(bool focus) {
  _isInBackground.store(!focus);
  if (focus) {
    // Ends a background retry wait at once.
    std::lock_guard lock(wakeMutex_);
    wake_.notify_all();
  }
}

void HttpDownloadManager::BackgroundRetryWait() {
  // Steps of one second, up to 30 s, until the application is in the foreground again.
  std::unique_lock lock(wakeMutex_);
  for (int waited = 0; waited < kBackgroundRetryWaitMs && _isInBackground.load() && !destroying_.load();
       waited += kBackgroundRetryStepMs) {
    wake_.wait_for(lock, std::chrono::milliseconds(kBackgroundRetryStepMs),
                   [&] { return destroying_.load() || !_isInBackground.load(); });
  }
}

void HttpDownloadManager::SetState(State s, PauseStateReason r) {
  _curState.store(s);
  _pauseReason.store(r);
}

void HttpDownloadManager::Wake() {
  {
    std::lock_guard lock(wakeMutex_);
    // Already woken and not yet awake: the worker sees this wake too (transfers that end together
    // cost one).
    if (woken_) return;
    woken_ = true;
  }
  wake_.notify_all();
}

// ---- the worker ----

void HttpDownloadManager::RegisterUpdate() {
  if (_isRegisterUpdate.load() || destroying_.load()) return;
  if (_allowDownloadInBackground.load()) {
    std::string text;
    {
      std::lock_guard lock(textMutex_);
      text = _keepAliveNotificationStr;
    }
    MobilePlatformKeepAlive::TurnOn(text);
  }
  std::lock_guard lock(workerMutex_);
  _isRegisterUpdate.store(true);
  if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) return;  // the loop goes on
  // A loop that is winding down ends first; the new one carries a new generation.
  const uint64_t gen = generation_.fetch_add(1) + 1;
  if (worker_.joinable()) {
    Wake();
    worker_.join();
  }
  worker_ = std::thread([this, gen] { Update(gen); });
}

void HttpDownloadManager::UnRegisterUpdate() {
  if (!_isRegisterUpdate.load()) return;
  if (_allowDownloadInBackground.load()) MobilePlatformKeepAlive::TurnOff();
  _isRegisterUpdate.store(false);
}

void HttpDownloadManager::Update(uint64_t generation) {
  while (_isRegisterUpdate.load() && generation_.load() == generation) {
    startedInCycle_ = false;
    Guard([&] {
      CheckCarrierDataNetworkAndBackground();
      CheckDownloadingTaskFinished();
      TryStartNewTask();
    });
    // One task starts per cycle; after a start, or when a transfer finishes, the next cycle
    // follows at once instead of waiting out the 33 ms.
    ReleaseFinishedRuns();
    if (backgroundWait_) {
      backgroundWait_ = false;
      BackgroundRetryWait();
    }
    if (startedInCycle_) continue;
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, kCycle, [&] { return woken_; });
    woken_ = false;
  }
}

void HttpDownloadManager::ReleaseFinishedRuns() {
  std::vector<TaskPtr> done;
  {
    std::lock_guard dl(downloadingLock_);
    done.swap(finishedRuns_);
  }
  for (auto& t : done) t->Dispose();
}

void HttpDownloadManager::CheckCarrierDataNetworkAndBackground() {
  const auto now = std::chrono::steady_clock::now();
  if (now - _carrierDataNetworkCheckTimer <= kNetworkCheck) return;
  _carrierDataNetworkCheckTimer = now;
  const bool allowB = _allowDownloadInBackground.load();
  const bool allowC = _allowCarrierDataNetworkDownload.load();
  const State state = _curState.load();
  if (state != State::Running && state != State::Pause) return;
  const bool background = _isInBackground.load();
  auto carrier = [] { return HttpDownloader::IsCarrierDataNetwork(); };
  bool blocked = false;
  int32_t reason = 0;
  if (allowB && allowC) {
    blocked = false;
  } else if (allowB && !allowC) {
    blocked = carrier();
    reason = static_cast<int32_t>(PauseStateReason::NotAllowCarrierDataNetwork);
  } else if (!allowB && allowC) {
    blocked = background;
    reason = static_cast<int32_t>(PauseStateReason::NotAllowBackGround);
  } else {
    blocked = background || carrier();
    reason = PauseStateReason::NotAllowCarrierDataNetwork | PauseStateReason::NotAllowBackGround;
  }
  if (state == State::Running && blocked)
    SetState(State::Pause, static_cast<PauseStateReason>(reason));
  else if (state == State::Pause && !blocked)
    SetState(State::Running, PauseStateReason::None);
}

int HttpDownloadManager::CalcDownloadingThreadCount() {
  std::lock_guard dl(downloadingLock_);
  int n = 0;
  for (auto& t : _downloading) n += t->Type() == TaskExecuter::TaskType::Normal ? 1 : 2;
  return n;
}

void HttpDownloadManager::CheckDownloadingTaskFinished() {
  std::lock_guard dl(downloadingLock_);
  if (!_downloading.empty()) {
    if (!delivering_) _tempCallbackList.clear();
    for (size_t i = _downloading.size(); i-- > 0;) {
      TaskPtr t = _downloading[i];
      // Running or finished, a task's progress is what it keeps on disk (pure urgent work counts
      // nothing); the counter holds every rise once, so nothing is summed here.
      t->CountProgress();
      if (!t->IsFinish()) continue;
      _downloading.erase(_downloading.begin() + static_cast<std::ptrdiff_t>(i));
      if (t->IsSuccess()) {
        _tempCallbackList.push_back(t);
        // Released after this cycle's starts: its run is then past the end of its report, so
        // the worker does not wait for that thread to get there.
        finishedRuns_.push_back(t);
        // The network works again: everything that waited gets another go.
        AddListToDownload(_failCacheList);
        _failCacheList.clear();
        AddListToDownload(_retryList);
        _retryList.clear();
      } else if (t->TopPriorityError() == ErrorType::NetError) {
        _failCacheList.push_back(t);
        if (!_isInBackground.load()) {
          std::lock_guard ql(queueLock_);
          const size_t enough = static_cast<size_t>(std::max(0, std::min(_threadLimit.load(), 3)));
          if (_failCacheList.size() >= enough || (_toDownloadList.empty() && _downloading.empty())) {
            for (auto& f : _failCacheList) {
              _retryList.push_back(f);
              _tempCallbackList.push_back(f);
            }
            _failCacheList.clear();
          }
        } else {
          bool wait = false;
          {
            std::lock_guard ql(queueLock_);
            if (_toDownloadList.empty() && _downloading.empty()) {
              AddListToDownloadWithoutLock(_failCacheList);
              _failCacheList.clear();
              wait = true;
            }
          }
          // Give a phone in the background time to get its network back; the worker waits
          // after this pass, without the lists' locks, so callers are never held.
          if (wait) backgroundWait_ = true;
        }
      } else {
        engine::Log::Error(fmt::format("[HttpDwonloader] Download :{0} fail. Error: {1}", t->DestPath,
                                       ErrorTypeName(t->TopPriorityError())));
        _retryList.push_back(t);
        _tempCallbackList.push_back(t);
      }
    }
    // Several tasks may end in one pass: a network failure seen while another ended task was
    // still listed waited for it. If nothing else is pending now, it is settled as if it had
    // been the last, or the queue would drain with parties never told.
    if (!_failCacheList.empty() && _downloading.empty()) {
      std::lock_guard ql(queueLock_);
      if (_toDownloadList.empty()) {
        if (!_isInBackground.load()) {
          for (auto& f : _failCacheList) {
            _retryList.push_back(f);
            _tempCallbackList.push_back(f);
          }
        } else {
          AddListToDownloadWithoutLock(_failCacheList);
          backgroundWait_ = true;
        }
        _failCacheList.clear();
      }
    }
  }
  // Also with nothing running: a look-up or a preempted run's last bytes may have come since.
  counters_->_completeSize.store(counters_->_finishedTasksReceived.load());
  // A party may run a pass itself from its report (Abort does): the tasks that pass collects
  // are told here after that party returns, never from inside its call, as a party may guard
  // its report with a lock of its own.
  if (delivering_) return;
  delivering_ = true;
  while (!_tempCallbackList.empty()) {
    std::vector<TaskPtr> due;
    due.swap(_tempCallbackList);
    for (auto& t : due) Guard([&] { t->DoCallback(); });
  }
  delivering_ = false;
}

void HttpDownloadManager::TryStartNewTask() {
  std::lock_guard dl(downloadingLock_);
  std::lock_guard ql(queueLock_);
  if (_toDownloadList.empty()) {
    if (_downloading.empty()) {
      if (_curState.load() == State::Running) SetState(State::None, _pauseReason.load());
      UnRegisterUpdate();
      if (_isInBackground.load()) {
        const bool failed = !_retryList.empty() || !_failCacheList.empty();
        HttpDownloader::ShowNotification(failed ? FailNotificationStr() : SucNotificationStr());
      }
      // Last: whoever sees the queue done sees everything its draining did.
      isDone_.store(true);
    }
    return;
  }
  if (_needSort) {
    _needSort = false;
    std::stable_sort(_toDownloadList.begin(), _toDownloadList.end(),
                     [](const TaskPtr& a, const TaskPtr& b) { return a->CompareTo(*b) < 0; });
  }
  TaskPtr t = _toDownloadList.back();
  if (!(t->IsAbort() && t->IsAborting())) {
    const int count = CalcDownloadingThreadCount();
    const bool normal = t->Type() == TaskExecuter::TaskType::Normal;
    const bool start = normal ? (count < _threadLimit.load() && _curState.load() == State::Running) : count <= 10;
    if (start) {
      _toDownloadDict.erase(t->DestPath);
      _toDownloadList.pop_back();
      _downloading.push_back(t);
      t->EnableSpeedLimit(_isSpeedLimited.load());
      t->StartDownload();
      startedInCycle_ = true;
    }
  }
  if (_curState.load() == State::Abort && _downloading.empty() && !_toDownloadList.empty() &&
      _toDownloadList.back()->Type() == TaskExecuter::TaskType::Normal)
    UnRegisterUpdate();
}

// A file done frees its slot for the next queued one at once, on the thread that carried its
// run (a shared loop takes the new run in its next pass), instead of after the worker woke up.
// Only when nobody holds the lists: this thread must never wait for them, as whoever holds them
// may be waiting for this thread's runs. Anything out of the ordinary (an urgent task, one that
// ran before, a sort due, a pause) is left to the worker's cycle, which tells the parties as ever.
void HttpDownloadManager::StartNextAfterSuccess() {
  thread_local bool starting = false;  // a start that ends at once reports here again
  if (starting || destroying_.load() || _curState.load() != State::Running) return;
  std::unique_lock dl(downloadingLock_, std::try_to_lock);
  if (!dl) return;
  std::unique_lock ql(queueLock_, std::try_to_lock);
  if (!ql || _toDownloadList.empty() || _needSort) return;
  TaskPtr t = _toDownloadList.back();
  if (t->Type() != TaskExecuter::TaskType::Normal || t->State() != TaskExecuter::TaskState::Initial) return;
  int busy = 0;  // finished tasks the worker has not collected yet hold no slot
  for (auto& d : _downloading)
    if (!d->IsFinish()) busy += d->Type() == TaskExecuter::TaskType::Normal ? 1 : 2;
  if (busy >= _threadLimit.load()) return;
  _toDownloadDict.erase(t->DestPath);
  _toDownloadList.pop_back();
  _downloading.push_back(t);
  t->EnableSpeedLimit(_isSpeedLimited.load());
  starting = true;
  t->StartDownload();
  starting = false;
}

// ---- snapshots ----

std::vector<std::string> HttpDownloadManager::DownloadingPaths() {
  std::lock_guard dl(downloadingLock_);
  std::vector<std::string> out;
  for (auto& t : _downloading) out.push_back(t->DestPath);
  return out;
}

FailureDetail HttpDownloadManager::LastFailure(const std::string& destPath) {
  std::lock_guard dl(downloadingLock_);
  for (auto* list : {&_downloading, &_retryList, &_failCacheList, &_tempCallbackList})
    for (auto& t : *list)
      if (t->DestPath == destPath) return t->LastFailure();
  std::lock_guard ql(queueLock_);
  if (auto it = _toDownloadDict.find(destPath); it != _toDownloadDict.end()) return it->second->LastFailure();
  return {};
}

std::vector<std::string> HttpDownloadManager::QueuedPaths() {
  std::lock_guard ql(queueLock_);
  std::vector<std::string> out;
  for (auto& t : _toDownloadList) out.push_back(t->DestPath);
  return out;
}

std::vector<std::string> HttpDownloadManager::RetryPaths() {
  std::lock_guard dl(downloadingLock_);
  std::vector<std::string> out;
  for (auto& t : _retryList) out.push_back(t->DestPath);
  return out;
}

std::vector<std::string> HttpDownloadManager::FailCachePaths() {
  std::lock_guard dl(downloadingLock_);
  std::vector<std::string> out;
  for (auto& t : _failCacheList) out.push_back(t->DestPath);
  return out;
}

}  // namespace vexa::http
