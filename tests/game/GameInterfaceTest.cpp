// The town's interface behaviours: the notice bar's queue and timing, frame animations, the
// loading cover's exit, labels over 3D objects, and the player settings.
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>
#include <optional>
#include <regex>

#include "engine/InterfaceFixture.h"
#include "engine/Mesh.h"
#include "engine/Prefs.h"
#include "game/GameInterface.h"
#include "game/GamePlayHelperCS.h"
#include "support/TempDir.h"

namespace vexa::game {
namespace {

using namespace engine;
using ui::test::InterfaceFixture;

using NoticeBar = InterfaceFixture;
using FrameAnimation = InterfaceFixture;
using LoadingCover = InterfaceFixture;
using Labels = InterfaceFixture;
using PlayerSettings = InterfaceFixture;
using SmallBehaviours = InterfaceFixture;

// Follows two messages from queueing to the hidden bar. Times come from the measured text width,
// because the length of a pass depends on it.
TEST_F(NoticeBar, EachMessageMakesThreePassesAndTheNextWaits) {
  GameObject* bar = MakeRect(MakeCanvas(), "Notice", {0, 0}, {200, 40});
  GameObject* label = MakeRect(bar, "Msg", {0, 5}, {100, 30});
  auto* text = label->AddComponent<ui::Text>();
  auto* notice = bar->AddComponent<NoticeController>();
  notice->m_TxtMsg = ObjPtr<ui::Text>(text);
  bar->SetActive(false);
  // The hidden bar must stay reachable through Instance, since a message arriving later is what
  // wakes it.
  ASSERT_EQ(NoticeController::Instance(), notice);

  notice->AddMessage("Harvest festival today");  // wakes the bar
  EXPECT_TRUE(bar->activeSelf());
  EXPECT_TRUE(notice->isScrolling);
  notice->AddMessage("Market opens");
  Tick();  // the first frame starts the bar; the queued message survives it
  ASSERT_EQ(notice->m_MsgQueue.size(), 1u);
  const float width = text->preferredWidth();
  ASSERT_GT(width, 0.0f);
  // At 200 units per second, a text 150 wide gives a distance of 1600, a pass of 8 s and a
  // midpoint of (1050 - 1600) / 2 = -275.
  const float distance = width + 1050 + 400;
  const double duration = distance / 200.0;
  EXPECT_EQ(text->text(), "Harvest festival today");
  // Only x scrolls; the label keeps the height it was laid out with.
  EXPECT_EQ(Rt(label)->anchoredPosition.y, 5.0f);
  // Half way through a pass the label is half way from 1050 to -distance (linear).
  const double dt = 1.0 / 50.0;
  Tick(static_cast<int>(std::round(duration / 2 / dt)), dt);
  // The tolerance of 3% of the distance absorbs the rounding to whole frames and the extra frame
  // already run above.
  EXPECT_NEAR(Rt(label)->anchoredPosition.x, (1050 - distance) / 2, distance * 0.03);
  // Two more durations bring the total to two and a half passes. The count is logged as each pass
  // begins, so the line for the last one is already there.
  Tick(static_cast<int>(std::round(duration * 2 / dt)), dt);
  EXPECT_EQ(text->text(), "Harvest festival today") << "still on its third pass";
  EXPECT_EQ(log().Lines(LogLevel::Info), (std::vector<std::string>{"[notice] passes left: 3", "[notice] passes left: 2",
                                                                   "[notice] passes left: 1"}));
  // The remaining half pass, rounded up, with two frames to spare for the handover.
  Tick(static_cast<int>(std::ceil(duration / 2 / dt)) + 2, dt);
  EXPECT_NE(text->text(), "Harvest festival today");  // the next message took over
  EXPECT_EQ(text->text(), "Market opens");
  EXPECT_TRUE(notice->m_MsgQueue.empty());
  // The width is read again because the text has changed; 1450 is the same 1050 + 400 as above.
  Tick(static_cast<int>(std::ceil(3 * (text->preferredWidth() + 1450) / 200.0 / dt)) + 3, dt);
  EXPECT_FALSE(notice->isScrolling);
  EXPECT_FALSE(bar->activeSelf()) << "an empty queue hides the bar";
  // Three lines for each of the two messages.
  EXPECT_EQ(log().Lines(LogLevel::Info).size(), 6u);
}

TEST_F(FrameAnimation, SpritesStepLoopAndStopOnTheLast) {
  auto texture = std::make_shared<Texture2D>(4, 4);
  std::vector<SpritePtr> sprites;
  for (int i = 0; i < 4; ++i)
    sprites.push_back(std::make_shared<Sprite>("f" + std::to_string(i), texture, Rect{0, 0, 4, 4}));
  struct Case {
    bool loop;
    int frames;  // at 60 per second, 0.25 s per sprite
    int shown;
    bool playing;
  };
  // The frame counts fit a change on every 16th frame rather than every 15th: 16 shows sprite 1,
  // 61 is still on sprite 3 (48 to 63), and 77 has wrapped to sprite 0 (64 to 79). Without
  // looping, the last sprite stays and playing ends.
  const Case cases[] = {{true, 1, 0, true},  {true, 16, 1, true},   {true, 61, 3, true},
                        {true, 77, 0, true}, {false, 77, 3, false}, {false, 200, 3, false}};
  for (const Case& c : cases) {
    GameObject* img = MakeRect(MakeCanvas(), "Anim", {0, 0}, {10, 10});
    auto* image = img->AddComponent<ui::Image>();
    // Switched off while the component is added, so that the sprites and the loop flag are in
    // place before it is first enabled.
    img->SetActive(false);
    auto* anim = img->AddComponent<SpriteAnim>();
    anim->AllSprites = sprites;
    anim->isLoop = c.loop;
    img->SetActive(true);  // enabling rewinds to the first sprite and plays
    EXPECT_EQ(image->sprite, sprites[0]);
    Tick(c.frames);
    EXPECT_EQ(image->sprite, sprites[static_cast<size_t>(c.shown)]) << c.loop << " " << c.frames;
    EXPECT_EQ(anim->mIsPlaying, c.playing) << c.loop << " " << c.frames;
    Destroy(img);
  }
  GameObject* still = MakeRect(MakeCanvas(), "Still", {0, 0}, {10, 10});
  auto* image = still->AddComponent<ui::Image>();
  auto* single = still->AddComponent<DisplaySingleFrame>();
  single->AllSprites = sprites;
  single->SetFrame(2);
  EXPECT_EQ(image->sprite, sprites[2]);
  // Both lie just outside the valid 0 to 3; the picture shown before has to stay.
  for (int bad : {-1, 4}) {
    single->SetFrame(bad);
    EXPECT_EQ(image->sprite, sprites[2]) << bad;
  }
}

TEST_F(LoadingCover, FadesOutSharpensAndRemovesItself) {
  auto camObject = GameObject::Create("Camera");
  auto* cam = camObject->AddComponent<Camera>();
  GameObject* cover = MakeRect(MakeCanvas(), "Cover", {0, 0}, {200, 100});
  auto* image = cover->AddComponent<ui::Image>();
  GameObject* art = MakeRect(cover, "Art", {0, 0}, {50, 50});
  auto* loading = cover->AddComponent<Loading>();
  EXPECT_FLOAT_EQ(loading->remainTime, 3.0f);
  loading->EndLoading(cam);
  // 110 frames are about 1.83 s. The loop after it stops on the very frame the ending begins, so
  // the later counts start from there, and it gives up after 15 frames.
  Tick(110);  // not yet two seconds
  EXPECT_FALSE(loading->ending);
  for (int i = 0; i < 15 && !loading->ending; ++i) Tick();
  ASSERT_TRUE(loading->ending);
  EXPECT_FALSE(art->activeSelf());
  PixelFilter* filter = loading->filter.get();
  ASSERT_NE(filter, nullptr);
  // The filter is created on the camera passed to EndLoading, not on the cover, so it needs its
  // own removal at the end.
  EXPECT_EQ(filter->gameObject(), camObject.get());
  float lastSize = filter->size;
  EXPECT_LE(lastSize, 200.0f);
  // 45 frames are 0.75 s of the 3 s, which leaves r = 0.75.
  Tick(45);  // a quarter gone: the cover is still fully dark at alpha 2r - 1 = 0.5
  EXPECT_NEAR(image->color.a, 0.5f, 0.02f);
  EXPECT_TRUE(image->raycastTarget);
  EXPECT_LT(filter->size, lastSize);
  // Now 105 frames or 1.75 s, so r is about 0.42 and 2r - 1 is negative: alpha has to be held at
  // 0.
  Tick(60);  // past half way: transparent, no longer catching touches
  EXPECT_EQ(image->color.a, 0.0f);
  EXPECT_FALSE(image->raycastTarget);
  // Taken while both objects exist. The raw pointers can't be used after the removal, but these
  // handles turn empty with their objects.
  const ObjPtr<GameObject> coverHandle(cover);
  const ObjPtr<PixelFilter> filterHandle(filter);
  // 195 frames in all, 3.25 s, which is past the end of the fade.
  Tick(90);
  EXPECT_FALSE(coverHandle);
  EXPECT_FALSE(filterHandle);
}

TEST_F(Labels, LabelsFollowTheTopOfTheirObjectInReferenceUnits) {
  auto camObject = GameObject::Create("Main Camera");
  // The label is given only its target, never a camera or canvas, so it has to find both by
  // itself.
  camObject->set_tag("MainCamera");
  camObject->transform()->localPosition = {0, 10, -20};
  auto* cam = camObject->AddComponent<Camera>();
  GameObject* canvas = MakeCanvas();  // named "Canvas"
  auto* scaler = canvas->AddComponent<ui::CanvasScaler>();
  scaler->referenceResolution = {800, 600};  // 200 × 100 screen: factors 4 and 6, the larger wins
  auto house = GameObject::Create("House");
  house->transform()->localPosition = {2, 0, 5};
  // The filter has no mesh, so the house has no height and its top is its own position, the point
  // projected below.
  house->AddComponent<MeshFilter>();
  house->AddComponent<MeshRenderer>();
  GameObject* tip = MakeRect(canvas, "Tip", {0, 0}, {10, 10});
  auto* tips = tip->AddComponent<MapTips>();
  tips->target = ObjPtr<Transform>(house->transform());
  Tick();
  const glm::vec3 s = cam->WorldToScreenPoint({2, 0, 5});
  // Screen pixels become reference units: with the factor 6, a point at pixel (100, 50) puts the
  // label at (600, 300).
  EXPECT_EQ(Rt(tip)->anchoredPosition, glm::vec2(s) * 6.0f);
  EXPECT_EQ(tips->WorldToScreenPoint(1, 2, 3), glm::vec2(cam->WorldToScreenPoint({1, 2, 3})) * 6.0f);
}

TEST_F(PlayerSettings, DefaultsStoredValuesAndIdentity) {
  struct Case {
    const char* key;
    bool (*get)();
    void (*set)(bool);
    bool fresh;
    std::optional<int> writtenOnRead;
  };
  // On is stored as 1 and off as 2. Shadows start off and reading them stores nothing, while the
  // other two start on and write that default on the first read.
  const Case cases[] = {
      {"BuildingShadow", &GamePlayHelperCS::GetBuildingShadowSetting, &GamePlayHelperCS::SetBuildingShadowSetting,
       false, std::nullopt},
      {"PlayerNameDisplay", &GamePlayHelperCS::GetPlayerNameDisplaySetting,
       &GamePlayHelperCS::SetPlayerNameDisplaySetting, true, 1},
      {"Audio", &GamePlayHelperCS::GetAudioSetting, &GamePlayHelperCS::SetAudioSetting, true, 1},
  };
  for (const Case& c : cases) {
    // The read has to come before the key check, because it is the read that may create the key.
    EXPECT_EQ(c.get(), c.fresh) << c.key;
    EXPECT_EQ(Prefs::HasKey(c.key), c.writtenOnRead.has_value()) << c.key;
    if (c.writtenOnRead) {
      EXPECT_EQ(Prefs::GetInt(c.key), *c.writtenOnRead);
    }
    c.set(false);
    EXPECT_EQ(Prefs::GetInt(c.key), 2) << c.key;
    EXPECT_FALSE(c.get());
    c.set(true);
    EXPECT_EQ(Prefs::GetInt(c.key), 1);
    EXPECT_TRUE(c.get());
  }
  EXPECT_TRUE(GamePlayHelperCS::IsOpenPrivacy());
  GamePlayHelperCS::AgreePrivacy();
  EXPECT_EQ(Prefs::GetInt("Privacy"), 1);
  EXPECT_FALSE(GamePlayHelperCS::IsOpenPrivacy());

  EXPECT_EQ(GamePlayHelperCS::GetUserName(), "");
  // Without a stored name each call makes a new random id, in the version 4 form: a 4 opens the
  // third group and 8, 9, a or b the fourth.
  const std::string a = GamePlayHelperCS::GetUUID(), b = GamePlayHelperCS::GetUUID();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << a;
  EXPECT_NE(a, b);
  test::WriteFile(persistentPath() / "user_name", "mayor");
  EXPECT_EQ(GamePlayHelperCS::GetUserName(), "mayor");
  // Once the name file exists, its content is returned as the id, unchanged.
  EXPECT_EQ(GamePlayHelperCS::GetUUID(), "mayor");
}

TEST_F(SmallBehaviours, ButtonChildrenSinkWhileHeldAndTogglesColourTheirLabel) {
  GameObject* canvas = MakeCanvas();
  GameObject* button = MakeRect(canvas, "Button", {0, 0}, {60, 30});
  GameObject* label = MakeRect(button, "Label", {2, 3}, {50, 20});
  GameObject* icon = MakeRect(label, "Icon", {-5, 0}, {8, 8});
  auto* b = button->AddComponent<TextOffsetButton>();
  Tick();  // records where the children rest
  ui::PointerEventData data;
  // The steps share one button and depend on their order: entering sinks the children only while
  // the press lasts, so the same event gives true before the release and false after it.
  const struct {
    void (TextOffsetButton::*event)(ui::PointerEventData&);
    bool sunk;
  } steps[] = {{&TextOffsetButton::OnPointerDown, true},
               {&TextOffsetButton::OnPointerExit, false},
               {&TextOffsetButton::OnPointerEnter, true},
               {&TextOffsetButton::OnPointerUp, false},
               {&TextOffsetButton::OnPointerEnter, false}};
  for (const auto& step : steps) {
    (b->*step.event)(data);
    // Each child drops by 14 from its own resting place: 3 - 14 = -11 here and 0 - 14 = -14 for
    // the icon, although the icon also sits inside the label.
    EXPECT_EQ(Rt(label)->anchoredPosition, step.sunk ? glm::vec2(2, -11) : glm::vec2(2, 3));
    EXPECT_EQ(Rt(icon)->anchoredPosition, step.sunk ? glm::vec2(-5, -14) : glm::vec2(-5, 0));
    EXPECT_EQ(Rt(button)->anchoredPosition, glm::vec2(0, 0)) << "not its own";
  }
  b->set_interactable(false);
  // A button that can't be used ignores the press, so its children stay at rest.
  b->OnPointerDown(data);
  EXPECT_EQ(Rt(label)->anchoredPosition, glm::vec2(2, 3));

  GameObject* row = MakeRect(canvas, "Row", {0, 40}, {60, 20});
  auto* toggle = row->AddComponent<ui::Toggle>();
  GameObject* caption = MakeRect(row, "Caption", {0, 0}, {60, 20});
  auto* text = caption->AddComponent<ui::Text>();
  auto* colour = caption->AddComponent<SwitchTextColor>();
  colour->toggle = ObjPtr<ui::Toggle>(toggle);
  colour->active = {1, 0.8f, 0, 1};
  colour->normal = {0.5f, 0.5f, 0.5f, 1};
  // The toggle and both colours are set before this first frame; after it, a change of the toggle
  // recolours the text at once, without another frame.
  Tick();
  toggle->set_isOn(true);
  EXPECT_EQ(text->color, colour->active);
  toggle->set_isOn(false);
  EXPECT_EQ(text->color, colour->normal);
}

}  // namespace
}  // namespace vexa::game
