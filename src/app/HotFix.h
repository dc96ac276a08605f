// The update screen: `HotFix` holds the screen's widgets and starts an update; the update service
// it creates presents the run on them (step titles, progress, download speed, the tip line and the
// confirmation box under "Canvas/ConfirmBox") in the game's own texts.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/GameObject.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "hotfix/HotfixService.h"

namespace vexa::app {

class CustomHotfixService : public hotfix::HotfixService {
 public:
  CustomHotfixService(engine::ui::Slider* ui, engine::ui::Text* title, engine::ui::Text* speed, engine::ui::Text* tip,
                      engine::ui::Text* isFinished);
  ~CustomHotfixService() override;

  void StartHotfix();

  void OpenUI(const hotfix::TriggerPtr& trigger) override;
  void OnProcess(hotfix::HotfixStep step, int64_t current, int64_t target) override;
  void OnChoice(hotfix::HotfixTips tips, const hotfix::YesOrNoPtr& yesOrNo, std::any param) override;
  void OnConfirm(hotfix::HotfixTips tips, const hotfix::TriggerPtr& trigger, std::any param) override;
  void OnErrorConfirm(hotfix::HotfixError error, const hotfix::TriggerPtr& trigger, std::any param) override;
  void OnErrorChoice(hotfix::HotfixError error, const hotfix::YesOrNoPtr& yesOrNo, std::any param) override;
  void OnFinish() override;

  // Shows the confirmation box with the message; Cancel can be pressed unless noCancel.
  void CheckConfirm(const std::string& message, bool noCancel);

  bool TryStartPreDownload() { return StartPreDownload(); }
  static bool CheckIsPreDownloading() { return IsPreDownloading(); }
  static bool CheckIsPreDownloadPause() { return IsPreDownloadPause(); }
  static void TryPausePreDownload() { PausePreDownload(); }
  static void TryResumePreDownload() { ResumePreDownload(); }
  static void TryStopPreDownload() { StopPreDownLoad(); }
  static std::vector<std::string> TryGetPredDownloadingVersion() { return GetPredDownloadingVersions(); }
  static void CustomQueryHotfixInfo(QuerySuccess success, QueryFail fail, const std::string& urls,
                                    const std::string& customTargetVersion);

  void RegistCallbacks();
  void UnregistCallbacks();

  int64_t lastCurrent = 0;
  float timer = 0;
  float timer2 = 0.1f;
  bool needReload = false;
  engine::ObjPtr<engine::ui::Slider> ui;
  engine::ObjPtr<engine::ui::Text> title, speed, tip, isFinished;
  hotfix::YesOrNoPtr _yesOrNo;
  hotfix::TriggerPtr _trigger;

 private:
  void SetText(const engine::ObjPtr<engine::ui::Text>& text, std::string value);
  void ShowSlider(bool show);
  void PressedOK();
  void PressedCancel();
  void HideBox();
  // Event handlers: one information line each.
  void OnCheckAndFinishLastHotfixStart(const std::string& version);
  void OnCheckAndFinishLastHotfixSuc(const std::string& version, int64_t time);
  void OnCheckAndFinishLastHotfixFail(const std::string& version, const std::string& error, int64_t time);
  void OnInit(hotfix::HotFixType type, const std::string& version);
  void OnDownloadStart(const std::vector<std::string>& urls);
  void OnDownloadSuc(const std::vector<std::string>& urls, int64_t time);
  void OnDownloadFail(const std::vector<std::string>& urls, double size, const std::string& error, int64_t time);
  void OnUnzipStart(const std::string& version);
  void OnUnzipSuc(const std::string& version, int64_t time);
  void OnUnzipFail(const std::string& version, const std::string& name, const std::string& error, int64_t time);

  engine::ObjPtr<engine::GameObject> box_;
  engine::ObjPtr<engine::ui::Button> ok_, cancel_;
  int32_t okListener_ = 0, cancelListener_ = 0;
};

class HotFix : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "HotFix"; }
  engine::ObjPtr<engine::ui::Slider> ui;
  engine::ObjPtr<engine::ui::Text> title, speed, tip, isFinished;

  // Starts an update on this screen's widgets; a second call while one runs is ignored.
  void StartHotFix();
  CustomHotfixService* service() const noexcept { return service_.get(); }
  void OnDestroy() override { service_.reset(); }

 private:
  std::unique_ptr<CustomHotfixService> service_;
};

}  // namespace vexa::app
