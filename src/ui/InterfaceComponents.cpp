/*
 * Lets screen templates create the interface's own components: a factory registered under a
 * component's name adds it to the object and fills it from the template's JSON fields. Plain
 * values are read at once, but references to other objects wait for callbacks, since the objects
 * they name may not exist yet. Those callbacks hold ObjPtr handles and test them first, because a
 * component can be destroyed in between. RegisterInterfaceComponents() ties names to factories and
 * installs the resolver through which atlases are loaded, so it has to run before a screen that
 * uses them is built.
 */
#include "ui/InterfaceComponents.h"

#include <nlohmann/json.hpp>

#include "asset/AssetManager.h"
#include "engine/ui/UIComponents.h"
#include "engine/ui/Widgets.h"
#include "ui/EmojiText.h"
#include "ui/InterfaceRoot.h"
#include "ui/SafeAreaPanel.h"
#include "ui/ScrollLists.h"
#include "ui/UIBlockPanel.h"
#include "ui/UIBlurLayer.h"
#include "ui/UIEventTrigger.h"
#include "ui/UIFacade.h"

namespace vexa::ui {

namespace {

using engine::GameObject;
using engine::ObjPtr;
using nlohmann::json;
namespace f = engine::ui::fields;

// The component an element of a given type stands for, by engine type name.
const char* ComponentOfElement(UIElement::ElementType type) {
  // Types without a case of their own (ANIMATION, ANIMATOR, TEXTMESH, TRANSFORM and RECTTRANSFORM)
  // fall back to the rect transform. The result is only a default: a template's "component" field
  // overrides it in FacadeFactory().
  switch (type) {
    case UIElement::ElementType::TEXT:
      return "Text";
    case UIElement::ElementType::BUTTON:
      return "Button";
    case UIElement::ElementType::IMAGE:
      return "Image";
    case UIElement::ElementType::RAWIMAGE:
      return "RawImage";
    case UIElement::ElementType::CANVAS:
      return "Canvas";
    case UIElement::ElementType::SLIDER:
      return "Slider";
    case UIElement::ElementType::DROPDOWN:
      return "Dropdown";
    case UIElement::ElementType::GRID:
      return "GridLayoutGroup";
    case UIElement::ElementType::INPUTFIELD:
      return "InputField";
    case UIElement::ElementType::TOGGLE:
      return "Toggle";
    case UIElement::ElementType::TOGGLEGROUP:
      return "ToggleGroup";
    case UIElement::ElementType::CAMERA:
      return "Camera";
    case UIElement::ElementType::PARTICLESYSTEM:
      return "ParticleSystem";
    case UIElement::ElementType::NESTPREFAB:
      return "GameObject";
    default:
      return "RectTransform";
  }
}

// Matches the exact TypeName(), so base classes do not count: a TEXT element looks for "Text" and
// misses an EmojiText label unless the template sets "component" to "EmojiText". Of several
// components with the same name the first live one is returned; null means that none fits.
engine::Object* ComponentByName(GameObject& go, const std::string& typeName) {
  if (typeName == "GameObject") return &go;
  if (typeName == "Transform" || typeName == "RectTransform") return go.transform();
  for (const auto& c : go.components())
    if (!c->IsDestroyed() && typeName == c->TypeName()) return c.get();
  return nullptr;
}

void FacadeFactory(GameObject& go, const json& fields) {
  auto* facade = go.AddComponent<UIFacade>();
  // Entries of the wrong JSON type are dropped without a message and later ones move up: ["a", 1,
  // "b"] gives two tags, with "b" at index 1.
  if (auto it = fields.find("lineTags"); it != fields.end() && it->is_array())
    for (const auto& t : *it)
      if (t.is_string()) facade->lineTags.push_back(t.get<std::string>());
  if (auto it = fields.find("lineAnchors"); it != fields.end() && it->is_array())
    for (const auto& a : *it)
      if (a.is_number_integer()) facade->lineAnchors.push_back(a.get<int32_t>());
  if (auto it = fields.find("atlases"); it != fields.end() && it->is_array())
    for (const auto& a : *it) {
      if (!a.is_string()) continue;
      UIAtlasElement atlas(a.get<std::string>());
      // Atlases are assets, not objects of the screen, so they need no deferral. An asset of
      // another type becomes null in the cast, and the atlas is then still listed, by name and
      // without a reference.
      atlas.reference =
          std::dynamic_pointer_cast<engine::SpriteAtlas>(engine::ui::ResolveAsset(atlas.name, "SpriteAtlas"));
      facade->uiAtlasElements.push_back(std::move(atlas));
    }
  auto it = fields.find("elements");
  if (it == fields.end() || !it->is_array()) return;
  // Elements keep their order; references resolve when the whole screen exists, and the map is
  // built after them.
  facade->init = true;
  const ObjPtr<UIFacade> self(facade);
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    UIElement element;
    f::Read(go, e, "name", element.name);
    f::Read(go, e, "localizationKey", element.localizationKey);
    f::ReadEnum(go, e, "type",
                {"TEXT", "BUTTON", "IMAGE", "RAWIMAGE", "CANVAS", "SLIDER", "DROPDOWN", "GRID", "INPUTFIELD", "TOGGLE",
                 "TOGGLEGROUP", "ANIMATION", "TRANSFORM", "ANIMATOR", "CAMERA", "NESTPREFAB", "TEXTMESH",
                 "RECTTRANSFORM", "PARTICLESYSTEM"},
                element.type);
    std::string component = ComponentOfElement(element.type);
    f::Read(go, e, "component", component);
    std::string path;
    f::Read(go, e, "reference", path);
    // The callback keeps an index, not a pointer, because later push_back() calls may move the
    // elements in memory. Path and component name are captured by value, as these locals are gone
    // when it runs.
    const size_t index = facade->uiElements.size();
    facade->uiElements.push_back(element);
    const ObjPtr<GameObject> owner(&go);
    engine::ComponentRegistry::Defer([self, owner, index, path, component] {
      UIFacade* fa = self.get();
      GameObject* from = owner.get();
      if (!fa || !from || index >= fa->uiElements.size()) return;
      GameObject* target = engine::ui::FindByPath(*from, path);
      engine::Object* ref = target ? ComponentByName(*target, component) : nullptr;
      // An element whose object or component is not found stays in the list without a reference,
      // so the indices of the others do not change.
      if (!ref) return f::MissingReference(*from, fa->uiElements[index].name, path);
      fa->uiElements[index].reference = ObjPtr<engine::Object>(ref);
    });
  }
  // Queued behind the element callbacks, since the map has to see their references. init stays
  // true while references are pending and is lowered right before the call. A facade without an
  // element list has returned above and gets neither step.
  engine::ComponentRegistry::Defer([self] {
    if (UIFacade* fa = self.get()) {
      fa->init = false;
      fa->Init();
    }
  });
}

void CodeGeneratorFactory(GameObject& go, const json& fields) {
  auto* g = go.AddComponent<UICodeGenerator>();
  f::Read(go, fields, "moduleName", g->moduleName);
  f::Read(go, fields, "uiName", g->uiName);
  if (auto it = fields.find("windowLayer"); it != fields.end()) {
    static const std::pair<const char*, UIWindowLayer> kLayers[] = {{"BaseLayer0", UIWindowLayer::BaseLayer0},
                                                                    {"BaseLayer1", UIWindowLayer::BaseLayer1},
                                                                    {"CommonLayer", UIWindowLayer::CommonLayer},
                                                                    {"TopLayer0", UIWindowLayer::TopLayer0},
                                                                    {"TopLayer1", UIWindowLayer::TopLayer1}};
    bool known = false;
    // A layer may be written by name or by number. Numbers are compared with the five known
    // layers, not cast, so an unknown one cannot become an invalid layer; it is reported and
    // windowLayer keeps its default.
    for (const auto& [name, layer] : kLayers)
      if ((it->is_string() && it->get<std::string>() == name) ||
          (it->is_number_integer() && it->get<int32_t>() == static_cast<int32_t>(layer))) {
        g->windowLayer = layer;
        known = true;
      }
    if (!known) f::WrongType(go, "windowLayer");
  }
  f::Read(go, fields, "exclusion", g->exclusion);
  f::Read(go, fields, "isModal", g->isModal);
  f::Read(go, fields, "outsideClickEvent", g->outsideClickEvent);
  f::Read(go, fields, "blurBackground", g->blurBackground);
  f::ReadColor(go, fields, "blurColor", g->blurColor);
}

void RootFactory(GameObject& go, const json& fields) {
  auto* root = go.AddComponent<InterfaceRoot>();
  f::Read(go, fields, "safeWidth", root->safeWidth);
  // The links below may resolve after the root is gone. Their lambdas ask this handle when they
  // run; a raw pointer could dangle by then.
  const ObjPtr<InterfaceRoot> self(root);
  f::Link<engine::Camera>(go, fields, "camera", [self](engine::Camera* c) {
    if (InterfaceRoot* r = self.get()) r->m_Camera = ObjPtr<engine::Camera>(c);
  });
  f::Link<engine::ui::Canvas>(go, fields, "canvas", [self](engine::ui::Canvas* c) {
    if (InterfaceRoot* r = self.get()) r->m_Canvas = ObjPtr<engine::ui::Canvas>(c);
  });
  f::Link<engine::ui::CanvasScaler>(go, fields, "canvasScaler", [self](engine::ui::CanvasScaler* c) {
    if (InterfaceRoot* r = self.get()) r->m_CanvasScaler = ObjPtr<engine::ui::CanvasScaler>(c);
  });
}

void TriggerFactory(GameObject& go, const json& fields) {
  auto* t = go.AddComponent<UIEventTrigger>();
  // JSON keys are matched with their case: holdTime starts with a small letter, the two click
  // fields with a capital.
  f::Read(go, fields, "holdTime", t->holdTime);
  f::Read(go, fields, "ClickedInterval", t->ClickedInterval);
  f::Read(go, fields, "ClickedCount", t->ClickedCount);
}

void BlockPanelFactory(GameObject& go, const json& fields) {
  auto* p = go.AddComponent<UIBlockPanel>();
  f::Read(go, fields, "blockEvent", p->blockEvent);
}

void BlurLayerFactory(GameObject& go, const json& fields) {
  auto* layer = go.AddComponent<UIBlurLayer>();
  f::Read(go, fields, "shaderName", layer->shaderName);
  f::Read(go, fields, "downSampleNum", layer->downSampleNum);
  f::Read(go, fields, "blurSpreadSize", layer->blurSpreadSize);
  f::Read(go, fields, "blurIterations", layer->blurIterations);
  f::ReadColor(go, fields, "blurColor", layer->blurColor);
}

void SafeAreaFactory(GameObject& go, const json& fields) {
  auto* p = go.AddComponent<SafeAreaPanel>();
  auto it = fields.find("excludeTransform");
  if (it == fields.end() || !it->is_array()) return;
  const ObjPtr<SafeAreaPanel> self(p);
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    // Link() reads its path from a named field, but this list holds bare strings, so an entry such
    // as "TopBar" is first wrapped as {"exclude": "TopBar"}.
    f::Link<engine::RectTransform>(go, json{{"exclude", e}}, "exclude", [self](engine::RectTransform* r) {
      if (SafeAreaPanel* s = self.get()) s->excludeTransform.emplace_back(r);
    });
  }
}

