// Gestures as scripts see them: recognisers made and added from Lua, their state events with the
// recogniser's own class, the settings, the simultaneous pairs and a Lua capture hook.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"

namespace vexa::test {
namespace {

class GestureBinding : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Boot();
    engine::ui::EventSystem::Ensure();
    engine::ui::Screen::Configure(200, 100, 160);
  }
  void Play(const std::string& script, int frames = 60) {
    engine::ui::Input::SetTouchScript(engine::ui::TouchScript::Parse(script));
    Tick(frames);
  }
};

TEST_F(GestureBinding, ScriptsRecogniseGestures) {
  Exec(R"(
    host = GestureHost.Instance
    seen = {}
    tap, pan, pinch = TapGesture.New(), PanGesture.New(), ScaleGesture.New()
    tap.MaximumNumberOfTouchesToTrack = 10
    local function record(g)
      if g.State == GestureState.Ended or g.State == GestureState.Failed then seen[#seen + 1] = g.State end
    end
    pan.StateUpdated:AddListener(function(g)
      if g.State == GestureState.Executing then panned = (panned or 0) + g.DeltaX end
    end)
    pinch.StateUpdated:AddListener(function(g)
      if g.State == GestureState.Executing then lastChange = g.ScaleChange end
    end)
    tap.StateUpdated:AddListener(record)
    for _, g in ipairs({tap, pan, pinch}) do host:AddGesture(g) end
    host:AllowSimultaneousExecution(pan, pinch)
    host.settings.panStartUnits = 0.25
  )");
  EXPECT_EQ(Lua("GestureHost.Exists()"), "true");
  EXPECT_EQ(Lua("host:CanExecuteSimultaneously(pinch, pan)"), "true");
  EXPECT_EQ(Lua("host:CanExecuteSimultaneously(tap, pan)"), "false");
  EXPECT_EQ(Lua("GestureHost.PixelsToUnits(80)"), "0.5");
  // The host has run frames since boot: each step starts at once.
  Play("1 tap 100 50", 10);
  Play("1 drag 20 50 180 50 0.5", 40);
  Play("1 pinch 100 50 2 0.3", 30);
  // The tap ended, the drag and the pinch failed it; the pan reported the 160 pixels of the drag
  // less the 8 frames (42.7 pixels) that travelled its start distance of 40.
  EXPECT_EQ(Lua("table.concat(seen, ',')"), "3,5,5");
  EXPECT_EQ(Lua("string.format('%.1f', panned)"), "117.3");
  EXPECT_EQ(Lua("lastChange > 0"), "true");
  EXPECT_EQ(Lua("tostring(pinch.State)"), "0");
}

TEST_F(GestureBinding, CaptureHookFromScripts) {
  auto canvas = engine::CreateUIObject("Canvas");
  canvas->AddComponent<engine::ui::Canvas>();
  canvas->AddComponent<engine::ui::GraphicRaycaster>();
  auto panel = engine::CreateUIObject("Panel");
  panel->transform()->SetParent(canvas->transform());
  static_cast<engine::RectTransform*>(panel->transform())->sizeDelta = {80, 40};
  panel->AddComponent<engine::ui::Image>();
  Exec(R"(
    taps = 0
    local tap = TapGesture.New()
    tap.StateUpdated:AddListener(function(g) if g.State == GestureState.Ended then taps = taps + 1 end end)
    GestureHost.Instance:AddGesture(tap)
    GestureHost.Instance:SetCaptureGestureHandler(function(obj)
      if obj:CompareTag("PassThrough") then return false end
      if obj:CompareTag("NoPass") then return true end
      return nil
    end)
  )");
  struct Case {
    const char* tag;
    int taps;
  } cases[] = {{"PassThrough", 1}, {"NoPass", 0}, {"Untagged", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    panel->set_tag(c.tag);
    Exec("taps = 0");
    Play("1 tap 100 50", 5);
    EXPECT_EQ(Lua("taps"), std::to_string(c.taps));
  }
}

}  // namespace
}  // namespace vexa::test
