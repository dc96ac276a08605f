// The toolkit's lists: a centring picker (UIScroller), a grid that keeps only its visible lines
// alive (UIMultiScroller), the script-fed adapter of the engine's recycling list view
// (VexaRecycleScrollList) and a fade of cells by their place in the scroll view.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/RectTransform.h"
#include "engine/ui/RecyclingListView.h"
#include "engine/ui/Widgets.h"

namespace vexa::ui {

// Lets stored templates carry the list components (RegisterInterfaceComponents calls it).
void RegisterScrollListComponents();

class UIScroller : public engine::Behaviour {
 public:
  enum class ScrollDirection : int32_t { Vertical = 0, Horizontal = 1 };
  const char* TypeName() const noexcept override { return "UIScroller"; }

  float moveToCenterSpeed = 2;
  bool openAlphaChange = false;
  bool loop = false;
  ScrollDirection direction = ScrollDirection::Vertical;
  engine::ObjPtr<engine::ui::ScrollRect> scrollRect;
  engine::ObjPtr<engine::RectTransform> center;
  glm::vec2 elementShrinkage{0.0005f, 0.0005f};
  glm::vec2 minScale{0.7f, 0.7f};
  int32_t startingIndex = -1;
  bool stopMomentumOnEnd = true;
  bool disableUnfocused = true;
  std::function<void(int32_t)> OnFocusChanged;
  std::vector<engine::ObjPtr<engine::GameObject>> _arrayOfElements;
  int32_t focusedElementIndex = 0;
  std::optional<std::string> result;
  engine::ObjPtr<engine::RectTransform> m_elementSize;
  float m_CanvasScale = 1;
  bool m_Inited = false;
  std::vector<float> distReposition;
  std::vector<float> distance;
  std::vector<engine::ObjPtr<engine::RectTransform>> m_ElementsTransformArray;
  int32_t m_TopElementIndex = 0, m_BottomElementIndex = 0;

  glm::vec2 ElementSizeVec2() const;
  int32_t ElementCount() const { return static_cast<int32_t>(m_ElementsTransformArray.size()); }
  engine::RectTransform* scrollingPanel() const;

  // Lays the elements out (the content's children when none are given) and snaps to
  // startingIndex when it is not negative.
  void updateChildren(int32_t startingIndex, const std::vector<engine::GameObject*>& arrayOfElements = {});
  void SnapToElement(int32_t element);

  void Start() override { Setup(); }
  void Update() override;

 private:
  // The set-up of a new picker; it runs once, on the first start or set-up call, so fields given
  // after creation (by a template or a script) count.
  void Setup();
  glm::vec2 Pitch() const;
  void LoopStep(int32_t from, int32_t to);
  void MoveContent(glm::vec2 delta);
  float Axis(glm::vec3 p) const { return direction == ScrollDirection::Horizontal ? p.x : p.y; }
  bool setupDone_ = false;
};

class UIMultiScroller;

class UIMultiScrollIndex : public engine::Behaviour {
 public:
  const char* TypeName() const noexcept override { return "UIMultiScrollIndex"; }
  engine::ObjPtr<UIMultiScroller> _scroller;
  void SetScroller(UIMultiScroller* s) { _scroller = engine::ObjPtr<UIMultiScroller>(s); }
  int32_t Index() const noexcept { return _index; }
  // Moves the item to its grid place and names it "Scroll_NN".
  void SetIndex(int32_t index);

 private:
  int32_t _index = 0;
};

class UIMultiScroller : public engine::Behaviour {
 public:
  enum class Arrangement : int32_t { Horizontal = 0, Vertical = 1 };
  using ItemCallback = std::function<void(int32_t, engine::GameObject*)>;
  const char* TypeName() const noexcept override { return "UIMultiScroller"; }

