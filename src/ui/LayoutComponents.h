// Small layout behaviours of the screens: objects and sprites looked up by name, evenly spaced
// separator lines, a nested template, a size follower, and the auto-sizing boxes behind chat
// bubbles and icon grids.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/Assets.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIEvent.h"

namespace vexa::ui {

struct UIObjectElement {
  std::string name;
  engine::ObjPtr<engine::GameObject> obj;
};

class UIObjectList : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UIObjectList"; }
  std::vector<UIObjectElement> List;
  int32_t Count = 0;
  int32_t LastCount = 0;
  std::unordered_map<std::string, engine::ObjPtr<engine::GameObject>> elementsDict;
  // Builds the map from the list; a later entry of a name replaces an earlier one.
  void Awake() override;
  engine::GameObject* GetObject(const std::string& name) const;
};

struct UISpriteElement {
  std::string name;
  engine::SpritePtr sprite;
};

class UISpriteList : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UISpriteList"; }
  std::vector<UISpriteElement> List;
  int32_t Count = 0;
  int32_t LastCount = 0;
  std::unordered_map<std::string, engine::SpritePtr> elementsDict;
  void Awake() override;
  engine::SpritePtr GetSprite(const std::string& name) const;
};

// Spreads `count` copies of a line evenly over the object's width.
class UISeparateLineSort : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UISeparateLineSort"; }
  int32_t count = 0;
  engine::ObjPtr<engine::RectTransform> lineTransform;
  void Start() override;
};

// Builds a template inside the object when created.
class NestPrefab : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "NestPrefab"; }
  std::shared_ptr<engine::GameObjectTemplate> nestPrefab;
  bool InstantiatePrefab = true;
  engine::ObjPtr<engine::GameObject> m_NestObject;
  void Awake() override;
  // Builds the copy when both the template and the flag are set and none exists yet.
  void Build();
};

// Gives another rectangle this one's size plus a margin, whenever this one's size changes.
class CopySize : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "CopySize"; }
  engine::ObjPtr<engine::RectTransform> needCopyRectTransform;
  float appendWidth = 10;
  float appendHeight = 11;
  engine::ObjPtr<engine::RectTransform> rectTransform;
  engine::ObjPtr<engine::ui::ContentSizeFitter> contentSizeFitter;
  void Awake() override;
  void OnRectTransformDimensionsChange() override;
};

// A content-size fitter that holds chat bubbles to a maximum width and sizes icon grids.
class Custom_ContentSizeFilter : public engine::ui::ContentSizeFitter {
 public:
  enum class UseType : int32_t { None = 0, ChatBoxWidth = 1, CityIconList = 2 };
  static constexpr float CHATBOXWIDTH_MAXWIDTH = 350;
  const char* TypeName() const noexcept override { return "Custom_ContentSizeFilter"; }
  float CITYICONLIST_HEIGHT_OFFSET = 20;
  int32_t CITYICONLIST_COLUMN_MAX = 3;
  UseType useType = UseType::None;
  // Raised after every size change, once the box is sized.
  engine::ui::UIEvent<> OnRectTransformDimensionsChangeAction;
  engine::ObjPtr<engine::RectTransform> rectTransform;
  engine::ObjPtr<engine::ui::GridLayoutGroup> gridLayoutGroup;
  FitMode oldHorizontalFit = FitMode::PreferredSize;
  void Awake() override;
  void OnRectTransformDimensionsChange() override;

 private:
  void HoldChatBoxWidth(engine::RectTransform& rt);
  void SizeIconList(engine::RectTransform& rt);
};

class UI_CalculateBoundingBox : public engine::Behaviour {
 public:
  enum class NeedCalcType : int32_t { Horizontal = 0, Vertical = 1, All = 2 };
  const char* TypeName() const noexcept override { return "UI_CalculateBoundingBox"; }
  // The smallest size the box takes.
  glm::vec2 StandardValue{0.0f, 0.0f};
  NeedCalcType needCalcType = NeedCalcType::Vertical;
  engine::ObjPtr<engine::RectTransform> rectTransform;
  void Awake() override;
};

class UI_AutoCalculateBoundingBox;

// A box as tall as its listed children, with borders and spacing; it reports its size to the
// nearest UI_AutoCalculateBoundingBox above it.
class UI_AutoCalculateBoundingBoxByChild : public UI_CalculateBoundingBox {
 public:
  const char* TypeName() const noexcept override { return "UI_AutoCalculateBoundingBoxByChild"; }
  float H_Boder = 0, V_Boder = 0, CellSpace = 0;
  std::vector<engine::ObjPtr<engine::RectTransform>> needCalcRectList;
  std::vector<engine::ObjPtr<Custom_ContentSizeFilter>> changesRectList;
  engine::ObjPtr<UI_AutoCalculateBoundingBox> ui_AutoCalculateBoundingBox;
  void Awake() override;
  void OnDestroy() override;
  // Listens to the size changes of every filter in changesRectList (again after it changed).
  void Subscribe();
  void OnChildSizeChanged();

 private:
  void Unsubscribe();
  std::vector<std::pair<engine::ObjPtr<Custom_ContentSizeFilter>, int32_t>> subscribed_;
};

// A box as tall as the sizes its children report, optionally growing upwards from its bottom.
class UI_AutoCalculateBoundingBox : public UI_CalculateBoundingBox {
 public:
  const char* TypeName() const noexcept override { return "UI_AutoCalculateBoundingBox"; }
  bool BottomAlign = false;
  std::map<int32_t, glm::vec2> cacheChildSize;
  void CalculateBoundingBox(int32_t instanceid, glm::vec2 addChildSize);
  void ReleaseCalculateBoundingBox(int32_t instanceid);
};

}  // namespace vexa::ui
