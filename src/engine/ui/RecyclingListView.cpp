/*
 * Shows a long list with few views: only cells in the visible range have one, and views that
 * scroll out are pooled for reuse. ReloadData asks the data source for the cell sizes and stores
 * running offsets; UpdateVisible searches these for the cells in range and asks the source for the
 * missing ones. The source can obtain its views from GetCellView, which tries the pool before it
 * creates. Because the offsets are stored, a change in the number or size of cells needs a new
 * ReloadData.
 */
#include "engine/ui/RecyclingListView.h"

#include <algorithm>

#include "engine/Log.h"
#include "engine/ui/Layout.h"

namespace vexa::engine::ui {

ScrollRect* RecyclingListView::scrollRect() const {
  return GetComponent<ScrollRect>();
}

RectTransform* RecyclingListView::content() const {
  ScrollRect* s = scrollRect();
  return s ? s->content.get() : nullptr;
}

float RecyclingListView::ViewSize() const {
  ScrollRect* s = scrollRect();
  if (!s) return 0;
  RectTransform* v = s->viewport ? s->viewport.get() : dynamic_cast<RectTransform*>(s->transform());
  if (!v) return 0;
  const Rect r = v->rect();
  return vertical() ? r.height : r.width;
}

float RecyclingListView::CellOffset(int32_t dataIndex) const {
  if (dataIndex < 0 || dataIndex >= NumberOfCells()) return 0;
  return offsets_[static_cast<size_t>(dataIndex)];
}

float RecyclingListView::ScrollSize() const {
  const float total = offsets_.empty() ? 0 : offsets_.back();
  return std::max(0.0f, total - ViewSize());
}

float RecyclingListView::ScrollPosition() const {
  RectTransform* c = content();
  if (!c) return 0;
  // The content moves up (+y) or left (-x) as the list advances, so the sign is turned to make the
  // position grow in both directions.
  return vertical() ? c->anchoredPosition.y : -c->anchoredPosition.x;
}

void RecyclingListView::SetScrollPosition(float position) {
  RectTransform* c = content();
  if (!c) return;
  if (vertical())
    c->anchoredPosition.y = position;
  else
    c->anchoredPosition.x = -position;
  c->ApplyLayout();
  UpdateVisible(false);
}

RecyclingCellView* RecyclingListView::GetCellView(const GameObjectTemplate& cellTemplate, const ViewFactory& makeView) {
  for (size_t i = pool_.size(); i-- > 0;) {
    RecyclingCellView* v = pool_[i].get();
    // Only a view built from the same template fits. A destroyed view reads as null and passes
    // this test, so that it is erased below and the search goes on.
    if (v && v->template_ != &cellTemplate) continue;
    pool_.erase(pool_.begin() + static_cast<std::ptrdiff_t>(i));
    if (v) return v;
  }
  RectTransform* parent = content();
  auto go = cellTemplate.Instantiate(parent);
  RecyclingCellView* view = go->GetComponent<RecyclingCellView>();
  if (!view && makeView) view = makeView(*go);
  if (!view) view = go->AddComponent<RecyclingCellView>();
  view->template_ = &cellTemplate;
  // Counts and announces new views only; one taken from the pool has already returned above.
  ++created_;
  if (cellViewInstantiated) cellViewInstantiated(*this, *view);
  return view;
}

void RecyclingListView::Recycle(RecyclingCellView* view) {
  view->active = false;
  view->gameObject()->SetActive(false);
  pool_.emplace_back(view);
}

void RecyclingListView::Place(RecyclingCellView& view, int32_t dataIndex) {
  auto* rt = dynamic_cast<RectTransform*>(view.transform());
  RectTransform* c = content();
  if (!rt || !c) return;
  if (rt->parent() != c) rt->SetParent(c);
  const float offset = offsets_[static_cast<size_t>(dataIndex)];
  // The stored step includes the spacing: cells of 50 with spacing 10 have offsets 0, 60, 120, so
  // the first size is 60 - 0 - 10 = 50. The closing entry makes this work for the last cell too.
  const float size = offsets_[static_cast<size_t>(dataIndex) + 1] - offset - spacing;
  if (vertical()) {
    rt->anchorMin = {0, 1};
    rt->anchorMax = {1, 1};
    rt->pivot = {0.5f, 1};
    rt->anchoredPosition = {0, -offset};
    rt->sizeDelta = {0, size};
  } else {
    rt->anchorMin = {0, 0};
    rt->anchorMax = {0, 1};
    rt->pivot = {0, 0.5f};
    rt->anchoredPosition = {offset, 0};
    rt->sizeDelta = {size, 0};
  }
  rt->localScale = glm::vec3(1.0f);
  rt->ApplyLayout();
}

void RecyclingListView::ReloadData(float scrollPositionFactor) {
  // Shown views go to the pool first, so the rebuilt list can reuse them.
  for (auto& v : active_)
    if (RecyclingCellView* view = v.get()) Recycle(view);
  active_.clear();
  first_ = last_ = -1;
  offsets_.clear();
  const int32_t n = dataSource ? std::max(0, dataSource->GetNumberOfCells(*this)) : 0;
  offsets_.reserve(static_cast<size_t>(n) + 1);
  float at = 0;
  for (int32_t i = 0; i < n; ++i) {
    offsets_.push_back(at);
    at += std::max(0.0f, dataSource->GetCellViewSize(*this, i)) + spacing;
  }
  offsets_.push_back(at);
  // No spacing follows the last cell: two cells of 50 with spacing 10 total 110.
  const float total = n > 0 ? at - spacing : 0;
  if (RectTransform* c = content()) {
    if (vertical()) {
      c->anchorMin = {0, 1};
      c->anchorMax = {1, 1};
      c->pivot = {0.5f, 1};
      c->sizeDelta = {0, total};
    } else {
      c->anchorMin = {0, 0};
      c->anchorMax = {0, 1};
      c->pivot = {0, 0.5f};
      c->sizeDelta = {total, 0};
    }
  }
  const float scrollable = std::max(0.0f, total - ViewSize());
  SetScrollPosition(std::clamp(scrollPositionFactor, 0.0f, 1.0f) * scrollable);
  UpdateVisible(true);
}

void RecyclingListView::RefreshActiveCellViews() {
  for (auto& v : active_)
    if (RecyclingCellView* view = v.get()) view->RefreshCellView();
}

void RecyclingListView::UpdateVisible(bool force) {
  const int32_t n = NumberOfCells();
  if (!dataSource || n == 0 || !content()) return;
  const float from = ScrollPosition(), to = from + ViewSize();
  // The cells that overlap [from, to]: the last one starting at or before `from`, up to the last
  // one starting before `to`.
  auto begin = offsets_.begin(), end = offsets_.end() - 1;
  // With cells at 0, 60, 120, a view of 100 and `from` = 60, the upper bound is 2, so first is 1;
  // `to` = 160 gives a lower bound of 3, so last is 2. `end` leaves out the closing entry, which
  // is not a cell.
  int32_t first = static_cast<int32_t>(std::upper_bound(begin, end, from) - begin) - 1;
  int32_t last = static_cast<int32_t>(std::lower_bound(begin, end, to) - begin) - 1;
  // Needed when the list is pulled past its start: a position of -20 gives first = -1.
  first = std::clamp(first, 0, n - 1);
  last = std::clamp(last, first, n - 1);
  if (!force && first == first_ && last == last_) return;
  first_ = first;
  last_ = last;
  // Out-of-range views go back to the pool before any new one is asked for, so a scroll by a
  // few rows reuses exactly the rows that left.
  std::vector<ObjPtr<RecyclingCellView>> kept;
  kept.reserve(active_.size());
  for (auto& v : active_) {
    RecyclingCellView* view = v.get();
    if (!view) continue;
    if (view->dataIndex < first || view->dataIndex > last)
      Recycle(view);
    else
      kept.push_back(v);
  }
  std::vector<ObjPtr<RecyclingCellView>> shown;
  shown.reserve(static_cast<size_t>(last - first + 1));
  // The kept views and `i` both run in rising order, so one cursor is enough to pair them.
  size_t k = 0;
  for (int32_t i = first; i <= last; ++i) {
    while (k < kept.size() && kept[k]->dataIndex < i) ++k;
    if (k < kept.size() && kept[k]->dataIndex == i) {
      shown.push_back(kept[k++]);
      continue;
    }
    RecyclingCellView* view = dataSource->GetCellView(*this, i, i);
    // A null view leaves a gap, which is not asked for again until the range changes or an update
    // is forced.
    if (!view) continue;
    view->dataIndex = i;
    view->cellIndex = i;
    view->active = true;
    if (!view->gameObject()->activeSelf()) view->gameObject()->SetActive(true);
    Place(*view, i);
    shown.emplace_back(view);
  }
  active_ = std::move(shown);
  // Views were moved or switched on or off, so a layout already made for this frame no longer
  // holds.
  SetInterfaceDirty();
}

void RecyclingListView::OnDestroy() {
  active_.clear();
  pool_.clear();
  dataSource = nullptr;
  cellViewInstantiated = nullptr;
}

}  // namespace vexa::engine::ui
