// One chat line of 500 characters with 20 pictures and a link, laid out and meshed by EmojiText
// after each new text (links stripped, codes found, the text generator's layout, pictures placed,
// link boxes). Beside it the plain engine text laying out the same 500 characters, where the
// codes stay text: what a screen without pictures pays for the line.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "asset/BundleStorage.h"
#include "asset/pack/BundlePack.h"
#include "engine/RectTransform.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Input.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "ui/EmojiText.h"

namespace {

using namespace vexa;
using namespace vexa::engine;
using namespace vexa::engine::ui;

constexpr int kPictures = 20;

std::string Code(int i) {
  return "[p" + std::to_string(10 + i) + "]";
}

// Words of varied lengths, a picture code every 23 characters or so and one link: 500 characters.
std::string ChatLine() {
  static const char* words[] = {"market", "at", "dawn", "bring", "coins", "for", "the", "stalls", "and", "bread"};
  std::string line = "Mira: see <a href=market>the market</a> ";
  int next = 0, word = 0;
  while (line.size() < 500) {
    if (next < kPictures && line.size() >= static_cast<size_t>(23 * next + 20)) {
      line += Code(next++) + " ";
      continue;
    }
    line += std::string(words[word++ % 10]) + " ";
  }
  line.resize(500);
  return line;
}

struct ChatScreen {
  test::TempDir dir{"vexa-bench-emoji"};
  test::ScopedRuntime rt;
  std::shared_ptr<GameObject> canvas;

  ChatScreen() {
    Screen::Configure(1080, 1920, 440);
    std::string table = "id\tcode\tname\tx\ty\tsize\n";
    for (int i = 0; i < kPictures; ++i)
      table += std::to_string(i) + "\t" + Code(i) + "\tp\t" + std::to_string((i % 8) / 8.0) + "\t" +
               std::to_string((i / 8) / 8.0) + "\t0.125\n";
    test::WriteFile(dir.path() / "content" / (std::string(vexa::ui::EmojiText::EMOJI_TEXT_PATH) + ".txt"), table);
    asset::pack::BundlesConfig config;
    config.bundles = {{"emoji", {vexa::ui::EmojiText::EMOJI_TEXT_PATH}, {}}};
    asset::pack::BuildBundles((dir.path() / "content").string(), config, (dir.path() / "inner").string());
    asset::AssetBundleUtils::SetStorage(
        std::make_shared<asset::FolderBundleStorage>((dir.path() / "inner").string(), (dir.path() / "outer").string()));
    asset::AssetManager::Init();
    canvas = CreateUIObject("Canvas");
    canvas->AddComponent<Canvas>();
  }

  template <class T>
  T* Label() {
    auto go = CreateUIObject("Line");
    go->transform()->SetParent(canvas->transform());
    static_cast<RectTransform*>(go->transform())->sizeDelta = {1000, 1600};
    T* label = go->template AddComponent<T>();
    label->settings.fontSize = 40;
    return label;
  }
};

// Two texts that differ in their last character, so every iteration lays out anew.
template <class T>
void LayOut(benchmark::State& state) {
  ChatScreen screen;
  T* label = screen.Label<T>();
  const std::string a = ChatLine();
  std::string b = a;
  b.back() = b.back() == 'x' ? 'y' : 'x';
  label->set_text(b);
  label->mesh();  // the picture table loads once, outside the timing
  bool flip = false;
  for (auto _ : state) {
    label->set_text((flip = !flip) ? a : b);
    benchmark::DoNotOptimize(label->mesh().vertices().data());
  }
  state.counters["characters"] = static_cast<double>(a.size());
  int pictures = 0;
  for (size_t at = a.find("[p"); at != std::string::npos; at = a.find("[p", at + 1)) ++pictures;
  state.counters["codes"] = pictures;
  state.counters["quads"] = label->mesh().currentVertCount() / 4;
  state.counters["lines"] = static_cast<double>(label->layout().lines.size());
}

void BM_EmojiTextLayout(benchmark::State& state) {
  LayOut<vexa::ui::EmojiText>(state);
}
BENCHMARK(BM_EmojiTextLayout)->Unit(benchmark::kMicrosecond);

void BM_PlainTextLayout(benchmark::State& state) {
  LayOut<Text>(state);
}
BENCHMARK(BM_PlainTextLayout)->Unit(benchmark::kMicrosecond);

}  // namespace
