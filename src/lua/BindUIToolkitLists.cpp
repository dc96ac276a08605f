// The toolkit's lists for scripts: the centring picker, the grid that keeps its visible lines, the
// recycling list adapter with its cell views and the engine's recycling list view they sit on.
#include <optional>
#include <vector>

#include "engine/ui/RecyclingListView.h"
#include "lua/LuaBinder.h"
#include "ui/ScrollLists.h"

namespace vexa::lua {

namespace {

namespace eui = engine::ui;

// The element array may be nil: the picker then takes the content's children.
void UpdateChildren(ui::UIScroller* self, int32_t startingIndex,
                    std::optional<std::vector<engine::GameObject*>> elements) {
  // A nil array becomes an empty vector, so nil and an empty table reach the picker as the same
  // call. value_or copies the vector here, but its elements are pointers, so the game objects
  // themselves are not duplicated.
  self->updateChildren(startingIndex, elements.value_or(std::vector<engine::GameObject*>{}));
}

// Lets a script leave the factor out. A missing factor becomes 0.0f, so a bare ReloadData call and
// ReloadData with 0 do the same, while 0.5 is passed on as it is.
void ReloadData(eui::RecyclingListView* self, std::optional<float> factor) {
  self->ReloadData(factor.value_or(0.0f));
}

// A missing position is replaced by (0, 0), which means the scroller cannot tell an omitted
// argument from a real zero position.
void OnValueChange(ui::UIMultiScroller* self, std::optional<glm::vec2> position) {
  self->OnValueChange(position.value_or(glm::vec2(0.0f)));
}

// The data-source operations take the list by reference; scripts hand it over as an object.
int32_t NumberOfCells(ui::VexaRecycleScrollList* self, eui::RecyclingListView* list) {
  // The list arrives as a pointer but the adapter wants a reference, and dereferencing null is
  // undefined behaviour in C++. A null list therefore reports zero cells without reaching the
  // adapter.
  return list ? self->GetNumberOfCells(*list) : 0;
}
// A null list gives a size of 0.0f. With a list present, dataIndex is forwarded without a range
// check, so its validity is left to the adapter and the caller.
float CellViewSize(ui::VexaRecycleScrollList* self, eui::RecyclingListView* list, int32_t dataIndex) {
  return list ? self->GetCellViewSize(*list, dataIndex) : 0.0f;
}
// Scripts must be ready for a null result, which is what a null list yields. The data index goes
// before the cell index, and since both are int32_t, swapping them would still compile.
eui::RecyclingCellView* CellView(ui::VexaRecycleScrollList* self, eui::RecyclingListView* list, int32_t dataIndex,
                                 int32_t cellIndex) {
  return list ? self->GetCellView(*list, dataIndex, cellIndex) : nullptr;
}
// Both objects are needed because both are passed on by reference. If either is null the call does
// nothing and reports nothing back to the script.
void Instantiated(ui::VexaRecycleScrollList* self, eui::RecyclingListView* list, eui::RecyclingCellView* view) {
  if (list && view) self->CellViewInstantiated(*list, *view);
}

// Serves as the reading half of the Index property registered below; SetIndex is the writing half.
int32_t MultiIndex(ui::UIMultiScrollIndex* self) {
  return self->Index();
}

}  // namespace

// Publishes each class under the string names given here. Those strings are what scripts use, so a
// C++ member can be renamed freely as long as its string stays the same. RecyclingCellView is
// registered ahead of VexaScrollerCellView, which names it as its base.
void BindUIToolkitLists(bind::Registrar& reg) {
  using Scroller = ui::UIScroller;
  // updateChildren is bound to the wrapper above so that its array may be nil, while SnapToElement
  // binds the member directly. ElementSizeVec2, ElementCount and scrollingPanel are given a single
  // accessor and no setter.
  reg.Class<Scroller>("UIScroller")
      .Base<engine::Behaviour>()
      .Field<&Scroller::moveToCenterSpeed>("moveToCenterSpeed")
      .Field<&Scroller::openAlphaChange>("openAlphaChange")
      .Field<&Scroller::loop>("loop")
      .Field<&Scroller::direction>("direction")
      .Field<&Scroller::scrollRect>("scrollRect")
      .Field<&Scroller::center>("center")
      .Field<&Scroller::elementShrinkage>("elementShrinkage")
      .Field<&Scroller::minScale>("minScale")
      .Field<&Scroller::startingIndex>("startingIndex")
      .Field<&Scroller::stopMomentumOnEnd>("stopMomentumOnEnd")
      .Field<&Scroller::disableUnfocused>("disableUnfocused")
      .Field<&Scroller::OnFocusChanged>("OnFocusChanged")
      .Field<&Scroller::focusedElementIndex>("focusedElementIndex")
      .Field<&Scroller::result>("result")
      .Property<&Scroller::ElementSizeVec2>("ElementSizeVec2")
      .Property<&Scroller::ElementCount>("ElementCount")
      .Property<&Scroller::scrollingPanel>("scrollingPanel")
      .Method<&UpdateChildren>("updateChildren")
      .Method<&Scroller::SnapToElement>("SnapToElement")
      .Enum<Scroller::ScrollDirection>("ScrollDirection", {{"Vertical", Scroller::ScrollDirection::Vertical},
                                                           {"Horizontal", Scroller::ScrollDirection::Horizontal}});

  using Multi = ui::UIMultiScroller;
  reg.Class<ui::UIMultiScrollIndex>("UIMultiScrollIndex")
      .Base<engine::Behaviour>()
      .Property<&MultiIndex, &ui::UIMultiScrollIndex::SetIndex>("Index")
      .Method<&ui::UIMultiScrollIndex::SetScroller>("SetScroller");
  // Two script names differ from their C++ members: m_ScrollRect appears as _ScrollRect, and
  // Started appears as the property Start, which is read rather than called. OnValueChange names
  // the free function above, not the member, which is how its position becomes optional.
  reg.Class<Multi>("UIMultiScroller")
      .Base<engine::Behaviour>()
      .Field<&Multi::_movement>("_movement")
      .Field<&Multi::maxPerLine>("maxPerLine")
      .Field<&Multi::spacingX>("spacingX")
      .Field<&Multi::spacingY>("spacingY")
      .Field<&Multi::cellWidth>("cellWidth")
      .Field<&Multi::cellHeight>("cellHeight")
      .Field<&Multi::viewCount>("viewCount")
      .Field<&Multi::itemPrefab>("itemPrefab")
      .Field<&Multi::_content>("_content")
      .Field<&Multi::m_ScrollRect>("_ScrollRect")
      .Field<&Multi::OnItemCreate>("OnItemCreate")
      .Field<&Multi::OnItemRecycle>("OnItemRecycle")
      .Field<&Multi::VisibleRegionHeight>("VisibleRegionHeight")
      .Field<&Multi::VisibleRegionRows>("VisibleRegionRows")
      .Property<&Multi::DataCount>("DataCount")
      .Property<&Multi::Started>("Start")
      .Method<&Multi::Init>("Init")
      .Method<&Multi::ResetScroller>("ResetScroller")
      .Method<&OnValueChange>("OnValueChange")
      .Method<&Multi::GetItemByIndex>("GetItemByIndex")
      .Method<&Multi::GetPosition>("GetPosition")
      .Method<&Multi::GetScrollbarValueByIndex>("GetScrollbarValueByIndex")
      .Method<&Multi::GetScrollbarValueByPosY>("GetScrollbarValueByPosY")
      .Method<&Multi::RecycleItem>("RecycleItem")
      .Method<&Multi::CreateItem>("CreateItem")
      .Enum<Multi::Arrangement>(
          "Arrangement", {{"Horizontal", Multi::Arrangement::Horizontal}, {"Vertical", Multi::Arrangement::Vertical}});

  using List = eui::RecyclingListView;
  reg.Class<eui::RecyclingCellView>("RecyclingCellView")
      .Base<engine::Behaviour>()
      .Field<&eui::RecyclingCellView::dataIndex>("dataIndex")
      .Field<&eui::RecyclingCellView::cellIndex>("cellIndex")
      .Field<&eui::RecyclingCellView::active>("active")
      .Method<&eui::RecyclingCellView::RefreshCellView>("RefreshCellView");
  // ScrollPosition has a getter and a setter, whereas NumberOfCells and ScrollSize have only the
  // first. The unqualified ReloadData is the wrapper with the optional factor; writing
  // List::ReloadData here would bypass its default.
  reg.Class<List>("RecyclingListView")
      .Base<engine::Behaviour>()
      .Field<&List::scrollDirection>("scrollDirection")
      .Field<&List::spacing>("spacing")
      .Property<&List::NumberOfCells>("NumberOfCells")
      .Property<&List::ScrollSize>("ScrollSize")
      .Property<&List::ScrollPosition, &List::SetScrollPosition>("ScrollPosition")
      .Method<&ReloadData>("ReloadData")
      .Method<&List::RefreshActiveCellViews>("RefreshActiveCellViews")
      .Enum<List::ScrollDirection>("ScrollDirection", {{"Vertical", List::ScrollDirection::Vertical},
                                                       {"Horizontal", List::ScrollDirection::Horizontal}});
  // Adds its own callback to the inherited cell view. The adapter below has a field with the same
  // name, but the two are separate members and setting one does not assign the other.
  reg.Class<ui::VexaScrollerCellView>("VexaScrollerCellView")
      .Base<eui::RecyclingCellView>()
      .Field<&ui::VexaScrollerCellView::onRefreshCellView>("onRefreshCellView");
  using Adapter = ui::VexaRecycleScrollList;
  // The four operations that take a list go through the null-checking wrappers, and the rest bind
  // the adapter's members directly. For example, GetCellView with a nil list, data index 3 and
  // cell index 0 returns null before the adapter is touched.
  reg.Class<Adapter>("VexaRecycleScrollList")
      .Base<engine::Behaviour>()
      .Field<&Adapter::scroller>("scroller")
      .Field<&Adapter::cellViewPrefabs>("cellViewPrefabs")
      .Field<&Adapter::onInitCell>("onInitCell")
      .Field<&Adapter::onRefreshCellView>("onRefreshCellView")
      .Field<&Adapter::getNumberOfCellsFunc>("getNumberOfCellsFunc")
      .Field<&Adapter::getCellViewSizeFunc>("getCellViewSizeFunc")
      .Field<&Adapter::getCellPrefabFunc>("getCellPrefabFunc")
      .Method<&Adapter::Refresh>("Refresh")
      .Method<&Adapter::RefreshActiveCellViews>("RefreshActiveCellViews")
      .Method<&NumberOfCells>("GetNumberOfCells")
      .Method<&CellViewSize>("GetCellViewSize")
      .Method<&CellView>("GetCellView")
      .Method<&Adapter::GetCellViewPrefab>("GetCellViewPrefab")
      .Method<&Adapter::DefaultGetCellViewSize>("DefaultGetCellViewSize")
      .Method<&Instantiated>("CellViewInstantiated");

  using Fade = ui::UIScrollCellAlphaChange;
  // The spelling alhpa is shared by the member and the script name, so scripts must use it
  // exactly; changing the string would break those that do. Direction is an enum of this class,
  // distinct from the ScrollDirection enums above.
  reg.Class<Fade>("UIScrollCellAlphaChange")
      .Base<engine::Behaviour>()
      .Field<&Fade::direction>("direction")
      .Field<&Fade::canvasGroup>("canvasGroup")
      .Field<&Fade::rectTransformScroll>("rectTransformScroll")
      .Field<&Fade::screenPos>("screenPos")
      .Field<&Fade::localPos>("localPos")
      .Field<&Fade::alhpa>("alhpa")
      .Enum<Fade::Direction>("Direction",
                             {{"Vertical", Fade::Direction::Vertical}, {"Horizontal", Fade::Direction::Horizontal}});
}

}  // namespace vexa::lua
