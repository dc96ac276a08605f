// The update screen: its texts for every prompt, the title, slider and speed line for each step,
// OK and Cancel pressed through the event system, and whole runs against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/HotFix.h"
#include "app/StartScene.h"
#include "app/UpdateScreenConsole.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/UIComponents.h"
#include "hotfix/HotfixFixture.h"
#include "ui/InterfaceComponents.h"

namespace vexa::app::test {
namespace {

using engine::GameObject;
using hotfix::HotfixError;
using hotfix::HotfixStep;
using hotfix::HotfixTips;
using hotfix::HotFixType;
namespace eui = engine::ui;

// kV2 changes a.txt, keeps lua/main.lua byte for byte and adds b/b.txt, so a patch from kV1 to kV2
// holds both a changed and a new file.
const hotfix::test::Files kV1 = {{"a.txt", "a1"}, {"lua/main.lua", "print(1)"}};
const hotfix::test::Files kV2 = {{"a.txt", "a2"}, {"lua/main.lua", "print(1)"}, {"b/b.txt", "b2"}};

// The screen's service, noting the title and slider after every progress report: steps that end
// within one frame leave no trace at the frame's end.
class RecordingPresenter : public CustomHotfixService {
 public:
  using CustomHotfixService::CustomHotfixService;
  // One entry per OnProcess call, in call order: the title text and the slider value as they stood
  // right after that call.
  std::vector<std::pair<std::string, float>> reports;
  void OnProcess(HotfixStep step, int64_t current, int64_t target) override {
    // The base call has to come first, because the pair noted below must be the state this report
    // produced and not the one before it.
    CustomHotfixService::OnProcess(step, current, target);
    reports.emplace_back(title->text(), ui->value());
  }
};

class UpdateScreen : public hotfix::test::HotfixTest {
 protected:
  void TearDown() override {
    // The presenter was built from raw pointers into the screen, so it goes before the fixture
    // tears down what they point to.
    screenService_.reset();
    HotfixTest::TearDown();
  }
  // Installs the app at 1.0 and builds the start scene without its bootstrap: the tests drive
  // the screen themselves.
  void InstallScreen(const nlohmann::json& config, const std::string& build = "build-1") {
    // A test may install more than once. A presenter left from the earlier screen would still
    // point at that screen's components, so it is dropped and Presenter() builds a new one on
    // demand.
    screenService_.reset();
    Install(kV1, config, build);
    vexa::ui::RegisterInterfaceComponents();
    RegisterAppComponents();
    eui::EventSystem::Ensure();
    screen_ = BuildStartScene(Bootstrap::Minimal);
    // Destroyed ahead of the Tick, so the request is already in place when the first frame after
    // the build runs.
    engine::Destroy(GameObject::Find("Game"));
    Tick();
  }
  // Built on first use from the current screen, so InstallScreen must have run. The same object
  // then serves until the next install or TearDown, and its reports pile up over that time.
  RecordingPresenter& Presenter() {
    if (!screenService_)
      screenService_ = std::make_unique<RecordingPresenter>(
          screen_->ui.get(), screen_->title.get(), screen_->speed.get(), screen_->tip.get(), screen_->isFinished.get());
    return *screenService_;
  }
  // Looked up anew on each call, so it holds across installs. The lookup must also find a hidden
  // box, since BoxShown() dereferences the result to ask whether it is active.
  GameObject* Box() { return eui::FindByPath(*GameObject::Find("Canvas"), "ConfirmBox"); }
  eui::Button* Button(const char* name) { return eui::FindByPath(*Box(), name)->GetComponent<eui::Button>(); }
  std::string BoxText() { return eui::FindByPath(*Box(), "Text")->GetComponent<eui::Text>()->text(); }
  bool BoxShown() { return Box()->activeSelf(); }
  std::string Title() { return screen_->title->text(); }
  std::string Tip() { return screen_->tip->text(); }
  std::string Speed() { return screen_->speed->text(); }
  float Slider() { return screen_->ui->value(); }

