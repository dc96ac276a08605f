/*
 * Drives the scrolling lists of the screens and registers their factories. UIScroller keeps its
 * elements as they are, scales them by their distance from a centre and pulls the nearest one in,
 * optionally in a loop. UIMultiScroller shows a window of a long grid with reused items: scrolling
 * recycles those that left, and Update builds missing ones one per frame. VexaRecycleScrollList
 * answers an engine list's questions through callbacks, and UIScrollCellAlphaChange fades a cell
 * by its place in the scroll area. The factories at the end create these components from stored
 * fields and link their references.
 */
#include "ui/ScrollLists.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/Log.h"
#include "engine/Time.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/UIComponents.h"
#include "ui/InterfaceRoot.h"

namespace vexa::ui {

using engine::GameObject;
using engine::ObjPtr;
using engine::RectTransform;
using engine::ui::CanvasGroup;

namespace {

RectTransform* RectOf(GameObject* go) {
  return go ? dynamic_cast<RectTransform*>(go->transform()) : nullptr;
}

// Equal within the tolerance the engine uses for float comparisons.
bool Approximately(float a, float b) {
  // The tolerance is a millionth of the larger magnitude, with a tiny floor for values near zero:
  // around 200, values less than 0.0002 apart count as equal.
  return std::fabs(b - a) <
         std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), std::numeric_limits<float>::epsilon() * 8);
}

CanvasGroup* EnsureCanvasGroup(GameObject& go) {
  if (auto* g = go.GetComponent<CanvasGroup>()) return g;
  return go.AddComponent<CanvasGroup>();
}

}  // namespace

// ---- UIScroller -----------------------------------------------------------------------------

glm::vec2 UIScroller::ElementSizeVec2() const {
  // Without a reference rectangle the size is zero, which places the elements on top of each
  // other.
  RectTransform* r = m_elementSize.get();
  if (!r) return {0, 0};
  const engine::Rect rect = r->rect();
  return {rect.width, rect.height};
}

RectTransform* UIScroller::scrollingPanel() const {
  engine::ui::ScrollRect* s = scrollRect.get();
  return s ? s->content.get() : nullptr;
}

void UIScroller::Setup() {
  // Runs its body once, so references assigned after the first call are not replaced and the
  // scroll settings are not written again.
  if (setupDone_) return;
  setupDone_ = true;
  if (!scrollRect) scrollRect = ObjPtr<engine::ui::ScrollRect>(GetComponent<engine::ui::ScrollRect>());
  if (!center) engine::Log::Error("Please define the RectTransform for the Center viewport of the scrollable area");
  // Has to follow the check of center, which serves as the element size when none is given.
  if (!m_elementSize) m_elementSize = center;
  if (_arrayOfElements.empty())
    if (RectTransform* content = scrollingPanel())
      for (engine::Transform* child : content->children()) _arrayOfElements.emplace_back(child->gameObject());
  // The root scaler's scale converts world distances into canvas units in Update; it is read this
  // once and not followed afterwards.
  if (auto* scaler = InterfaceRoot::CanvasScaler())
    if (auto* rt = dynamic_cast<RectTransform*>(scaler->transform())) m_CanvasScale = rt->localScale.x;
  if (engine::ui::ScrollRect* s = scrollRect.get()) {
    // The scroll area must not hold the content at its edges, because the first and last elements
    // also have to reach the centre and a loop has no edges.
    s->movementType = engine::ui::ScrollRect::MovementType::Unrestricted;
    s->horizontal = direction == ScrollDirection::Horizontal;
    s->vertical = !s->horizontal;
  }
}

