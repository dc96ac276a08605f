// The update run: a fixed sequence of steps (finish an interrupted unpack, fetch the chain of
// control files, decide, download, unpack, report, finish) on the main thread. Step failures
// become prompts with a restart; the prompts and progress hooks are virtual so the update screen
// can present them (the base answers every question with yes and confirms every message).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Delegate.h"
#include "core/TimeUtil.h"
#include "core/WaitObjects.h"
#include "engine/Log.h"
#include "engine/Routine.h"
#include "hotfix/HotfixData.h"
#include "hotfix/HotfixEnums.h"

namespace vexa::hotfix {

// Splits an update run between one HotfixService, which owns the shared state, and short-lived
// BaseHotFixStep objects, which do the work and point back to it. Steps pass results on through
// the lists and pointers the service hands out by reference, and report through its progress,
// prompt and event calls. A subclass overrides the virtual hooks to show prompts, and the run
// waits on the trigger or yes/no object passed to an error hook. The service must outlive its
// steps and routines, since both hold raw pointers to it. The forward declaration lets the step
// class name the service before it is defined.
class HotfixService;
using TriggerPtr = std::shared_ptr<core::WaitForTrigger>;
using YesOrNoPtr = std::shared_ptr<core::WaitForYesOrNo>;

// Carries a step's final failure to HotfixService::Error. The text is built once, so what() of a
// NetError with message "x" reads "[NetError] x".
class HotfixException : public std::runtime_error {
 public:
  HotfixException(const std::string& message, HotfixError error, std::any p = {})
      : std::runtime_error(std::string("[") + HotfixErrorName(error) + "] " + message),
        errorType(error),
        param(std::move(p)) {}
  HotfixError errorType;
  // Optional extra value for the prompt. It stays empty if the step gave none, and ParamBytes then
  // returns 0.
  std::any param;
  // The boxed byte count, or 0.
  int64_t ParamBytes() const;
};

// One stage of the run. Run starts the work, and the step ends by calling NextStep, Finish or
// OnError, at once or from a later callback. A retry calls Run again on the same object, so Run
// has to reset whatever an earlier attempt left in its members.
class BaseHotFixStep {
 public:
  BaseHotFixStep(HotfixService* executer, HotfixStep step, int32_t retryTimes)
      : _hotFixExecuter(executer), _step(step), RetryTimes(retryTimes) {}
  // Virtual because the service deletes steps through pointers to this base.
  virtual ~BaseHotFixStep() = default;
  BaseHotFixStep(const BaseHotFixStep&) = delete;
  BaseHotFixStep& operator=(const BaseHotFixStep&) = delete;

  virtual void Run() = 0;
  // Called on each service update while this is the current step; a retired step gets no more
  // calls.
  virtual void Update() {}

  HotfixStep Step() const { return _step; }
  void NextStep();
  void Finish();
  // Returns false without running when no retries are left, and leaves the error to the caller. It
  // draws on the same count as OnError, so the two together cannot exceed it.
  bool Retry();
  void OnProcess(int64_t current, int64_t target);
  // An empty parameter is replaced by an int64_t 0 before it reaches the service, as in OnConfirm;
  // OnError passes it on unchanged.
  void OnChoice(HotfixTips tips, const YesOrNoPtr& yesOrNo, std::any param = {});
  void OnConfirm(HotfixTips tips, const TriggerPtr& trigger, std::any param = {});
  void OnError(HotfixError error, const std::string& msg, std::any param = {});

 protected:
  // Starts a routine on the dispatcher's routine runner; the service stops it when it goes away.
  void StartRoutine(engine::Routine routine);
  // Not owned. The service owns the step, so the pointer stays valid for the step's whole life.
  HotfixService* _hotFixExecuter;
  HotfixStep _step;

