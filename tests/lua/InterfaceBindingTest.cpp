// The interface as scripts see it: widgets made from code, their events with Lua listeners, the
// screen, touches and pointer data, and the screen classes.
#include <gtest/gtest.h>

#include "HostFixture.h"
#include "engine/Assets.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Input.h"
#include "ui/InterfaceComponents.h"
#include "ui/ScrollLists.h"

namespace vexa::test {
namespace {

// Exercises the user interface from Lua on a small simulated screen: buttons under taps, widgets
// changed by assignment, and recycled lists fed by script functions. C++ builds the object
// hierarchy, scripts find the objects by name and add or configure components, and the checks read
// Lua globals back as text. SetUp boots the host and prepares the event system and screen before
// any test body runs, and TapAt supplies touches frame by frame.
class InterfaceBinding : public HostTest {
 protected:
  // The order matters: the base sets up the runtime, the script must exist before Boot packs the
  // content, and Boot restarts the runtime, so the event system and the screen size are set only
  // afterwards. At 200 by 100 the tests' taps at (100, 50) hit the middle.
  void SetUp() override {
    HostTest::SetUp();
    Put("Vexa/Lua/Framework/RequireList.lua", "");
    Boot();
    ui::RegisterInterfaceComponents();
    engine::ui::EventSystem::Ensure();
    engine::ui::Screen::Configure(200, 100, 160);
  }
  // Press and release get a frame each, so the event system sees both phases; the 30 frames after
  // them, half a second, keep one tap apart from the next.
  void TapAt(float x, float y) {
    using engine::ui::Touch;
    using engine::ui::TouchPhase;
    for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Ended}) {
      Touch t;
      t.position = {x, y};
      t.phase = phase;
      engine::ui::Input::SetTouches({t});
      Tick();
    }
    Tick(30);
  }
};

TEST_F(InterfaceBinding, ScriptsDriveWidgetsAndSeeTheirEvents) {
  // The screen comes from C++ (scripts get screens from bundles); scripts find its parts.
  auto canvas = engine::CreateUIObject("Canvas");
  canvas->AddComponent<engine::ui::Canvas>();
  canvas->AddComponent<engine::ui::GraphicRaycaster>();
  auto button = engine::CreateUIObject("Play");
  button->transform()->SetParent(canvas->transform());
  // The cast is unchecked and relies on CreateUIObject giving its objects a RectTransform; an
  // object with a plain Transform must not be used here.
  static_cast<engine::RectTransform*>(button->transform())->sizeDelta = {80, 40};
  Exec(R"(
    local canvas = GameObject.Find("Canvas")
    local play = GameObject.Find("Play")
    image = play:AddComponent("Image")
    image.color = Color.New(1, 0.5, 0)
    button = play:AddComponent("Button")
    trigger = play:AddComponent("UIEventTrigger")
    clicks, downs = 0, {}
    local function onClick() clicks = clicks + 1 end
    button.onClick:AddListener(onClick)
    button.onClick:AddListener(function() lastCount = Input.touchCount end)
    trigger:AddListenerHelper(EventTriggerType.PointerDown, function(data)
      downs[#downs + 1] = string.format("%s at %.0f,%.0f", data.pointerPress and data.pointerPress.name or "-",
                                        data.position.x, data.position.y)
    end)
    removeClick = function() button.onClick:RemoveListener(onClick) end
  )");
  TapAt(100, 50);
  EXPECT_EQ(Lua("clicks"), "1");
  // The click fires in the frame of the release, when the ended touch is still counted.
  EXPECT_EQ(Lua("lastCount"), "1");
  // The dash shows that pointerPress is still unset while the PointerDown listener runs.
  EXPECT_EQ(Lua("downs[1]"), "- at 100,50");
  EXPECT_EQ(Lua("button.onClick.listenerCount"), "2");
  // Removal needs the very function that was added. onClick is local to the first script, so a
  // global closure kept hold of it for this call.
  Exec("removeClick()");
  TapAt(100, 50);
  EXPECT_EQ(Lua("clicks"), "1");
  EXPECT_EQ(Lua("image.color == Color.New(1, 0.5, 0, 1)"), "true");
  EXPECT_EQ(Lua("Screen.width .. 'x' .. Screen.height"), "200x100");
  // A failing listener is logged; the others still run.
  Exec("button.onClick:AddListener(function() error('listener failed') end)");
  // Added after the failing listener on purpose: the count goes from 1 to 11 only if the event
  // carries on past the error.
  Exec("button.onClick:AddListener(function() clicks = clicks + 10 end)");
  TapAt(100, 50);
  EXPECT_EQ(Lua("clicks"), "11");
  EXPECT_TRUE(log().ContainsFragment(engine::LogLevel::Exception, "listener failed"));
}