  // Runs an update (the screen's own, or the recording presenter's) until the finished text reads
  // "1", pressing OK (or Cancel) on every box through the event system; returns the box messages.
  bool RunOnScreen(bool ok, std::vector<std::string>& boxes, bool recorded = false) {
    if (recorded)
      Presenter().StartHotfix();
    else
      screen_->StartHotFix();
    // The finished text must already be back at "0" here. The loop below ends on "1", so a value
    // left from an earlier run would end it before anything had happened.
    EXPECT_EQ(screen_->isFinished->text(), "0");
    EXPECT_TRUE(screen_->ui->gameObject()->activeSelf());
    return TickUntil(
        [&] {
          // Checked on every poll, so several boxes in one run are answered in turn. The text is
          // read before the press, because the press closes the box.
          if (BoxShown()) {
            boxes.push_back(BoxText());
            // A box that can only be confirmed has its Cancel disabled. Pressing Cancel there
            // would do nothing and the run would wait on the box until the frames ran out, so OK
            // is pressed even when ok is false.
            const bool canCancel = Button("Cancel")->IsInteractable();
            UpdateScreenConsole::Press(Button(ok || !canCancel ? "OK" : "Cancel"));
          }
          return screen_->isFinished->text() == "1";
        },
        6000, 1, 0.05);
  }