  Arrangement _movement = Arrangement::Horizontal;
  int32_t maxPerLine = 5;
  int32_t spacingX = 5;
  int32_t spacingY = 5;
  int32_t cellWidth = 500;
  int32_t cellHeight = 100;
  int32_t viewCount = 6;
  std::shared_ptr<engine::GameObjectTemplate> itemPrefab;
  engine::ObjPtr<engine::RectTransform> _content;
  engine::ObjPtr<engine::ui::ScrollRect> m_ScrollRect;
  int32_t _index = -1;
  std::vector<engine::ObjPtr<UIMultiScrollIndex>> _itemList;
  int32_t _dataCount = 0;
  std::deque<int32_t> _instantiateQueue;
  std::deque<engine::ObjPtr<UIMultiScrollIndex>> _unUsedQueue;
  ItemCallback OnItemCreate;
  ItemCallback OnItemRecycle;
  bool init = false;
  float VisibleRegionHeight = 0;
  int32_t VisibleRegionRows = 0;

  int32_t DataCount() const noexcept { return _dataCount; }
  // Scripts read it as "Start".
  bool Started() const noexcept { return init; }

  void Init(int32_t dataCount);
  void ResetScroller();
  void OnValueChange(glm::vec2 position = {0, 0});
  engine::GameObject* GetItemByIndex(int32_t index) const;
  glm::vec3 GetPosition(int32_t i) const;
  float GetScrollbarValueByIndex(int32_t currIndex) const;
  float GetScrollbarValueByPosY(float currY) const;
  void RecycleItem(UIMultiScrollIndex* item);
  void CreateItem(int32_t index);
  // Objects instantiated so far (live and recycled).
  size_t InstantiatedCount() const noexcept { return instantiated_; }

  void Update() override;
  void OnDestroy() override;

 private:
  void UpdateTotalWidth();
  int32_t GetPosIndex() const;
  bool InWindow(int32_t dataIndex) const;
  bool Shown(int32_t dataIndex) const;
  size_t instantiated_ = 0;
};

class VexaScrollerCellView : public engine::ui::RecyclingCellView {
 public:
  using RefreshCallback = std::function<void(engine::RectTransform*, int32_t, int32_t)>;
  const char* TypeName() const noexcept override { return "VexaScrollerCellView"; }
  RefreshCallback onRefreshCellView;
  void RefreshCellView() override;
};

class VexaRecycleScrollList : public engine::Behaviour, public engine::ui::IRecyclingListDataSource {
 public:
  using Template = std::shared_ptr<engine::GameObjectTemplate>;
  const char* TypeName() const noexcept override { return "VexaRecycleScrollList"; }

  engine::ObjPtr<engine::ui::RecyclingListView> scroller;
  std::vector<Template> cellViewPrefabs;
  std::function<void(engine::RectTransform*)> onInitCell;
  VexaScrollerCellView::RefreshCallback onRefreshCellView;
  std::function<int32_t()> getNumberOfCellsFunc;
  std::function<float(int32_t)> getCellViewSizeFunc;
  std::function<Template(const std::vector<Template>&, int32_t)> getCellPrefabFunc;

  // Reloads every cell with the list scrolled to its start.
  void Refresh();
  void RefreshActiveCellViews();
  int32_t GetNumberOfCells(engine::ui::RecyclingListView& list) override;
  float GetCellViewSize(engine::ui::RecyclingListView& list, int32_t dataIndex) override;
  engine::ui::RecyclingCellView* GetCellView(engine::ui::RecyclingListView& list, int32_t dataIndex,
                                             int32_t cellIndex) override;
  Template GetCellViewPrefab(int32_t dataIndex) const;
  float DefaultGetCellViewSize(int32_t dataIndex) const;
  void CellViewInstantiated(engine::ui::RecyclingListView& list, engine::ui::RecyclingCellView& cellView);

  void Start() override { Attach(); }
  void OnDestroy() override;

 private:
  void Attach();
  bool attached_ = false;
};

class UIScrollCellAlphaChange : public engine::Behaviour {
 public:
  enum class Direction : int32_t { Vertical = 0, Horizontal = 1 };
  const char* TypeName() const noexcept override { return "UIScrollCellAlphaChange"; }
  Direction direction = Direction::Vertical;
  engine::ObjPtr<engine::ui::CanvasGroup> canvasGroup;
  engine::ObjPtr<engine::RectTransform> rectTransformScroll;
  glm::vec2 screenPos{0.0f};
  glm::vec2 localPos{0.0f};
  float alhpa = 1;

  void Start() override;
  void Update() override;
};

}  // namespace vexa::ui