void UIScroller::updateChildren(int32_t startIndex, const std::vector<GameObject*>& arrayOfElements) {
  Setup();
  m_Inited = true;
  // A given array replaces the elements; an empty one means the present children of the content.
  if (!arrayOfElements.empty()) {
    _arrayOfElements.clear();
    for (GameObject* go : arrayOfElements) _arrayOfElements.emplace_back(go);
  } else if (RectTransform* content = scrollingPanel()) {
    _arrayOfElements.clear();
    for (engine::Transform* child : content->children()) _arrayOfElements.emplace_back(child->gameObject());
  }
  m_ElementsTransformArray.clear();
  // Objects without a RectTransform are left out, so the element indices used from here on count
  // the remaining ones and can differ from positions in _arrayOfElements.
  for (auto& e : _arrayOfElements)
    if (RectTransform* rt = RectOf(e.get())) m_ElementsTransformArray.emplace_back(rt);
  const int32_t n = ElementCount();
  // A loop needs at least three elements: with two, the step from 1 to 0 is both a step back and
  // the wrap forward, and LoopStep could not tell them apart.
  if (n <= 2 && loop) {
    loop = false;
    engine::Log::Warning("由于元素数量小于三，因此取消循环设置");
  }
  const glm::vec2 size = ElementSizeVec2();
  for (int32_t j = 0; j < n; ++j) {
    RectTransform* rt = m_ElementsTransformArray[static_cast<size_t>(j)].get();
    EnsureCanvasGroup(*rt->gameObject())->blocksRaycasts = true;
    // Pivot and anchors all sit in the middle, so anchoredPosition is the offset of the element's
    // centre from the content's anchor point.
    rt->pivot = rt->anchorMin = rt->anchorMax = {0.5f, 0.5f};
    rt->sizeDelta = size;
    // A loop puts the later half before element 0, so there are neighbours on both sides. With
    // five elements, 0, 1 and 2 stand at 0, 1 and 2 sizes, while 3 and 4 stand at -2 and -1.
    const int32_t shift = loop && j > n / 2 ? n : 0;
    if (direction == ScrollDirection::Horizontal)
      rt->anchoredPosition = {size.x * static_cast<float>(j - shift), 0};
    else
      rt->anchoredPosition = {0, size.y * static_cast<float>(shift - j)};
    rt->ApplyLayout();
  }
  if (loop) {
    // These are the two ends of that arrangement: of five elements, 3 comes first and 2 comes
    // last. LoopStep moves one end over to the other and relies on both indices being right.
    m_TopElementIndex = n / 2 + 1;
    m_BottomElementIndex = n / 2;
  }
  distance.assign(static_cast<size_t>(n), 0.0f);
  distReposition.assign(static_cast<size_t>(n), 0.0f);
  focusedElementIndex = 0;
  startingIndex = startIndex;
  // A start beyond the end is cut to the last element, so 9 of five elements becomes 4; a negative
  // start makes no snap.
  if (startIndex >= 0 && n > 0) SnapToElement(std::min(startIndex, n - 1));
  engine::ui::SetInterfaceDirty();
}

// The offset from one element to the next. Vertical lists run downwards, hence the negative
// height.
glm::vec2 UIScroller::Pitch() const {
  const glm::vec2 size = ElementSizeVec2();
  return direction == ScrollDirection::Horizontal ? glm::vec2(size.x, 0) : glm::vec2(0, -size.y);
}

void UIScroller::MoveContent(glm::vec2 delta) {
  if (RectTransform* c = scrollingPanel()) {
    c->anchoredPosition += delta;
    c->ApplyLayout();
  }
}

void UIScroller::LoopStep(int32_t from, int32_t to) {
  const int32_t n = ElementCount();
  if (n == 0) return;
  // Expects neighbouring indices. With five elements, 0 to 1 and 4 to 0 are forward, 0 to 4 is
  // backward.
  const bool forward = to == from + 1 || (from == n - 1 && to == 0);
  auto rt = [&](int32_t i) { return m_ElementsTransformArray[static_cast<size_t>(i)].get(); };
  RectTransform* top = rt(m_TopElementIndex);
  RectTransform* bottom = rt(m_BottomElementIndex);
  if (!top || !bottom) return;
  if (forward) {
    // A forward step takes the first element and places it one pitch after the last. With five
    // elements at the start, element 3 goes from -2 to 3 sizes, then 4 is the first and 3 the
    // last.
    top->anchoredPosition = bottom->anchoredPosition + Pitch();
    top->ApplyLayout();
    m_TopElementIndex = (m_TopElementIndex + 1) % n;
    m_BottomElementIndex = (m_BottomElementIndex + 1) % n;
  } else {
    bottom->anchoredPosition = top->anchoredPosition - Pitch();
    bottom->ApplyLayout();
    m_TopElementIndex = (m_TopElementIndex + n - 1) % n;
    m_BottomElementIndex = (m_BottomElementIndex + n - 1) % n;
  }
}

