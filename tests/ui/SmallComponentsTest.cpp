// The small components: drag and drop by scripted touches, animator state hooks, toggles, lists
// by name, separator lines, nested templates, size followers, chat bubbles, icon grids,
// bounding boxes, the effect scale and the second-camera image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/InterfaceFixture.h"
#include "engine/RenderPipeline.h"
#include "ui/InterfaceComponents.h"
#include "ui/InterfaceRoot.h"
#include "ui/SmallComponents.h"

namespace vexa::ui {
namespace {

using namespace engine;
using namespace engine::ui;
using engine::ui::test::InterfaceFixture;

// Each test builds a small object tree, fills in component fields from code or screen data, then
// lets scripted touches, ticks or layout passes run before it reads the results. Fields are
// assigned after AddComponent, so several tests call Awake, OnEnable, Attach or Build by hand to
// make a component take them in. Canvas positions count from the centre and touches from a corner
// of the screen, so an image at (60, 0) is touched at (160, 50). Objects made outside a canvas go
// into keep_, which holds them for the length of the test.
class SmallComponents : public InterfaceFixture {
 protected:
  // The base fixture is set up first, then the event system that the scripted touches depend on.
  void SetUp() override {
    InterfaceFixture::SetUp();
    EventSystem::Ensure();
  }
  // The rectangle sets the sprite's size independently of the 8 by 8 texture, so a 6 by 4 sprite
  // has a native size of 6 by 4.
  SpritePtr MakeSprite(float w, float h) {
    return std::make_shared<Sprite>("pic", std::make_shared<Texture2D>(8, 8), Rect{0, 0, w, h});
  }
  // Presses at `from`, moves to `to` over `steps` frames and lifts there.
  void DragTouch(glm::vec2 from, glm::vec2 to, int steps, const std::function<void(int)>& each = nullptr) {
    Frame({At(0, from, TouchPhase::Began)});
    for (int i = 1; i <= steps; ++i) {
      // The last step has a fraction of exactly 1 and lands on `to`. From x 40 to 160 in 6 steps,
      // the finger is at 60, 80, 100, 120, 140 and 160.
      Frame({At(0, from + (to - from) * (static_cast<float>(i) / static_cast<float>(steps)), TouchPhase::Moved)});
      // Runs after the frame has handled the move, so the callback sees its effects while the
      // finger is still down.
      if (each) each(i);
    }
    Frame({At(0, to, TouchPhase::Ended)});
    // One frame without touches lets the lift settle before the caller checks anything.
    Frame({});
  }
};

TEST_F(SmallComponents, DraggingAnIconOntoATargetHighlightsItAndReportsTheDrop) {
  GameObject* canvas = MakeCanvas();
  Image* source = MakeImage(canvas, "Source", {-60, 0}, {30, 30});
  source->sprite = MakeSprite(6, 4);
  auto* drag = source->gameObject()->AddComponent<DragImage>();
  // The source has ID 7 and the target ID 3, so the two events show whose ID they carry: the drag
  // reports the source's and the drop the target's.
  drag->IndexID = 7;
  drag->_dragIcon = ObjPtr<Image>(source);
  Image* target = MakeImage(canvas, "Target", {60, 0}, {40, 40}, {0, 0, 1, 1});
  auto* drop = target->gameObject()->AddComponent<DropImage>();
  drop->IndexID = 3;
  drop->containerImage = ObjPtr<Image>(target);
  drop->receivingImage = ObjPtr<Image>(target);
  // containerImage was assigned after the component was added, so OnEnable is called by hand to
  // pick up the image's blue as normalColor.
  drop->OnEnable();
  EXPECT_EQ(drop->normalColor, (Color{0, 0, 1, 1}));
  std::vector<int32_t> began, dropped;
  drag->BeginDragEvent = [&](int32_t id) { began.push_back(id); };
  drop->DropEvent = [&](int32_t id) { dropped.push_back(id); };

  bool sawHighlight = false;
  // The target is 40 wide around x 160, so the finger ends in its middle. The highlight is needed
  // in at least one step, not in a particular one.
  DragTouch({40, 50}, {160, 50}, 6, [&](int step) {
    GameObject* icon = DragImage::DragIcon();
    // A failed ASSERT leaves only this lambda, so the remaining touch frames still run and the
    // finger is lifted.
    ASSERT_NE(icon, nullptr) << step;
    EXPECT_EQ(icon->name(), "icon");
    EXPECT_EQ(icon->transform()->parent(), canvas->transform());
    // Last among its siblings, the icon is drawn over everything else on the canvas.
    EXPECT_EQ(icon->transform()->GetSiblingIndex(), canvas->transform()->childCount() - 1);
    EXPECT_EQ(icon->GetComponent<Image>()->sprite, source->sprite);
    EXPECT_EQ(Rt(icon)->sizeDelta, glm::vec2(6, 4));  // the sprite's native size
    // The icon keeps to the finger with no offset: at step 3 it stands at x 40 + 120 * 3 / 6 =
    // 100.
    EXPECT_NEAR(icon->transform()->position().x, 40 + 120.0f * static_cast<float>(step) / 6, 0.01f);
    if (target->color == drop->highlightColor) sawHighlight = true;
  });
  EXPECT_TRUE(sawHighlight);
  EXPECT_EQ(began, std::vector<int32_t>{7});
  EXPECT_EQ(dropped, std::vector<int32_t>{3});
  // The drop must also undo the highlight and bring back the colour saved in normalColor.
  EXPECT_EQ(target->color, (Color{0, 0, 1, 1}));
  EXPECT_EQ(DragImage::DragIcon(), nullptr);
  // Source and Target remain; the temporary icon is gone from the canvas.
  EXPECT_EQ(canvas->transform()->childCount(), 2);

  // A finger passing over the target with nothing dragged leaves it alone.
  DragTouch({100, 90}, {160, 50}, 3, [&](int) { EXPECT_EQ(target->color, (Color{0, 0, 1, 1})); });
  // Without a receiving image the target takes no drop.
  drop->receivingImage.reset();
  DragTouch({40, 50}, {160, 50}, 4);
  // The first and third touches start on the source and count as drags; the second started at
  // (100, 90), outside it. The third drag begins normally but adds no drop.
  EXPECT_EQ(began.size(), 2u);
  EXPECT_EQ(dropped.size(), 1u);
}

class Hooks : public SmallComponents {
 protected:
  // Builds a one-layer animator whose Idle and Open states carry a behaviour for the hooks to
  // attach to, while Plain has none.
  Animator* MakeAnimator() {
    auto controller = std::make_shared<AnimatorController>("Door");
    AnimatorLayerDef layer;
    layer.name = "Base Layer";
    for (const char* name : {"Idle", "Open", "Plain"}) {
      AnimatorStateDef s;
      s.name = name;
      // The state stores a factory rather than an instance, and every call of it makes a new
      // behaviour.
      if (std::string(name) != "Plain") s.behaviours.push_back([] { return std::make_shared<VexaAnimBehaviour>(); });
      layer.states.push_back(std::move(s));
    }
    controller->layers.push_back(std::move(layer));
    auto go = GameObject::Create("Door");
    // Only a raw Animator pointer is returned, so the object must be held beyond this function.
    keep_.push_back(go);
    auto* animator = go->AddComponent<Animator>();
    animator->set_runtimeAnimatorController(controller);
    Tick();  // enters Idle
    return animator;
  }
};

TEST_F(Hooks, EnterAndExitCallbacksReachOnlyTheirStateUntilCleared) {
  Animator* animator = MakeAnimator();
  std::vector<std::string> calls;
  // Makes a callback that writes one line per call. `what` is copied because the argument is a
  // temporary, while `calls` is held by reference and must outlive the hooks.
  auto record = [&](const std::string& what) {
    return [&calls, what](Animator* a, AnimatorStateInfo info, int32_t layer) {
      // For the Open state this gives "enter:1:0:Door": the label, 1 if the hash is that of Open,
      // the layer and the object's name.
      calls.push_back(what + ":" + std::to_string(info.fullPathHash == Animator::StringToHash("Base Layer.Open")) +
                      ":" + std::to_string(layer) + ":" + a->gameObject()->name());
    };
  };
  VexaAnimator::SetOnEnterState(animator, "Open", 0, record("enter"));
  VexaAnimator::SetOnExitState(animator, "Open", 0, record("exit"));
  VexaAnimator::SetOnEnterState(animator, "Plain", 0, record("plain"));  // no behaviour there
  // A null animator is accepted and registers nothing, so "none" never shows up in the calls.
  VexaAnimator::SetOnEnterState(nullptr, "Open", 0, record("none"));
  // The animator is already in Idle. Open gives the enter call and the following Idle the exit
  // call; going to Plain and back adds nothing.
  for (const char* state : {"Open", "Idle", "Plain", "Idle"}) {
    animator->Play(state);
    // Play only takes effect with the next tick, so each state needs its own or the following Play
    // would replace it.
    Tick();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"enter:1:0:Door", "exit:1:0:Door"}));
  // The full path joins the layer's name and the state's name with a dot, so the layer index has
  // to be turned into "Base Layer" first.
  EXPECT_EQ(VexaAnimator::FullPathHash(*animator, "Open", 0), Animator::StringToHash("Base Layer.Open"));

