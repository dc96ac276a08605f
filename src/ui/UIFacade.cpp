/*
 * Finds a screen's components by name. Init copies the usable entries of the element list into a
 * name map, and lookups by name read that map alone. Adding and removing touch both containers,
 * while sprites come from a walk over the atlases.
 */
#include "ui/UIFacade.h"

#include "engine/Log.h"

namespace vexa::ui {

void UIFacade::Init() {
  if (init) return;
  // Elements put straight into uiElements from here on do not reach the map; AddElement does that.
  init = true;
  for (const UIElement& e : uiElements)
    if (!e.name.empty() && e.reference && !elementsDict.contains(e.name)) elementsDict.emplace(e.name, e);
}

engine::Object* UIFacade::GetReferenceByName(const std::string& name) {
  // Builds the map if Awake has not run yet.
  Init();
  if (name.empty()) return nullptr;
  auto it = elementsDict.find(name);
  return it == elementsDict.end() ? nullptr : it->second.reference.get();
}

void UIFacade::AddElement(engine::Object* elementRef, UIElement::ElementType elementType,
                          const std::string& elementName) {
  UIElement e(elementName, elementType);
  if (elementRef) e.reference = engine::ObjPtr<engine::Object>(elementRef);
  uiElements.push_back(e);
  if (elementsDict.contains(elementName)) {
    engine::Log::Warning("AddElement repeated: " + elementName);
    return;
  }
  elementsDict.emplace(elementName, std::move(e));
}

void UIFacade::RemoveElement(const std::string& elementName) {
  // Going from the back keeps the unvisited indices valid: for a, b, a it erases 2, then 0.
  for (size_t i = uiElements.size(); i-- > 0;)
    if (uiElements[i].name == elementName) uiElements.erase(uiElements.begin() + static_cast<std::ptrdiff_t>(i));
  elementsDict.erase(elementName);
}

engine::SpritePtr UIFacade::GetSprite(const std::string& spriteName) const {
  for (const UIAtlasElement& a : uiAtlasElements) {
    if (!a.reference || a.reference->IsDestroyed()) continue;
    if (auto sprite = a.reference->GetSprite(spriteName)) return sprite;
  }
  return nullptr;
}

const std::vector<std::string>& UICodeGenerator::LuaUIElements() {
  static const std::vector<std::string> kinds = {
      "None",          "UIContainer",        "Text",         "Image",       "Button",
      "Toggle",        "TextMesh",           "Slider",       "ProgressBar", "InputField",
      "TextMeshInput", "StaticList",         "NormalList",   "RecycleList", "RecycleGrid",
      "UIParticle",    "NormalListScroller", "EventTrigger",
  };
  return kinds;
}

UIFacade* UICodeGenerator::Facade() {
  // Only a facade that was found is cached, so a miss is searched again on the next call.
  if (!_uiFacade) _uiFacade = engine::ObjPtr<UIFacade>(GetComponent<UIFacade>());
  return _uiFacade.get();
}

}  // namespace vexa::ui
