/*
 * Checks the way from a touch to the interface: which objects lie under a point, which pointer
 * events a series of touches produces, and how scripted touches move a scroll list. Touches come
 * either frame by frame from the test or from a parsed script, and time advances only with the
 * frames run, so click and drag timing is repeatable. The last tests cover the text forms of
 * scripts, screen sizes and safe areas, including what each parser refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InterfaceFixture.h"
#include "base/Exceptions.h"

namespace vexa::engine::ui::test {
namespace {

using Events = InterfaceFixture;

// Writes every pointer event it gets as "<object>:<event>".
class Probe : public Behaviour,
              public IPointerDownHandler,
              public IPointerUpHandler,
              public IPointerClickHandler,
              public IBeginDragHandler,
              public IDragHandler,
              public IEndDragHandler {
 public:
  // The list belongs to the test and must outlive the component. Entries are appended as the calls
  // arrive, so the list also shows their order.
  explicit Probe(std::vector<std::string>* out) : out_(out) {}
  void OnPointerDown(PointerEventData&) override { Add("down"); }
  void OnPointerUp(PointerEventData&) override { Add("up"); }
  // The count goes into the text, which lets one comparison tell a first click from a second.
  void OnPointerClick(PointerEventData& d) override { Add("click" + std::to_string(d.clickCount)); }
  void OnBeginDrag(PointerEventData&) override { Add("begin"); }
  void OnDrag(PointerEventData&) override { Add("drag"); }
  void OnEndDrag(PointerEventData&) override { Add("end"); }

 private:
  void Add(const std::string& what) { out_->push_back(gameObject()->name() + ":" + what); }
  std::vector<std::string>* out_;
};

// Casts at a bare position, without any touch, and returns the names in the order the event system
// gives them, front first.
std::vector<std::string> HitNames(glm::vec2 p) {
  PointerEventData data;
  data.position = p;
  std::vector<RaycastResult> hits;
  EventSystem::Ensure().RaycastAll(data, hits);
  std::vector<std::string> names;
  for (const auto& h : hits) names.push_back(h.gameObject->name());
  return names;
}

TEST_F(Events, RaycastRunsFrontToBackAndSkipsWhatCannotBeHit) {
  GameObject* back = MakeCanvas("Back", 0);
  GameObject* front = MakeCanvas("Front", 10);
  MakeImage(back, "Under", {0, 0}, {100, 100});
  MakeImage(back, "Over", {0, 0}, {50, 50});  // later sibling: drawn above Under
  MakeImage(front, "Top", {0, 0}, {20, 20});  // higher sorting order
  // Ghost lies on the front canvas and covers x 55 to 145, so it would appear at three of the
  // points below if it could be hit.
  MakeImage(front, "Ghost", {0, 0}, {90, 90})->raycastTarget = false;
  GameObject* group = MakeRect(back, "Group", {0, 0}, {100, 100});
  // Set on the group alone, yet it must also hide the child Passive, which is a later sibling than
  // Over and would otherwise come before it.
  group->AddComponent<CanvasGroup>()->blocksRaycasts = false;
  MakeImage(group, "Passive", {0, 0}, {100, 100});
  GameObject* clip = MakeRect(back, "Clip", {-60, 0}, {20, 20});  // x 30..50
  clip->AddComponent<RectMask2D>();
  MakeImage(clip, "Clipped", {20, 0}, {40, 20});  // x 40..80, visible 40..50

  // Top spans x 90 to 110, Over 75 to 125 and Under 50 to 150, so moving left drops them one by
  // one. At 45 only the visible part of Clipped is left, and (5, 5) is outside everything.
  const struct {
    glm::vec2 at;
    std::vector<std::string> hits;
  } cases[] = {
      {{100, 50}, {"Top", "Over", "Under"}},
      {{120, 50}, {"Over", "Under"}},
      {{60, 50}, {"Under"}},  // the clipped image is hidden there
      {{45, 50}, {"Clipped"}},
      {{5, 5}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HitNames(c.at), c.hits) << c.at.x << "," << c.at.y;
}

TEST_F(Events, TouchesMakeClicksAndDragsOnTheVirtualClock) {
  std::vector<std::string> got;
  GameObject* canvas = MakeCanvas();
  Image* pad = MakeImage(canvas, "Pad", {0, 0}, {200, 100});
  pad->gameObject()->AddComponent<Probe>(&got);
  EventSystem::Ensure();

  // A tap, then another within the double-click time: the click count goes up.
  Frame({At(0, {100, 50}, TouchPhase::Began)});
  Frame({At(0, {100, 50}, TouchPhase::Ended)});
  Frame({At(0, {101, 50}, TouchPhase::Began)});
  Frame({At(0, {101, 50}, TouchPhase::Ended)});
  EXPECT_EQ(got, (std::vector<std::string>{"Pad:down", "Pad:up", "Pad:click1", "Pad:down", "Pad:up", "Pad:click2"}));

  // A move past the drag threshold starts a drag; the release ends it without a click.
  got.clear();
  // Half a second without touches separates the drag from the taps before it.
  Tick(30);
  Frame({At(0, {20, 50}, TouchPhase::Began)});
  // Five pixels stay below the drag threshold and produce no event. The next move is 40 pixels
  // from the start and yields begin and drag in the same frame.
  Frame({At(0, {25, 50}, TouchPhase::Moved)});
  Frame({At(0, {60, 50}, TouchPhase::Moved)});
  Frame({At(0, {60, 50}, TouchPhase::Ended)});
  EXPECT_EQ(got, (std::vector<std::string>{"Pad:down", "Pad:begin", "Pad:drag", "Pad:up", "Pad:end"}));
}

TEST_F(Events, ScriptedGesturesDragAScrollList) {
  GameObject* canvas = MakeCanvas();
  Image* view = MakeImage(canvas, "View", {0, 0}, {100, 100});
  auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
  scroll->horizontal = false;
  scroll->movementType = ScrollRect::MovementType::Clamped;
  // Without inertia the content stops with the finger, so its final position is exactly the
  // distance dragged.
  scroll->inertia = false;
  GameObject* content = MakeRect(view->gameObject(), "Content", {0, 0}, {100, 300});
  // With anchor and pivot at the top centre, anchoredPosition.y is 0 when the list shows its start
  // and grows as the content moves up.
  Rt(content)->anchorMin = Rt(content)->anchorMax = {0.5f, 1.0f};
  Rt(content)->pivot = {0.5f, 1.0f};
  scroll->content = ObjPtr<RectTransform>(Rt(content));
  std::vector<glm::vec2> changes;
  scroll->onValueChanged.AddListener([&](glm::vec2 v) { changes.push_back(v); });
  EventSystem::Ensure();
  UpdateInterface(true);
  EXPECT_NEAR(scroll->verticalNormalizedPosition(), 1.0f, 1e-4f);

  // Drag up by 100 pixels in 0.2 s (12 frames at 60 per second), then far past the end.
  Input::SetTouchScript(TouchScript::Parse("2 drag 100 20 100 120 0.2\n30 drag 100 10 100 95 0.1\n"));
  Tick(60);
  EXPECT_NEAR(Rt(content)->anchoredPosition.y, 185.0f, 0.5f);  // 100, then 85 more
  EXPECT_FALSE(changes.empty());
  // The content is 300 high in a view of 100, which leaves 200 to scroll. At 185 the normalised
  // position is 1 - 185 / 200 = 0.075.
  EXPECT_LT(scroll->verticalNormalizedPosition(), 0.1f);
  // The last drag is over by about frame 36 of the 60, but a finished script stays installed.
  EXPECT_TRUE(Input::HasTouchScript());
}

TEST_F(Events, TouchScriptStepsAndTheirErrors) {
  TouchScript script = TouchScript::Parse("# comment\n\n3 tap 10 20\n5 long 1 2 0.05\n9 pinch 50 50 2 0.1\n");
  EXPECT_EQ(script.stepCount(), 3u);
  std::vector<std::vector<Touch>> frames;
  // Frames count from 1 and the list from 0, so frames[2] holds frame 3, where the tap is due.
  for (int64_t f = 1; f <= 20; ++f) frames.push_back(script.Step(f, static_cast<double>(f) / 60.0));
  EXPECT_TRUE(frames[1].empty());
  ASSERT_EQ(frames[2].size(), 1u);
  EXPECT_EQ(frames[2][0].phase, TouchPhase::Began);
  EXPECT_EQ(frames[3][0].phase, TouchPhase::Ended);
  // 0.05 seconds at 60 per second are 3 frames: down on frame 5, up on frame 8.
  EXPECT_EQ(frames[4][0].phase, TouchPhase::Began);  // the long press, released after 3 frames
  EXPECT_EQ(frames[7][0].phase, TouchPhase::Ended);
  ASSERT_EQ(frames[8].size(), 2u);  // the pinch: two fingers moving apart
  EXPECT_NEAR(frames[8][1].position.x - frames[8][0].position.x, 200.0f, 0.01f);
  // The pinch starts on frame 9 with the fingers 200 apart and reaches twice that after 0.1
  // seconds, 6 frames later, on frame 15.
  EXPECT_NEAR(frames[14][1].position.x - frames[14][0].position.x, 400.0f, 0.01f);
  EXPECT_TRUE(script.finished());

  // In order: no frame number, frame zero, a missing and a surplus argument, an unknown step, a
  // negative duration, a scale of zero, and a coordinate that is not a number.
  for (const char* bad : {"tap 1 2", "0 tap 1 2", "3 tap 1", "3 tap 1 2 3", "3 wave 1 2", "3 drag 1 2 3 4 -1",
                          "3 pinch 1 2 0 1", "3 tap nan 2"}) {
    try {
      TouchScript::Parse(std::string("# first\n") + bad);
      ADD_FAILURE() << bad;
    } catch (const FormatException& e) {
      EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
    }
  }
}

TEST_F(Events, ScreenSizesAndSafeAreas) {
  int32_t w = 0, h = 0;
  float dpi = 0;
  Screen::ParseSize("720x1280@320", w, h, dpi);
  EXPECT_EQ(w, 720);
  EXPECT_EQ(h, 1280);
  EXPECT_EQ(dpi, 320.0f);
  Screen::ParseSize("1920x1080", w, h, dpi);
  // The density after the @ is optional, and leaving it out gives the default instead of keeping
  // the 320 from the call before.
  EXPECT_EQ(dpi, Screen::kDefaultDpi);
  // Covers missing parts, a zero width or density, characters left over after the density, and a
  // width beyond the accepted range.
  for (const char* bad : {"", "1920", "1920x", "x1080", "0x10", "10x10@", "10x10@0", "10x10@5x", "99999x10"})
    EXPECT_THROW(Screen::ParseSize(bad, w, h, dpi), FormatException) << bad;
  Screen::Configure(1920, 1080, 400);
  // The orientation follows from the size, as 1920 is wider than 1080, and with no safe area given
  // the whole width counts as safe.
  EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);
  EXPECT_EQ(Screen::safeArea().width, 1920.0f);
  // The four numbers are x, y, width and height, so 40 is the y.
  const Rect area = Screen::ParseSafeArea("0,40,1920,1000");
  EXPECT_EQ(area.y, 40.0f);
  EXPECT_THROW(Screen::ParseSafeArea("1,2,3"), FormatException);
  // Bad text is a FormatException, while a bad number passed directly is an out of range argument.
  EXPECT_THROW(Screen::Configure(0, 10, 100), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace vexa::engine::ui::test