  // Set by InstallScreen and not owned here. It is null until then, and each install replaces it.
  HotFix* screen_ = nullptr;
  std::unique_ptr<RecordingPresenter> screenService_;
};

// Calls the prompts straight on the presenter, with no update running, so every message can be
// reached without a server that provokes it.
TEST_F(UpdateScreen, EveryPromptShowsItsTextAndOnlyChoicesCanBeCancelled) {
  InstallScreen(BaseConfig());
  auto& s = Presenter();
  auto target = std::make_shared<hotfix::HFPatchConfigData>();
  target->TargetVersion = "1.1";
  // The version part of the messages needs a target to name. No patch is requested in this test,
  // so the entry for 1.1 is put in by hand; 1.0 is the installed version.
  s.ReachOpenTimeHFPatchDataList().push_back(target);
  // Shared by the forced, recommended and pre-download messages; the size follows it.
  const std::string versions = "当前版本：1.0,目标版本：1.1,文件大小：";
  struct Case {
    // Each prompt is handed both kinds of wait and uses the one it needs: the trigger for a plain
    // confirmation, the question for a yes or no.
    std::function<void(const hotfix::TriggerPtr&, const hotfix::YesOrNoPtr&)> prompt;
    std::string message;
    bool choice;
  };
  using T = const hotfix::TriggerPtr&;
  using Q = const hotfix::YesOrNoPtr&;
  // Sizes are shown in whole units of 1024 bytes, rounded down: 2047 gives 1kb, 5000 gives 4kb,
  // 1023 gives 0kb and 1 << 20 gives 1024kb.
  const Case cases[] = {
      {[&](T t, Q) { s.OnConfirm(HotfixTips::ForceDownload, t, int64_t{2047}); }, "强制更新，" + versions + "1kb",
       false},
      {[&](T t, Q) { s.OnConfirm(HotfixTips::AppStoreDownload, t, int64_t{0}); },
       "游戏已更新，请前往应用商店更新到最新版本", false},
      {[&](T t, Q) { s.OnConfirm(HotfixTips::HardDiskFull, t, int64_t{5000}); }, "存储空间不足，需要存储空间：4kb",
       false},
      {[&](T, Q q) { s.OnChoice(HotfixTips::RecommendDownload, q, int64_t{4096}); }, "推荐更新，" + versions + "4kb",
       true},
      {[&](T, Q q) { s.OnChoice(HotfixTips::PreDownload, q, int64_t{1023}); },
       "是否预下载热更版本，" + versions + "0kb", true},
      {[&](T, Q q) { s.OnChoice(HotfixTips::HardDiskFull, q, int64_t{1 << 20}); }, "存储空间不足，需要存储空间：1024kb",
       true},
      {[&](T, Q q) { s.OnChoice(HotfixTips::AppStoreRecommandDownload, q, int64_t{0}); },
       "游戏已更新，请前往应用商店更新到最新版本", true},
      {[&](T t, Q) { s.OnErrorConfirm(HotfixError::NetError, t, int64_t{0}); }, "网络连接异常，无法连接服务器，请重试",
       false},
      {[&](T t, Q) { s.OnErrorConfirm(HotfixError::InitError, t, int64_t{0}); }, "初始化热更版本数据失败，请重试",
       false},
      {[&](T t, Q) { s.OnErrorConfirm(HotfixError::HardDiskFull, t, int64_t{3072}); },
       "存储空间不足，请重试，需要空间：3kb", false},
      {[&](T t, Q) { s.OnErrorConfirm(HotfixError::DownloadError, t, int64_t{0}); },
       "下载热更文件失败，本次更新为强制更新,请确认重试", false},
      {[&](T t, Q) { s.OnErrorConfirm(HotfixError::CheckFail, t, int64_t{0}); }, "更新异常，请重试", false},
      {[&](T, Q q) { s.OnErrorChoice(HotfixError::DownloadError, q, int64_t{0}); }, "下载热更文件失败，请重试", true},
      {[&](T, Q q) { s.OnErrorChoice(HotfixError::HttpStatusCode404Error, q, int64_t{0}); },
       "网络连接异常，无法获取服务器数据，请重试", true},
      {[&](T, Q q) { s.OnErrorChoice(HotfixError::UnzipError, q, int64_t{0}); }, "更新异常，请重试", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Fresh waits for each case, so an answer given in an earlier one cannot satisfy the checks
    // here.
    auto trigger = std::make_shared<core::WaitForTrigger>();
    auto question = std::make_shared<core::WaitForYesOrNo>();
    c.prompt(trigger, question);
    EXPECT_EQ(Tip(), c.message);
    ASSERT_TRUE(BoxShown());
    EXPECT_EQ(BoxText(), c.message);
    EXPECT_EQ(Button("Cancel")->IsInteractable(), c.choice);
    // Cancel is pressed for both kinds of box. It answers a choice with no, and must leave a plain
    // confirmation standing.
    UpdateScreenConsole::Press(Button("Cancel"));
    if (c.choice) {
      // Checked apart from the answer itself, so that a question nobody answered does not pass for
      // a no.
      EXPECT_FALSE(question->keepWaiting());
      EXPECT_FALSE(question->IsYes());
    } else {
      // A message that can only be confirmed: Cancel does nothing, OK goes on.
      EXPECT_TRUE(BoxShown());
      EXPECT_TRUE(trigger->keepWaiting());
      UpdateScreenConsole::Press(Button("OK"));
      EXPECT_FALSE(trigger->keepWaiting());
    }
    // Either way the box ends hidden and the tip empty, which is also the state the next case
    // starts from.
    EXPECT_FALSE(BoxShown());
    EXPECT_EQ(Tip(), "");
  }
  // The table answers its choices with Cancel, so the yes side is tried here once.
  auto question = std::make_shared<core::WaitForYesOrNo>();
  s.OnChoice(HotfixTips::RecommendDownload, question, int64_t{0});
  UpdateScreenConsole::Press(Button("OK"));
  EXPECT_TRUE(question->IsYes());
  EXPECT_FALSE(BoxShown());
}

TEST_F(UpdateScreen, EachStepSetsTheTitleAndTheSliderToTheWholeQuotient) {
  InstallScreen(BaseConfig());
  auto& s = Presenter();
  struct Case {
    HotfixStep step;
    int64_t current, target;
    std::string title;
    float slider;  // 0.5: unchanged
    bool speedEmptied;
  };
  // The slider is current / target in whole numbers: 2048/4096 gives 0 and 4096/4096 gives 1. For
  // 9999 of 10000 the title already reads 9kb/9kb while the slider stays at 0. A target of 0 must
  // give 0 and not divide. Version request and comparison show 0 even at 1/1, and Report empties
  // the title but leaves slider and speed alone.
  const Case cases[] = {
      {HotfixStep::CheckAndFinishLastHotfix, 2048, 4096, "正在解压上次下载的文件[2kb/4kb]", 0, true},
      {HotfixStep::CheckAndFinishLastHotfix, 4096, 4096, "正在解压上次下载的文件[4kb/4kb]", 1, true},
      {HotfixStep::RequestPatchData, 1, 1, "正在初始化版本信息", 0, true},
      {HotfixStep::Check, 1, 1, "版本对比中", 0, true},
      {HotfixStep::Download, 0, 0, "下载中[0kb/0kb]", 0, false},
      {HotfixStep::Download, 9999, 10000, "下载中[9kb/9kb]", 0, false},
      {HotfixStep::Unzip, 10240, 10240, "解压中[10kb/10kb]", 1, true},
      {HotfixStep::Report, 1, 1, "", 0.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Marker values, set again for each case. A whole quotient of these inputs is 0 or 1, so 0.5
    // can only mean that the slider was not touched; "before" does the same for the texts.
    screen_->ui->SetValueWithoutNotify(0.5f);
    screen_->speed->set_text("before");
    screen_->title->set_text("before");
    s.OnProcess(c.step, c.current, c.target);
    EXPECT_EQ(Title(), c.title);
    EXPECT_EQ(Slider(), c.slider);
    EXPECT_EQ(Speed(), c.speedEmptied ? "" : "before");
  }
}

TEST_F(UpdateScreen, TheSpeedLineShowsKibPerSecondWithTwoDecimals) {
  InstallScreen(BaseConfig());
  auto& s = Presenter();
  // The average and the time are handed in, not measured: 524288 bytes a second is 512.00kb/s. The
  // current speed is the part that has to come from the reports below.
  s.SetAvgDownloadSpeed(524288);
  s.SetDownloadTime(20000);
  // 10 MiB in 20 s, one report per frame of 50 ms.
  const int64_t total = 10 << 20;
  // Each frame adds 10485760 / 400, about 26214 bytes, in 0.05 s, which makes 512 KiB a second.
  // Multiplying before dividing keeps the rounding below one byte per report and lands exactly on
  // the total at frame 400.
  for (int frame = 1; frame <= 400; ++frame) {
    Tick(1, 0.05);
    s.OnProcess(HotfixStep::Download, total * frame / 400, total);
  }
  const std::string line = Speed();
  ASSERT_EQ(line.rfind("CurSpeed:", 0), 0u) << line;
  // "CurSpeed:" is 9 characters long, and stod stops by itself at the "k" of the unit.
  const double current = std::stod(line.substr(9));
  EXPECT_NEAR(current, 512.0, 1.0) << line;
  EXPECT_NE(line.find("kb/s,AvgSpeed:512.00kb/s,CostTime:20000ms"), std::string::npos) << line;
  // The first point in the line belongs to the current speed. With two digits after it, the unit
  // starts three places further on.
  EXPECT_EQ(line.find('.') + 3, line.find("kb/s")) << "two decimals: " << line;
}

TEST_F(UpdateScreen, AForcedPatchRunsStepByStepAndLeavesTheScreenForTheReload) {
  // The size of the patch is kept, because both the box text and the download title are derived
  // from it.
  const auto patch = Patch(kV1, kV2, "1.0", "1.1", HotFixType::Force);
  InstallScreen(BaseConfig());
  std::vector<std::string> boxes;
  // Run through the recording presenter, since the order of the steps is checked from its reports
  // afterwards.
  ASSERT_TRUE(RunOnScreen(true, boxes, true));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "强制更新，当前版本：1.0,目标版本：1.1,文件大小：" + std::to_string(patch.size / 1024) + "kb");
  // The steps in their order, each ending complete: the slider is 1 only then.
  const auto& reports = Presenter().reports;
  const std::string size = std::to_string(patch.size / 1024) + "kb";
  // The unzip title is given only up to its bracket, so any size may follow. The last entry is the
  // report step, which empties the title and leaves the slider at the 1 that unzipping reached.
  const std::vector<std::pair<std::string, float>> expected = {
      {"正在初始化版本信息", 0}, {"版本对比中", 0}, {"下载中[" + size + "/" + size + "]", 1}, {"解压中[", 1}, {"", 1}};
  size_t at = 0;
  for (const auto& [title, slider] : expected) {
    // Looks for the expected entries as a subsequence: at moves forward only, so a step out of
    // order runs off the end and fails. An empty prefix matches any title, which is why the empty
    // one needs the extra test for equality.
    while (at < reports.size() && (reports[at].first.rfind(title, 0) != 0 || reports[at].second != slider ||
                                   (title.empty() && !reports[at].first.empty())))
      ++at;
    EXPECT_LT(at, reports.size()) << "'" << title << "' with slider " << slider;
  }
  EXPECT_EQ(Title(), "当前版本：1.1");
  EXPECT_EQ(Tip(), "更新完成");
  EXPECT_EQ(Speed(), "");
  EXPECT_EQ(Slider(), 1.0f);
  // A patch was unpacked: the bundle index reloads and the screen stays for the scripts.
  EXPECT_TRUE(screen_->ui->gameObject()->activeSelf());
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "OnUnzipStart:1.1"));
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Info, "OnUnzipSuc:1.1,time:"));
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Info, "OnDownloadSuc:" + content_->BaseUrl()));
  EXPECT_TRUE(log().Contains(engine::LogLevel::Info, "Oninit:Force,1.1"));
  // b/b.txt exists in kV2 alone, so finding it in the outer folder shows that the patch was really
  // unpacked there.
  EXPECT_EQ(hotfix::test::ReadFile(Outer() / "b/b.txt"), "b2");
  // This app has no asset manager up: the reload is left out, the run ends cleanly.
  EXPECT_EQ(log().Count(engine::LogLevel::Exception), 0u) << log().Lines(engine::LogLevel::Exception)[0];
}