  calls.clear();
  // Enter and exit hooks are cleared separately: after this, a visit to Open still reports its
  // exit.
  VexaAnimator::ClearOnEnterState(animator, "Open", 0);
  animator->Play("Open");
  Tick();
  animator->Play("Idle");
  Tick();
  EXPECT_EQ(calls, std::vector<std::string>{"exit:1:0:Door"});
  VexaAnimator::ClearOnExitState(animator, "Open", 0);
  animator->Play("Open");
  Tick();
  animator->Play("Idle");
  Tick();
  // The one call left is from the visit before; with both hooks cleared, the last visit adds none.
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Hooks, TogglesSwapTheirLabelsAndPlayTheirStates) {
  GameObject* canvas = MakeCanvas();
  GameObject* box = MakeImage(canvas, "Box", {0, 0}, {40, 40})->gameObject();
  GameObject* normal = MakeRect(box, "Normal", {0, 0}, {10, 10});
  GameObject* highlight = MakeRect(box, "Highlight", {0, 0}, {10, 10});
  auto* labelled = box->AddComponent<VexaUIToggle>();
  labelled->NormalText = ObjPtr<GameObject>(normal);
  labelled->HigelightText = ObjPtr<GameObject>(highlight);
  // Press and lift at the middle of the screen, where the box lies, make a click that turns the
  // toggle on.
  Frame({At(0, {100, 50}, TouchPhase::Began)});
  Frame({At(0, {100, 50}, TouchPhase::Ended)});
  EXPECT_TRUE(labelled->isOn());
  EXPECT_TRUE(highlight->activeSelf());
  EXPECT_FALSE(normal->activeSelf());
  // Setting the value from code swaps the labels just as a click does.
  labelled->set_isOn(false);
  EXPECT_FALSE(highlight->activeSelf());
  EXPECT_TRUE(normal->activeSelf());

  // The transition finds a toggle and an animator added after it once attached again.
  Animator* animator = MakeAnimator();
  GameObject* door = animator->gameObject();
  auto* transition = door->AddComponent<UIToggleTransition>();
  transition->selectedTrigger = "Open";
  transition->unselectedTrigger = "Idle";
  GameObject* mark = MakeRect(canvas, "Mark", {0, 0}, {5, 5});
  transition->selectedObj = ObjPtr<GameObject>(mark);
  auto* toggle = door->AddComponent<Toggle>();
  // The transition was added before the toggle existed, so it could not find one by itself.
  EXPECT_EQ(transition->toggle.get(), nullptr);
  transition->Attach();
  transition->Attach();  // listens once
  // Applies the toggle's present state, which is off, and so hides the mark that was created
  // active.
  transition->OnEnable();
  EXPECT_FALSE(mark->activeSelf());
  int entered = 0;
  // Counts entries into Open, so playing the state without really entering it, or entering it
  // twice, would fail.
  VexaAnimator::SetOnEnterState(animator, "Open", 0, [&](Animator*, AnimatorStateInfo, int32_t) { ++entered; });
  toggle->set_isOn(true);
  // The toggle's change asks for the state; the animator enters it during the tick.
  Tick();
  EXPECT_TRUE(mark->activeSelf());
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Open"));
  toggle->set_isOn(false);
  Tick();
  EXPECT_FALSE(mark->activeSelf());
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Idle"));
}

