// A recycling list of 10,000 rows on a 1080x1920 screen, flung by a scripted drag: the list work
// of each frame (recycling rows that left, refreshing the ones that came in, placing them) and the
// objects kept alive. Set beside the same rows built as one object each under a vertical layout,
// as a screen without recycling would do it: its layout pass per frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "engine/Assets.h"
#include "engine/RectTransform.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Input.h"
#include "engine/ui/Layout.h"
#include "engine/ui/RecyclingListView.h"
#include "support/ScopedRuntime.h"
#include "ui/InterfaceComponents.h"
#include "ui/ScrollLists.h"

namespace {

using namespace vexa::engine;
using namespace vexa::engine::ui;
using vexa::ui::VexaRecycleScrollList;

constexpr int32_t kRows = 10000;
constexpr float kRowHeight = 120;

RectTransform* Rt(GameObject* go) {
  return static_cast<RectTransform*>(go->transform());
}

std::shared_ptr<GameObjectTemplate> RowTemplate() {
  std::vector<GameObjectTemplate::Node> nodes(2);
  nodes[0].name = "Row";
  nodes[0].hasRect = true;
  nodes[0].rect.sizeDelta = {1080, kRowHeight};
  nodes[0].components = {{"Image", R"({"color": [0.9, 0.9, 1]})"}};
  nodes[1].name = "Label";
  nodes[1].parent = 0;
  nodes[1].hasRect = true;
  nodes[1].rect.sizeDelta = {900, 80};
  nodes[1].components = {{"Text", R"({"fontSize": 40})"}};
  return std::make_shared<GameObjectTemplate>("Row", nodes);
}

struct ListScreen {
  vexa::test::ScopedRuntime rt;
  std::shared_ptr<GameObject> root;
  ScrollRect* scroll = nullptr;
  RecyclingListView* list = nullptr;

  ListScreen() {
    Screen::Configure(1080, 1920, 440);
    vexa::ui::RegisterInterfaceComponents();
    root = CreateUIObject("Screen");
    root->AddComponent<Canvas>();
    root->AddComponent<GraphicRaycaster>();
    EventSystem::Ensure();
    auto view = CreateUIObject("List");
    view->transform()->SetParent(root->transform());
    Rt(view.get())->anchorMin = {0, 0};
    Rt(view.get())->anchorMax = {1, 1};
    Rt(view.get())->sizeDelta = {0, 0};
    view->AddComponent<Image>();
    scroll = view->AddComponent<ScrollRect>();
    scroll->horizontal = false;
    auto content = CreateUIObject("Content");
    content->transform()->SetParent(view->transform());
    scroll->content = ObjPtr<RectTransform>(Rt(content.get()));
    list = view->AddComponent<RecyclingListView>();
    auto* adapter = view->AddComponent<VexaRecycleScrollList>();
    adapter->scroller = ObjPtr<RecyclingListView>(list);
    adapter->cellViewPrefabs = {RowTemplate()};
    adapter->getNumberOfCellsFunc = [] { return kRows; };
    adapter->onRefreshCellView = [](RectTransform* cell, int32_t dataIndex, int32_t) {
      if (auto* label = cell->gameObject()->GetComponentInChildren<Text>())
        label->set_text("Row " + std::to_string(dataIndex));
    };
    UpdateInterface(true);  // the screen's rectangles, before the list measures its view
    adapter->Refresh();
    list->set_enabled(false);
  }
};

// Three flings: fast drags upwards, the list coasting after each; every frame's list work is timed.
void BM_RecyclingListFling(benchmark::State& state) {
  ListScreen s;
  double longest = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    s.list->SetScrollPosition(0);
    Input::SetTouchScript(TouchScript::Parse(
        "1 drag 540 200 540 1700 0.1\n60 drag 540 200 540 1700 0.1\n120 drag 540 200 540 1700 0.1\n"));
    for (int f = 0; f < 300; ++f) {
      // The frame moves the content (drag, then coasting); the list, left out of the frame's
      // hooks, then follows it under the clock.
      Runtime::Current().Tick(1.0 / 60.0);
      const auto t0 = std::chrono::steady_clock::now();
      s.list->UpdateVisibleCells();
      const auto t1 = std::chrono::steady_clock::now();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(t1 - t0).count());
      ++frames;
    }
  }
  state.counters["longest_frame_ms"] = longest;
  state.counters["objects_alive"] = static_cast<double>(s.list->ViewCount());
  state.counters["rows_shown"] = static_cast<double>(s.list->ActiveCellViews().size());
  state.counters["visible_rows"] = std::ceil(1920.0 / kRowHeight);
  state.counters["scrolled_rows"] = s.list->ScrollPosition() / kRowHeight;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_RecyclingListFling)->Unit(benchmark::kMillisecond)->Iterations(3);

// The layout pass of a frame with the recycling list, and with 10,000 row objects.
void BM_LayoutRecycled(benchmark::State& state) {
  ListScreen s;
  for (auto _ : state) benchmark::DoNotOptimize(UpdateInterface(true).graphicCount());
  state.counters["graphics"] = static_cast<double>(UpdateInterface(true).graphicCount());
  state.counters["rows_shown"] = static_cast<double>(s.list->ActiveCellViews().size());
}
BENCHMARK(BM_LayoutRecycled)->Unit(benchmark::kMillisecond);

void BM_LayoutEveryRow(benchmark::State& state) {
  vexa::test::ScopedRuntime rt;
  Screen::Configure(1080, 1920, 440);
  vexa::ui::RegisterInterfaceComponents();
  auto root = CreateUIObject("Screen");
  root->AddComponent<Canvas>();
  auto content = CreateUIObject("Content");
  content->transform()->SetParent(root->transform());
  Rt(content.get())->sizeDelta = {1080, kRows * kRowHeight};
  content->AddComponent<VerticalLayoutGroup>();
  auto tpl = RowTemplate();
  for (int32_t i = 0; i < kRows; ++i) {
    auto row = tpl->Instantiate(content->transform());
    row->GetComponentInChildren<Text>()->set_text("Row " + std::to_string(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(UpdateInterface(true).graphicCount());
  state.counters["objects_alive"] = kRows;
}
BENCHMARK(BM_LayoutEveryRow)->Unit(benchmark::kMillisecond);

}  // namespace