 public:
  // Retries still left, not the number used. A restart builds new step objects, so each attempt at
  // the chain begins with the full count.
  int32_t RetryTimes;
};

// Owns the run and the data its steps share. Copying is disabled because the stored update action
// and running routines point at this very object.
class HotfixService {
 public:
  static constexpr const char* HotFixTempFolder = "HotFixTemp";
  // Lies inside HotFixTempFolder, so deleting that folder with its contents also removes this one.
  static constexpr const char* HotFixTempUnzipFolder = "HotFixTemp/UnzipTemp";
  static constexpr const char* LocalVerDataKey = "VexaHotfixResVersionDataKey";
  static constexpr const char* LocalVerDataFile = "vexa-hf-data.json";
  static constexpr const char* kHasLaunchedGameKey = "VEXA_HOTFIX_HAS_LAUNCHED_GAME_KEY";

  HotfixService();
  virtual ~HotfixService();
  HotfixService(const HotfixService&) = delete;
  HotfixService& operator=(const HotfixService&) = delete;

  // Starts a run; the trigger fires when it has finished.
  TriggerPtr Execute();
  // Begins at the first step and stops a pre-download that is still active. It makes no finish
  // trigger, so a caller that wants to wait uses Execute.
  void StartHotFix();
  // Goes back to the first step but keeps the update registration and the finish trigger of the
  // run in progress.
  void ReStartHotFix();
  void NextStep();
  // Takes ownership, retires the step before it and calls Run straight away. When steps complete
  // at once, these calls nest inside each other.
  void EnterStep(std::unique_ptr<BaseHotFixStep> step);
  void Update();
  void Finish();
  void Error(const HotfixException& exception);

  // The update registration doubles as the running flag. It stays true while an error prompt waits
  // for an answer and through restarts, and Finish clears it.
  bool IsRunning() const { return _registedUpdate; }
  HotfixStep CurrentStep() const;

  // ---- shared state ----
  const HotfixLocalConfigPtr& LocalConfig();
  // The version record, loaded on first use; nullptr when none could be created.
  const ResVersionDataPtr& ResVersion();
  // This and the next accessors return the service's own containers, so a step can fill a list
  // that a later step or TargetVersion reads.
  std::vector<HFControlDataPtr>& HFControlDataList() { return _hFControlData; }
  std::vector<HFPatchConfigDataPtr>& HFPatchDataList() { return _hFPatchDatas; }
  std::vector<HFPatchConfigDataPtr>& ReachOpenTimeHFPatchDataList() { return _reachOpentimeHFPatchDatas; }
  std::vector<HFPatchConfigDataPtr>& UnReachOpenTimeHFPatchDataList() { return _unReachOpentimeHFPatchDatas; }
  std::vector<HFPatchConfigDataPtr>& PreDownloadHFPatchDataList() { return _preDownloadHFPatchDataList; }
  // A reference to the pointer itself, so a step can set or clear it. While set, it decides
  // TargetVersion ahead of everything else.
  HFPatchConfigDataPtr& AppStoreHFPatchData() { return _appStoreHFPatchData; }
  HFPatchConfigDataPtr& AppStoreRecommendHFPatchData() { return _appStoreRecommendHFPatchData; }

  std::string CurVersion();
  std::string TargetVersion();
  core::DateTime ServerDate() const;
  // Notes the engine time together with the date, and ServerDate counts on from that pair. Call it
  // whenever a new server time arrives.
  void SetServerDate(core::DateTime date);
  std::vector<std::string> ControlDataUrls();
  std::vector<std::string> PatchDownloadUrls();
  std::string UrlRefreshParam();
  int64_t AvgDownloadSpeed() const { return _downloadSpeed; }
  void SetAvgDownloadSpeed(int64_t v) { _downloadSpeed = v; }
  int64_t DownloadTime() const { return _downloadTime; }
  void SetDownloadTime(int64_t v) { _downloadTime = v; }
  // Patches unpacked in this run (the asset index needs a reload when above 0).
  int32_t UnzippedPatchCount() const { return unzippedPatches_; }
  void CountUnzippedPatch() { ++unzippedPatches_; }