// Later entries replace earlier ones of the same name, while names listed once are unaffected.
TEST_F(SmallComponents, ListsByNameKeepTheLastEntryOfAName) {
  GameObject* canvas = MakeCanvas();
  GameObject* a = MakeRect(canvas, "A", {0, 0}, {1, 1});
  GameObject* b = MakeRect(canvas, "B", {0, 0}, {1, 1});
  auto go = GameObject::Create("Lists");
  keep_.push_back(go);
  auto* objects = go->AddComponent<UIObjectList>();
  objects->List = {{"hero", ObjPtr<GameObject>(a)}, {"shop", ObjPtr<GameObject>(a)}, {"hero", ObjPtr<GameObject>(b)}};
  // The list was filled after AddComponent, so Awake is called by hand before any name is looked
  // up.
  objects->Awake();
  auto* sprites = go->AddComponent<UISpriteList>();
  SpritePtr coin = MakeSprite(2, 2), gem = MakeSprite(3, 3);
  sprites->List = {{"coin", coin}, {"gem", coin}, {"gem", gem}};
  sprites->Awake();
  EXPECT_EQ(objects->GetObject("hero"), b);
  EXPECT_EQ(objects->GetObject("shop"), a);
  EXPECT_EQ(objects->GetObject("none"), nullptr);
  EXPECT_EQ(sprites->GetSprite("gem"), gem);
  EXPECT_EQ(sprites->GetSprite("coin"), coin);
  EXPECT_EQ(sprites->GetSprite(""), nullptr);
  Destroy(b);
  // A destroyed object reads as null. The lookup does not fall back to `a`, the earlier entry
  // named "hero".
  EXPECT_EQ(objects->GetObject("hero"), nullptr);
}

