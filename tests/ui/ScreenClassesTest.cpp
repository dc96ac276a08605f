/*
 * Checks the screen-level interface classes, from looking up elements and building screens from
 * templates to pointer events, click blocking, safe areas and scene tree helpers. The four suite
 * names are aliases of one fixture, which supplies canvases, frames, touches and the log. Some
 * tests send touches through the event system, so they call EventSystem::Ensure before their first
 * Frame; others call the pointer handlers directly. Time moves on inside Frame and Tick, so
 * results that depend on time are read after them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/Assets.h"
#include "engine/InterfaceFixture.h"
#include "engine/Material.h"
#include "engine/ParticleSystem.h"
#include "ui/InterfaceComponents.h"
#include "ui/InterfaceRoot.h"
#include "ui/InterfaceUtilities.h"
#include "ui/SafeAreaPanel.h"
#include "ui/UIBlockPanel.h"
#include "ui/UIEventTrigger.h"
#include "ui/UIFacade.h"

namespace vexa::ui {
namespace {

using namespace engine;
using namespace engine::ui;
using engine::ui::test::InterfaceFixture;
using Element = UIElement::ElementType;

using Facade = InterfaceFixture;
using Trigger = InterfaceFixture;
using BlockPanel = InterfaceFixture;
using Helpers = InterfaceFixture;

// Lookup goes through elementsDict, which is built from uiElements when init is false. The list
// may hold repeated names; the dictionary keeps the first.
TEST_F(Facade, LooksUpNamesAndKeepsTheFirstOfRepeatedOnes) {
  GameObject* canvas = MakeCanvas();
  Image* first = MakeImage(canvas, "A", {0, 0}, {10, 10});
  Image* second = MakeImage(canvas, "B", {0, 0}, {10, 10});
  auto* facade = canvas->AddComponent<UIFacade>();
  EXPECT_TRUE(facade->init);  // created from code: Init ran on the empty list
  facade->init = false;
  facade->uiElements = {UIElement("Icon", Element::IMAGE), UIElement("Icon", Element::IMAGE),
                        UIElement("", Element::IMAGE), UIElement("Unset", Element::TEXT)};
  facade->uiElements[0].reference = ObjPtr<Object>(first);
  facade->uiElements[1].reference = ObjPtr<Object>(second);
  facade->uiElements[2].reference = ObjPtr<Object>(second);
  EXPECT_EQ(facade->GetReferenceByName("Icon"), first);
  EXPECT_EQ(facade->GetReferenceByName(""), nullptr);
  EXPECT_EQ(facade->GetReferenceByName("Unset"), nullptr);
  // Of the four entries just the first Icon is indexed: the second repeats its name, the third has
  // no name and the fourth has no reference.
  EXPECT_EQ(facade->elementsDict.size(), 1u);

  facade->AddElement(second, Element::IMAGE, "Icon");
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "AddElement repeated: Icon"));
  EXPECT_EQ(facade->GetReferenceByName("Icon"), first);
  facade->AddElement(second, Element::IMAGE, "Other");
  EXPECT_EQ(facade->GetReferenceByName("Other"), second);
  // Four entries plus two AddElement calls give six, so the repeated Icon is appended to the list
  // although the lookup ignores it.
  EXPECT_EQ(facade->uiElements.size(), 6u);
  // RemoveElement drops each entry with the name, here three Icons, so 6 - 3 = 3 stay and no later
  // Icon takes over the lookup.
  facade->RemoveElement("Icon");
  EXPECT_EQ(facade->uiElements.size(), 3u);
  EXPECT_EQ(facade->GetReferenceByName("Icon"), nullptr);
}

// GetSprite asks the atlases in list order. An entry without an atlas is passed over, and a name
// found in none gives null.
TEST_F(Facade, FindsSpritesInItsAtlasesInOrder) {
  auto tex = std::make_shared<Texture2D>(4, 4);
  auto icons = std::make_shared<SpriteAtlas>("Icons", tex, std::vector<SpriteAtlas::Entry>{{"coin", {0, 0, 2, 2}}});
  auto more = std::make_shared<SpriteAtlas>(
      "More", tex, std::vector<SpriteAtlas::Entry>{{"coin", {2, 2, 2, 2}}, {"gem", {0, 2, 2, 2}}});
  auto* facade = MakeCanvas()->AddComponent<UIFacade>();
  facade->uiAtlasElements = {UIAtlasElement("empty"), UIAtlasElement("Icons"), UIAtlasElement("More")};
  facade->uiAtlasElements[1].reference = icons;
  facade->uiAtlasElements[2].reference = more;
  ASSERT_TRUE(facade->GetSprite("coin"));
  // Both atlases have a coin, at x 0 in Icons and x 2 in More, so 0 shows that the earlier entry
  // wins.
  EXPECT_EQ(facade->GetSprite("coin")->rect().x, 0.0f);
  ASSERT_TRUE(facade->GetSprite("gem"));
  EXPECT_EQ(facade->GetSprite("ruby"), nullptr);
}

// Instantiates a screen from flat node records and checks that the paths in the component fields
// became pointers to components. The types are registered first because the template names them by
// string.
TEST_F(Facade, ScreenTemplatesResolveTheirElementsAndWidgetReferences) {
  RegisterInterfaceComponents();
  using nlohmann::json;
  auto component = [](const std::string& type, json fields) {
    return GameObjectTemplate::ComponentRecord{type, fields.dump()};
  };
  std::vector<GameObjectTemplate::Node> nodes(4);
  nodes[0].name = "Screen";
  nodes[0].hasRect = true;
  // Element references are paths from the facade's own object, and the type picks the component
  // there: BUTTON yields the Button although Play also carries an Image. No node matches Gone's
  // path.
  nodes[0].components = {
      component("Canvas", json::object()), component("GraphicRaycaster", json::object()),
      component("UIFacade", {{"elements",
                              {{{"name", "Play"}, {"type", "BUTTON"}, {"reference", "Play"}},
                               {{"name", "Label"}, {"type", "TEXT"}, {"reference", "Play/Label"}},
                               {{"name", "Gone"}, {"type", "IMAGE"}, {"reference", "Nowhere"}}}}}),
      component("UICodeGenerator", {{"uiName", "Main"}, {"windowLayer", "TopLayer0"}, {"isModal", true}})};
  nodes[1].name = "Play";
  nodes[1].parent = 0;
  nodes[1].hasRect = true;
  // The path "." means the object itself, so targetGraphic resolves to the Image beside the
  // Button.
  nodes[1].components = {component("Image", {{"color", "#ff0000"}}),
                         component("Button", {{"targetGraphic", "."}, {"interactable", false}})};
  nodes[2].name = "Label";
  nodes[2].parent = 1;
  nodes[2].hasRect = true;
  nodes[2].components = {component("Text", {{"text", "Go"}, {"fontSize", 30}, {"alignment", "MiddleCenter"}})};
  nodes[3].name = "Toggle";
  nodes[3].parent = 0;
  nodes[3].hasRect = true;
  nodes[3].components = {component("Toggle", {{"isOn", true}, {"graphic", "../Play"}})};
  GameObjectTemplate screen("Main", nodes);
  auto go = screen.Instantiate();
  auto* facade = go->GetComponent<UIFacade>();
  ASSERT_NE(facade, nullptr);
  auto* play = dynamic_cast<Button*>(facade->GetReferenceByName("Play"));
  ASSERT_NE(play, nullptr);
  EXPECT_FALSE(play->interactable());
  EXPECT_EQ(play->target(), play->GetComponent<Image>());
  EXPECT_EQ(play->GetComponent<Image>()->color, (Color{1, 0, 0, 1}));
  auto* label = dynamic_cast<engine::ui::Text*>(facade->GetReferenceByName("Label"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Go");
  EXPECT_EQ(label->settings.alignment, TextAnchor::MiddleCenter);
  EXPECT_EQ(facade->GetReferenceByName("Gone"), nullptr);
  // An unresolved path leaves that lookup empty and logs the element with its path; the rest of
  // the screen is still built.
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "\"Gone\" = \"Nowhere\""));
  auto* toggle = go->transform()->Find("Toggle")->gameObject()->GetComponent<Toggle>();
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(toggle->graphic.get(), play->GetComponent<Image>());
  auto* generator = go->GetComponent<UICodeGenerator>();
  EXPECT_EQ(generator->windowLayer, UIWindowLayer::TopLayer0);
  EXPECT_TRUE(generator->isModal);
  EXPECT_EQ(generator->Facade(), facade);
  EXPECT_EQ(UICodeGenerator::LuaUIElements().size(), 18u);
}

// A press schedules the long press, and a release or exit cancels it. End is reported only if
// begin was.
TEST_F(Trigger, LongPressNeedsTheWholeHoldTime) {
  auto* trigger = MakeImage(MakeCanvas(), "Pad", {0, 0}, {200, 100})->gameObject()->AddComponent<UIEventTrigger>();
  std::vector<std::string> got;
  trigger->onBeginLongPress.AddListener([&] { got.push_back("begin"); });
  trigger->onEndLongPress.AddListener([&] { got.push_back("end"); });
  EventSystem::Ensure();
  // Released after 0.9 s: nothing.
  Frame({At(0, {100, 50}, TouchPhase::Began)});
  Tick(54);
  Frame({At(0, {100, 50}, TouchPhase::Ended)});
  // A schedule still pending would fire during these 60 frames, so the empty list shows that the
  // release cancelled it.
  Tick(60);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(trigger->Hold);
  // Held past 1 s: begin while held, end on release.
  Frame({At(0, {100, 50}, TouchPhase::Began)});
  Tick(61);
  EXPECT_EQ(got, std::vector<std::string>{"begin"});
  EXPECT_TRUE(trigger->Hold);
  Frame({At(0, {100, 50}, TouchPhase::Ended)});
  EXPECT_EQ(got, (std::vector<std::string>{"begin", "end"}));
  EXPECT_FALSE(trigger->Hold);
  // Leaving the object also ends a press.
  PointerEventData data;
  trigger->OnPointerDown(data);
  EXPECT_TRUE(trigger->longPressScheduled());
  trigger->OnPointerExit(data);
  EXPECT_FALSE(trigger->longPressScheduled());
}

TEST_F(Trigger, DoubleClickCountsPressesWithinTheInterval) {
  auto* trigger = MakeCanvas()->AddComponent<UIEventTrigger>();
  int doubles = 0;
  trigger->onDoubleClick.AddListener([&] { ++doubles; });
  int clicks = 0;
  trigger->AddListenerHelper(EventTriggerType::PointerDown,
                             [&](const std::shared_ptr<PointerEventData>&) { ++clicks; });
  PointerEventData data;
  // Each row gives the wait before a press and the expected total of double clicks. The second
  // press, after 0.2 s, completes a double; the third, again after 0.2 s, adds nothing because a
  // completed pair is not reused. The fourth comes 0.5 s later, too late, and the fifth, 0.25 s
  // after it, makes the second double.
  const struct {
    double wait;  // seconds since the previous press
    int doubles;
  } presses[] = {{0.0, 0}, {0.2, 1}, {0.2, 1}, {0.5, 1}, {0.25, 2}, {0.35, 2}};
  for (const auto& p : presses) {
    Tick(1, p.wait);
    trigger->OnPointerDown(data);
    trigger->OnPointerUp(data);
    EXPECT_EQ(doubles, p.doubles) << p.wait;
  }
  EXPECT_EQ(clicks, 6);
  trigger->RemoveAllListeners();
  trigger->OnPointerDown(data);
  EXPECT_EQ(clicks, 6);
  // The callback is gone, as the unchanged count shows, but its PointerDown entry stays in
  // triggers.
  EXPECT_EQ(trigger->triggers.size(), 1u);
}

// Counts the clicks that reach its object, which tells whether the blocker stopped a tap or passed
// it on.
struct Clicks : Behaviour, IPointerClickHandler {
  int count = 0;
  void OnPointerClick(PointerEventData&) override { ++count; }
};

// BlockUI puts the panel next to a target window and reports taps outside that window through the
// callback; blockEvent decides whether objects underneath get them too.
TEST_F(BlockPanel, BlocksOrPassesClicksAndReportsThemOutside) {
  GameObject* canvas = MakeCanvas();
  auto* below = MakeImage(canvas, "Below", {-50, 0}, {40, 40})->gameObject()->AddComponent<Clicks>();
  GameObject* window = MakeImage(canvas, "Window", {50, 0}, {40, 40})->gameObject();
  GameObject* panelObject = MakeStretched(canvas, "Blocker");
  panelObject->AddComponent<Image>()->set_enabled(false);
  auto* panel = panelObject->AddComponent<UIBlockPanel>();
  int outside = 0;
  panel->BlockUI(
      Rt(window), true, [&] { ++outside; }, 7);
  EXPECT_TRUE(panel->image->enabled());
  // The blocker was created after the window, so it has to move to the sibling slot directly
  // before it.
  EXPECT_EQ(panelObject->transform()->GetSiblingIndex() + 1, window->transform()->GetSiblingIndex());
  ASSERT_NE(panelObject->GetComponent<Canvas>(), nullptr);
  EXPECT_TRUE(panelObject->GetComponent<Canvas>()->overrideSorting);
  EXPECT_EQ(panelObject->GetComponent<Canvas>()->sortingOrder, 7);
  EXPECT_NE(panelObject->GetComponent<UIRayCaster>(), nullptr);
  EventSystem::Ensure();
  auto tap = [&](glm::vec2 p) {
    Frame({At(0, p, TouchPhase::Began)});
    Frame({At(0, p, TouchPhase::Ended)});
    Tick(30);
  };
  // The canvas centre is (100, 50), so this point is the middle of Below and lies outside the
  // window, which is centred on (150, 50).
  tap({50, 50});
  EXPECT_EQ(outside, 1);
  EXPECT_EQ(below->count, 0);
  panel->blockEvent = false;
  tap({50, 50});
  EXPECT_EQ(outside, 2);
  EXPECT_EQ(below->count, 1);
  // The call passes true for blocking, so blockEvent staying false shows that nothing was changed.
  panel->BlockUI(nullptr, true, nullptr, 0);  // nothing without a target
  EXPECT_FALSE(panel->blockEvent);
}

// The static functions read the current instance; without one, Instance gives null and SafeWidth
// falls back to 70.
TEST_F(Helpers, InterfaceRootIsOnePerGame) {
  EXPECT_EQ(InterfaceRoot::Instance(), nullptr);
  EXPECT_EQ(InterfaceRoot::SafeWidth(), 70.0f);
  GameObject* canvas = MakeCanvas();
  auto* scaler = canvas->AddComponent<CanvasScaler>();
  scaler->referenceResolution = {100, 200};
  auto* first = canvas->AddComponent<InterfaceRoot>();
  EXPECT_EQ(InterfaceRoot::Instance(), first);
  EXPECT_EQ(InterfaceRoot::Canvas(), canvas->GetComponent<Canvas>());
  // The design ratio is 100 / 200 = 0.5 and the screen's is 200 / 100 = 2; the expected factor 4
  // is 2 / 0.5.
  EXPECT_FLOAT_EQ(InterfaceRoot::DesignAspectRatio(), 0.5f);
  EXPECT_FLOAT_EQ(InterfaceRoot::ScreenAspectRatio(), 2.0f);
  EXPECT_FLOAT_EQ(InterfaceRoot::ScaleFactor(), 4.0f);
  InterfaceRoot::SetSafeWidth(90);
  EXPECT_EQ(first->safeWidth, 90.0f);
  EXPECT_FALSE(log().ContainsFragment(LogLevel::Warning, "singleton"));
  // A second root takes over as the instance with a warning. SafeWidth reads 70 again because the
  // 90 was stored in the first root's own field.
  auto* second = MakeCanvas("Other")->AddComponent<InterfaceRoot>();
  EXPECT_EQ(InterfaceRoot::Instance(), second);
  EXPECT_TRUE(log().ContainsFragment(LogLevel::Warning, "singleton"));
  EXPECT_EQ(InterfaceRoot::SafeWidth(), 70.0f);
}

TEST_F(Helpers, SizesOfStretchedRectanglesAndSafeAreas) {
  GameObject* canvas = MakeCanvas();
  GameObject* bar = MakeStretched(canvas, "Bar");
  Rt(bar)->anchorMin = {0, 1};
  Rt(bar)->sizeDelta = {-20, 30};
  UpdateInterface(true);
  EXPECT_EQ(InterfaceSizeHelper::GetRootRectTransform(Rt(bar)), Rt(canvas));
  // The anchors span the full width of 200 but no height, so the real size is 200 - 20 = 180 by 0
  // + 30 = 30, while the next check expects the plain sizeDelta.
  EXPECT_EQ(InterfaceSizeHelper::GetRealSize(Rt(bar)), glm::vec2(180, 30));
  EXPECT_EQ(InterfaceSizeHelper::GetScreenSpaceSize(Rt(bar)), glm::vec2(-20, 30));
  // A rectangle with no canvas above it has no root, and its real size comes out as zero.
  auto loose = CreateUIObject("Loose");
  static_cast<RectTransform*>(loose->transform())->anchorMax = {1, 1};
  EXPECT_EQ(InterfaceSizeHelper::GetRootRectTransform(static_cast<RectTransform*>(loose->transform())), nullptr);
  EXPECT_EQ(InterfaceSizeHelper::GetRealSize(static_cast<RectTransform*>(loose->transform())), glm::vec2(0));

  RectTransformExtension::NormalizeRectTransform(Rt(bar));
  EXPECT_EQ(Rt(bar)->anchorMin, glm::vec2(0, 0));
  EXPECT_EQ(Rt(bar)->anchorMax, glm::vec2(1, 1));
  EXPECT_EQ(Rt(bar)->sizeDelta, glm::vec2(0, 0));

  GameObject* safe = MakeRect(canvas, "Safe", {10, 5}, {50, 50});
  GameObject* full = MakeRect(safe, "Full", {0, 0}, {50, 50});
  auto* panel = safe->AddComponent<SafeAreaPanel>();
  panel->excludeTransform.emplace_back(Rt(full));
  Rt(safe)->ApplyLayout();
  Tick();  // started: applied for landscape-left
  EXPECT_EQ(panel->curDeviceOrientation, DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(Rt(safe)->anchorMin, glm::vec2(0, 0));
  EXPECT_EQ(Rt(safe)->anchorMax, glm::vec2(1, 1));
  EXPECT_EQ(Rt(full)->localScale, glm::vec3(1, 1, 1));
  // The panel picks up a new orientation in its frame update, so the change shows after a Tick.
  Input::set_deviceOrientation(DeviceOrientation::LandscapeRight);
  Tick();
  EXPECT_EQ(panel->curDeviceOrientation, DeviceOrientation::LandscapeRight);
}

// The helpers also reach inactive objects: Child is switched off, yet it and Grandchild are still
// changed.
TEST_F(Helpers, SceneObjectExtensionWalksTheWholeTree) {
  auto root = GameObject::Create("Root");
  auto child = GameObject::Create("Child");
  child->transform()->SetParent(root->transform());
  child->SetActive(false);
  auto grandchild = GameObject::Create("Grandchild");
  grandchild->transform()->SetParent(child->transform());
  SceneObjectExtension::SetLayerInt(root.get(), 5, false);
  EXPECT_EQ(child->layer(), 0);
  SceneObjectExtension::SetLayer(root.get(), "Water", true);
  EXPECT_EQ(grandchild->layer(), 4);

  child->AddComponent<ParticleSystem>();
  auto* fx = child->AddComponent<ParticleSystemRenderer>();
  auto* mesh = grandchild->AddComponent<MeshRenderer>();
  // The flag chooses between adding and subtracting, so the particle renderer ends at 0 + 3 - 1 =
  // 2. The mesh renderer is left at 0.
  SceneObjectExtension::SetOrderInLayer(root.get(), 3, true);
  SceneObjectExtension::SetOrderInLayer(root.get(), 1, false);
  EXPECT_EQ(fx->sortingOrder, 2);
  EXPECT_EQ(mesh->sortingOrder, 0);
  SceneObjectExtension::SetCastShadows(root.get(), false);
  SceneObjectExtension::SetReceiveShadows(root.get(), false);
  EXPECT_FALSE(mesh->castShadows);
  EXPECT_FALSE(fx->receiveShadows);

  auto mat = std::make_shared<Material>("m", "Town/Lit");
  mat->shaderKeywords = {"FOG", "SHADOW"};
  // The null slot must be skipped by the dump, which joins the keywords without a separator.
  mesh->sharedMaterials = {mat, nullptr};
  SceneObjectExtension::DumpShaderKeywords(root.get());
  EXPECT_TRUE(log().Contains(LogLevel::Info, "Root : Town/Lit:FOGSHADOW\n"));

  auto second = GameObject::Create("Second");
  second->transform()->SetParent(root->transform());
  SceneObjectExtension::DestroyChildren(root.get());
  EXPECT_EQ(root->transform()->childCount(), 0);
  // The test still holds a shared_ptr to the grandchild, so the pointer is valid; IsAlive tells
  // that the object was destroyed with its parent.
  EXPECT_FALSE(IsAlive(grandchild.get()));
}

}  // namespace
}  // namespace vexa::ui
