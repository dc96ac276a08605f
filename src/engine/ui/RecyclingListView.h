// A recycling list view: a scroll view whose content shows only the cells in sight. A data source
// gives the number of cells, the size of each along the scroll axis and the view for a data index;
// views that scroll out are deactivated and handed out again for the next data index that needs a
// view of the same template, so a list of any length keeps about a screenful of objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Assets.h"
#include "engine/RectTransform.h"
#include "engine/ui/Widgets.h"

namespace vexa::engine::ui {

class RecyclingListView;

// Base of the views the list shows; subclasses override RefreshCellView to show their data.
class RecyclingCellView : public Behaviour {
 public:
  const char* TypeName() const noexcept override { return "RecyclingCellView"; }
  int32_t dataIndex = -1;
  int32_t cellIndex = -1;
  // False while the view waits in the list's pool.
  bool active = false;
  virtual void RefreshCellView() {}

 private:
  friend class RecyclingListView;
  const GameObjectTemplate* template_ = nullptr;
};

class IRecyclingListDataSource {
 public:
  virtual ~IRecyclingListDataSource() = default;
  virtual int32_t GetNumberOfCells(RecyclingListView& list) = 0;
  // Size along the scroll axis.
  virtual float GetCellViewSize(RecyclingListView& list, int32_t dataIndex) = 0;
  // Usually RecyclingListView::GetCellView of one of the source's templates.
  virtual RecyclingCellView* GetCellView(RecyclingListView& list, int32_t dataIndex, int32_t cellIndex) = 0;
};

// Sits beside the ScrollRect whose content it fills. Cells run from the top (vertical) or the
// left (horizontal) edge of the content, `spacing` apart.
class RecyclingListView : public Behaviour {
 public:
  enum class ScrollDirection : int32_t { Vertical = 0, Horizontal = 1 };
  using ViewFactory = std::function<RecyclingCellView*(GameObject&)>;
  const char* TypeName() const noexcept override { return "RecyclingListView"; }

  ScrollDirection scrollDirection = ScrollDirection::Vertical;
  float spacing = 0;
  // Not owned; a source that goes away first clears it.
  IRecyclingListDataSource* dataSource = nullptr;
  // Each view the list creates, once, before its first refresh.
  std::function<void(RecyclingListView&, RecyclingCellView&)> cellViewInstantiated;

  ScrollRect* scrollRect() const;
  RectTransform* content() const;
  // A view of this template for a cell: one from the pool, else a new instance under the content.
  // `makeView` gives the view component of a new instance that carries none.
  RecyclingCellView* GetCellView(const GameObjectTemplate& cellTemplate, const ViewFactory& makeView = {});
  // Asks the source again for every cell and scrolls to `scrollPositionFactor` (0 at the start,
  // 1 at the end of the list).
  void ReloadData(float scrollPositionFactor = 0);
  void RefreshActiveCellViews();

  int32_t NumberOfCells() const noexcept { return static_cast<int32_t>(offsets_.empty() ? 0 : offsets_.size() - 1); }
  // The views showing a cell, in data order.
  const std::vector<ObjPtr<RecyclingCellView>>& ActiveCellViews() const noexcept { return active_; }
  // Views made so far (active and pooled).
  size_t ViewCount() const noexcept { return created_; }
  // Offset of a cell's leading edge from the start of the content.
  float CellOffset(int32_t dataIndex) const;
  float ScrollSize() const;
  // Scrolled distance from the start of the content.
  float ScrollPosition() const;
  void SetScrollPosition(float position);

  // Brings the shown cells to the current scroll position (each frame does it by itself).
  void UpdateVisibleCells() { UpdateVisible(false); }

  void Update() override { UpdateVisible(false); }
  void LateUpdate() override { UpdateVisible(false); }
  void OnDestroy() override;

 private:
  bool vertical() const { return scrollDirection == ScrollDirection::Vertical; }
  float ViewSize() const;
  void UpdateVisible(bool force);
  void Recycle(RecyclingCellView* view);
  void Place(RecyclingCellView& view, int32_t dataIndex);

  std::vector<float> offsets_;  // leading edge of each cell, then the end of the last
  std::vector<ObjPtr<RecyclingCellView>> active_;
  std::vector<ObjPtr<RecyclingCellView>> pool_;
  int32_t first_ = -1, last_ = -1;
  size_t created_ = 0;
};

}  // namespace vexa::engine::ui