TEST_F(SmallComponents, SeparatorLinesDivideTheWidthEvenly) {
  struct Case {
    float width;
    int32_t count;
    std::vector<float> at;
  };
  // `count` lines cut the width into count + 1 parts: 400 / 4 gives steps of 100 and 90 / 2 gives
  // 45. For 301 / 3 = 100.33 the places must be the whole numbers 100 and 200; rounding the
  // second, 200.67, to the nearest would give 201.
  for (const Case& c : {Case{400, 3, {100, 200, 300}}, Case{301, 2, {100, 200}}, Case{90, 1, {45}}}) {
    GameObject* canvas = MakeCanvas();
    GameObject* bar = MakeRect(canvas, "Bar", {0, 0}, {c.width, 10});
    // With the pivot and the line's anchors on the left edge, a child's local x is its distance
    // from that edge and can be compared with the expected places directly.
    Rt(bar)->pivot = {0, 0.5f};
    Image* line = MakeImage(bar, "Line", {-5, 0}, {2, 10}, {0.5f, 0.5f, 0.5f, 1});
    Rt(line->gameObject())->anchorMin = Rt(line->gameObject())->anchorMax = {0, 0.5f};
    auto* sort = bar->AddComponent<UISeparateLineSort>();
    sort->count = c.count;
    sort->lineTransform = ObjPtr<RectTransform>(Rt(line->gameObject()));
    Tick(2);
    UpdateInterface(true);
    std::vector<float> xs;
    // Takes in every child of the bar, so the line given as the model has to count among the
    // lines, and one too many fails as well.
    for (Transform* t : bar->transform()->children()) {
      xs.push_back(t->localPosition.x);
      EXPECT_EQ(t->gameObject()->GetComponent<Image>()->color, line->color);
      EXPECT_EQ(t->localPosition.y, 0.0f);
    }
    EXPECT_EQ(xs, c.at) << c.width;
    // Each case has its own canvas, removed before the next one is built.
    Destroy(canvas);
  }
}

TEST_F(SmallComponents, NestedTemplatesAreBuiltAtTheOriginWhenAsked) {
  GameObjectTemplate::Node node;
  node.name = "Badge";
  node.hasRect = true;
  // A position away from zero, so that the check for the origin below can only pass if Build
  // resets it.
  node.rect.anchoredPosition = {30, 40};
  auto badge = std::make_shared<GameObjectTemplate>("Badge", std::vector<GameObjectTemplate::Node>{node});
  for (bool instantiate : {true, false}) {
    GameObject* holder = MakeRect(MakeCanvas(), "Holder", {0, 0}, {50, 50});
    auto* nest = holder->AddComponent<NestPrefab>();
    nest->InstantiatePrefab = instantiate;
    nest->nestPrefab = badge;
    nest->Build();
    // The second call must not add another copy: the holder ends with one child, or with none when
    // the flag is off.
    nest->Build();
    ASSERT_EQ(holder->transform()->childCount(), instantiate ? 1 : 0);
    if (!instantiate) continue;
    EXPECT_EQ(nest->m_NestObject.get(), holder->transform()->GetChild(0)->gameObject());
    UpdateInterface(true);
    EXPECT_EQ(holder->transform()->GetChild(0)->localPosition, glm::vec3(0.0f));
  }
}

// A text of the given width and a bubble that holds it to the maximum width.
struct Bubble {
  engine::ui::Text* text;
  Custom_ContentSizeFilter* filter;
};

