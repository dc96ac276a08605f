/*
 * Runs the update service and connects it to the widgets of the update screen. The component's
 * StartHotFix creates one service at a time and starts it; the service then reports progress into
 * the labels and slider. A question stores the handle that waits for its answer, shows the
 * confirmation box, and is answered through that handle when a button is pressed. A successful
 * unzip sets needReload, which decides at the finish between reinitialising the assets and hiding
 * the slider. Widgets are checked for null before each use, so an absent one is skipped.
 */
#include "app/HotFix.h"

#include <fmt/format.h>

#include <algorithm>

#include "asset/AssetManager.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/ui/UIComponents.h"

namespace vexa::app {

namespace {

using hotfix::HotfixError;
using hotfix::HotfixStep;
using hotfix::HotfixTips;

// Sizes as the screen shows them: whole KiB, the remainder dropped.
std::string KiB(int64_t bytes) {
  // Integer division drops the remainder: 1536 bytes show as 1 and 1023 as 0.
  return std::to_string(bytes / 1024);
}

// The cast matches the exact type only. A parameter that is empty or holds another type, even a
// plain int, counts as 0 bytes.
int64_t ParamBytes(const std::any& param) {
  if (const auto* v = std::any_cast<int64_t>(&param)) return *v;
  return 0;
}

std::string Progress(const char* label, int64_t current, int64_t target) {
  // For example, 2048 of 10240 bytes gives the label followed by "[2kb/10kb]".
  return std::string(label) + "[" + KiB(current) + "kb/" + KiB(target) + "kb]";
}

// The log lines name only the first address of a list; an empty list gives an empty string, since
// front() on it would be undefined.
std::string FirstOf(const std::vector<std::string>& urls) {
  return urls.empty() ? std::string() : urls.front();
}

// Equals 1/1024, so multiplying bytes per second by it gives KiB per second.
constexpr double kBytesToKiB = 0.0009765625;

// The run as a routine on the dispatcher's runner: it lasts until the run's finish trigger fires
// and is stopped with the service.
engine::Routine RunService(hotfix::TriggerPtr finished) {
  co_await finished;
}

}  // namespace

CustomHotfixService::CustomHotfixService(engine::ui::Slider* ui_, engine::ui::Text* title_, engine::ui::Text* speed_,
                                         engine::ui::Text* tip_, engine::ui::Text* isFinished_)
    : ui(ui_), title(title_), speed(speed_), tip(tip_), isFinished(isFinished_) {}

CustomHotfixService::~CustomHotfixService() {
  // The registered callbacks are bound to this object and must not remain after it is gone. After
  // a finished run they are already removed, and this call repeats the removal.
  UnregistCallbacks();
  // The box outlives the service: it must not call into it afterwards.
  if (auto* ok = ok_.get()) ok->onClick.RemoveListener(okListener_);
  if (auto* cancel = cancel_.get()) cancel->onClick.RemoveListener(cancelListener_);
}

void CustomHotfixService::SetText(const engine::ObjPtr<engine::ui::Text>& text, std::string value) {
  if (auto* t = text.get()) t->set_text(std::move(value));
}

void CustomHotfixService::ShowSlider(bool show) {
  if (auto* s = ui.get()) s->gameObject()->SetActive(show);
}

// Resets what the last run left on the screen and in needReload, then starts. A flag left set
// would make a run that unpacked nothing reload the assets in OnFinish.
void CustomHotfixService::StartHotfix() {
  SetText(isFinished, "0");
  needReload = false;
  // Registered before Execute is called in the next statement, so events raised while the run
  // starts are not missed.
  RegistCallbacks();
  StartRoutine(RunService(Execute()));
  ShowSlider(true);
}

void CustomHotfixService::OpenUI(const hotfix::TriggerPtr& trigger) {
  // Fired at once, so the run does not wait for any further screen to open.
  trigger->Trigger();
}

void CustomHotfixService::OnProcess(HotfixStep step, int64_t current, int64_t target) {
  // Cleared first, so a step without a case below leaves the title empty while speed and slider
  // keep their last values.
  SetText(title, "");
  // A zero target would divide integers by zero, which is undefined; it counts as no progress
  // instead.
  const float quotient = target == 0 ? 0.0f : static_cast<float>(current / target);
  auto setSlider = [this](float v) {
    if (auto* s = ui.get()) s->set_value(v);
  };
  switch (step) {
    case HotfixStep::CheckAndFinishLastHotfix:
      SetText(title, Progress("正在解压上次下载的文件", current, target));
      SetText(speed, "");
      setSlider(quotient);
      break;
    case HotfixStep::RequestPatchData:
      SetText(title, "正在初始化版本信息");
      SetText(speed, "");
      setSlider(0);
      break;
    case HotfixStep::Check:
      SetText(title, "版本对比中");
      SetText(speed, "");
      setSlider(0);
      break;
    case HotfixStep::Download: {
      SetText(title, Progress("下载中", current, target));
      const float dt = engine::Time::deltaTime();
      // timer measures the window over which the current speed is averaged, and timer2 paces the
      // text updates. With frames of 0.25 s the text changes at the second and fourth frames, and
      // the fourth, at 1.0 s, closes the window.
      timer += dt;
      timer2 += dt;
      // The check on timer protects the division below. After a 2 s frame timer2 still holds 1.5
      // while timer restarts at 0, so a following frame with no elapsed time would otherwise
      // divide by zero.
      if (timer2 >= 0.5f && timer > 0) {
        // Subtracting keeps the excess, so updates stay half a second apart on average even when
        // frames do not land on the boundary.
        timer2 -= 0.5f;
        // 524,288 bytes in 0.5 s come out as 1024.00 kb/s. The lower limit of 0 covers a byte
        // count below lastCurrent, which would give a negative speed.
        const double cur = std::max(0.0, static_cast<double>(current - lastCurrent) / timer * kBytesToKiB);
        const double avg = static_cast<double>(AvgDownloadSpeed()) * kBytesToKiB;
        SetText(speed, fmt::format("CurSpeed:{:.2f}kb/s,AvgSpeed:{:.2f}kb/s,CostTime:{}ms", cur, avg, DownloadTime()));
        // The window restarts where its byte count does: carrying the second's remainder over
        // would divide half a second of bytes by most of a second and halve the speed shown.
        if (timer >= 1.0f) {
          timer = 0;
          lastCurrent = current;
        }
      }
      setSlider(quotient);
      break;
    }
    case HotfixStep::Unzip:
      SetText(title, Progress("解压中", current, target));
      SetText(speed, "");
      setSlider(quotient);
      break;
    default:
      break;
  }
}

// Asks a question that can be refused: the box opens with a usable Cancel button, and the answer
// goes to yesOrNo as true or false. A tip without a case still opens the box, with an empty
// message.
void CustomHotfixService::OnChoice(HotfixTips tips, const hotfix::YesOrNoPtr& yesOrNo, std::any param) {
  const int64_t bytes = ParamBytes(param);
  std::string message;
  switch (tips) {
    case HotfixTips::RecommendDownload:
      message =
          "推荐更新，当前版本：" + CurVersion() + ",目标版本：" + TargetVersion() + ",文件大小：" + KiB(bytes) + "kb";
      break;
    case HotfixTips::HardDiskFull:
      message = "存储空间不足，需要存储空间：" + KiB(bytes) + "kb";
      break;
    case HotfixTips::PreDownload:
      message = "是否预下载热更版本，当前版本：" + CurVersion() + ",目标版本：" + TargetVersion() + ",文件大小：" +
                KiB(bytes) + "kb";
      break;
    case HotfixTips::AppStoreRecommandDownload:
      message = "游戏已更新，请前往应用商店更新到最新版本";
      break;
    default:
      break;
  }
  SetText(tip, message);
  // Stored before the box is shown, so a press finds the handle to answer. If the box is missing,
  // the handle stays stored and unanswered.
  _yesOrNo = yesOrNo;
  CheckConfirm(message, false);
}

// Shows a message that can only be accepted: Cancel is disabled, and OK fires the trigger that the
// run waits on.
void CustomHotfixService::OnConfirm(HotfixTips tips, const hotfix::TriggerPtr& trigger, std::any param) {
  const int64_t bytes = ParamBytes(param);
  std::string message;
  switch (tips) {
    case HotfixTips::AppStoreDownload:
      message = "游戏已更新，请前往应用商店更新到最新版本";
      break;
    case HotfixTips::ForceDownload:
      message =
          "强制更新，当前版本：" + CurVersion() + ",目标版本：" + TargetVersion() + ",文件大小：" + KiB(bytes) + "kb";
      break;
    case HotfixTips::HardDiskFull:
      message = "存储空间不足，需要存储空间：" + KiB(bytes) + "kb";
      break;
    default:
      break;
  }
  SetText(tip, message);
  _trigger = trigger;
  CheckConfirm(message, true);
}

// The error counterpart of OnConfirm, also without a refusal. Unlisted errors get a general retry
// message, and the parameter is read only for a full disk.
void CustomHotfixService::OnErrorConfirm(HotfixError error, const hotfix::TriggerPtr& trigger, std::any param) {
  std::string message;
  switch (error) {
    case HotfixError::NetError:
      message = "网络连接异常，无法连接服务器，请重试";
      break;
    case HotfixError::InitError:
      message = "初始化热更版本数据失败，请重试";
      break;
    case HotfixError::HardDiskFull:
      message = "存储空间不足，请重试，需要空间：" + KiB(ParamBytes(param)) + "kb";
      break;
    case HotfixError::DownloadError:
      message = "下载热更文件失败，本次更新为强制更新,请确认重试";
      break;
    default:
      message = "更新异常，请重试";
      break;
  }
  SetText(tip, message);
  _trigger = trigger;
  CheckConfirm(message, true);
}

// The error counterpart of OnChoice: OK answers true and Cancel answers false. The parameter is
// not used in any of these messages.
void CustomHotfixService::OnErrorChoice(HotfixError error, const hotfix::YesOrNoPtr& yesOrNo, std::any) {
  std::string message;
  switch (error) {
    case HotfixError::DownloadError:
      message = "下载热更文件失败，请重试";
      break;
    case HotfixError::HttpStatusCode404Error:
      message = "网络连接异常，无法获取服务器数据，请重试";
      break;
    default:
      message = "更新异常，请重试";
      break;
  }
  SetText(tip, message);
  _yesOrNo = yesOrNo;
  CheckConfirm(message, false);
}

// Fills the confirmation box, connects its buttons to this service and shows it. The box is looked
// up anew for each question, so a replaced one is found. Without a box nothing is connected and
// earlier listeners stay as they were.
void CustomHotfixService::CheckConfirm(const std::string& message, bool noCancel) {
  engine::GameObject* canvas = engine::GameObject::Find("Canvas");
  engine::GameObject* box = canvas ? engine::ui::FindByPath(*canvas, "ConfirmBox") : nullptr;
  if (!box) {
    engine::Log::Error("[HotFix] no confirmation box under Canvas/ConfirmBox; the update waits for an answer");
    return;
  }
  engine::GameObject* text = engine::ui::FindByPath(*box, "Text");
  engine::GameObject* ok = engine::ui::FindByPath(*box, "OK");
  engine::GameObject* cancel = engine::ui::FindByPath(*box, "Cancel");
  if (auto* t = text ? text->GetComponent<engine::ui::Text>() : nullptr) t->set_text(message);
  // The listeners of the previous question go first; otherwise they would pile up and one press
  // would call the handler several times.
  if (auto* old = ok_.get()) old->onClick.RemoveListener(okListener_);
  if (auto* old = cancel_.get()) old->onClick.RemoveListener(cancelListener_);
  box_ = engine::ObjPtr<engine::GameObject>(box);
  // A missing child or Button component leaves an empty pointer, and that button is then not
  // connected.
  ok_ = engine::ObjPtr<engine::ui::Button>(ok ? ok->GetComponent<engine::ui::Button>() : nullptr);
  cancel_ = engine::ObjPtr<engine::ui::Button>(cancel ? cancel->GetComponent<engine::ui::Button>() : nullptr);
  if (auto* b = ok_.get()) okListener_ = b->onClick.AddListener([this] { PressedOK(); });
  if (auto* b = cancel_.get()) {
    cancelListener_ = b->onClick.AddListener([this] { PressedCancel(); });
    // Set in both directions, because the same button is reused: a question that allows refusal
    // must enable it again after one that did not.
    b->set_interactable(!noCancel);
  }
  // Shown last, when the text, listeners and Cancel state already fit the new question.
  box->SetActive(true);
}

void CustomHotfixService::PressedOK() {
  SetText(tip, "");
  // The exchange empties the member before the answer is given, so a second press cannot answer
  // the same question again. Both kinds of handle are tried, since OK serves questions and plain
  // confirmations alike.
  if (auto q = std::exchange(_yesOrNo, nullptr)) q->YesOrNo(true);
  if (auto t = std::exchange(_trigger, nullptr)) t->Trigger();
  HideBox();
}

void CustomHotfixService::PressedCancel() {
  SetText(tip, "");
  // Only a yes-or-no question can be refused. A waiting trigger is left alone here; its box is
  // shown with Cancel disabled.
  if (auto q = std::exchange(_yesOrNo, nullptr)) q->YesOrNo(false);
  HideBox();
}

void CustomHotfixService::HideBox() {
  if (auto* box = box_.get()) box->SetActive(false);
}

// Closes the run on the screen: the finished text turns from "0" to "1", the event callbacks are
// removed and the labels show the final version.
void CustomHotfixService::OnFinish() {
  SetText(isFinished, "1");
  UnregistCallbacks();
  SetText(tip, "");
  // The completion text appears only when the slider stands at exactly 1; otherwise the tip stays
  // empty.
  if (auto* s = ui.get(); s && s->value() == 1.0f) SetText(tip, "更新完成");
  SetText(title, "当前版本：" + CurVersion());
  SetText(speed, "");
  // Set only by OnUnzipSuc, so the assets are reinitialised when new files were unpacked. In that
  // case the slider stays visible.
  if (needReload) {
    // Without an asset manager (scripts tried on content without bundles) nothing is loaded.
    if (asset::AssetManager::IsInited()) asset::AssetManager::UnloadBundleAndReInit();
  } else {
    ShowSlider(false);
  }
}

void CustomHotfixService::CustomQueryHotfixInfo(QuerySuccess success, QueryFail fail, const std::string& urls,
                                                const std::string& customTargetVersion) {
  QueryHotfixInfo(std::move(success), std::move(fail), urls, customTargetVersion, "");
}

void CustomHotfixService::RegistCallbacks() {
  UnregistCallbacks();  // a restarted run registers once
  // Each registration needs its counterpart in UnregistCallbacks with the same event type and
  // method. One added only here would survive the finish and the destructor, still pointing at
  // this object.
  RegistOnCheckAndFinishLastHotfixStart(StrEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixStart));
  RegistOnCheckAndFinishLastHotfixSuc(StrLongEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixSuc));
  RegistOnCheckAndFinishLastHotfixFail(
      StrStrLongEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixFail));
  RegistOnInit(InitEvent::Bind(this, &CustomHotfixService::OnInit));
  RegistOnDownloadStart(UrlsEvent::Bind(this, &CustomHotfixService::OnDownloadStart));
  RegistOnDownloadSuc(UrlsLongEvent::Bind(this, &CustomHotfixService::OnDownloadSuc));
  RegistOnDownloadFail(DownloadFailEvent::Bind(this, &CustomHotfixService::OnDownloadFail));
  RegistOnUnzipStart(StrEvent::Bind(this, &CustomHotfixService::OnUnzipStart));
  RegistOnUnzipSuc(StrLongEvent::Bind(this, &CustomHotfixService::OnUnzipSuc));
  RegistOnUnzipFail(UnzipFailEvent::Bind(this, &CustomHotfixService::OnUnzipFail));
}

