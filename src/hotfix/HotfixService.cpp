/*
 * Runs the update as a chain of step objects, made one at a time by NextStep from a counter. A
 * step does its work in Run and calls back through the BaseHotFixStep helpers, which forward to
 * the service. A failure first uses up the step's own retries; after that Error starts the
 * TipError routine, which shows a prompt, waits for the answer and then restarts the chain or ends
 * it. Finish fires the trigger that Execute handed out and ends the per-tick updates. Steps that
 * are replaced are kept, not deleted, because the call that replaces them often comes from inside
 * them.
 */
#include "hotfix/HotfixService.h"

#include "base/ErrorText.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Time.h"
#include "hotfix/HotFixDownload.h"
#include "hotfix/HotFixUnzip.h"
#include "hotfix/HotfixInfoRequest.h"
#include "hotfix/HotfixState.h"
#include "hotfix/HotfixSteps.h"

namespace vexa::hotfix {

int64_t HotfixException::ParamBytes() const {
  // The pointer form of any_cast gives null on another type instead of throwing. The type must
  // match exactly: a boxed int reads as 0.
  if (const auto* v = std::any_cast<int64_t>(&param)) return *v;
  return 0;
}

// ---- BaseHotFixStep ----

void BaseHotFixStep::NextStep() {
  // By the time this returns the service has retired this object and may have run later steps, so
  // a step should return right after it.
  _hotFixExecuter->NextStep();
}
void BaseHotFixStep::Finish() {
  _hotFixExecuter->Finish();
}

bool BaseHotFixStep::Retry() {
  if (RetryTimes <= 0) return false;
  // Counted down before Run, because Run can fail at once and come back here; this keeps the
  // nesting finite.
  --RetryTimes;
  Run();
  return true;
}

void BaseHotFixStep::OnProcess(int64_t current, int64_t target) {
  _hotFixExecuter->OnProcess(_step, current, target);
}

void BaseHotFixStep::OnChoice(HotfixTips tips, const YesOrNoPtr& yesOrNo, std::any param) {
  // Boxed as int64_t, not int, so that a handler can read the value with the exact type ParamBytes
  // also expects.
  if (!param.has_value()) param = int64_t{0};
  _hotFixExecuter->OnChoice(tips, yesOrNo, std::move(param));
}

void BaseHotFixStep::OnConfirm(HotfixTips tips, const TriggerPtr& trigger, std::any param) {
  if (!param.has_value()) param = int64_t{0};
  _hotFixExecuter->OnConfirm(tips, trigger, std::move(param));
}

void BaseHotFixStep::OnError(HotfixError error, const std::string& msg, std::any param) {
  // A step built with 3 retries runs up to four times, and only the fourth failure reaches the
  // service. The error, text and parameter of the earlier ones are dropped.
  if (RetryTimes > 0) {
    --RetryTimes;
    Run();
    return;
  }
  _hotFixExecuter->Error(HotfixException(msg, error, std::move(param)));
}

void BaseHotFixStep::StartRoutine(engine::Routine routine) {
  _hotFixExecuter->StartRoutine(std::move(routine));
}

// ---- HotfixService ----

HotfixService::HotfixService() {
  InitHasLaunchedGame();
  ResVersionData::InitHotfixLocalConfigSettingValue(LocalConfig().get());
  // Bound once and stored, so that registering and unregistering pass the same action.
  updateAction_ = core::Action::Bind(this, &HotfixService::Update);
}

HotfixService::~HotfixService() {
  // Routines such as TipError hold a raw pointer to this service, so they are stopped before its
  // members go. Handles whose routine state is already gone fail to lock and are skipped.
  for (auto& weak : routines_)
    if (auto r = weak.lock()) r->Stop();
  if (engine::Runtime::TryCurrent()) UnregisterUpdate();
}

void HotfixService::StartRoutine(engine::Routine routine) {
  routines_.push_back(core::VexaCore::Instance().StartRoutine(std::move(routine)));
}

void HotfixService::UnregisterUpdate() {
  if (!_registedUpdate) return;
  // Cleared before the call, so a second call does nothing even if this one throws. The exception
  // is caught because the destructor comes through here too.
  _registedUpdate = false;
  try {
    core::VexaCore::Instance().UnRegisterUpdate(updateAction_);
  } catch (const std::exception& e) {
    engine::Log::Warning("[HotfixService] " + base::ErrorText(e));
  }
}

const HotfixLocalConfigPtr& HotfixService::LocalConfig() {
  if (!_localConfig) _localConfig = HotfixLocalConfigHelper::LoadLocalConfig();
  return _localConfig;
}

const ResVersionDataPtr& HotfixService::ResVersion() {
  // A null result is not kept as final: each call tries Load again until it yields a record.
  if (!resVersionLoaded_ || !_resVersion) {
    resVersionLoaded_ = true;
    _resVersion = ResVersionData::Load();
  }
  return _resVersion;
}

TriggerPtr HotfixService::Execute() {
  // Made before the run starts, since the steps may all complete inside StartHotFix and Finish
  // must find the trigger. A restart keeps it, so the caller waits through restarts too.
  _finishTrigger = std::make_shared<core::WaitForTrigger>();
  StartHotFix();
  return _finishTrigger;
}

void HotfixService::StartHotFix() {
  if (IsPreDownloading()) StopPreDownLoad();
  // A second start during a run must not register the update twice.
  if (!_registedUpdate) {
    core::VexaCore::Instance().RegisterUpdate(updateAction_);
    _registedUpdate = true;
  }
  _curStepType = 0;
  // Retired, not destroyed, as the old step may still be on the call stack.
  if (_curStepObject) retiredSteps_.push_back(std::move(_curStepObject));
  NextStep();
}

void HotfixService::ReStartHotFix() {
  _curStepType = 0;
  if (_curStepObject) retiredSteps_.push_back(std::move(_curStepObject));
  NextStep();
}

void HotfixService::NextStep() {
  // The member already names the following step before Run is called, so a step that ends inside
  // Run gets the right successor. The numbers are one below the enum: 5 makes HotFixReport, while
  // HotfixStep::Report is 6. From 6 on the run finishes.
  const int32_t counter = _curStepType++;
  std::unique_ptr<BaseHotFixStep> step;
  switch (counter) {
    case 0:
      step = std::make_unique<HotFixCheckAndFinishLastHotfix>(this);
      break;
    case 1:
      step = std::make_unique<HotFixRequestPatchData>(this);
      break;
    case 2:
      step = std::make_unique<HotFixCheck>(this);
      break;
    case 3:
      step = std::make_unique<HotFixDownload>(this);
      break;
    case 4:
      step = std::make_unique<HotFixUnzip>(this);
      break;
    case 5:
      step = std::make_unique<HotFixReport>(this);
      break;
    default:
      return Finish();
  }
  EnterStep(std::move(step));
}

void HotfixService::EnterStep(std::unique_ptr<BaseHotFixStep> step) {
  if (_curStepObject) retiredSteps_.push_back(std::move(_curStepObject));
  _curStepObject = std::move(step);
  // Run may already put another step in _curStepObject; this object then lives on in retiredSteps_
  // until the call returns.
  BaseHotFixStep* current = _curStepObject.get();
  current->Run();
}

HotfixStep HotfixService::CurrentStep() const {
  return _curStepObject ? _curStepObject->Step() : HotfixStep::None;
}

void HotfixService::Update() {
  if (_curStepObject) _curStepObject->Update();
}

void HotfixService::Finish() {
  _curStepType = 0;
  if (_curStepObject) retiredSteps_.push_back(std::move(_curStepObject));
  // Null when the run was started through StartHotFix without Execute.
  if (_finishTrigger) _finishTrigger->Trigger();
  UnregisterUpdate();
  MarkHasLaunchedGame();
  OnFinish();
}

void HotfixService::Error(const HotfixException& exception) {
  engine::Log::Warning(std::string("[HotfixService] ") + exception.what());
  // A routine is needed because the prompt is answered later, while this call has to return to the
  // failed step.
  StartRoutine(TipError(this, exception.errorType, exception.what(), exception.param));
}

// Message and parameter are taken by value, because the coroutine outlives the call that started
// it.
engine::Routine HotfixService::TipError(HotfixService* self, HotfixError error, std::string message, std::any param) {
  switch (error) {
    case HotfixError::NetError:
    case HotfixError::InitError:
    case HotfixError::ServerError:
    case HotfixError::HardDiskFull:
    case HotfixError::CheckFail:
    case HotfixError::UnzipError:
    case HotfixError::Exception: {
      auto trigger = std::make_shared<core::WaitForTrigger>();
      self->OnErrorConfirm(error, trigger, param);
      // The base hook fires the trigger before this wait begins, so a trigger that has already
      // fired must let the wait pass.
      co_await trigger;
      self->ReStartHotFix();
      co_return;
    }
    case HotfixError::DownloadError:
    case HotfixError::HttpStatusCode404Error: {
      bool force = false;
      // One due patch of type Force is enough to take away the choice: the player can only confirm
      // and restart. An empty list leads to the yes/no prompt, where no ends the run without the
      // patch.
      for (const auto& p : self->ReachOpenTimeHFPatchDataList())
        if (p && p->Type == HotFixType::Force) force = true;
      if (force) {
        auto trigger = std::make_shared<core::WaitForTrigger>();
        self->OnErrorConfirm(error, trigger, param);
        co_await trigger;
        self->ReStartHotFix();
        co_return;
      }
      auto yesOrNo = std::make_shared<core::WaitForYesOrNo>();
      self->OnErrorChoice(error, yesOrNo, param);
      co_await yesOrNo;
      if (yesOrNo->IsYes())
        self->ReStartHotFix();
      else
        self->Finish();
      co_return;
    }
    case HotfixError::NoResVersionData: {
      // No record can be kept on this device: say so, then let the game start unpatched.
      auto trigger = std::make_shared<core::WaitForTrigger>();
      self->OnErrorConfirm(error, trigger, param);
      co_await trigger;
      self->Finish();
      co_return;
    }
    case HotfixError::Null:
      // Not a failure, so it gets no prompt, only the log line below, as does a number outside the
      // enum.
      break;
  }
  engine::Log::Error(std::string("unhandle error type:") + HotfixErrorName(error) + " " + message);
}

std::string HotfixService::CurVersion() {
  const auto& r = ResVersion();
  return r ? r->ResVersion : std::string();
}

std::string HotfixService::TargetVersion() {
  if (_appStoreHFPatchData) return _appStoreHFPatchData->TargetVersion;
  if (_appStoreRecommendHFPatchData) return _appStoreRecommendHFPatchData->TargetVersion;
  if (!_reachOpentimeHFPatchDatas.empty()) return _reachOpentimeHFPatchDatas.back()->TargetVersion;
  if (!_unReachOpentimeHFPatchDatas.empty()) return _unReachOpentimeHFPatchDatas.front()->TargetVersion;
  return "";
}

core::DateTime HotfixService::ServerDate() const {
  // Only time passed since the sync is added, so changing the device clock has no effect. Synced
  // at 100 s and asked at 112.5 s, the result is the server date plus 12,500,000 microseconds.
  const double elapsed = static_cast<double>(engine::Time::realtimeSinceStartup()) - _syncTime;
  return _serverDate + std::chrono::microseconds(static_cast<int64_t>(elapsed * 1e6));
}

void HotfixService::SetServerDate(core::DateTime date) {
  _serverDate = date;
  _syncTime = engine::Time::realtimeSinceStartup();
}

std::vector<std::string> HotfixService::ControlDataUrls() {
  const auto& c = *LocalConfig();
  return c.independentControlDataUrl ? c.controlDataUrls : c.serverUrls;
}

std::vector<std::string> HotfixService::PatchDownloadUrls() {
  return LocalConfig()->serverUrls;
}

std::string HotfixService::UrlRefreshParam() {
  return GetUrlRefreshParam(*LocalConfig(), "");
}

std::string HotfixService::GetUrlRefreshParam(const HotfixLocalConfig& localConfig,
                                              const std::string& customTargetVersion) {
  // Only a device that is not a test device gets the version form, and only with a target version
  // given; other calls use the time query, which changes as time passes.
  if (!IsTestDevice(localConfig) && !customTargetVersion.empty())
    return std::string("?version=") + HotfixTestModeName(localConfig.testMode) + customTargetVersion;
  return HotfixInfoRequest::TimeQuery(localConfig.urlRefreshParam);
}

bool HotfixService::hasLaunchedGame() {
  return HotfixState::Get().hasLaunchedGame;
}

void HotfixService::InitHasLaunchedGame() {
  // A key that was never written reads as 0, so a first start counts as not launched.
  HotfixState::Get().hasLaunchedGame = engine::Prefs::GetInt(kHasLaunchedGameKey, 0) == 1;
}

void HotfixService::MarkHasLaunchedGame() {
  // Memory and stored value are set together, so callers see the change now and
  // InitHasLaunchedGame finds 1 at the next start.
  HotfixState::Get().hasLaunchedGame = true;
  engine::Prefs::SetInt(kHasLaunchedGameKey, 1);
  engine::Prefs::Save();
}

}  // namespace vexa::hotfix
