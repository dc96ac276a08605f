// Asset loading on the frame loop. The shapes that strain a frame (bursts of requests over chained
// and flat bundle sets, urgent bursts, loads finishing together, mass releases) report their
// worst frame and the time to the last callback; beside them cached synchronous lookups and one
// collection over many loaded assets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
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

// Bundles b0..b(n-1) of `perBundle` small text assets; with `chained`, bundle i depends on i+1
// and i+2.
struct BundleSet {
  test::TempDir temp{"vexa-bench-asset"};
  fs::path dir = temp.path();
  int bundles = 0, perBundle = 0;
  std::vector<std::string> paths;

  BundleSet(int n, int per, bool chained = true) : bundles(n), perBundle(per) {
    asset::pack::BundlesConfig config;
    for (int b = 0; b < n; ++b) {
      asset::pack::BundleRecipe recipe{"b" + std::to_string(b), {}, {}};
      for (int d = 1; d <= 2 && chained; ++d)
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

// Processor time of the calling thread: a frame's own work, without the time a busy machine
// kept the thread off a core.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Frame figures of one shape over the iterations: the worst frame (the frame that made the
// requests counts them), and the time from the first request to the last callback.
struct FrameFigures {
  double worstFrame = 0, worstCpuFrame = 0, requestMs = 0, totalMs = 0, frames = 0;
  int runs = 0;
  void Report(benchmark::State& state) const {
    state.counters["worst_frame_ms"] = worstFrame;
    state.counters["worst_frame_cpu_ms"] = worstCpuFrame;
    state.counters["request_call_ms"] = requestMs / runs;
    state.counters["to_last_callback_ms"] = totalMs / runs;
    state.counters["frames"] = frames / runs;
  }
};

// Requests every path of the list in one frame (urgent or not) and ticks until all answered.
void RunBurstOnWorld(benchmark::State& state, World& world, const std::vector<std::string>& list, FrameFigures& fig,
                     bool urgent = false) {
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  int answered = 0;
  auto cb = [&answered](const asset::AssetRefPtr&, const std::any&) { ++answered; };
  const auto t0 = Clock::now();
  const double c0 = ThreadCpuMs();
  for (const auto& p : list) {
    if (urgent)
      asset::AssetManager::LoadAssetUrgent(p, text, cb, std::any());
    else
      asset::AssetManager::LoadAssetAsync(p, text, cb, std::any());
  }
  const double request = Ms(Clock::now() - t0), requestCpu = ThreadCpuMs() - c0;
  double worst = 0, worstCpu = 0;
  int n = 0;
  while (answered < static_cast<int>(list.size())) {
    const auto f0 = Clock::now();
    const double fc0 = ThreadCpuMs();
    world.runtime->Tick(1.0 / 60.0);
    worst = std::max(worst, Ms(Clock::now() - f0) + (n == 0 ? request : 0.0));
    worstCpu = std::max(worstCpu, ThreadCpuMs() - fc0 + (n == 0 ? requestCpu : 0.0));
    if (++n > 100000) {
      state.SkipWithError("loads did not finish");
      return;
    }
  }
  fig.totalMs += Ms(Clock::now() - t0);
  fig.requestMs += request;
  fig.worstFrame = std::max(fig.worstFrame, worst);
  fig.worstCpuFrame = std::max(fig.worstCpuFrame, worstCpu);
  fig.frames += n;
  ++fig.runs;
}

void RunBurst(benchmark::State& state, const BundleSet& set, bool urgent, FrameFigures& fig) {
  World world(set);
  RunBurstOnWorld(state, world, set.paths, fig, urgent);
}

// 5,000 assets in 500 bundles, each depending on the next two.
void BM_ChainedBurst(benchmark::State& state) {
  static BundleSet set(500, 10);
  FrameFigures fig;
  for (auto _ : state) RunBurst(state, set, false, fig);
  fig.Report(state);
}
BENCHMARK(BM_ChainedBurst)->Unit(benchmark::kMillisecond)->Iterations(10);

// 5,000 bundles of one asset each, no dependencies.
void BM_FlatBurst(benchmark::State& state) {
  static BundleSet set(5000, 1, false);
  FrameFigures fig;
  for (auto _ : state) RunBurst(state, set, false, fig);
  fig.Report(state);
}
BENCHMARK(BM_FlatBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// The chained set again, every request urgent.
void BM_UrgentBurst(benchmark::State& state) {
  static BundleSet set(500, 10);
  FrameFigures fig;
  for (auto _ : state) RunBurst(state, set, true, fig);
  fig.Report(state);
}
BENCHMARK(BM_UrgentBurst)->Unit(benchmark::kMillisecond)->Iterations(10);

// 4,600 assets of ten bundles whose opens are forced by one synchronous load: every asset load
// starts in the same pass and finishes together.
void BM_FinishTogether(benchmark::State& state) {
  static BundleSet set(10, 460, false);
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  FrameFigures fig;
  for (auto _ : state) {
    World world(set);
    std::vector<asset::AssetRefPtr> held;
    for (int b = 0; b < set.bundles; ++b) {  // the bundles are open before the burst
      held.push_back(asset::AssetManager::LoadAsset("Assets/b" + std::to_string(b) + "/a0", text));
      held.back()->Retain();
    }
    std::vector<std::string> rest;
    for (const auto& p : set.paths)
      if (p.size() < 3 || p.compare(p.size() - 3, 3, "/a0") != 0) rest.push_back(p);
    world.runtime->Tick(1.0 / 60.0);
    RunBurstOnWorld(state, world, rest, fig);
  }
  fig.Report(state);
}
BENCHMARK(BM_FinishTogether)->Unit(benchmark::kMillisecond)->Iterations(10);

// Releases 5,000 held bundles at once and ticks until the collector closed all of them
// (through the cache of 100 and its five seconds).
void BM_ReleaseMany(benchmark::State& state) {
  static BundleSet set(5000, 1, false);
  const auto& text = engine::AssetType::Of<engine::TextAsset>();
  FrameFigures fig;
  for (auto _ : state) {
    World world(set);
    std::vector<asset::AssetRefPtr> held;
    for (const auto& p : set.paths) {
      held.push_back(asset::AssetManager::LoadAsset(p, text));
      held.back()->Retain();
    }
    for (int i = 0; i < 20; ++i) world.runtime->Tick(1.0 / 60.0);  // the opening checks are done
    auto& loader = world.Loader();
    const auto t0 = Clock::now();
    const double c0 = ThreadCpuMs();
    for (auto& r : held) r->Release();
    const double request = Ms(Clock::now() - t0), requestCpu = ThreadCpuMs() - c0;
    double worst = 0, worstCpu = 0;
    int n = 0;
    while (!loader.CachedBundles().empty()) {
      const auto f0 = Clock::now();
      const double fc0 = ThreadCpuMs();
      world.runtime->Tick(1.0 / 60.0);
      worst = std::max(worst, Ms(Clock::now() - f0) + (n == 0 ? request : 0.0));
      worstCpu = std::max(worstCpu, ThreadCpuMs() - fc0 + (n == 0 ? requestCpu : 0.0));
      if (++n > 100000) {
        state.SkipWithError("bundles were not closed");
        return;
      }
    }
    fig.totalMs += Ms(Clock::now() - t0);
    fig.requestMs += request;
    fig.worstFrame = std::max(fig.worstFrame, worst);
    fig.worstCpuFrame = std::max(fig.worstCpuFrame, worstCpu);
    fig.frames += n;
    ++fig.runs;
    held.clear();
  }
  fig.Report(state);
}
BENCHMARK(BM_ReleaseMany)->Unit(benchmark::kMillisecond)->Iterations(3);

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
