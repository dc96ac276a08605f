// Asset loading on the frame loop: a burst of asynchronous requests (longest frame, time to the
// last callback), cached synchronous lookups, and one collection over many loaded assets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "asset/AssetBundleLoader.h"
#include "asset/AssetBundleUtils.h"
#include "asset/AssetManager.h"
#include "asset/pack/BundlePack.h"
#include "engine/Runtime.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;
using Clock = std::chrono::steady_clock;

// Bundles b0..b(n-1) of `perBundle` small text assets; bundle i depends on i+1 and i+2.
struct BundleSet {
  test::TempDir temp{"vexa-bench-asset"};
  fs::path dir = temp.path();
  int bundles = 0, perBundle = 0;
  std::vector<std::string> paths;

  BundleSet(int n, int per) : bundles(n), perBundle(per) {
    asset::pack::BundlesConfig config;
    for (int b = 0; b < n; ++b) {
      asset::pack::BundleRecipe recipe{"b" + std::to_string(b), {}, {}};
      for (int d = 1; d <= 2; ++d)
        if (b + d < n) recipe.dependencies.push_back("b" + std::to_string(b + d));
      for (int a = 0; a < per; ++a) {
        const std::string path = "Assets/b" + std::to_string(b) + "/a" + std::to_string(a);
        fs::create_directories(dir / "content" / fs::path(path).parent_path());
        std::ofstream(dir / "content" / (path + ".txt")) << "asset " << path << " with a little text in it";
        recipe.assets.push_back(path);
        paths.push_back(path);
      }
      config.bundles.push_back(std::move(recipe));
    }
    asset::pack::BuildBundles((dir / "content").string(), config, (dir / "inner").string());
  }
};

// A runtime on a virtual clock whose index reads the bundle set.
struct World {
  std::unique_ptr<test::ScopedRuntime> runtime;
  explicit World(const BundleSet& set) {
    test::ScopedRuntimeOptions options;
    options.persistentPath = set.dir / "persistent";
    options.stderrFrom = engine::LogLevel::Error;
    runtime = std::make_unique<test::ScopedRuntime>(options);
    asset::AssetBundleUtils::SetStorage(
        std::make_shared<asset::FolderBundleStorage>((set.dir / "inner").string(), (set.dir / "outer").string()));
    asset::AssetManager::Init();
  }
  asset::AssetBundleLoader& Loader() { return *dynamic_cast<asset::AssetBundleLoader*>(asset::AssetManager::Loader()); }
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_AsyncBurst(benchmark::State& state) {
  static BundleSet set(500, 10);
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  double worstFrame = 0, worstLoading = 0, requestMs = 0, firstMs = 0, totalMs = 0, frames = 0;
  for (auto _ : state) {
    World world(set);
    int answered = 0;
    const auto t0 = Clock::now();
    // The first request also starts every bundle of the chain; the rest only join them.
    Clock::time_point afterFirst;
    for (const auto& p : set.paths) {
      asset::AssetManager::LoadAssetAsync(
          p, text, [&answered](const asset::AssetRefPtr&, const std::any&) { ++answered; }, std::any());
      if (&p == &set.paths.front()) afterFirst = Clock::now();
    }
    const auto t1 = Clock::now();
    firstMs += Ms(afterFirst - t0);
    double worst = Ms(t1 - t0);  // the requests are part of the first frame
    int n = 0;
    while (answered < static_cast<int>(set.paths.size())) {
      const auto f0 = Clock::now();
      world.runtime->Tick(1.0 / 60.0);
      const double frame = Ms(Clock::now() - f0);
      worst = std::max(worst, frame + (n == 0 ? Ms(t1 - t0) : 0.0));
      worstLoading = std::max(worstLoading, frame);
      ++n;
      if (n > 100000) state.SkipWithError("loads did not finish");
    }
    totalMs += Ms(Clock::now() - t0);
    requestMs += Ms(t1 - t0);
    worstFrame = std::max(worstFrame, worst);
    frames += n;
  }
  state.counters["worst_frame_ms"] = worstFrame;   // the request frame included
  state.counters["worst_tick_ms"] = worstLoading;  // frames after the requests
  state.counters["request_burst_ms"] = requestMs / static_cast<double>(state.iterations());
  state.counters["to_last_callback_ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["first_request_ms"] = firstMs / static_cast<double>(state.iterations());
  state.counters["frames"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AsyncBurst)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CachedSyncLoad(benchmark::State& state) {
  static BundleSet set(50, 20);
  World world(set);
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  for (const auto& p : set.paths) asset::AssetManager::LoadAsset(p, text)->Retain();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(asset::AssetManager::LoadAsset(set.paths[i], text));
    if (++i == set.paths.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedSyncLoad);

// One collection over 10,000 loaded assets in 1,000 bundles: with every asset held (the steady
// state), and right after every asset was released (100 stay cached, the rest close).
void BM_Collect(benchmark::State& state) {
  static BundleSet set(1000, 10);
  const bool released = state.range(0) != 0;
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  double ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    World world(set);
    std::vector<asset::AssetRefPtr> refs;
    for (const auto& p : set.paths) {
      refs.push_back(asset::AssetManager::LoadAsset(p, text));
      refs.back()->Retain();
    }
    auto& loader = world.Loader();
    auto& bundles = const_cast<asset::CachedBundleDict&>(loader.CachedBundles());
    auto& assets = const_cast<asset::CachedAssetDict&>(loader.CachedAssets());
    loader.Collector().Collect(bundles, assets);  // the queue of freshly opened bundles
    if (released)
      for (auto& r : refs) r->Release();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    loader.Collector().Collect(bundles, assets);
    ms += Ms(Clock::now() - t0);
    state.PauseTiming();
    refs.clear();
    world.runtime.reset();
    state.ResumeTiming();
  }
  state.counters["collect_ms"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Collect)->Arg(0)->Arg(1)->ArgNames({"released"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