void UIScroller::SnapToElement(int32_t element) {
  const int32_t n = ElementCount();
  // An index out of range, or the one already in focus, changes nothing.
  if (element == focusedElementIndex || element < 0 || element >= n) return;
  const bool horizontal = direction == ScrollDirection::Horizontal;
  if (!loop) {
    RectTransform* focused = m_ElementsTransformArray[static_cast<size_t>(focusedElementIndex)].get();
    RectTransform* target = m_ElementsTransformArray[static_cast<size_t>(element)].get();
    if (!focused || !target) return;
    // The content moves against the distance between the two elements: from element 0 to element 2
    // at a width of 100 it shifts by -200. focusedElementIndex is left for Update, which finds the
    // new nearest element and reports it.
    const glm::vec2 d = focused->anchoredPosition - target->anchoredPosition;
    MoveContent(horizontal ? glm::vec2(d.x, 0) : glm::vec2(0, d.y));
    return;
  }
  const glm::vec2 size = ElementSizeVec2();
  const bool forward = element > focusedElementIndex;
  // A loop goes one element at a time so that LoopStep can move an end element over at each step.
  // The direction follows the order of the indices, not the shorter way: 0 to 4 takes four steps
  // forward.
  while (focusedElementIndex != element) {
    const int32_t from = focusedElementIndex;
    focusedElementIndex = forward ? (from + 1) % n : (from + n - 1) % n;
    LoopStep(from, focusedElementIndex);
    const glm::vec2 step = horizontal ? glm::vec2(-size.x, 0) : glm::vec2(0, size.y);
    MoveContent(forward ? step : -step);
  }
}

void UIScroller::Update() {
  const int32_t n = ElementCount();
  RectTransform* c = center.get();
  if (!m_Inited || n == 0 || !c) return;
  const float centre = Axis(c->position());
  float nearest = std::numeric_limits<float>::max();
  for (int32_t j = 0; j < n; ++j) {
    RectTransform* rt = m_ElementsTransformArray[static_cast<size_t>(j)].get();
    if (!rt) continue;
    const size_t k = static_cast<size_t>(j);
    distReposition[k] = centre - Axis(rt->position());
    // World distance divided by the canvas scale gives canvas units, so shrinkage works alike at
    // each screen size; distReposition stays in world units and keeps its sign for the pull below.
    distance[k] = std::fabs(distReposition[k]) / m_CanvasScale;
    // An element at the centre has scale 1. With a shrinkage of 0.005 a distance of 200 gives 1 /
    // (1 + 1) = 0.5, which minScale may raise.
    const glm::vec2 scale = glm::max(minScale, 1.0f / (elementShrinkage * distance[k] + 1.0f));
    rt->localScale = {scale.x, scale.y, 1.0f};
    nearest = std::min(nearest, distance[k]);
  }
  const int32_t previous = focusedElementIndex;
  int32_t focused = previous;
  // Needs a second pass, since the nearest distance is known only after the first has seen all the
  // elements.
  for (int32_t j = 0; j < n; ++j) {
    RectTransform* rt = m_ElementsTransformArray[static_cast<size_t>(j)].get();
    if (!rt) continue;
    CanvasGroup* group = EnsureCanvasGroup(*rt->gameObject());
    const float d = distance[static_cast<size_t>(j)];
    // The exact comparison works because nearest is a copy of one of these distances.
    group->blocksRaycasts = !disableUnfocused || d == nearest;
    // If two elements are equally near, both become opaque and the later index takes the focus.
    if (Approximately(d, nearest)) {
      focused = j;
      group->alpha = 1;
    } else if (openAlphaChange) {
      // The smallest horizontal scale also serves as the alpha of elements out of focus.
      group->alpha = minScale.x;
    }
  }
  if (focused != previous) {
    // Set before the callback, so a handler that reads the focused index gets the new one.
    focusedElementIndex = focused;
    if (OnFocusChanged) engine::Log::Guarded([&] { OnFocusChanged(focused); });
    if (loop) LoopStep(previous, focused);
  }
  engine::ui::ScrollRect* s = scrollRect.get();
  RectTransform* content = scrollingPanel();
  const bool held = engine::ui::Input::GetMouseButton(0) || (s && s->dragging());
  if (content && !held) {
    // The pull covers a fraction of the remaining distance per frame: 0.02 s at a speed of 10
    // gives a fifth. The clamp keeps a long frame from overshooting the centre. Nothing is pulled
    // while the button is down or a drag is on.
    const float t = std::clamp(engine::Time::deltaTime() * moveToCenterSpeed, 0.0f, 1.0f);
    const float step = distReposition[static_cast<size_t>(focusedElementIndex)] / m_CanvasScale * t;
    MoveContent(direction == ScrollDirection::Horizontal ? glm::vec2(step, 0) : glm::vec2(0, step));
  }
  if (!loop && stopMomentumOnEnd && s) {
    RectTransform* first = m_ElementsTransformArray.front().get();
    RectTransform* last = m_ElementsTransformArray.back().get();
    if (first && last) {
      const float a = Axis(first->position()), b = Axis(last->position());
      // Vertical lists run downwards, so the content is past its end when the first element is
      // below the centre or the last is above it; horizontally the comparisons turn round.
      const bool past =
          direction == ScrollDirection::Vertical ? (a < centre || b > centre) : (a > centre || b < centre);
      if (past) s->velocity = {0, 0};
    }
  }
  engine::ui::SetInterfaceDirty();
}