TEST_F(UpdateScreen, ADeclinedOrAbsentUpdateEndsWithTheInstalledVersionAndHidesTheSlider) {
  struct Case {
    const char* name;
    HotFixType type;
    const char* installed;
    size_t boxes;
    std::string version;
  };
  // The second patch is a forced one, but the app is already at its version 1.1, so no box may
  // come up.
  const Case cases[] = {
      {"recommended, cancelled", HotFixType::Recommend, "1.0", 1, "1.0"},
      {"nothing newer", HotFixType::Force, "1.1", 0, "1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patch(kV1, kV2, "1.0", "1.1", c.type);
    auto config = BaseConfig();
    config["ver"] = c.installed;
    // Each pass installs under a build name of its own, build-1.0 and then build-1.1.
    InstallScreen(config, std::string("build-") + c.installed);
    std::vector<std::string> boxes;
    ASSERT_TRUE(RunOnScreen(false, boxes));
    ASSERT_EQ(boxes.size(), c.boxes);
    if (c.boxes) {
      // Only the start is compared, as the size of the patch is not kept here.
      EXPECT_EQ(boxes[0].rfind("推荐更新，当前版本：1.0,目标版本：1.1,文件大小：", 0), 0u) << boxes[0];
    }
    EXPECT_EQ(Title(), "当前版本：" + c.version);
    EXPECT_EQ(Tip(), "");
    // Nothing was unpacked, so no reload follows and the slider is hidden, unlike after a patch
    // that was applied.
    EXPECT_FALSE(screen_->ui->gameObject()->activeSelf());
    EXPECT_FALSE(log().ContainsFragment(engine::LogLevel::Info, "OnUnzipSuc:"));
  }
}

}  // namespace
}  // namespace vexa::app::test
