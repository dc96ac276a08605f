// The small components as scripts use them: a press that asks the scripts for an effect through
// the event bridge, animator state hooks, drop reports and lookups by name.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "engine/ui/Widgets.h"
#include "lua/LuaEventBridge.h"
#include "lua/UIPlayEffect.h"
#include "ui/InterfaceComponents.h"
#include "ui/SmallComponents.h"

namespace vexa::test {
namespace {

using namespace engine;
using namespace engine::ui;

// Puts components on a small canvas, lets scripts find them by object name and hook them, then
// sets them off from C++ through touches, ticks or a direct call. The handlers write to Lua
// globals, which the tests read back as text. SetUp has an order to keep: the empty start file
// must exist before Boot, and the screen, event system and raycaster must be there before a touch
// can reach a box.
class SmallComponentsBinding : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Boot();
    vexa::ui::RegisterInterfaceComponents();
    lua::RegisterScriptInterfaceComponents();
    // Touch positions in the tests follow from this size: the centre of a 200 by 100 screen is
    // (100, 50).
    Screen::Configure(200, 100, 160);
    EventSystem::Ensure();
    canvas_ = CreateUIObject("Canvas");
    canvas_->AddComponent<Canvas>();
    canvas_->AddComponent<GraphicRaycaster>();
  }
  // Makes a 40 by 40 box under the canvas, placed by its offset from the canvas centre: {0, 0}
  // covers x 80 to 120 and y 30 to 70. The Image gives the raycaster something to hit. The
  // returned pointer does not own the box.
  GameObject* Box(const std::string& name, glm::vec2 at) {
    auto go = CreateUIObject(name);
    go->transform()->SetParent(canvas_->transform());
    static_cast<RectTransform*>(go->transform())->anchoredPosition = at;
    static_cast<RectTransform*>(go->transform())->sizeDelta = {40, 40};
    go->AddComponent<Image>();
    return go.get();
  }
  void Touch(glm::vec2 p, TouchPhase phase) {
    // The type is spelled out in full because inside the class Touch means this method.
    engine::ui::Touch t;
    t.position = t.rawPosition = p;
    t.phase = phase;
    // Replaces the current touches with this one; the tick that follows lets the event system act
    // on it.
    Input::SetTouches({t});
    Tick();
  }
  std::shared_ptr<GameObject> canvas_;
};

TEST_F(SmallComponentsBinding, APressAsksTheScriptsToPlayTheEffect) {
  GameObject* button = Box("Fireworks", {0, 0});
  button->AddComponent<lua::UIPlayEffect>();
  Exec(R"(
    effect = GameObject.Find("Fireworks"):GetComponent("UIPlayEffect")
    effect.EffectID = 42
    seen = {}
    LuaEventBridge.Instance:SetStringEventHandler(function(id, sender, param, tag)
      seen[#seen + 1] = id .. " " .. sender.name .. " " .. tostring(param) .. " " .. tostring(tag)
    end)
  )");
  // The middle of the box. The effect is asked for on the press itself, before the touch ends.
  Touch({100, 50}, TouchPhase::Began);
  EXPECT_EQ(Lua("#seen"), "1");
  EXPECT_EQ(Lua("seen[1]"), "UI_EVENT_Play_UIEffect Fireworks 42 nil");
  // Ending the first touch makes the next one a new press; at (10, 10) it misses the box, so the
  // count stays at 1.
  Touch({100, 50}, TouchPhase::Ended);
  Touch({10, 10}, TouchPhase::Began);  // outside
  EXPECT_EQ(Lua("#seen"), "1");
}

TEST_F(SmallComponentsBinding, ScriptsHookAnimatorStatesDropsAndNamedObjects) {
  auto controller = std::make_shared<AnimatorController>("Chest");
  AnimatorLayerDef layer;
  layer.name = "Base Layer";
  for (const char* name : {"Closed", "Open"}) {
    AnimatorStateDef s;
    s.name = name;
    // The state holds a function that makes the behaviour, not a finished one. Without this
    // behaviour the state would have nothing to pass its entry on to the script's hook.
    s.behaviours.push_back([] { return std::make_shared<vexa::ui::VexaAnimBehaviour>(); });
    layer.states.push_back(std::move(s));
  }
  controller->layers.push_back(std::move(layer));
  GameObject* chest = Box("Chest", {60, 0});
  chest->AddComponent<Animator>()->set_runtimeAnimatorController(controller);
  auto* drop = chest->AddComponent<vexa::ui::DropImage>();
  drop->receivingImage = ObjPtr<Image>(chest->GetComponent<Image>());
  auto* list = chest->AddComponent<vexa::ui::UIObjectList>();
  list->List = {{"lid", ObjPtr<GameObject>(chest)}};
  // Called by hand once List is filled, so that the lookup by name knows the entry. The name lid
  // leads to the chest itself, hence the "Chest" expected at the end.
  list->Awake();
  Tick();
  Exec(R"(
    local chest = GameObject.Find("Chest")
    log = {}
    VexaAnimator.SetOnEnterState(chest:GetComponent("Animator"), "Open", 0, function(animator, info, layer)
      log[#log + 1] = "open " .. tostring(info:IsName("Open")) .. " " .. layer
    end)
    local drop = chest:GetComponent("DropImage")
    drop.IndexID = 9
    drop.DropEvent = function(id) log[#log + 1] = "drop " .. id end
    lid = chest:GetComponent("UIObjectList"):GetObject("lid")
  )");
  // The hook is in place by now, and the tick carries the animator into Open, so the entry is
  // logged before the drop.
  chest->GetComponent<Animator>()->Play("Open");
  Tick();
  PointerEventData data;
  // The drop is delivered directly with an empty event, without a drag; the script's handler gets
  // the 9 it stored in IndexID.
  drop->OnDrop(data);
  EXPECT_EQ(Lua("table.concat(log, ', ')"), "open true 0, drop 9");
  EXPECT_EQ(Lua("lid.name"), "Chest");
}

}  // namespace
}  // namespace vexa::test