TEST_F(SmallComponents, ChatBubblesGrowWithTheirTextUpToTheMaximumWidthThenWrap) {
  GameObject* canvas = MakeCanvas();
  // Makes a bubble that asks for its preferred size on both axes, leaving the limit to the
  // ChatBoxWidth mode.
  auto bubble = [&](const std::string& line) {
    GameObject* go = MakeRect(canvas, "Bubble", {0, 0}, {10, 10});
    auto* text = go->AddComponent<engine::ui::Text>();
    text->settings.fontSize = 20;
    text->set_text(line);
    auto* filter = go->AddComponent<Custom_ContentSizeFilter>();
    filter->useType = Custom_ContentSizeFilter::UseType::ChatBoxWidth;
    filter->horizontalFit = filter->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
    return Bubble{text, filter};
  };
  Bubble short_ = bubble("Hello there");
  // One word without spaces, so wrapping has to break inside it.
  Bubble long_ = bubble(std::string(60, 'w'));
  const float shortWidth = short_.text->preferredWidth();
  // The preferred height depends on the width available. At 10000 the text fits on one line, which
  // gives the height of a single line to compare with.
  Rt(long_.text->gameObject())->sizeDelta.x = 10000;
  const float lineHeight = long_.text->preferredHeight();
  // Makes sure the text is well over the limit of 350, or the checks on the capped width would
  // prove nothing.
  ASSERT_GT(long_.text->preferredWidth(), 450.0f);
  int changes = 0;
  // Added after the width was set to 10000, so that change is not counted.
  long_.filter->OnRectTransformDimensionsChangeAction.AddListener([&] { ++changes; });
  // Checked in three frames in a row: the size must hold still rather than swing between the
  // preferred and the capped width.
  for (int frame = 0; frame < 3; ++frame) {
    Tick();
    UpdateInterface(true);
    EXPECT_FLOAT_EQ(Rt(short_.text->gameObject())->rect().width, shortWidth);
    EXPECT_FLOAT_EQ(Rt(long_.text->gameObject())->rect().width, 350.0f);
    EXPECT_GT(Rt(long_.text->gameObject())->rect().height, 1.5f * lineHeight);
    // The cap must not leave the fit mode changed, whatever the filter does on the way.
    EXPECT_EQ(long_.filter->horizontalFit, ContentSizeFitter::FitMode::PreferredSize);
  }
  EXPECT_GE(changes, 2);
}

TEST_F(SmallComponents, IconGridsTakeAtMostThreeColumnsAndRoomBelow) {
  // Five icons give 3 columns and 2 rows, so a height of 2 * 40 + 20 = 100. Two icons give 2
  // columns and 1 row, so 60.
  for (int icons : {5, 2}) {
    GameObject* canvas = MakeCanvas();
    GameObject* list = MakeRect(canvas, "Icons", {0, 0}, {300, 10});
    auto* grid = list->AddComponent<GridLayoutGroup>();
    grid->cellSize = {40, 40};
    grid->constraint = GridLayoutGroup::Constraint::FixedColumnCount;
    // Starts at 1, a value neither case expects, so the filter itself must set the columns.
    grid->constraintCount = 1;
    auto* filter = list->AddComponent<Custom_ContentSizeFilter>();
    filter->useType = Custom_ContentSizeFilter::UseType::CityIconList;
    filter->verticalFit = ContentSizeFitter::FitMode::PreferredSize;
    for (int i = 0; i < icons + 1; ++i) MakeImage(list, "Icon", {0, 0}, {40, 40});
    // The additional icon is inactive and must not be counted. The case of two icons shows it, as
    // counting a third would give 3 columns.
    list->transform()->GetChild(icons)->gameObject()->SetActive(false);
    for (int frame = 0; frame < 3; ++frame) {
      Tick();
      UpdateInterface(true);
    }
    const int columns = std::min(icons, 3);
    EXPECT_EQ(grid->constraintCount, columns);
    // Division rounded up, so a row that is only partly filled counts: (5 + 3 - 1) / 3 = 2.
    const int rows = (icons + columns - 1) / columns;
    EXPECT_FLOAT_EQ(Rt(list)->rect().height, 40.0f * static_cast<float>(rows) + 20.0f) << icons;
    EXPECT_EQ(filter->verticalFit, ContentSizeFitter::FitMode::PreferredSize);
    Destroy(canvas);
  }
}