  // ---- pre-download ----
  bool StartPreDownload();
  static bool StartPreDownload(std::vector<HFPatchConfigDataPtr> list, HotfixLocalConfigPtr config,
                               std::vector<std::string> urls);
  static void AddPerDownloadData(std::vector<HFPatchConfigDataPtr> list);
  static void StopPreDownLoad();
  // StartHotFix asks this first and stops a pre-download that is active, so a run does not begin
  // alongside one.
  static bool IsPreDownloading();
  static bool IsPreDownloadPause();
  static void PausePreDownload();
  static void ResumePreDownload();
  static std::vector<std::string> GetPredDownloadingVersions();

  // ---- presentation (the update screen overrides these) ----
  virtual void OpenUI(const TriggerPtr& trigger) { trigger->Trigger(); }
  virtual void OnProcess(HotfixStep step, int64_t current, int64_t target) {}
  // The base answers before it returns. An override may keep the object and answer later, but it
  // has to answer in the end, or whoever waits on it stays suspended.
  virtual void OnChoice(HotfixTips tips, const YesOrNoPtr& yesOrNo, std::any param) { yesOrNo->YesOrNo(true); }
  virtual void OnConfirm(HotfixTips tips, const TriggerPtr& trigger, std::any param) { trigger->Trigger(); }
  // TipError waits on this trigger before it restarts or finishes, so an override that never fires
  // it holds the run here. The parameter can be empty, so test its type before reading it.
  virtual void OnErrorConfirm(HotfixError error, const TriggerPtr& trigger, std::any param) { trigger->Trigger(); }
  // Used for failures where no forced patch is due: yes restarts the chain, no finishes the run
  // and lets the game start without the patch.
  virtual void OnErrorChoice(HotfixError error, const YesOrNoPtr& yesOrNo, std::any param) { yesOrNo->YesOrNo(true); }
  // The last call of Finish, made after the update is unregistered and the launched flag is saved.
  virtual void OnFinish() {}

  // ---- events ----
  template <class... A>
  using Event = std::vector<core::Delegate<void(A...)>>;
  using StrEvent = core::Delegate<void(const std::string&)>;
  using StrLongEvent = core::Delegate<void(const std::string&, int64_t)>;
  using StrStrLongEvent = core::Delegate<void(const std::string&, const std::string&, int64_t)>;
  using InitEvent = core::Delegate<void(HotFixType, const std::string&)>;
  using UrlsEvent = core::Delegate<void(const std::vector<std::string>&)>;
  using UrlsLongEvent = core::Delegate<void(const std::vector<std::string>&, int64_t)>;
  using DownloadFailEvent = core::Delegate<void(const std::vector<std::string>&, double, const std::string&, int64_t)>;
  using UnzipFailEvent = core::Delegate<void(const std::string&, const std::string&, const std::string&, int64_t)>;

  // Registering the same callback twice makes it run twice per event, and each registration needs
  // its own unregister call. The other pairs below share this behaviour, as they use the same
  // helpers.
  void RegistOnCheckAndFinishLastHotfixStart(const StrEvent& cb) { Add(_onCheckAndFinishLastHotfixStart, cb); }
  void UnregistOnCheckAndFinishLastHotfixStart(const StrEvent& cb) { Remove(_onCheckAndFinishLastHotfixStart, cb); }
  void RegistOnCheckAndFinishLastHotfixSuc(const StrLongEvent& cb) { Add(_onCheckAndFinishLastHotfixSuc, cb); }
  void UnregistOnCheckAndFinishLastHotfixSuc(const StrLongEvent& cb) { Remove(_onCheckAndFinishLastHotfixSuc, cb); }
  void RegistOnCheckAndFinishLastHotfixFail(const StrStrLongEvent& cb) { Add(_onCheckAndFinishLastHotfixFail, cb); }
  void UnregistOnCheckAndFinishLastHotfixFail(const StrStrLongEvent& cb) {
    Remove(_onCheckAndFinishLastHotfixFail, cb);
  }
  void RegistOnInit(const InitEvent& cb) { Add(_onInit, cb); }
  void UnregistOnInit(const InitEvent& cb) { Remove(_onInit, cb); }
  void RegistOnDownloadStart(const UrlsEvent& cb) { Add(_onDownloadStart, cb); }
  void UnregistOnDownloadStart(const UrlsEvent& cb) { Remove(_onDownloadStart, cb); }
  void RegistOnDownloadSuc(const UrlsLongEvent& cb) { Add(_onDownloadSuc, cb); }
  void UnregistOnDownloadSuc(const UrlsLongEvent& cb) { Remove(_onDownloadSuc, cb); }
  void RegistOnDownloadFail(const DownloadFailEvent& cb) { Add(_onDownloadFail, cb); }
  void UnregistOnDownloadFail(const DownloadFailEvent& cb) { Remove(_onDownloadFail, cb); }
  void RegistOnUnzipStart(const StrEvent& cb) { Add(_onUnzipStart, cb); }
  void UnregistOnUnzipStart(const StrEvent& cb) { Remove(_onUnzipStart, cb); }
  void RegistOnUnzipSuc(const StrLongEvent& cb) { Add(_onUnzipSuc, cb); }
  void UnregistOnUnzipSuc(const StrLongEvent& cb) { Remove(_onUnzipSuc, cb); }
  void RegistOnUnzipFail(const UnzipFailEvent& cb) { Add(_onUnzipFail, cb); }
  void UnregistOnUnzipFail(const UnzipFailEvent& cb) { Remove(_onUnzipFail, cb); }