// ---- UIMultiScroller ------------------------------------------------------------------------

void UIMultiScrollIndex::SetIndex(int32_t index) {
  _index = index;
  // The position comes from the scroller's grid, so SetScroller has to be called before SetIndex;
  // without a scroller only the index and the name change.
  if (UIMultiScroller* s = _scroller.get())
    if (auto* rt = dynamic_cast<RectTransform*>(transform())) {
      rt->anchoredPosition = glm::vec2(s->GetPosition(index));
      rt->ApplyLayout();
    }
  // Single digits are padded, giving Scroll_07 and Scroll_12.
  gameObject()->set_name("Scroll_" + std::string(index <= 9 ? "0" : "") + std::to_string(index));
}

glm::vec3 UIMultiScroller::GetPosition(int32_t i) const {
  const int32_t per = std::max(1, maxPerLine);
  if (_movement == Arrangement::Vertical)
    return {static_cast<float>((i % per) * (cellWidth + spacingX)),
            static_cast<float>(-(i / per) * (cellHeight + spacingY)), 0.0f};
  return {static_cast<float>((i / per) * (cellWidth + spacingY)),
          static_cast<float>(-(i % per) * (cellHeight + spacingY)), 0.0f};
}

void UIMultiScroller::UpdateTotalWidth() {
  RectTransform* c = _content.get();
  if (!c) return;
  // A partly filled line counts as a whole one: seven items at three per line make three lines,
  // and with a height of 50 and a spacing of 5 the content is 3 * 50 + 2 * 5 = 160 high.
  const int32_t lines =
      static_cast<int32_t>(std::ceil(static_cast<double>(_dataCount) / static_cast<double>(std::max(1, maxPerLine))));
  if (_movement == Arrangement::Vertical)
    c->SetSizeWithCurrentAnchors(1, static_cast<float>(lines * cellHeight + (lines - 1) * spacingY));
  else
    c->SetSizeWithCurrentAnchors(0, static_cast<float>(lines * cellWidth + (lines - 1) * spacingY));
}

int32_t UIMultiScroller::GetPosIndex() const {
  RectTransform* c = _content.get();
  if (!c) return 0;
  const bool vertical = _movement == Arrangement::Vertical;
  // Must match the line pitch in GetPosition, or the window would drift away from the items.
  const int32_t pitch = vertical ? cellHeight + spacingY : cellWidth + spacingY;
  if (pitch <= 0) return 0;
  const float f = vertical ? std::floor(c->anchoredPosition.y / static_cast<float>(pitch))
                           : std::floor(c->anchoredPosition.x / -static_cast<float>(pitch));
  // Clamped before the conversion: a content flung far off must not overflow the line number.
  return static_cast<int32_t>(std::clamp(f, 0.0f, static_cast<float>(std::max(0, _dataCount))));
}

void UIMultiScroller::Init(int32_t dataCount) {
  // Takes effect once; later calls keep the first data count.
  if (init) return;
  init = true;
  _dataCount = dataCount;
  UpdateTotalWidth();
  _itemList.clear();
  _instantiateQueue.clear();
  _unUsedQueue.clear();
  OnValueChange();
}

bool UIMultiScroller::InWindow(int32_t i) const {
  return _index >= 0 && i >= _index * maxPerLine && i < (_index + viewCount) * maxPerLine && i >= 0 && i < _dataCount;
}

bool UIMultiScroller::Shown(int32_t i) const {
  return std::any_of(_itemList.begin(), _itemList.end(),
                     [i](const ObjPtr<UIMultiScrollIndex>& item) { return item && item->Index() == i; });
}

