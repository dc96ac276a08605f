/*
 * Builds the start scene in code and makes this library's component and script types known. Small
 * helpers turn anchor fractions into rectangles, labels, buttons and a slider; BuildStartScene
 * puts them under one canvas, hands the update screen pointers to its widgets and adds the
 * bootstrap behaviour last. The confirmation box is not linked by pointer: the terminal view of
 * the screen finds it by object names and paths, so renaming an object here breaks that lookup. A
 * HotFix made from a template gets its widgets through the factory instead, by field name.
 */
#include "app/StartScene.h"

#include <memory>
#include <string>

#include "app/HotFix.h"
#include "app/StartUp.h"
#include "core/AppRoot.h"
#include "engine/Camera.h"
#include "engine/Light.h"
#include "engine/RectTransform.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UIComponents.h"
#include "engine/ui/Widgets.h"
#include "lua/LuaBinder.h"
#include "ui/InterfaceRoot.h"

namespace vexa::app {

void BindApp(lua::bind::Registrar& reg);

namespace {

using engine::GameObject;
using engine::ObjPtr;
using engine::RectTransform;
namespace eui = engine::ui;
namespace f = engine::ui::fields;

// Adds the component first and then links its five widget fields from the template's JSON. Each
// setter reaches the component through an ObjPtr and tests it, so a link that finds the component
// gone does nothing.
void HotFixFactory(GameObject& go, const nlohmann::json& fields) {
  auto* h = go.AddComponent<HotFix>();
  const ObjPtr<HotFix> self(h);
  f::Link<eui::Slider>(go, fields, "ui", [self](eui::Slider* s) {
    if (HotFix* x = self.get()) x->ui = ObjPtr<eui::Slider>(s);
  });
  // The member pointer lets one lambda serve all four text fields. The inner setter copies `self`
  // and `member` rather than capturing by reference, because it may be kept longer than this
  // call's locals.
  auto text = [&](const char* key, ObjPtr<eui::Text> HotFix::*member) {
    f::Link<eui::Text>(go, fields, key, [self, member](eui::Text* t) {
      if (HotFix* x = self.get()) x->*member = ObjPtr<eui::Text>(t);
    });
  };
  text("title", &HotFix::title);
  text("speed", &HotFix::speed);
  text("tip", &HotFix::tip);
  text("isFinished", &HotFix::isFinished);
}

// The cast is unchecked, so pass only objects whose transform is a RectTransform, such as those
// from CreateUIObject.
RectTransform* Rt(GameObject* go) {
  return static_cast<RectTransform*>(go->transform());
}

// A child rectangle anchored between two points of its parent (fractions), with a margin.
GameObject* Rect(GameObject* parent, const std::string& name, glm::vec2 anchorMin, glm::vec2 anchorMax,
                 glm::vec2 position = {0, 0}, glm::vec2 size = {0, 0}) {
  // With the default position and size of zero the rectangle is exactly the area between the
  // anchors. On a 1080 by 1920 canvas the slider's anchors (0.1, 0.2) to (0.9, 0.23) give 864 by
  // 57.6 units.
  auto go = engine::CreateUIObject(name);
  go->transform()->SetParent(parent->transform());
  RectTransform* rt = Rt(go.get());
  rt->anchorMin = anchorMin;
  rt->anchorMax = anchorMax;
  rt->anchoredPosition = position;
  rt->sizeDelta = size;
  return go.get();
}

eui::Text* Label(GameObject* parent, const std::string& name, glm::vec2 anchorMin, glm::vec2 anchorMax, int32_t size,
                 eui::Color color, std::string text = "") {
  auto* t = Rect(parent, name, anchorMin, anchorMax)->AddComponent<eui::Text>();
  t->settings.fontSize = size;
  t->settings.alignment = eui::TextAnchor::MiddleCenter;
  t->color = color;
  // A label takes no touches, so a press on a button's caption finds the button's image beneath
  // it.
  t->raycastTarget = false;
  t->set_text(std::move(text));
  return t;
}

// The image is both the visible face and the surface a touch can hit, since the label on top takes
// none. The caption fills the whole button and is always white.
eui::Button* MakeButton(GameObject* parent, const std::string& name, glm::vec2 anchorMin, glm::vec2 anchorMax,
                        eui::Color color, const std::string& label) {
  GameObject* go = Rect(parent, name, anchorMin, anchorMax);
  auto* image = go->AddComponent<eui::Image>();
  image->color = color;
  auto* button = go->AddComponent<eui::Button>();
  button->targetGraphic = ObjPtr<eui::Graphic>(image);
  Label(go, "Label", {0, 0}, {1, 1}, 44, {1, 1, 1, 1}, label);
  return button;
}

eui::Slider* MakeSlider(GameObject* parent) {
  GameObject* go = Rect(parent, "Slider", {0.1f, 0.2f}, {0.9f, 0.23f});
  auto* slider = go->AddComponent<eui::Slider>();
  slider->set_interactable(false);  // progress, not a control
  Rect(go, "Background", {0, 0}, {1, 1})->AddComponent<eui::Image>()->color = {0.15f, 0.17f, 0.2f, 1};
  GameObject* area = Rect(go, "Fill Area", {0, 0}, {1, 1});
  // Both x anchors are 0, so the fill starts without width; the slider gets it as fillRect to
  // stretch with its value.
  GameObject* fill = Rect(area, "Fill", {0, 0}, {0, 1});
  fill->AddComponent<eui::Image>()->color = {0.35f, 0.75f, 0.35f, 1};
  slider->fillRect = ObjPtr<RectTransform>(Rt(fill));
  slider->SetValueWithoutNotify(0);
  go->SetActive(false);  // shown by StartHotFix
  return slider;
}

}  // namespace

void RegisterAppBindings() {
  lua::LuaBinder::AddBindingGroup(&BindApp);
}

// Includes the binding group, so a caller of this must not call RegisterAppBindings as well, or
// the group is added twice.
void RegisterAppComponents() {
  engine::ComponentRegistry::Register("HotFix", &HotFixFactory);
  RegisterAppBindings();
}

// The order matters in two places: parents are made before their children, and the bootstrap is
// added last, when the canvas, the update screen and the box already stand.
HotFix* BuildStartScene(Bootstrap bootstrap) {
  auto appRoot = GameObject::Create("AppRoot");
  appRoot->AddComponent<core::AppRoot>();
  // The app root, the interface root and the game object are marked to outlive a scene change. The
  // main camera and the sun are not, so they belong to this scene alone.
  appRoot->MarkSurviveSceneChanges();

  auto mainCamera = GameObject::Create("Main Camera");
  mainCamera->set_tag("MainCamera");
  mainCamera->AddComponent<engine::Camera>();

  // A sun high over the town, a little from the side, so ground and roofs are lit and walls shaded.
  auto sun = GameObject::Create("Sun");
  // glm::quat takes Euler angles in radians, hence the conversion from degrees.
  sun->transform()->set_rotation(glm::quat(glm::radians(glm::vec3(50.0f, -30.0f, 0.0f))));
  sun->AddComponent<engine::Light>()->type = engine::LightType::Directional;

  auto rootObject = GameObject::Create("InterfaceRoot");
  rootObject->MarkSurviveSceneChanges();
  auto uiCameraObject = GameObject::Create("UICamera");
  uiCameraObject->transform()->SetParent(rootObject->transform());
  auto* uiCamera = uiCameraObject->AddComponent<engine::Camera>();
  uiCamera->orthographic = true;
  uiCamera->depth = 10;

  auto canvasObject = engine::CreateUIObject("Canvas");
  canvasObject->transform()->SetParent(rootObject->transform());
  auto* canvas = canvasObject->AddComponent<eui::Canvas>();
  canvas->renderMode = eui::RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = ObjPtr<engine::Camera>(uiCamera);
  auto* scaler = canvasObject->AddComponent<eui::CanvasScaler>();
  scaler->uiScaleMode = eui::CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler->referenceResolution = {1080, 1920};
  // Halfway between matching width and matching height, so neither side alone decides the scale
  // when the screen's shape differs from 1080 by 1920.
  scaler->matchWidthOrHeight = 0.5f;
  canvasObject->AddComponent<eui::GraphicRaycaster>();
  // Awake of the root reads nothing; its references are set before anything asks for them.
  auto* root = rootObject->AddComponent<ui::InterfaceRoot>();
  root->m_Camera = ObjPtr<engine::Camera>(uiCamera);
  root->m_Canvas = ObjPtr<eui::Canvas>(canvas);
  root->m_CanvasScaler = ObjPtr<eui::CanvasScaler>(scaler);

  // The update screen draws nothing until an update shows its slider and texts.
  GameObject* screen = Rect(canvasObject.get(), "HotFix", {0, 0}, {1, 1});
  auto* hotfix = screen->AddComponent<HotFix>();
  const eui::Color light{0.92f, 0.94f, 0.96f, 1};
  hotfix->title = ObjPtr<eui::Text>(Label(screen, "Title", {0.05f, 0.25f}, {0.95f, 0.3f}, 44, light));
  hotfix->ui = ObjPtr<eui::Slider>(MakeSlider(screen));
  hotfix->speed = ObjPtr<eui::Text>(Label(screen, "Speed", {0.03f, 0.15f}, {0.97f, 0.19f}, 28, light));
  hotfix->tip = ObjPtr<eui::Text>(Label(screen, "Tip", {0.05f, 0.1f}, {0.95f, 0.15f}, 36, light));
  // Used as a flag, not as a display: it has no area, no colour and is inactive. The terminal view
  // reads its text and takes "1" as the end of the update.
  eui::Text* finished = Label(screen, "IsFinished", {0, 0}, {0, 0}, 14, {0, 0, 0, 0});
  finished->gameObject()->SetActive(false);
  hotfix->isFinished = ObjPtr<eui::Text>(finished);

  // A sibling of the update screen, directly under the canvas, so it can be shown on its own. It
  // is 0.84 of the width and 0.24 of the height: 907.2 by 460.8 units at the reference size.
  GameObject* box = Rect(canvasObject.get(), "ConfirmBox", {0.08f, 0.38f}, {0.92f, 0.62f});
  box->AddComponent<eui::Image>()->color = {0.1f, 0.12f, 0.16f, 0.96f};
  auto* message = Label(box, "Text", {0.05f, 0.35f}, {0.95f, 0.95f}, 40, light);
  message->settings.horizontalOverflow = eui::HorizontalWrapMode::Wrap;
  MakeButton(box, "OK", {0.55f, 0.08f}, {0.92f, 0.3f}, {0.2f, 0.55f, 0.3f, 1}, "OK");
  MakeButton(box, "Cancel", {0.08f, 0.08f}, {0.45f, 0.3f}, {0.45f, 0.2f, 0.2f, 1}, "Cancel");
  // Hidden until there is something to ask; the terminal view treats an active box as a question
  // waiting for an answer.
  box->SetActive(false);

  auto game = GameObject::Create("Game");
  game->MarkSurviveSceneChanges();
  // Exactly one bootstrap is added. A value outside the enum would leave the object without one,
  // and no start-up sequence would run.
  switch (bootstrap) {
    case Bootstrap::Game:
      game->AddComponent<Town::Game>();
      break;
    case Bootstrap::Minimal:
      game->AddComponent<StartGame>();
      break;
    case Bootstrap::Tool:
      game->AddComponent<ToolStart>();
      break;
  }
  return hotfix;
}

}  // namespace vexa::app