// Builds new bound values instead of keeping the registered ones, so removal relies on a match by
// object and method. It also runs before the first registration and again after a finish, when
// there is nothing to remove.
void CustomHotfixService::UnregistCallbacks() {
  UnregistOnCheckAndFinishLastHotfixStart(StrEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixStart));
  UnregistOnCheckAndFinishLastHotfixSuc(StrLongEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixSuc));
  UnregistOnCheckAndFinishLastHotfixFail(
      StrStrLongEvent::Bind(this, &CustomHotfixService::OnCheckAndFinishLastHotfixFail));
  UnregistOnInit(InitEvent::Bind(this, &CustomHotfixService::OnInit));
  UnregistOnDownloadStart(UrlsEvent::Bind(this, &CustomHotfixService::OnDownloadStart));
  UnregistOnDownloadSuc(UrlsLongEvent::Bind(this, &CustomHotfixService::OnDownloadSuc));
  UnregistOnDownloadFail(DownloadFailEvent::Bind(this, &CustomHotfixService::OnDownloadFail));
  UnregistOnUnzipStart(StrEvent::Bind(this, &CustomHotfixService::OnUnzipStart));
  UnregistOnUnzipSuc(StrLongEvent::Bind(this, &CustomHotfixService::OnUnzipSuc));
  UnregistOnUnzipFail(UnzipFailEvent::Bind(this, &CustomHotfixService::OnUnzipFail));
}