  // Raises the event for its listeners in the order they registered. The other Invoke methods go
  // through Fire in the same way.
  void InvokeOnCheckAndFinishLastHotfixStart(const std::string& v) { Fire(_onCheckAndFinishLastHotfixStart, v); }
  void InvokeOnCheckAndFinishLastHotfixSuc(const std::string& v, int64_t ms) {
    Fire(_onCheckAndFinishLastHotfixSuc, v, ms);
  }
  void InvokeOnCheckAndFinishLastHotfixFail(const std::string& v, const std::string& e, int64_t ms) {
    Fire(_onCheckAndFinishLastHotfixFail, v, e, ms);
  }
  void InvokeOnInit(HotFixType t, const std::string& v) { Fire(_onInit, t, v); }
  void InvokeOnDownloadStart(const std::vector<std::string>& urls) { Fire(_onDownloadStart, urls); }
  void InvokeOnDownloadSuc(const std::vector<std::string>& urls, int64_t ms) { Fire(_onDownloadSuc, urls, ms); }
  void InvokeOnDownloadFail(const std::vector<std::string>& urls, double size, const std::string& e, int64_t ms) {
    Fire(_onDownloadFail, urls, size, e, ms);
  }
  void InvokeOnUnzipStart(const std::string& v) { Fire(_onUnzipStart, v); }
  void InvokeOnUnzipSuc(const std::string& v, int64_t ms) { Fire(_onUnzipSuc, v, ms); }
  void InvokeOnUnzipFail(const std::string& v, const std::string& name, const std::string& e, int64_t ms) {
    Fire(_onUnzipFail, v, name, e, ms);
  }

  // ---- statics ----
  static bool hasLaunchedGame();
  static void InitHasLaunchedGame();
  static void MarkHasLaunchedGame();
  // Static and given its config, so the query text can be built without a service object.
  static std::string GetUrlRefreshParam(const HotfixLocalConfig& localConfig, const std::string& customTargetVersion);
  using QuerySuccess = std::function<void(HotFixType, double, bool)>;
  using QueryFail = std::function<void(HotfixError)>;
  static void QueryHotfixInfo(QuerySuccess success, QueryFail fail, const std::string& serverUrls,
                              const std::string& customTargetVersion, const std::string& controlDataUrls);

  // Starts a routine on the dispatcher's routine runner; stopped when the service goes away.
  void StartRoutine(engine::Routine routine);