TEST_F(SmallComponents, CopySizeGivesTheTargetThePreferredSizeWithAMargin) {
  GameObject* canvas = MakeCanvas();
  GameObject* label = MakeRect(canvas, "Label", {0, 0}, {10, 10});
  auto* text = label->AddComponent<engine::ui::Text>();
  text->set_text("Gold");
  auto* fitter = label->AddComponent<ContentSizeFitter>();
  fitter->horizontalFit = ContentSizeFitter::FitMode::PreferredSize;
  GameObject* back = MakeRect(canvas, "Back", {0, 0}, {1, 1});
  auto* copy = label->AddComponent<CopySize>();
  copy->needCopyRectTransform = ObjPtr<RectTransform>(Rt(back));
  // CopySize finds the fitter on its own object, which is why the fitter is added first.
  EXPECT_EQ(copy->contentSizeFitter.get(), fitter);
  UpdateInterface(true);
  EXPECT_FLOAT_EQ(Rt(back)->sizeDelta.x, text->preferredWidth() + 10);
  // Only the width is fitted, so the label keeps its height of 10 and the target gets 11 more.
  EXPECT_FLOAT_EQ(Rt(back)->sizeDelta.y, 10 + 11);
  // A new text must reach the target through the layout pass alone, without a call to CopySize.
  text->set_text("Gold and gems");
  UpdateInterface(true);
  EXPECT_FLOAT_EQ(Rt(back)->sizeDelta.x, text->preferredWidth() + 10);
}

TEST_F(SmallComponents, BoundingBoxesSumTheirChildrenAndIgnoreRepeatedSizes) {
  GameObject* canvas = MakeCanvas();
  GameObject* content = MakeRect(canvas, "Content", {0, 0}, {100, 10});
  auto* box = content->AddComponent<UI_AutoCalculateBoundingBox>();
  box->BottomAlign = true;
  // The second value is the height that counts as normal for the content; what goes beyond it also
  // moves the content, as checked below.
  box->StandardValue = {0, 100};
  // Builds a cell holding a body and a caption. Its height is border 5 + body + gap 2 + caption +
  // border 5, but at least 30, and only the body's filter is listened to for changes.
  auto entry = [&](float textHeight, float cap) {
    GameObject* cell = MakeRect(content, "Cell", {0, 0}, {100, 10});
    GameObject* body = MakeRect(cell, "Body", {0, 0}, {80, textHeight});
    GameObject* caption = MakeRect(cell, "Caption", {0, 0}, {80, cap});
    auto* filter = body->AddComponent<Custom_ContentSizeFilter>();
    auto* by = cell->AddComponent<UI_AutoCalculateBoundingBoxByChild>();
    by->V_Boder = 5;
    by->CellSpace = 2;
    by->StandardValue = {0, 30};
    by->needCalcRectList = {ObjPtr<RectTransform>(Rt(body)), ObjPtr<RectTransform>(Rt(caption))};
    by->changesRectList = {ObjPtr<Custom_ContentSizeFilter>(filter)};
    by->Subscribe();
    return std::make_pair(by, body);
  };
  auto [first, firstBody] = entry(40, 20);  // 5 + 40 + 2 + 20 + 5
  // The sum would be 5 + 6 + 2 + 6 + 5 = 24, below that minimum.
  auto [second, secondBody] = entry(6, 6);  // held at the minimum, 30
  UpdateInterface(true);
  EXPECT_FLOAT_EQ(Rt(first->gameObject())->rect().height, 72);
  EXPECT_FLOAT_EQ(Rt(second->gameObject())->rect().height, 30);
  EXPECT_FLOAT_EQ(Rt(content)->rect().height, 102);
  // The content is 72 + 30 = 102 high, 2 over the standard 100, and is shifted by that excess.
  EXPECT_FLOAT_EQ(Rt(content)->anchoredPosition.y, 2);
  // The cell finds the box on its parent without being given it.
  EXPECT_EQ(first->ui_AutoCalculateBoundingBox.get(), box);

  // Resizing the body has to travel from its filter to the cell and on to the box: the cell
  // becomes 5 + 100 + 2 + 20 + 5 = 132 and the content 132 + 30 = 162.
  Rt(firstBody)->sizeDelta.y = 100;
  UpdateInterface(true);
  EXPECT_FLOAT_EQ(Rt(content)->rect().height, 162);
  EXPECT_FLOAT_EQ(Rt(content)->anchoredPosition.y, 62);

  // The same size again changes nothing, even though the box was resized meanwhile.
  Rt(content)->sizeDelta.y = 1;
  // Sizes are cached by instance ID. The second cell already stands at (100, 30), so the sum is
  // not worked out again and the height of 1 stays.
  box->CalculateBoundingBox(second->gameObject()->GetInstanceID(), {100, 30});
  EXPECT_FLOAT_EQ(Rt(content)->sizeDelta.y, 1);
  // One unit more is a real change, and the full sum is applied: 132 + 31 = 163.
  box->CalculateBoundingBox(second->gameObject()->GetInstanceID(), {100, 31});
  EXPECT_FLOAT_EQ(Rt(content)->rect().height, 163);

  // A destroyed entry withdraws its size and stops listening.
  Destroy(second->gameObject());
  // Only the first cell's size is left in the cache.
  EXPECT_EQ(box->cacheChildSize.size(), 1u);
  EXPECT_EQ(secondBody->GetComponent<Custom_ContentSizeFilter>(), nullptr);
  EXPECT_EQ(firstBody->GetComponent<Custom_ContentSizeFilter>()->OnRectTransformDimensionsChangeAction.listenerCount(),
            1);
}