// This and the handlers below write log lines, the failures included, at information level; only
// OnUnzipSuc also changes state.
void CustomHotfixService::OnCheckAndFinishLastHotfixStart(const std::string& version) {
  engine::Log::Info("OnCheckAndFinishLastHotfixStart:" + version);
}
void CustomHotfixService::OnCheckAndFinishLastHotfixSuc(const std::string& version, int64_t time) {
  engine::Log::Info("OnCheckAndFinishLastHotfixSuc:" + version + " ,time:" + std::to_string(time));
}
void CustomHotfixService::OnCheckAndFinishLastHotfixFail(const std::string& version, const std::string& error,
                                                         int64_t time) {
  engine::Log::Info("OnCheckAndFinishLastHotfixFail:" + version + " ,error:" + error +
                    " ,time:" + std::to_string(time));
}
void CustomHotfixService::OnInit(hotfix::HotFixType type, const std::string& version) {
  engine::Log::Info(std::string("Oninit:") + hotfix::HotFixTypeName(type) + "," + version);
}
void CustomHotfixService::OnDownloadStart(const std::vector<std::string>& urls) {
  engine::Log::Info("OnDownloadStart:" + FirstOf(urls));
}
void CustomHotfixService::OnDownloadSuc(const std::vector<std::string>& urls, int64_t time) {
  engine::Log::Info("OnDownloadSuc:" + FirstOf(urls) + ",time:" + std::to_string(time));
}
void CustomHotfixService::OnDownloadFail(const std::vector<std::string>& urls, double size, const std::string& error,
                                         int64_t time) {
  // The size is a double, and "{}" prints it without the fixed six decimals that std::to_string
  // would add.
  engine::Log::Info("OnDownloadFail:" + FirstOf(urls) + ",size:" + fmt::format("{}", size) + ",error:" + error +
                    ",time:" + std::to_string(time));
}
void CustomHotfixService::OnUnzipStart(const std::string& version) {
  engine::Log::Info("OnUnzipStart:" + version);
}
void CustomHotfixService::OnUnzipSuc(const std::string& version, int64_t time) {
  engine::Log::Info("OnUnzipSuc:" + version + ",time:" + std::to_string(time));
  // Remembered until OnFinish, where the assets are reloaded after the whole run instead of in the
  // middle of it.
  needReload = true;
}
void CustomHotfixService::OnUnzipFail(const std::string& version, const std::string& name, const std::string& error,
                                      int64_t time) {
  engine::Log::Info("OnUnzipFail:" + version + ",name:" + name + ",error:" + error + ",time:" + std::to_string(time));
}

// Starts an update unless one is running; a repeated call then only logs a warning and leaves the
// current run untouched. After a finished run it starts again with a new service.
void HotFix::StartHotFix() {
  if (service_ && service_->IsRunning()) {
    engine::Log::Warning("[HotFix] an update is already running");
    return;
  }
  // The old service is destroyed before the new one exists, so its callbacks and button listeners
  // are gone by the time the new one registers its own.
  service_.reset();
  service_ = std::make_unique<CustomHotfixService>(ui.get(), title.get(), speed.get(), tip.get(), isFinished.get());
  service_->StartHotfix();
}

}  // namespace vexa::app