void UIMultiScroller::OnValueChange(glm::vec2) {
  if (!init) return;
  const int32_t f = GetPosIndex();
  // Nothing is done while the first visible line stays the same, so scrolling within a line costs
  // no item work.
  if (f == _index || f < 0) return;
  _index = f;
  const int32_t lo = f * maxPerLine, hi = (f + viewCount) * maxPerLine;
  // Runs backwards so that erasing an entry does not shift those still to be looked at.
  for (size_t k = _itemList.size(); k-- > 0;) {
    UIMultiScrollIndex* item = _itemList[k].get();
    if (item && item->Index() >= lo && item->Index() < hi) continue;
    _itemList.erase(_itemList.begin() + static_cast<std::ptrdiff_t>(k));
    if (!item) continue;
    // The item keeps its old index until it is reused, so the callback learns which entry it was
    // showing.
    if (OnItemRecycle) engine::Log::Guarded([&] { OnItemRecycle(item->Index(), item->gameObject()); });
    _unUsedQueue.emplace_back(item);
  }
  for (int32_t i = std::max(0, lo); i < std::min(hi, _dataCount); ++i)
    if (!Shown(i)) CreateItem(i);
}

void UIMultiScroller::CreateItem(int32_t index) {
  // Waiting items are reused first, oldest first, and handles that yield null are dropped on the
  // way.
  while (!_unUsedQueue.empty()) {
    UIMultiScrollIndex* item = _unUsedQueue.front().get();
    _unUsedQueue.pop_front();
    if (!item) continue;
    item->SetScroller(this);
    item->SetIndex(index);
    _itemList.emplace_back(item);
    if (OnItemCreate) engine::Log::Guarded([&] { OnItemCreate(index, item->gameObject()); });
    return;
  }
  // With nothing to reuse, the index waits for Update to build an object. The search keeps it from
  // being queued twice.
  if (std::find(_instantiateQueue.begin(), _instantiateQueue.end(), index) == _instantiateQueue.end())
    _instantiateQueue.push_back(index);
}

// Expects an item that is on show, as it joins the waiting queue without a check for duplicates.
// Handles that yield null are swept from the list in the same pass.
void UIMultiScroller::RecycleItem(UIMultiScrollIndex* item) {
  if (!item) return;
  std::erase_if(_itemList, [item](const ObjPtr<UIMultiScrollIndex>& p) { return p.get() == item || !p; });
  if (OnItemRecycle) engine::Log::Guarded([&] { OnItemRecycle(item->Index(), item->gameObject()); });
  _unUsedQueue.emplace_back(item);
}

void UIMultiScroller::Update() {
  // A queued index the window has left by now (a fast fling), or that a reused item already
  // shows, needs no object of its own.
  while (!_instantiateQueue.empty() && (!InWindow(_instantiateQueue.front()) || Shown(_instantiateQueue.front())))
    _instantiateQueue.pop_front();
  // Without a template the queue stays as it is, so the items are still built once itemPrefab is
  // set.
  if (_instantiateQueue.empty() || !itemPrefab) return;
  // One object is built per call, which spreads the cost of filling the window over several
  // frames.
  const int32_t index = _instantiateQueue.front();
  _instantiateQueue.pop_front();
  auto go = itemPrefab->Instantiate(_content.get());
  ++instantiated_;
  go->transform()->localPosition = glm::vec3(0.0f);
  go->transform()->localScale = glm::vec3(1.0f);
  auto* item = go->GetComponent<UIMultiScrollIndex>();
  if (!item) item = go->AddComponent<UIMultiScrollIndex>();
  item->SetScroller(this);
  item->SetIndex(index);
  _itemList.emplace_back(item);
  if (OnItemCreate) engine::Log::Guarded([&] { OnItemCreate(index, go.get()); });
  engine::ui::SetInterfaceDirty();
}

void UIMultiScroller::ResetScroller() {
  // GetPosIndex does not go below 0, so -1 makes the closing OnValueChange see a new line and fill
  // the window again even if the list already stood at the top.
  _index = -1;
  if (RectTransform* c = _content.get()) {
    if (_movement == Arrangement::Vertical)
      c->anchoredPosition.y = 0;
    else
      c->anchoredPosition.x = 0;
    c->ApplyLayout();
  }
  for (auto& p : _itemList) {
    UIMultiScrollIndex* item = p.get();
    if (!item) continue;
    if (OnItemRecycle) engine::Log::Guarded([&] { OnItemRecycle(item->Index(), item->gameObject()); });
    // The objects are kept for reuse, so the refill takes them before it queues any new ones.
    _unUsedQueue.emplace_back(item);
  }
  _itemList.clear();
  OnValueChange();
}