// All the widgets sit on the one Canvas object, and each listener is attached before its value
// changes, so the assignment itself must raise the event.
TEST_F(InterfaceBinding, WidgetMembersAndScreenClasses) {
  auto canvas = engine::CreateUIObject("Canvas");
  canvas->AddComponent<engine::ui::Canvas>();
  Exec(R"(
    local go = GameObject.Find("Canvas")
    text = go:AddComponent("Text")
    text.text = "Hello"
    text.fontSize = 20
    text.alignment = TextAnchor.MiddleCenter
    slider = go:AddComponent("Slider")
    slider.maxValue = 4
    slider.wholeNumbers = true
    values = {}
    slider.onValueChanged:AddListener(function(v) values[#values + 1] = v end)
    slider.value = 2.6
    toggle = go:AddComponent("Toggle")
    toggle.onValueChanged:AddListener(function(on) toggled = on end)
    toggle.isOn = true
    field = go:AddComponent("InputField")
    field.onValueChanged:AddListener(function(s) typed = s end)
    field.text = "abc"
    dropdown = go:AddComponent("Dropdown")
    dropdown:AddOptions({"Farm", "House"})
    dropdown.value = 1
    facade = go:AddComponent("UIFacade")
    facade:AddElement(text, UIElement.ElementType.TEXT, "Label")
    facade:AddElement(slider, UIElement.ElementType.SLIDER, "Label")
  )");
  EXPECT_EQ(Lua("text.preferredWidth > 40 and text.preferredWidth < 60"), "true");
  // With whole numbers on, 2.6 is rounded to 3 before the listener hears of it.
  EXPECT_EQ(Lua("values[1]"), "3");
  EXPECT_EQ(Lua("toggled"), "true");
  EXPECT_EQ(Lua("typed"), "abc");
  EXPECT_EQ(Lua("dropdown:GetOptionText(dropdown.value)"), "House");
  // When two elements share a name, the first one stays and the second is only reported as a
  // warning.
  EXPECT_EQ(Lua("facade:GetReferenceByName('Label') == text"), "true");
  EXPECT_TRUE(log().Contains(engine::LogLevel::Warning, "AddElement repeated: Label"));
  EXPECT_EQ(Lua("InterfaceRoot.SafeWidth"), "70");
  // Scripts may use these constants as plain numbers or text, so the values themselves are pinned,
  // not just the names.
  EXPECT_EQ(Lua("UIEventType.PointerDoubleClick"), "204");
  EXPECT_EQ(Lua("UIWindowLayer.TopLayer1"), "21");
  EXPECT_EQ(Lua("UICodeGenerator.LuaEventTriggerEventType.EndLongPress"), "256");
  EXPECT_EQ(Lua("UIBlockPanel.EVENT_ID_TEMPLATE"), "UI_EVENT_{0}_blockingPanel_onclick");
  EXPECT_EQ(Lua("InterfaceSizeHelper.GetRealSize(text.rectTransform).x"), "100");
  EXPECT_EQ(Lua("#UICodeGenerator.LuaUIElements"), "18");
}

TEST_F(InterfaceBinding, ScriptsFeedTheListsFromTheirFunctions) {
  auto canvas = engine::CreateUIObject("Canvas");
  canvas->AddComponent<engine::ui::Canvas>();
  auto view = engine::CreateUIObject("List");
  view->transform()->SetParent(canvas->transform());
  static_cast<engine::RectTransform*>(view->transform())->sizeDelta = {200, 100};
  auto content = engine::CreateUIObject("Content");
  content->transform()->SetParent(view->transform());
  view->AddComponent<engine::ui::ScrollRect>()->content =
      engine::ObjPtr<engine::RectTransform>(static_cast<engine::RectTransform*>(content->transform()));
  Exec(R"(
    local view = GameObject.Find("List")
    rows = view:AddComponent("RecyclingListView")
    list = view:AddComponent("VexaRecycleScrollList")
    list.scroller = rows
    shown, made = {}, 0
    list.getNumberOfCellsFunc = function() return 1000 end
    list.getCellViewSizeFunc = function(i) return i == 0 and 40 or 20 end
    list.onInitCell = function(rt) made = made + 1 end
    list.onRefreshCellView = function(rt, data, cell) shown[#shown + 1] = rt.gameObject.name .. "=" .. data end
  )");
  // The row template is a single node with a rect. It is assigned from C++ after the script has
  // set up the list, but before Refresh, which needs it to make rows.
  std::vector<engine::GameObjectTemplate::Node> nodes(1);
  nodes[0].name = "Row";
  nodes[0].hasRect = true;
  view->GetComponent<ui::VexaRecycleScrollList>()->cellViewPrefabs = {
      std::make_shared<engine::GameObjectTemplate>("Row", nodes)};
  Exec("list:Refresh()");
  // Row 0 is 40 high and the others 20, so 40 + 20 + 20 + 20 fills the 100 of the view and four
  // rows are enough.
  EXPECT_EQ(Lua("table.concat(shown, ',')"), "Cell 0=0,Cell 1=1,Cell 2=2,Cell 3=3");
  // Objects are made for the rows in sight, not for the 1000 reported by the script.
  EXPECT_EQ(Lua("made .. ' ' .. rows.NumberOfCells"), "4 1000");
  // Rows 1..5 in sight: 4 and 5 come in, then every shown row refreshes.
  Exec("shown = {}; rows.ScrollPosition = 40; list:RefreshActiveCellViews()");
  EXPECT_EQ(Lua("table.concat(shown, ',')"), "Cell 4=4,Cell 5=5,Cell 1=1,Cell 2=2,Cell 3=3,Cell 4=4,Cell 5=5");
  // The default size ignores the script's function, giving 100 even for row 0; the ordinary call
  // goes through it and gives 20 for row 3.
  EXPECT_EQ(Lua("list:DefaultGetCellViewSize(0) .. ' ' .. list:GetCellViewSize(rows, 3)"), "100 20");

  // Cells step by 30 + 5 across and 20 + 5 down. The expected (70, -25) puts index 7 in column 2
  // of row 1, counted from zero, so a line holds five cells and y grows downwards as a negative
  // number.
  Exec(R"(
    grid = GameObject.Find("Canvas"):AddComponent("UIMultiScroller")
    grid._movement = UIMultiScroller.Arrangement.Vertical
    grid.cellWidth, grid.cellHeight, grid.spacingX, grid.spacingY = 30, 20, 5, 5
    local p = grid:GetPosition(7)
    gridAt = p.x .. "," .. p.y
    picker = GameObject.Find("List"):AddComponent("UIScroller")
    picker.center = GameObject.Find("Content"):GetComponent("RectTransform")
    picker.direction = UIScroller.ScrollDirection.Horizontal
    focus = {}
    picker.OnFocusChanged = function(i) focus[#focus + 1] = i end
    picker:updateChildren(-1, nil)
  )");
  EXPECT_EQ(Lua("gridAt"), "70,-25");
  // The picker takes the content's children: the five row objects the list made.
  EXPECT_EQ(Lua("picker.ElementCount .. ' ' .. tostring(grid.Start)"), "5 false");
}

}  // namespace
}  // namespace vexa::test