std::shared_ptr<engine::Object> ResolveWithAssetManager(const std::string& path, const std::string& typeName) {
  // Before the asset manager is ready the answer is null, so atlases of a facade built that early
  // stay without a reference.
  if (!asset::AssetManager::IsInited()) return nullptr;
  // A type name the engine does not know leads to an untyped load; FacadeFactory() still checks
  // the kind of asset with its cast.
  const engine::AssetType* type = engine::AssetType::Find(typeName);
  // Interface art stays in use while the screen shows it; a screen's sprites are few.
  return type ? asset::AssetManager::GetAsset(path, *type) : asset::AssetManager::GetAsset(path);
}

}  // namespace

void RegisterInterfaceComponents() {
  engine::ComponentRegistry::Register("InterfaceRoot", &RootFactory);
  engine::ComponentRegistry::Register("UIFacade", &FacadeFactory);
  engine::ComponentRegistry::Register("UICodeGenerator", &CodeGeneratorFactory);
  engine::ComponentRegistry::Register("UIEventTrigger", &TriggerFactory);
  engine::ComponentRegistry::Register("UIBlockPanel", &BlockPanelFactory);
  engine::ComponentRegistry::Register("SafeAreaPanel", &SafeAreaFactory);
  engine::ComponentRegistry::Register("UIBlurLayer", &BlurLayerFactory);
  engine::ComponentRegistry::Register("UIRayCaster",
                                      [](GameObject& go, const json&) { go.AddComponent<UIRayCaster>(); });
  RegisterScrollListComponents();
  RegisterEmojiTextComponent();
  // From here on, the ResolveAsset() call in FacadeFactory() ends in the asset manager.
  engine::ui::SetAssetResolver(&ResolveWithAssetManager);
}

}  // namespace vexa::ui