GameObject* UIMultiScroller::GetItemByIndex(int32_t index) const {
  for (const auto& p : _itemList)
    if (UIMultiScrollIndex* item = p.get(); item && item->Index() == index) return item->gameObject();
  return nullptr;
}

float UIMultiScroller::GetScrollbarValueByPosY(float currY) const {
  RectTransform* c = _content.get();
  const float height = c ? c->rect().height : 0;
  // The distance the content can travel. If it all fits into the visible region this is 0 and the
  // result is 1, the top.
  const float s = std::max(0.0f, height - VisibleRegionHeight);
  // Finds the bar value that brings currY to the middle of the visible region. A content of 1000
  // and a region of 400 leave 600 to travel, so a currY of -500 gives 1 - 300 / 600 = 0.5.
  // Positions in the upper half of the first view stay at 1, and the lower limit is 0.001.
  if (s > 0 && currY < GetPosition(VisibleRegionRows / 2).y)
    return std::max(0.001f, 1 - (-VisibleRegionHeight * 0.5f - currY) / s);
  return 1;
}

float UIMultiScroller::GetScrollbarValueByIndex(int32_t currIndex) const {
  // GetPosition gives the cell's upper edge, so half a cell height is taken off to aim at its
  // middle.
  return GetScrollbarValueByPosY(GetPosition(currIndex).y - 0.5f * static_cast<float>(cellHeight));
}

void UIMultiScroller::OnDestroy() {
  _itemList.clear();
  itemPrefab.reset();
  _content.reset();
  _unUsedQueue.clear();
  OnItemCreate = nullptr;
}

// ---- VexaRecycleScrollList ------------------------------------------------------------------

void VexaScrollerCellView::RefreshCellView() {
  if (onRefreshCellView) {
    auto* rt = dynamic_cast<RectTransform*>(transform());
    engine::Log::Guarded([&] { onRefreshCellView(rt, dataIndex, cellIndex); });
  }
}

void VexaRecycleScrollList::Attach() {
  if (attached_) return;
  engine::ui::RecyclingListView* list = scroller.get();
  // Returning before attached_ is set lets a later Refresh try again once the list is linked.
  if (!list) return;
  attached_ = true;
  list->dataSource = this;
  // The callback holds a handle and not this, so a call after the component is gone does nothing.
  list->cellViewInstantiated = [self = ObjPtr<VexaRecycleScrollList>(this)](engine::ui::RecyclingListView& l,
                                                                            engine::ui::RecyclingCellView& v) {
    if (VexaRecycleScrollList* s = self.get()) s->CellViewInstantiated(l, v);
  };
}

void VexaRecycleScrollList::Refresh() {
  // The list needs its data source before ReloadData can ask for counts and sizes.
  Attach();
  if (engine::ui::RecyclingListView* list = scroller.get()) list->ReloadData(0);
}

void VexaRecycleScrollList::RefreshActiveCellViews() {
  if (engine::ui::RecyclingListView* list = scroller.get()) list->RefreshActiveCellViews();
}

int32_t VexaRecycleScrollList::GetNumberOfCells(engine::ui::RecyclingListView&) {
  if (!getNumberOfCellsFunc) return 0;
  int32_t n = 0;
  // If the guarded call ends without a result, the count stays 0 and the list is empty.
  engine::Log::Guarded([&] { n = getNumberOfCellsFunc(); });
  return n;
}

float VexaRecycleScrollList::GetCellViewSize(engine::ui::RecyclingListView&, int32_t dataIndex) {
  if (!getCellViewSizeFunc) return DefaultGetCellViewSize(dataIndex);
  float size = 0;
  engine::Log::Guarded([&] { size = getCellViewSizeFunc(dataIndex); });
  return size;
}

// Asked once for the default size and again for the cell itself, so getCellPrefabFunc should give
// the same template for the same index. Without it the first template serves each cell.
VexaRecycleScrollList::Template VexaRecycleScrollList::GetCellViewPrefab(int32_t dataIndex) const {
  if (getCellPrefabFunc) {
    Template t;
    engine::Log::Guarded([&] { t = getCellPrefabFunc(cellViewPrefabs, dataIndex); });
    return t;
  }
  return cellViewPrefabs.empty() ? nullptr : cellViewPrefabs.front();
}

