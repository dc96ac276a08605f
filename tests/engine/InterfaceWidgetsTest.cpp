/*
 * Drives the widgets as a user would and checks their values, their callbacks and what they draw.
 * Touches are handed to the input, the event system picks them up in the next frame and passes
 * them to the widget under the point, which changes its value and calls its listeners. Tests that
 * use touches therefore need an event system and frames that run, while typed text goes straight
 * to the field. Listeners append to local vectors, so the checks cover the order and number of
 * calls too. The image test reads pixels back from a captured frame.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InterfaceFixture.h"
#include "engine/ui/UIRenderer.h"

namespace vexa::engine::ui::test {
namespace {

using Widgets = InterfaceFixture;

// Taps through the event system, each followed by time enough to count alone.
class WidgetsWithTaps : public InterfaceFixture {
 protected:
  // Press and release take a frame each, because the event system reads the touches once per
  // update and would miss a press that was replaced before it ran.
  void TapAt(glm::vec2 p) {
    Frame({At(0, p, TouchPhase::Began)});
    Frame({At(0, p, TouchPhase::Ended)});
    Tick(30);
  }
};

TEST_F(WidgetsWithTaps, TogglesOfAGroupExcludeEachOther) {
  GameObject* canvas = MakeCanvas();
  auto* group = canvas->AddComponent<ToggleGroup>();
  Toggle* toggles[3];
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) {
    // Offsets of -60, 0 and 60 from the canvas centre put the boxes at screen x 40, 100 and 160,
    // where the taps below land.
    Image* box = MakeImage(canvas, "T" + std::to_string(i), {-60.0f + 60.0f * static_cast<float>(i), 0}, {40, 40});
    toggles[i] = box->gameObject()->AddComponent<Toggle>();
    toggles[i]->graphic = ObjPtr<Graphic>(MakeImage(box->gameObject(), "Check", {0, 0}, {10, 10}));
    toggles[i]->set_group(group);
    // The index is captured by value since the loop variable is gone when a tap calls the
    // listener.
    toggles[i]->onValueChanged.AddListener(
        [&got, i](bool on) { got.push_back(std::to_string(i) + (on ? " on" : " off")); });
  }
  EventSystem::Ensure();
  TapAt({40, 50});   // T0
  TapAt({100, 50});  // T1 turns T0 off
  // The toggle losing its place reports before the one taking it, so a listener hears "0 off"
  // ahead of "1 on".
  EXPECT_EQ(got, (std::vector<std::string>{"0 on", "0 off", "1 on"}));
  EXPECT_FALSE(toggles[0]->graphic->enabled());
  EXPECT_TRUE(toggles[1]->graphic->enabled());
  TapAt({100, 50});  // the last one on stays on without switch-off
  EXPECT_TRUE(toggles[1]->isOn());
  group->allowSwitchOff = true;
  TapAt({100, 50});
  EXPECT_FALSE(group->AnyTogglesOn());
  toggles[2]->set_interactable(false);
  TapAt({160, 50});
  EXPECT_FALSE(toggles[2]->isOn());
}

TEST_F(WidgetsWithTaps, SliderFollowsThePointerInSteps) {
  GameObject* canvas = MakeCanvas();
  auto* slider = MakeImage(canvas, "Slider", {0, 0}, {100, 20})->gameObject()->AddComponent<Slider>();  // x 50..150
  GameObject* fill = MakeStretched(slider->gameObject(), "Fill");
  slider->fillRect = ObjPtr<RectTransform>(Rt(fill));
  slider->set_maxValue(10);
  slider->set_wholeNumbers(true);
  std::vector<float> got;
  slider->onValueChanged.AddListener([&](float v) { got.push_back(v); });
  EventSystem::Ensure();
  // With a maximum of 10, 26% is 2.6, which whole numbers round to 3; the fill then ends at 3/10
  // of the width.
  TapAt({76, 50});  // 26% of the way
  EXPECT_EQ(slider->value(), 3.0f);
  EXPECT_FLOAT_EQ(Rt(fill)->anchorMax.x, 0.3f);
  // A press sets the value at once: x 60 is 10% and gives 1, then x 140 gives 9 and x 400 gives
  // 10. The release at the same point changes nothing and adds no call.
  Frame({At(0, {60, 50}, TouchPhase::Began)});
  Frame({At(0, {140, 50}, TouchPhase::Moved)});
  Frame({At(0, {400, 50}, TouchPhase::Moved)});  // beyond the end: clamped
  Frame({At(0, {400, 50}, TouchPhase::Ended)});
  EXPECT_EQ(slider->value(), 10.0f);
  EXPECT_EQ(got, (std::vector<float>{3, 1, 9, 10}));
  slider->SetValueWithoutNotify(5);
  EXPECT_EQ(got.size(), 4u);
  slider->set_value(-3);
  EXPECT_EQ(slider->value(), 0.0f);
}

TEST_F(Widgets, InputFieldEditsAtTheCaretWithinItsLimit) {
  GameObject* canvas = MakeCanvas();
  auto* field = MakeImage(canvas, "Field", {0, 0}, {100, 20})->gameObject()->AddComponent<InputField>();
  Text* text = MakeStretched(field->gameObject(), "Text")->AddComponent<Text>();
  Text* hint = MakeStretched(field->gameObject(), "Hint")->AddComponent<Text>();
  field->textComponent = ObjPtr<Text>(text);
  field->placeholder = ObjPtr<Graphic>(hint);
  // The limit counts characters, not bytes: "héllo" fits, though its é makes it six bytes in
  // UTF-8.
  field->characterLimit = 5;
  std::vector<std::string> changed, ended;
  field->onValueChanged.AddListener([&](const std::string& v) { changed.push_back(v); });
  field->onEndEdit.AddListener([&](const std::string& v) { ended.push_back(v); });
  field->ProcessTyped("ignored");  // not focused
  field->ActivateInputField();
  field->ProcessTyped("héllo world");
  EXPECT_EQ(field->text(), "héllo");
  EXPECT_EQ(text->text(), "héllo");
  EXPECT_FALSE(hint->enabled());
  // The caret is a byte offset, unlike the limit, yet a backspace takes out the whole two-byte é.
  field->set_caretPosition(3);  // after "hé" (3 bytes)
  field->ProcessTyped("\b");
  EXPECT_EQ(field->text(), "hllo");
  field->DeactivateInputField();
  // One typed string gives one change call however many characters it holds, and the end call
  // comes with deactivation, carrying the final text.
  EXPECT_EQ(changed, (std::vector<std::string>{"héllo", "hllo"}));
  EXPECT_EQ(ended, (std::vector<std::string>{"hllo"}));
  field->set_text("");
  EXPECT_TRUE(hint->enabled());
}

TEST_F(WidgetsWithTaps, DropdownOpensAListAndPicksAnOption) {
  GameObject* canvas = MakeCanvas();
  auto* dropdown =
      MakeImage(canvas, "Dropdown", {0, 30}, {100, 20})->gameObject()->AddComponent<Dropdown>();  // y 70..90
  Text* caption = MakeStretched(dropdown->gameObject(), "Caption")->AddComponent<Text>();
  dropdown->captionText = ObjPtr<Text>(caption);
  dropdown->AddOptions({"Farm", "House", "Market"});
  EXPECT_EQ(caption->text(), "Farm");
  std::vector<int32_t> got;
  dropdown->onValueChanged.AddListener([&](int32_t v) { got.push_back(v); });
  EventSystem::Ensure();
  TapAt({100, 80});
  ASSERT_TRUE(dropdown->expanded());
  TapAt({100, 40});  // items of 20 below the caption (y 50..70, 30..50, ...): the second
  EXPECT_FALSE(dropdown->expanded());
  // Listeners get the index of the option, not its text.
  EXPECT_EQ(got, std::vector<int32_t>{1});
  EXPECT_EQ(caption->text(), "House");
  // An index past the end is clamped to the last of the three options.
  dropdown->set_value(7);
  EXPECT_EQ(dropdown->value(), 2);
}

TEST_F(Widgets, ScrollListsCoastAndSpringBack) {
  GameObject* canvas = MakeCanvas();
  Image* view = MakeImage(canvas, "View", {0, 0}, {100, 100});
  auto* scroll = view->gameObject()->AddComponent<ScrollRect>();
  scroll->horizontal = false;
  // Content of 400 in a view of 100 leaves a scroll range of 300, the limit used below.
  GameObject* content = MakeRect(view->gameObject(), "Content", {0, 0}, {100, 400});
  // Anchored and pivoted at the top, the content has y 0 at the start of the list and a growing y
  // as it moves up.
  Rt(content)->anchorMin = Rt(content)->anchorMax = {0.5f, 1.0f};
  Rt(content)->pivot = {0.5f, 1.0f};
  scroll->content = ObjPtr<RectTransform>(Rt(content));
  EventSystem::Ensure();
  // A quick flick: the content keeps moving after the finger lifts, slower and slower.
  Input::SetTouchScript(TouchScript::Parse("2 drag 100 10 100 90 0.1\n"));
  Tick(9);
  const float released = Rt(content)->anchoredPosition.y;
  EXPECT_GE(released, 80.0f - 0.5f);  // where the finger left it, or already beyond
  Tick(10);
  const float coasted = Rt(content)->anchoredPosition.y;
  EXPECT_GT(coasted, released + 10);
  Tick(600);
  EXPECT_LE(Rt(content)->anchoredPosition.y, 300.0f + 0.5f);
  // Coasting has to reach exactly zero, not just fade towards it.
  EXPECT_EQ(scroll->velocity, glm::vec2(0.0f));
  // Pulled past the top, an elastic list springs back.
  scroll->set_verticalNormalizedPosition(1.0f);
  // Written directly, the position isn't held to the range, which leaves the list out of bounds
  // for the following frames to correct.
  Rt(content)->anchoredPosition.y = -50;
  Tick(120);
  EXPECT_NEAR(Rt(content)->anchoredPosition.y, 0.0f, 1.0f);
  scroll->set_verticalNormalizedPosition(0.0f);
  EXPECT_NEAR(Rt(content)->anchoredPosition.y, 300.0f, 0.01f);
}

TEST_F(Widgets, RawImagesShowTheirUvRectAndFilledImagesTheirAmount) {
  GameObject* canvas = MakeCanvas();
  auto tex = std::make_shared<Texture2D>(2, 1);
  tex->SetPixels32({255, 0, 0, 255, 0, 0, 255, 255});  // red, blue
  RawImage* raw = MakeRect(canvas, "Raw", {-50, 0}, {40, 40})->AddComponent<RawImage>();
  raw->texture = tex;
  raw->uvRect = {0.5f, 0, 0.5f, 1};                                        // the blue half only
  Image* bar = MakeImage(canvas, "Bar", {50, 0}, {80, 20}, {0, 1, 0, 1});  // x 110..190
  bar->type = Image::Type::Filled;
  // A quarter of 80 is 20, so the bar is green from x 110 to 130: x 115 is inside, x 135 shows the
  // background.
  bar->set_fillAmount(0.25f);
  const FrameImage f = ScreenCapture::CaptureFrame();
  // Captured rows count from the top, while the layout's y counts from the bottom.
  auto pixel = [&](int x, int yUp) { return f.Pixel(x, f.height - 1 - yUp); };
  EXPECT_EQ(pixel(40, 50), 0x0000FFFFu);
  EXPECT_EQ(pixel(60, 50), 0x0000FFFFu);
  EXPECT_EQ(pixel(115, 50), 0x00FF00FFu);
  EXPECT_EQ(pixel(135, 50), 0x000000FFu);
  // New pixels in the same texture are drawn, not a copy of the old ones.
  tex->SetPixels32({255, 0, 0, 255, 255, 255, 0, 255});
  EXPECT_EQ(ScreenCapture::CaptureFrame().Pixel(50, f.height - 1 - 50), 0xFFFF00FFu);
}

}  // namespace
}  // namespace vexa::engine::ui::test
