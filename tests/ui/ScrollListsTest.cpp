/*
 * Drives a snapping picker, a grid and a list that reuse their items, and a cell fade, using
 * laid-out objects, hand-set positions and scripted touches. Lists builds the shared scroll view;
 * Picker, Grid and Recycling each add a Make function and vectors that record callbacks, so tests
 * can compare the order of events. In content anchored at its top left, rows sit at negative y and
 * the list scrolls down as the content's own y grows. After a test writes a position by hand,
 * ApplyLayout runs before the Tick or callback that reads it.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/Assets.h"
#include "engine/InterfaceFixture.h"
#include "engine/ui/RecyclingListView.h"
#include "ui/ScrollLists.h"

namespace vexa::ui {
namespace {

using namespace engine;
using namespace engine::ui;
using engine::ui::test::InterfaceFixture;

// One interface object of a size, anchored at its parent's top-left corner.
std::shared_ptr<GameObjectTemplate> RowTemplate(const std::string& name, glm::vec2 size) {
  std::vector<GameObjectTemplate::Node> nodes(1);
  nodes[0].name = name;
  nodes[0].hasRect = true;
  // With both anchors at one point, sizeDelta is the object's size, and the top-left pivot makes
  // anchoredPosition the offset of its top-left corner.
  nodes[0].rect.anchorMin = nodes[0].rect.anchorMax = nodes[0].rect.pivot = {0, 1};
  nodes[0].rect.sizeDelta = size;
  return std::make_shared<GameObjectTemplate>(name, nodes);
}

class Lists : public InterfaceFixture {
 protected:
  // A scroll view over the whole 200x100 screen (with an image to catch touches) and its content.
  ScrollRect* MakeScrollView(GameObject* canvas) {
    GameObject* view = MakeStretched(canvas, "View");
    view->AddComponent<Image>();
    auto* scroll = view->AddComponent<ScrollRect>();
    GameObject* content = MakeRect(view, "Content", {0, 0}, {200, 100});
    // The top-left pivot keeps the top edge in place when the content's height changes, so one
    // 25-pixel line down is simply y = 25.
    Rt(content)->anchorMin = Rt(content)->anchorMax = Rt(content)->pivot = {0, 1};
    scroll->content = ObjPtr<RectTransform>(Rt(content));
    scroll->horizontal = false;
    EventSystem::Ensure();
    return scroll;
  }
};

// ---- UIScroller -------------------------------------------------------------------------------

class Picker : public Lists {
 protected:
  // n elements of 100x100 in a scroll view, with the centre marker at the view's centre.
  UIScroller* Make(int32_t n, UIScroller::ScrollDirection dir, bool loop) {
    GameObject* canvas = MakeCanvas();
    GameObject* view = MakeRect(canvas, "Picker", {0, 0}, {200, 100});
    auto* scroll = view->AddComponent<ScrollRect>();
    // Unlike in MakeScrollView the content is centred, so an element is in the middle when its
    // position and the content's add up to zero.
    content = Rt(MakeRect(view, "Content", {0, 0}, {100, 100}));
    scroll->content = ObjPtr<RectTransform>(content);
    for (int32_t i = 0; i < n; ++i) MakeRect(content->gameObject(), "E" + std::to_string(i), {0, 0}, {10, 10});
    auto* picker = view->AddComponent<UIScroller>();
    // Make just fills in fields; the tests start the layout with updateChildren, giving a starting
    // index or -1 to stay at element 0.
    picker->center = ObjPtr<RectTransform>(Rt(MakeRect(view, "Center", {0, 0}, {100, 100})));
    picker->direction = dir;
    picker->loop = loop;
    picker->OnFocusChanged = [this](int32_t i) { focusChanges.push_back(i); };
    return picker;
  }
  static float X(UIScroller* p, int32_t i) { return p->m_ElementsTransformArray[i]->anchoredPosition.x; }
  static float Y(UIScroller* p, int32_t i) { return p->m_ElementsTransformArray[i]->anchoredPosition.y; }
  RectTransform* content = nullptr;
  std::vector<int32_t> focusChanges;
};

// A loop places the last element before element 0, so that element 0 has a neighbour on both
// sides: three elements lie at 0, 100 and -100. With two elements that is impossible, so the loop
// flag is cleared with a warning.
TEST_F(Picker, LaysOutElementsAndKeepsLoopOnlyFromThreeElements) {
  struct Case {
    int32_t n;
    UIScroller::ScrollDirection dir;
    bool loop;
    std::vector<float> along;  // x (horizontal) or y (vertical) of each element
    bool loopAfter;
  } cases[] = {
      {3, UIScroller::ScrollDirection::Horizontal, true, {0, 100, -100}, true},
      {4, UIScroller::ScrollDirection::Vertical, true, {0, -100, -200, 100}, true},
      {3, UIScroller::ScrollDirection::Vertical, false, {0, -100, -200}, false},
      {2, UIScroller::ScrollDirection::Horizontal, true, {0, 100}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    UIScroller* p = Make(c.n, c.dir, c.loop);
    p->updateChildren(-1);
    ASSERT_EQ(p->ElementCount(), c.n);
    EXPECT_EQ(p->loop, c.loopAfter);
    for (int32_t j = 0; j < c.n; ++j)
      EXPECT_EQ(c.dir == UIScroller::ScrollDirection::Horizontal ? X(p, j) : Y(p, j), c.along[j]) << j;
    if (c.loopAfter) {
      // Top and bottom name the two ends of the layout, not the first and last index: for n = 4
      // the top is 4 / 2 + 1 = 3, at y 100, and the bottom is 2, at y -200.
      EXPECT_EQ(p->m_TopElementIndex, c.n / 2 + 1);
      EXPECT_EQ(p->m_BottomElementIndex, c.n / 2);
    }
    EXPECT_EQ(p->m_ElementsTransformArray[0]->sizeDelta, glm::vec2(100, 100));
  }
  EXPECT_TRUE(log().Contains(LogLevel::Warning, "由于元素数量小于三，因此取消循环设置"));
}

// In a frame the picker measures the elements' distances to the centre marker, scales them by 1 /
// (0.0005 × distance + 1), focuses the nearest and pulls the content towards it.
TEST_F(Picker, ScalesByDistanceFocusesTheNearestAndSnapsTowardsIt) {
  UIScroller* p = Make(3, UIScroller::ScrollDirection::Vertical, false);
  p->openAlphaChange = true;
  p->updateChildren(-1);
  Tick();
  EXPECT_FLOAT_EQ(p->distance[1], 100);
  EXPECT_FLOAT_EQ(p->m_ElementsTransformArray[0]->localScale.x, 1);
  EXPECT_FLOAT_EQ(p->m_ElementsTransformArray[1]->localScale.y, 1 / (0.0005f * 100 + 1));
  EXPECT_FLOAT_EQ(p->m_ElementsTransformArray[2]->localScale.x, 1 / (0.0005f * 200 + 1));
  // With openAlphaChange, elements out of focus are dimmed to 0.7 and take no touches; gaining the
  // focus restores both.
  EXPECT_FLOAT_EQ(p->_arrayOfElements[1]->GetComponent<CanvasGroup>()->alpha, 0.7f);
  EXPECT_FALSE(p->_arrayOfElements[1]->GetComponent<CanvasGroup>()->blocksRaycasts);
  EXPECT_TRUE(focusChanges.empty());

  // Element 1 is 30 units above the centre: it takes the focus and the content moves by
  // 30 × dt × speed towards it.
  content->anchoredPosition.y = 70;
  // Element 0 is now 70 from the centre and element 1, laid out at -100, is 30 from it, so element
  // 1 is the nearest.
  content->ApplyLayout();
  Tick();
  EXPECT_EQ(p->focusedElementIndex, 1);
  EXPECT_EQ(focusChanges, std::vector<int32_t>{1});
  // One frame of 1/60 s at speed 2 covers 30 × 2 / 60 = 1, from 70 to 71.
  EXPECT_NEAR(content->anchoredPosition.y, 70 + 30 * (2.0f / 60.0f), 1e-3);
  EXPECT_TRUE(p->_arrayOfElements[1]->GetComponent<CanvasGroup>()->blocksRaycasts);
  EXPECT_FLOAT_EQ(p->_arrayOfElements[1]->GetComponent<CanvasGroup>()->alpha, 1);
  // A step is 1/30 of the remaining gap, so the content eases in and never jumps; 600 frames
  // shrink the gap of 30 far below 0.01.
  Tick(600);
  EXPECT_NEAR(content->anchoredPosition.y, 100, 0.01);
}

TEST_F(Picker, SnapIgnoresOutOfRangeTargetsAndClampsTheStartingIndex) {
  UIScroller* p = Make(3, UIScroller::ScrollDirection::Horizontal, false);
  p->updateChildren(9);  // beyond the last element: snaps to element 2
  EXPECT_EQ(content->anchoredPosition.x, -200);
  Tick();
  EXPECT_EQ(p->focusedElementIndex, 2);
  // Target 2 is already centred; -1 and 3 lie outside 0..2 and are ignored, not clamped as the
  // starting index is.
  for (int32_t target : {2, -1, 3}) {
    p->SnapToElement(target);
    EXPECT_EQ(content->anchoredPosition.x, -200) << target;
  }
}

// When the focus moves, the element at the far end is carried across, so the focused one keeps a
// neighbour on both sides. Comparing indices is not enough to tell the direction, since 2 to 0 can
// be a step forward.
TEST_F(Picker, LoopMovesTheEndElementAcrossWhenTheFocusWraps) {
  UIScroller* p = Make(3, UIScroller::ScrollDirection::Horizontal, true);
  p->updateChildren(2);  // forward twice: 2 then 0 move after the bottom element
  EXPECT_EQ(p->focusedElementIndex, 2);
  // The layout starts at 0, 100, -100. Focusing 1 moves element 2 from -100 to 200, then focusing
  // 2 moves element 0 from 0 to 300.
  EXPECT_EQ((std::vector<float>{X(p, 0), X(p, 1), X(p, 2)}), (std::vector<float>{300, 100, 200}));
  EXPECT_EQ(p->m_TopElementIndex, 1);
  EXPECT_EQ(p->m_BottomElementIndex, 0);
  EXPECT_EQ(content->anchoredPosition.x, -200);

  // Dragged one more pitch forward: 2 → 0 counts as forward, the top element (1) goes last.
  content->anchoredPosition.x = -300;
  content->ApplyLayout();
  Tick();
  // Just the drag is reported; the two steps made by updateChildren(2) raised no focus event.
  EXPECT_EQ(focusChanges, std::vector<int32_t>{0});
  EXPECT_EQ(X(p, 1), 400);
  EXPECT_EQ(p->m_TopElementIndex, 2);
  EXPECT_EQ(p->m_BottomElementIndex, 1);

  // Dragged back a pitch: 0 → 2 counts as backward, the bottom element (1) goes first again.
  content->anchoredPosition.x = -200;
  content->ApplyLayout();
  Tick();
  EXPECT_EQ(focusChanges, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(X(p, 1), 100);
  EXPECT_EQ(p->m_TopElementIndex, 1);
  EXPECT_EQ(p->m_BottomElementIndex, 0);
}

// ---- UIMultiScroller --------------------------------------------------------------------------

class Grid : public Lists {
 protected:
  UIMultiScroller* Make(int32_t rows, ScrollRect* scroll) {
    auto* grid = scroll->gameObject()->AddComponent<UIMultiScroller>();
    grid->_movement = UIMultiScroller::Arrangement::Vertical;
    grid->maxPerLine = 5;
    grid->cellWidth = 30;
    grid->cellHeight = 20;
    grid->spacingX = grid->spacingY = 5;
    grid->viewCount = 2;
    grid->itemPrefab = RowTemplate("Item", {30, 20});
    grid->_content = scroll->content;
    grid->m_ScrollRect = ObjPtr<ScrollRect>(scroll);
    grid->OnItemCreate = [this](int32_t i, GameObject*) { created.push_back(i); };
    grid->OnItemRecycle = [this](int32_t i, GameObject*) { recycled.push_back(i); };
    grid->Init(rows);
    return grid;
  }
  // Being a set, the result is smaller than _itemList if an index is shown twice, which the drag
  // test checks.
  static std::set<int32_t> Shown(UIMultiScroller* g) {
    std::set<int32_t> out;
    for (auto& item : g->_itemList) out.insert(item->Index());
    return out;
  }
  std::vector<int32_t> created, recycled;
};

TEST_F(Grid, PlacesItemsAndSizesTheContent) {
  // Columns 30 + 5 apart, lines 20 + spacingY apart; Horizontal uses spacingY on both axes.
  struct Case {
    UIMultiScroller::Arrangement a;
    int32_t spacingY, i;
    glm::vec3 at;
  } cases[] = {
      {UIMultiScroller::Arrangement::Vertical, 5, 0, {0, 0, 0}},
      {UIMultiScroller::Arrangement::Vertical, 5, 7, {2 * 35, -1 * 25, 0}},
      {UIMultiScroller::Arrangement::Vertical, 15, 13, {3 * 35, -2 * 35, 0}},
      {UIMultiScroller::Arrangement::Horizontal, 15, 7, {1 * 45, -2 * 35, 0}},
  };
  for (const Case& c : cases) {
    UIMultiScroller g;
    g._movement = c.a;
    g.cellWidth = 30;
    g.cellHeight = 20;
    g.spacingX = 5;
    g.spacingY = c.spacingY;
    EXPECT_EQ(g.GetPosition(c.i), c.at) << c.i;
  }
  UIMultiScroller* grid = Make(12, MakeScrollView(MakeCanvas()));
  EXPECT_EQ(grid->_content->sizeDelta.y, 3 * 20 + 2 * 5);  // ceil(12 / 5) lines
}

// Items that leave the two-line window are kept and reused before new objects are made, so the
// count of objects stops at 10.
TEST_F(Grid, KeepsTheVisibleWindowAndReusesItemsScrolledOut) {
  ScrollRect* scroll = MakeScrollView(MakeCanvas());
  UIMultiScroller* grid = Make(12, scroll);
  EXPECT_TRUE(grid->_itemList.empty());  // objects come one per frame
  Tick();
  EXPECT_EQ(grid->InstantiatedCount(), 1u);
  Tick(9);
  EXPECT_EQ(grid->InstantiatedCount(), 10u);
  EXPECT_EQ(Shown(grid), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_NE(grid->GetItemByIndex(7), nullptr);
  EXPECT_EQ(grid->GetItemByIndex(7)->name(), "Scroll_07");
  EXPECT_EQ(Rt(grid->GetItemByIndex(7))->anchoredPosition, glm::vec2(70, -25));

  created.clear();
  scroll->content->anchoredPosition.y = 25;  // one line down
  scroll->content->ApplyLayout();
  grid->OnValueChange();
  // The window moves to 5..14, cut to 5..11 by the 12 rows. Items 4 to 0 are recycled from the
  // back; two objects return as 10 and 11 and three stay spare.
  EXPECT_EQ(recycled, (std::vector<int32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(created, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(Shown(grid), (std::set<int32_t>{5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(grid->GetItemByIndex(10)->name(), "Scroll_10");
  EXPECT_EQ(grid->GetItemByIndex(0), nullptr);
  Tick(5);
  EXPECT_EQ(grid->InstantiatedCount(), 10u);

  recycled.clear();
  grid->ResetScroller();
  EXPECT_EQ(scroll->content->anchoredPosition.y, 0);
  EXPECT_EQ(recycled.size(), 7u);
  // The seven live items and the three left over from the scroll cover the window again.
  EXPECT_EQ(Shown(grid), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Tick(5);
  EXPECT_EQ(grid->InstantiatedCount(), 10u);
}

TEST_F(Grid, AScriptedDragInstantiatesAtMostOneObjectPerFrame) {
  ScrollRect* scroll = MakeScrollView(MakeCanvas());
  UIMultiScroller* grid = Make(500, scroll);
  scroll->onValueChanged.AddListener([grid](glm::vec2 p) { grid->OnValueChange(p); });
  Input::SetTouchScript(TouchScript::Parse("2 drag 100 10 100 95 0.3\n30 drag 100 10 100 95 0.2\n"));
  size_t before = grid->InstantiatedCount(), most = 0;
  for (int frame = 0; frame < 120; ++frame) {
    Tick();
    // The counts are unsigned, so a falling count would wrap to a huge value and fail the limit of
    // 1 below.
    most = std::max(most, grid->InstantiatedCount() - before);
    before = grid->InstantiatedCount();
    std::set<int32_t> shown = Shown(grid);
    EXPECT_EQ(shown.size(), grid->_itemList.size()) << "an index shown twice at frame " << frame;
  }
  // Two drags of 85 pixels cover 170 at most, so passing 200 shows that the content kept moving
  // after the release.
  EXPECT_GT(scroll->content->anchoredPosition.y, 200);
  EXPECT_EQ(most, 1u);
  EXPECT_LE(grid->InstantiatedCount(), 10u);
  EXPECT_EQ(grid->_itemList.size(), 10u);
  // Whole lines above the top edge times five per line: at y 210 that would be floor(8.4) × 5 =
  // 40.
  const int32_t first = static_cast<int32_t>(std::floor(scroll->content->anchoredPosition.y / 25)) * 5;
  EXPECT_EQ(*Shown(grid).begin(), first);
}

// ---- VexaRecycleScrollList over the recycling list view ---------------------------------------

class Recycling : public Lists {
 protected:
  VexaRecycleScrollList* Make(int32_t rows) {
    ScrollRect* scroll = MakeScrollView(MakeCanvas());
    list = scroll->gameObject()->AddComponent<RecyclingListView>();
    auto* adapter = scroll->gameObject()->AddComponent<VexaRecycleScrollList>();
    adapter->scroller = ObjPtr<RecyclingListView>(list);
    adapter->cellViewPrefabs = {RowTemplate("Row", {200, 20}), RowTemplate("Header", {200, 40})};
    // A negative rows value leaves getNumberOfCellsFunc unset, for the test without a cell count.
    if (rows >= 0) adapter->getNumberOfCellsFunc = [rows] { return rows; };
    // inits grows when a view is created and refreshed when a view is given a row, so together
    // they tell reuse from creation.
    adapter->onInitCell = [this](RectTransform* rt) { inits.push_back(rt->gameObject()->name()); };
    adapter->onRefreshCellView = [this](RectTransform*, int32_t data, int32_t) { refreshed.push_back(data); };
    return adapter;
  }
  RecyclingListView* list = nullptr;
  std::vector<std::string> inits;
  std::vector<int32_t> refreshed;
};

TEST_F(Recycling, ShowsTheCellsInSightAndReusesThoseThatLeave) {
  VexaRecycleScrollList* adapter = Make(1000);
  adapter->Refresh();
  // 100 pixels of 20-pixel rows: rows 0..4 (row 5 starts at the lower edge).
  ASSERT_EQ(list->ActiveCellViews().size(), 5u);
  EXPECT_EQ(inits.size(), 5u);
  EXPECT_EQ(refreshed, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(list->ActiveCellViews()[3]->gameObject()->name(), "Cell 3");
  EXPECT_EQ(Rt(list->ActiveCellViews()[3]->gameObject())->anchoredPosition, glm::vec2(0, -60));
  EXPECT_EQ(list->content()->sizeDelta.y, 20000);

  GameObject* row0 = list->ActiveCellViews()[0]->gameObject();
  refreshed.clear();
  list->SetScrollPosition(30);  // rows 1..6, row 1 and row 6 cut by the edges
  // The view spans 30 to 130. The view of row 0 now serves row 5, row 6 needs a sixth view, and
  // rows 1 to 4 are not refreshed again.
  EXPECT_EQ(refreshed, (std::vector<int32_t>{5, 6}));
  EXPECT_EQ(list->ActiveCellViews()[4]->gameObject(), row0);  // the row that left came back first
  EXPECT_EQ(row0->name(), "Cell 5");
  EXPECT_EQ(list->ViewCount(), 6u);

  list->SetScrollPosition(10000);
  // 10000 / 20 = 500 falls on a row boundary, so five rows are in sight and the six views are
  // enough even after a long jump.
  EXPECT_EQ(list->ActiveCellViews().front()->dataIndex, 500);
  EXPECT_EQ(list->ViewCount(), 6u);
  EXPECT_EQ(inits.size(), 6u);

  refreshed.clear();
  // This refreshes the shown rows in place, whereas Refresh also returns the list to the top.
  adapter->RefreshActiveCellViews();
  EXPECT_EQ(refreshed, (std::vector<int32_t>{500, 501, 502, 503, 504}));
  adapter->Refresh();
  EXPECT_EQ(list->ScrollPosition(), 0);
  EXPECT_EQ(list->ActiveCellViews().front()->dataIndex, 0);
}

// A cell's size comes from getCellViewSizeFunc if it is set, otherwise from the template chosen
// for that index: its height in a vertical list, its width in a horizontal one.
TEST_F(Recycling, SizesAndTemplatesComeFromTheScriptsOrTheTemplate) {
  VexaRecycleScrollList* adapter = Make(10);
  adapter->getCellPrefabFunc = [](const std::vector<VexaRecycleScrollList::Template>& t, int32_t i) {
    return i % 3 == 0 ? t[1] : t[0];
  };
  EXPECT_EQ(adapter->DefaultGetCellViewSize(0), 40);
  EXPECT_EQ(adapter->DefaultGetCellViewSize(1), 20);
  adapter->Refresh();
  EXPECT_EQ(list->CellOffset(3), 40 + 20 + 20);
  ASSERT_EQ(list->ActiveCellViews().size(), 4u);  // 40, 20, 20, then 40 from 80 to 120
  list->scrollDirection = RecyclingListView::ScrollDirection::Horizontal;
  EXPECT_EQ(adapter->DefaultGetCellViewSize(0), 200);
  adapter->getCellViewSizeFunc = [](int32_t i) { return 10.0f + static_cast<float>(i); };
  EXPECT_EQ(adapter->GetCellViewSize(*list, 4), 14);
}

// An unset row count means no rows, so neither Refresh nor a frame creates a view.
TEST_F(Recycling, ShowsNothingWithoutACellCount) {
  VexaRecycleScrollList* adapter = Make(-1);
  adapter->Refresh();
  Tick();
  EXPECT_TRUE(list->ActiveCellViews().empty());
  EXPECT_EQ(list->ViewCount(), 0u);
}

TEST_F(Recycling, AFlungListKeepsAScreenfulOfViews) {
  VexaRecycleScrollList* adapter = Make(10000);
  Tick();
  adapter->Refresh();
  Input::SetTouchScript(TouchScript::Parse("2 drag 100 10 100 95 0.1\n20 drag 100 10 100 95 0.1\n"));
  for (int frame = 0; frame < 120; ++frame) {
    Tick();
    const auto& views = list->ActiveCellViews();
    ASSERT_FALSE(views.empty());
    // Shown rows must stay consecutive in each frame, however fast the list moves; ASSERT ends the
    // test at the first gap.
    for (size_t k = 1; k < views.size(); ++k) ASSERT_EQ(views[k]->dataIndex, views[k - 1]->dataIndex + 1);
  }
  EXPECT_GT(list->ScrollPosition(), 400);
  EXPECT_LE(list->ViewCount(), 7u);  // visible rows + 2
  // Equal counts show that reused views are not initialised again.
  EXPECT_EQ(inits.size(), list->ViewCount());
}

// ---- UIScrollCellAlphaChange ------------------------------------------------------------------

TEST_F(Lists, CellAlphaFadesAwayFromTheScrollViewsTopEdge) {
  ScrollRect* scroll = MakeScrollView(MakeCanvas());
  // The view is 100 high and alpha falls linearly from its top edge: 25 below gives 1 - 25 / 100 =
  // 0.75, and 100 below gives 0.
  struct Case {
    float y;  // cell position below the content's top edge
    float alpha;
  } cases[] = {{0, 1}, {-25, 0.75f}, {-50, 0.5f}, {-100, 0}};
  for (const Case& c : cases) {
    GameObject* cell = MakeRect(scroll->content->gameObject(), "Cell", {0, c.y}, {20, 10});
    Rt(cell)->anchorMin = Rt(cell)->anchorMax = {0, 1};
    Rt(cell)->ApplyLayout();
    auto* fade = cell->AddComponent<UIScrollCellAlphaChange>();
    Tick();
    EXPECT_EQ(Rt(scroll->gameObject())->pivot.y, 1);
    ASSERT_TRUE(fade->canvasGroup);
    EXPECT_NEAR(fade->canvasGroup->alpha, c.alpha, 1e-4) << c.y;
  }
  // Outside the view the last alpha stays.
  GameObject* cell = MakeRect(scroll->content->gameObject(), "Far", {0, -50}, {20, 10});
  Rt(cell)->anchorMin = Rt(cell)->anchorMax = {0, 1};
  Rt(cell)->ApplyLayout();
  auto* fade = cell->AddComponent<UIScrollCellAlphaChange>();
  Tick();
  // At 500 below the top the cell is far outside the 100-high view, so alhpa keeps the 0.5 it got
  // at depth 50.
  Rt(cell)->anchoredPosition.y = -500;
  Rt(cell)->ApplyLayout();
  Tick();
  EXPECT_NEAR(fade->alhpa, 0.5f, 1e-4);
}

}  // namespace
}  // namespace vexa::ui