float VexaRecycleScrollList::DefaultGetCellViewSize(int32_t dataIndex) const {
  const Template t = GetCellViewPrefab(dataIndex);
  if (!t || t->nodes().empty()) return 0;
  // The size is read from the template's first node, so no cell has to be built to measure it.
  const glm::vec2 size = t->nodes().front().rect.sizeDelta;
  engine::ui::RecyclingListView* list = scroller.get();
  const bool horizontal = list && list->scrollDirection == engine::ui::RecyclingListView::ScrollDirection::Horizontal;
  return horizontal ? size.x : size.y;
}

engine::ui::RecyclingCellView* VexaRecycleScrollList::GetCellView(engine::ui::RecyclingListView& list,
                                                                  int32_t dataIndex, int32_t cellIndex) {
  const Template t = GetCellViewPrefab(dataIndex);
  if (!t) return nullptr;
  engine::ui::RecyclingCellView* base =
      list.GetCellView(*t, [](GameObject& go) { return go.AddComponent<VexaScrollerCellView>(); });
  base->gameObject()->SetActive(true);
  base->gameObject()->set_name("Cell " + std::to_string(dataIndex));
  // Both indices and the callback must be in place before RefreshCellView, which passes them on.
  base->dataIndex = dataIndex;
  base->cellIndex = cellIndex;
  // Assigned on each use, so a recycled cell gets the present callback. A cell of another type has
  // no such callback and just runs its own refresh.
  if (auto* view = dynamic_cast<VexaScrollerCellView*>(base)) view->onRefreshCellView = onRefreshCellView;
  base->RefreshCellView();
  return base;
}

void VexaRecycleScrollList::CellViewInstantiated(engine::ui::RecyclingListView&,
                                                 engine::ui::RecyclingCellView& cellView) {
  if (!onInitCell) return;
  auto* rt = dynamic_cast<RectTransform*>(cellView.transform());
  engine::Log::Guarded([&] { onInitCell(rt); });
}

void VexaRecycleScrollList::OnDestroy() {
  // The list holds a plain pointer to this object, which must not outlive it. A source that has
  // been set by someone else since is left alone.
  if (engine::ui::RecyclingListView* list = scroller.get(); list && list->dataSource == this) {
    list->dataSource = nullptr;
    list->cellViewInstantiated = nullptr;
  }
}

// ---- UIScrollCellAlphaChange ----------------------------------------------------------------

void UIScrollCellAlphaChange::Start() {
  // The nearest ancestor with a ScrollRect is taken; without one, Update does nothing.
  for (engine::Transform* t = transform()->parent(); t; t = t->parent())
    if (t->gameObject()->GetComponent<engine::ui::ScrollRect>()) {
      rectTransformScroll = ObjPtr<RectTransform>(dynamic_cast<RectTransform*>(t));
      break;
    }
  // Moving the pivot to the right or upper edge makes local coordinates run from 0 there to minus
  // the full size at the opposite edge, which is what the fade in Update counts on.
  if (RectTransform* s = rectTransformScroll.get()) {
    if (direction == Direction::Horizontal)
      s->pivot.x = 1;
    else
      s->pivot.y = 1;
    s->ApplyLayout();
  }
  canvasGroup = ObjPtr<CanvasGroup>(EnsureCanvasGroup(*gameObject()));
}

void UIScrollCellAlphaChange::Update() {
  RectTransform* s = rectTransformScroll.get();
  CanvasGroup* group = canvasGroup.get();
  if (!s || !group) return;
  // Interface canvases here lay out in screen pixels, so a world position is its screen point.
  const glm::vec3 world = transform()->position();
  screenPos = glm::vec2(world);
  const auto corners = s->GetWorldCorners();
  // Corners 0 and 2 lie opposite each other; taking the minimum and maximum makes the test
  // independent of which is which.
  const glm::vec2 lo = glm::min(glm::vec2(corners[0]), glm::vec2(corners[2]));
  const glm::vec2 hi = glm::max(glm::vec2(corners[0]), glm::vec2(corners[2]));
  // Outside the scroll area the cell keeps the alpha it last had.
  if (screenPos.x < lo.x || screenPos.x > hi.x || screenPos.y < lo.y || screenPos.y > hi.y) return;
  localPos = glm::vec2(s->InverseTransformPoint(world));
  const engine::Rect r = s->rect();
  // In an area 400 high, a cell 100 below the upper edge has a local y of -100 and an alpha of 1 -
  // 100 / 400 = 0.75.
  const float a =
      direction == Direction::Vertical ? 1 - std::fabs(localPos.y) / r.height : 1 - std::fabs(localPos.x) / r.width;
  alhpa = std::clamp(a, 0.0f, 1.0f);
  group->alpha = alhpa;
}

}  // namespace vexa::ui