TEST_F(SmallComponents, EffectsScaleWithTheInterface) {
  GameObject* canvas = MakeCanvas();
  auto* scaler = canvas->AddComponent<CanvasScaler>();
  scaler->referenceResolution = {100, 100};  // design 1:1 on a 2:1 screen
  auto* root = canvas->AddComponent<InterfaceRoot>();
  root->m_CanvasScaler = ObjPtr<CanvasScaler>(scaler);
  GameObject* effect = MakeRect(canvas, "Effect", {0, 0}, {1, 1});
  effect->AddComponent<UIEffectAutoModifyScale>()->localScaler = {1, 2, 3};
  Tick();
  // The interface scale is 2 here, and it multiplies all three axes of localScaler, z included.
  EXPECT_EQ(effect->transform()->localScale, glm::vec3(2, 4, 6));
}

TEST_F(SmallComponents, SceneImagesShowWhatTheirCameraRenders) {
  GameObject* canvas = MakeCanvas();
  // Fractional sizes on purpose: the render texture takes the whole part, 64 by 32.
  Image* image = MakeImage(canvas, "Portrait", {0, 0}, {64.7f, 32.2f});
  auto camGo = GameObject::Create("Camera2");
  keep_.push_back(camGo);
  auto* camera = camGo->AddComponent<Camera>();
  auto* scene = image->gameObject()->AddComponent<VexaUISceneImage>();
  scene->image = ObjPtr<Graphic>(image);
  scene->camera = ObjPtr<Camera>(camera);
  Tick();
  // An ASSERT, because the lines after it dereference the texture.
  ASSERT_TRUE(scene->theRT);
  EXPECT_EQ(scene->theRT->width(), 64);
  EXPECT_EQ(scene->theRT->height(), 32);
  EXPECT_EQ(scene->theRT->depth(), 24);
  EXPECT_EQ(scene->theRT->format(), RenderTextureFormat::ARGB32);
  EXPECT_EQ(camera->targetTexture, scene->theRT);
  ASSERT_EQ(image->material, scene->theMT);
  EXPECT_EQ(scene->theMT->shaderName(), "UI/Unlit/Transparent");
  EXPECT_EQ(scene->theMT->GetTexture("_MainTex"), scene->theRT);
  scene->SetRT();  // again: the old texture goes back first
  // The count would be 2 if the first texture had not been returned to the pool.
  EXPECT_EQ(RenderTexture::Pool().inUse, 1u);

  struct Case {
    int32_t mask;
    int32_t layer;
  };
  auto model = GameObject::Create("Model");
  keep_.push_back(model);
  // Without a layer name, the model gets the lowest layer the camera's mask contains: -1 has every
  // bit set and gives 0, 0b1000 gives 3, and 0b110000 gives 4 rather than 5. An empty mask falls
  // back to 0.
  for (const Case& c : {Case{0, 0}, Case{-1, 0}, Case{0b1000, 3}, Case{0b110000, 4}}) {
    camera->cullingMask = c.mask;
    scene->AttachChild(model->transform());
    EXPECT_EQ(model->layer(), c.layer) << c.mask;
  }
  EXPECT_EQ(model->transform()->parent(), camGo->transform());
  scene->AttachChild(model->transform(), "Water");
  EXPECT_EQ(model->layer(), 4);

  // Destroys only the component. The image and camera live on, so the checks can show that neither
  // still refers to the returned texture.
  Destroy(scene);
  Tick();
  EXPECT_EQ(RenderTexture::Pool().inUse, 0u);
  EXPECT_EQ(camera->targetTexture, nullptr);
  EXPECT_FALSE(image->material->GetTexture("_MainTex"));
}

