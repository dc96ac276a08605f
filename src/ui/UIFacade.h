// A screen's named parts: the facade scripts ask for components by name instead of searching the
// object tree, with the screen's atlases; and the screen description the view-code generator reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/FlagEnum.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"
#include "engine/ui/Font.h"

namespace vexa::ui {

struct UIElement {
  enum class ElementType : int32_t {
    TEXT = 0,
    BUTTON = 1,
    IMAGE = 2,
    RAWIMAGE = 3,
    CANVAS = 4,
    SLIDER = 5,
    DROPDOWN = 6,
    GRID = 7,
    INPUTFIELD = 8,
    TOGGLE = 9,
    TOGGLEGROUP = 10,
    ANIMATION = 11,
    TRANSFORM = 12,
    ANIMATOR = 13,
    CAMERA = 14,
    NESTPREFAB = 15,
    TEXTMESH = 16,
    RECTTRANSFORM = 17,
    PARTICLESYSTEM = 18,
  };
  ElementType type = ElementType::TRANSFORM;
  std::string name;
  engine::ObjPtr<engine::Object> reference;
  std::string localizationKey;

  UIElement() = default;
  UIElement(std::string elementName, ElementType elementType) : type(elementType), name(std::move(elementName)) {}
};

struct UIAtlasElement {
  std::string name;
  std::shared_ptr<engine::SpriteAtlas> reference;

  UIAtlasElement() = default;
  explicit UIAtlasElement(std::string atlasName) : name(std::move(atlasName)) {}
};

class UIFacade : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UIFacade"; }

  std::vector<std::string> lineTags;
  std::vector<int32_t> lineAnchors;
  std::vector<UIElement> uiElements;
  std::map<std::string, UIElement, std::less<>> elementsDict;
  std::vector<UIAtlasElement> uiAtlasElements;
  bool init = false;

  // Maps every named element with a reference; the first element of a name wins. Runs once.
  void Init();
  engine::Object* GetReferenceByName(const std::string& name);
  void AddElement(engine::Object* elementRef, UIElement::ElementType elementType, const std::string& elementName);
  void RemoveElement(const std::string& elementName);
  // The first sprite of that name among the atlases, in order, or none.
  engine::SpritePtr GetSprite(const std::string& spriteName) const;

  void Awake() override { Init(); }
};

// Where a screen's window is stacked.
enum class UIWindowLayer : int32_t {
  BaseLayer0 = 1,
  BaseLayer1 = 2,
  CommonLayer = 10,
  TopLayer0 = 20,
  TopLayer1 = 21,
};

// What the editor's view-code generator reads from a screen; at run time only its facade is used.
class UICodeGenerator : public engine::Behaviour {
 public:
  enum class LuaEventTriggerEventType : int32_t {
    Nothing = 0,
    PointerDown = 1,
    PointerUp = 2,
    PointerClick = 4,
    PointerDoubleClick = 8,
    Drag = 16,
    BeginDrag = 32,
    EndDrag = 64,
    BeginLongPress = 128,
    EndLongPress = 256,
  };
  struct LuaCodeParam {
    std::string luaUIElement;
    std::vector<std::string> theParams_str;
  };
  // The element kinds the generator knows, in its order.
  static const std::vector<std::string>& LuaUIElements();

  const char* TypeName() const noexcept override { return "UICodeGenerator"; }
  std::string moduleName;
  std::string uiName;
  UIWindowLayer windowLayer = UIWindowLayer::CommonLayer;
  bool exclusion = false;
  bool isModal = false;
  bool outsideClickEvent = false;
  bool blurBackground = false;
  engine::ui::Color blurColor{0.54901963f, 0.54901963f, 0.54901963f, 1.0f};
  std::vector<LuaCodeParam> listLuaCodes;
  engine::ObjPtr<UIFacade> _uiFacade;

  // The screen's facade, looked up once.
  UIFacade* Facade();
};

VEXA_FLAG_ENUM(UICodeGenerator::LuaEventTriggerEventType)

}  // namespace vexa::ui