namespace vexa::ui {

namespace {

namespace f = engine::ui::fields;
using nlohmann::json;

template <class T, class Owner, class Member>
void LinkTo(GameObject& go, const json& fields, const char* key, Owner* owner, Member member) {
  // The link may be resolved after the factory has returned, so the callback keeps a handle to the
  // component and drops the result if that yields null.
  const ObjPtr<Owner> self(owner);
  f::Link<T>(go, fields, key, [self, member](T* found) {
    if (Owner* o = self.get()) o->*member = ObjPtr<T>(found);
  });
}

void ScrollerFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<UIScroller>();
  f::Read(go, fields, "moveToCenterSpeed", s->moveToCenterSpeed);
  f::Read(go, fields, "openAlphaChange", s->openAlphaChange);
  f::Read(go, fields, "loop", s->loop);
  f::ReadEnum(go, fields, "direction", {"Vertical", "Horizontal"}, s->direction);
  f::ReadVec2(go, fields, "elementShrinkage", s->elementShrinkage);
  f::ReadVec2(go, fields, "minScale", s->minScale);
  f::Read(go, fields, "startingIndex", s->startingIndex);
  f::Read(go, fields, "stopMomentumOnEnd", s->stopMomentumOnEnd);
  f::Read(go, fields, "disableUnfocused", s->disableUnfocused);
  LinkTo<engine::ui::ScrollRect>(go, fields, "scrollRect", s, &UIScroller::scrollRect);
  LinkTo<RectTransform>(go, fields, "center", s, &UIScroller::center);
  LinkTo<RectTransform>(go, fields, "elementSize", s, &UIScroller::m_elementSize);
}

// Reads the grid's measures and references. The item template is not among the fields, so
// itemPrefab has to be set by code before items can be built.
void MultiScrollerFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<UIMultiScroller>();
  f::ReadEnum(go, fields, "movement", {"Horizontal", "Vertical"}, s->_movement);
  f::Read(go, fields, "maxPerLine", s->maxPerLine);
  f::Read(go, fields, "spacingX", s->spacingX);
  f::Read(go, fields, "spacingY", s->spacingY);
  f::Read(go, fields, "cellWidth", s->cellWidth);
  f::Read(go, fields, "cellHeight", s->cellHeight);
  f::Read(go, fields, "viewCount", s->viewCount);
  f::Read(go, fields, "VisibleRegionHeight", s->VisibleRegionHeight);
  f::Read(go, fields, "VisibleRegionRows", s->VisibleRegionRows);
  LinkTo<RectTransform>(go, fields, "content", s, &UIMultiScroller::_content);
  LinkTo<engine::ui::ScrollRect>(go, fields, "scrollRect", s, &UIMultiScroller::m_ScrollRect);
}

// Links just the engine list; cell templates and callbacks have to be set by code, followed by
// Refresh.
void RecycleListFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<VexaRecycleScrollList>();
  LinkTo<engine::ui::RecyclingListView>(go, fields, "scroller", s, &VexaRecycleScrollList::scroller);
}

void AlphaChangeFactory(GameObject& go, const json& fields) {
  auto* s = go.AddComponent<UIScrollCellAlphaChange>();
  f::ReadEnum(go, fields, "direction", {"Vertical", "Horizontal"}, s->direction);
}

}  // namespace

void RegisterScrollListComponents() {
  // Stored templates refer to components by these strings, so a changed name would no longer match
  // existing screen data.
  engine::ComponentRegistry::Register("UIScroller", &ScrollerFactory);
  engine::ComponentRegistry::Register("UIMultiScroller", &MultiScrollerFactory);
  engine::ComponentRegistry::Register("UIMultiScrollIndex",
                                      [](GameObject& go, const json&) { go.AddComponent<UIMultiScrollIndex>(); });
  engine::ComponentRegistry::Register("VexaRecycleScrollList", &RecycleListFactory);
  engine::ComponentRegistry::Register("VexaScrollerCellView",
                                      [](GameObject& go, const json&) { go.AddComponent<VexaScrollerCellView>(); });
  engine::ComponentRegistry::Register("UIScrollCellAlphaChange", &AlphaChangeFactory);
}

}  // namespace vexa::ui