TEST_F(SmallComponents, ScreenDataCarriesTheComponents) {
  // Must come before Instantiate, which looks up the component types by the names in the records.
  RegisterInterfaceComponents();
  using nlohmann::json;
  // A record keeps its fields as JSON text, so the object is written out to a string here.
  auto component = [](const std::string& type, json fields) {
    return GameObjectTemplate::ComponentRecord{type, fields.dump()};
  };
  // Nodes refer to their parent by index in this vector: Slot and Bar hang under Screen, and Mark
  // under Slot.
  std::vector<GameObjectTemplate::Node> nodes(4);
  nodes[0].name = "Screen";
  nodes[0].hasRect = true;
  // Object references are written as paths of names, such as "Slot/Mark". "Nope" matches no node,
  // to show what a broken path does. The transition is listed before the toggle it needs.
  nodes[0].components = {
      component("Canvas", json::object()),
      component("UIObjectList", {{"List", {{{"name", "slot"}, {"obj", "Slot"}}, {{"name", "x"}, {"obj", "Nope"}}}}}),
      component(
          "Animator",
          {{"layers",
            {{{"name", "Base Layer"},
              {"states", {{{"name", "Normal"}, {"behaviours", {"VexaAnimBehaviour"}}}, {{"name", "Pressed"}}}}}}}}),
      component("UIToggleTransition", {{"selectedObj", "Slot/Mark"}}), component("Toggle", {{"isOn", true}})};
  nodes[1].name = "Slot";
  nodes[1].parent = 0;
  nodes[1].hasRect = true;
  // The path "." means the node itself, and both the colour and the enum value are given by name.
  nodes[1].components = {component("Image", json::object()),
                         component("DropImage", {{"IndexID", 4}, {"containerImage", "."}, {"highlightColor", "red"}}),
                         component("Custom_ContentSizeFilter", {{"useType", "ChatBoxWidth"}})};
  nodes[2].name = "Mark";
  nodes[2].parent = 1;
  nodes[2].hasRect = true;
  nodes[3].name = "Bar";
  nodes[3].parent = 0;
  nodes[3].hasRect = true;
  nodes[3].components = {component("UISeparateLineSort", {{"count", 2}, {"lineTransform", "Slot"}}),
                         component("UIEffectAutoModifyScale", {{"localScaler", {2, 2, 1}}})};
  auto go = GameObjectTemplate("Screen", nodes).Instantiate();
  GameObject* slot = go->transform()->Find("Slot")->gameObject();
  EXPECT_EQ(go->GetComponent<UIObjectList>()->GetObject("slot"), slot);
  // A path that leads nowhere is logged with its entry and target, and the rest of the screen is
  // still built.
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "\"x\" = \"Nope\""));
  auto* drop = slot->GetComponent<DropImage>();
  EXPECT_EQ(drop->IndexID, 4);
  EXPECT_EQ(drop->containerImage.get(), slot->GetComponent<Image>());
  EXPECT_EQ(drop->highlightColor, (Color{1, 0, 0, 1}));
  EXPECT_EQ(slot->GetComponent<Custom_ContentSizeFilter>()->useType, Custom_ContentSizeFilter::UseType::ChatBoxWidth);
  auto* transition = go->GetComponent<UIToggleTransition>();
  // Found although the toggle comes later in the list, and without the call to Attach that was
  // needed when adding the components by hand.
  EXPECT_EQ(transition->toggle.get(), go->GetComponent<Toggle>());
  EXPECT_EQ(transition->selectedObj.get(), slot->transform()->Find("Mark")->gameObject());
  Tick();
  // The toggle starts on in the data, so the mark is shown without any change of value.
  EXPECT_TRUE(transition->selectedObj->activeSelf());
  auto* animator = go->GetComponent<Animator>();
  // Of the two states only Normal lists a behaviour.
  EXPECT_EQ(animator->GetBehaviours<VexaAnimBehaviour>().size(), 1u);
  // The data names no trigger, so the transition's default for a selected toggle leads to Pressed.
  EXPECT_TRUE(animator->GetCurrentAnimatorStateInfo(0).IsName("Pressed"));
  EXPECT_EQ(go->transform()->Find("Bar")->gameObject()->GetComponent<UISeparateLineSort>()->count, 2);
}

}  // namespace
}  // namespace vexa::ui