 private:
  // Appends without looking for duplicates, so list order is registration order.
  template <class D>
  static void Add(std::vector<D>& list, const D& d) {
    list.push_back(d);
  }
  // Drops the first equal entry only. It returns right after erase, since the iterator is no
  // longer valid for the loop. Removing an unknown callback does nothing.
  template <class D>
  static void Remove(std::vector<D>& list, const D& d) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (*it == d) {
        list.erase(it);
        return;
      }
  }
  // A failing callback is logged and never stops the pipeline.
  template <class D, class... A>
  static void Fire(const std::vector<D>& list, const A&... args) {
    // A callback may register or unregister listeners, which would change the vector under the
    // loop. The copy prevents that: changes count from the next event, and a listener removed
    // during this one is still called.
    const std::vector<D> snapshot = list;
    // Each callback gets its own guard, so one that throws does not keep the later ones from being
    // called.
    for (const auto& d : snapshot) engine::Log::Guarded([&] { d(args...); });
  }
  // Static with an explicit service pointer. The coroutine does not keep the service alive, which
  // is why the destructor stops it.
  static engine::Routine TipError(HotfixService* self, HotfixError error, std::string message, std::any param);
  void UnregisterUpdate();

  HotfixLocalConfigPtr _localConfig;
  ResVersionDataPtr _resVersion;
  bool resVersionLoaded_ = false;
  std::vector<HFControlDataPtr> _hFControlData;
  std::vector<HFPatchConfigDataPtr> _hFPatchDatas;
  // Order matters: TargetVersion takes the last entry here and the first one of the list below.
  std::vector<HFPatchConfigDataPtr> _reachOpentimeHFPatchDatas;
  std::vector<HFPatchConfigDataPtr> _unReachOpentimeHFPatchDatas;
  std::vector<HFPatchConfigDataPtr> _preDownloadHFPatchDataList;
  HFPatchConfigDataPtr _appStoreHFPatchData;
  HFPatchConfigDataPtr _appStoreRecommendHFPatchData;
  // Valid only together with _syncTime, the engine time in seconds at which it was set; change
  // both through SetServerDate.
  core::DateTime _serverDate{};
  double _syncTime = 0;
  bool _registedUpdate = false;
  // Null until Execute makes one, and replaced by each further Execute.
  TriggerPtr _finishTrigger;
  // The step that receives updates; null before the first run and after Finish.
  std::unique_ptr<BaseHotFixStep> _curStepObject;
  // Number of the step that NextStep will create, so it is one ahead of the step now running.
  // Setting it to 0 makes the chain begin again.
  int32_t _curStepType = 0;
  int64_t _downloadSpeed = 0;
  int64_t _downloadTime = 0;
  int32_t unzippedPatches_ = 0;
  // Steps that ended stay alive until the service goes: a step often ends inside its own call.
  std::vector<std::unique_ptr<BaseHotFixStep>> retiredSteps_;
  // Weak, so this list does not keep a finished routine's state alive; the destructor locks each
  // handle before stopping it.
  std::vector<std::weak_ptr<engine::RoutineState>> routines_;
  core::Action updateAction_;

  std::vector<StrEvent> _onCheckAndFinishLastHotfixStart;
  std::vector<StrLongEvent> _onCheckAndFinishLastHotfixSuc;
  std::vector<StrStrLongEvent> _onCheckAndFinishLastHotfixFail;
  std::vector<InitEvent> _onInit;
  std::vector<UrlsEvent> _onDownloadStart;
  std::vector<UrlsLongEvent> _onDownloadSuc;
  std::vector<DownloadFailEvent> _onDownloadFail;
  std::vector<StrEvent> _onUnzipStart;
  std::vector<StrLongEvent> _onUnzipSuc;
  std::vector<UnzipFailEvent> _onUnzipFail;
};

// Step `Report`: progress 0 of 1, then 1 of 1, then on.
class HotFixReport : public BaseHotFixStep {
 public:
  explicit HotFixReport(HotfixService* s) : BaseHotFixStep(s, HotfixStep::Report, 3) {}
  void Run() override {
    OnProcess(0, 1);
    OnProcess(1, 1);
    // The counter is already at 6 when this step runs, so this call creates nothing more and leads
    // to the service's Finish.
    NextStep();
  }
};

}  // namespace vexa::hotfix
