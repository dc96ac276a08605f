// The pack index's hot paths (Google Benchmark, the default), and the resource-pack download
// driven the way a game drives it (used by bench/subpackage.sh):
//   bench_subpackage [benchmark flags]
//   bench_subpackage pack CONTENT_DIR APP CDN_DIR BUNDLES CHUNKS BUNDLE_KIB
//       writes BUNDLES bundles of BUNDLE_KIB KiB into CHUNKS chunks of one tag "all"
//   bench_subpackage run APP URL DATA_DIR THREADS URGENT
//       one tag run of every chunk at 60 frames per second; URGENT bundles of chunks not yet
//       fetched are asked for one after another while the run is busy. Prints
//       "run_s <seconds> urgent_ms <each latency...>" and fails when a bundle is missing or damaged.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "asset/AssetBundleLoader.h"
#include "asset/AssetManager.h"
#include "subpackage/DownloadService.h"
#include "subpackage/pack/SubpackagePack.h"
#include "support/ScopedRuntime.h"
#include "support/TempDir.h"
#include "vfs/FileSystemLauncher.h"

namespace {

namespace fs = std::filesystem;
using namespace vexa;
using Clock = std::chrono::steady_clock;

// An index of 2,000 bundles in 100 chunks of one tag, as the benchmark pack has.
const std::vector<uint8_t>& IndexBytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<subpackage::pack::ChunkRecord> chunks;
    std::vector<size_t> all;
    for (int c = 0; c < 100; ++c) {
      subpackage::pack::ChunkRecord chunk;
      chunk.name = fmt::format("{:032x}_{:08x}.bundleChunk", c, c);
      for (int b = 0; b < 20; ++b)
        chunk.bundles.push_back({"b" + std::to_string(c * 20 + b), static_cast<uint32_t>(b * 102400), 102400, 0});
      chunk.size = 20 * 102400;
      chunks.push_back(std::move(chunk));
      all.push_back(static_cast<size_t>(c));
    }
    return subpackage::pack::BuildSubpackageIndex({{"all", all}}, chunks, "0_chunklist.json");
  }();
  return bytes;
}

void BM_IndexLoad(benchmark::State& state) {
  const auto& bytes = IndexBytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(subpackage::SubPackageBundleInfoContainer::FromBytes(bytes.data(), bytes.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_IndexLoad)->Unit(benchmark::kMicrosecond);

// What the loader asks per missing bundle.
void BM_BundleLookup(benchmark::State& state) {
  const auto& bytes = IndexBytes();
  const auto index = subpackage::SubPackageBundleInfoContainer::FromBytes(bytes.data(), bytes.size());
  std::vector<std::string> names;
  for (int i = 0; i < 2000; i += 7) names.push_back("b" + std::to_string(i));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index->TryGetBundleInfo(names[k]));
    k = k + 1 == names.size() ? 0 : k + 1;
  }
}
BENCHMARK(BM_BundleLookup);

int Pack(const std::string& contentDir, const std::string& app, const std::string& cdn, int bundles, int chunks,
         int bundleKiB) {
  asset::pack::BundlesConfig config;
  subpackage::pack::SubpackageConfig sub;
  sub.tags.push_back({"all", {}, {}});
  std::mt19937 rng(7);
  const size_t bytes = static_cast<size_t>(bundleKiB) * 1024;
  std::string text(bytes, 'x');
  for (int i = 0; i < bundles; ++i) {
    for (auto& c : text) c = static_cast<char>('a' + rng() % 26);
    const std::string name = "b" + std::to_string(i);
    vexa::test::WriteFile(fs::path(contentDir) / "Pack" / (name + ".txt"), text);
    config.bundles.push_back({name, {"Pack/" + name}, {}});
    sub.tags[0].bundles.push_back(name);
  }
  // Room for the bundles of one chunk and their headers, not for one more.
  const int64_t perChunk = (bundles + chunks - 1) / chunks;
  sub.chunkBytes = perChunk * static_cast<int64_t>(bytes) + static_cast<int64_t>(bytes) / 2;
  const auto r = subpackage::pack::BuildAppArchiveWithSubpackage(contentDir, config, sub, app, cdn);
  std::printf("%zu chunks, %d bundles, %lld bytes\n", r.subpackage.chunks.size(), r.subpackage.bundles,
              static_cast<long long>(r.subpackage.bytes));
  return 0;
}

int Run(const std::string& app, const std::string& url, const std::string& data, int threads, int urgent) {
  test::ScopedRuntimeOptions options;
  options.dataPath = app;
  options.persistentPath = data;
  options.virtualClock = false;
  options.stderrFrom = engine::LogLevel::Error;
  test::ScopedRuntime runtime(options);
  vfs::FileSystemLauncher().Execute();
  subpackage::InstallDownloadServiceFactory();
  asset::AssetManager::Init();
  asset::AssetManager::SetCdnUrl(url);
  auto* loader = dynamic_cast<asset::AssetBundleLoader*>(asset::AssetManager::Loader());
  auto* service = loader ? dynamic_cast<subpackage::DownloadService*>(loader->DownloadService()) : nullptr;
  if (!service) {
    std::fprintf(stderr, "the app has no resource packs\n");
    return 1;
  }
  const auto index = service->BundleInfoContainer();
  const std::vector<std::string> chunks = index->GetChunkSequence({});

  std::atomic<bool> done{false}, failed{false};
  const auto start = Clock::now();
  Clock::time_point end;
  asset::AssetManager::DownloadSubpackageBundles(
      threads,
      [&](double, double, double, asset::SubpackageState state, asset::SubpackageError error) {
        if (state == asset::SubpackageState::Complete) {
          end = Clock::now();
          done = true;
        } else if (state == asset::SubpackageState::Abort) {
          std::fprintf(stderr, "run failed: error %d\n", static_cast<int>(error));
          failed = true;
        }
      },
      {}, false);

  // Urgent bundles: one at a time, from the last chunks, which the run reaches last.
  std::vector<double> latencies;
  std::mutex m;
  std::atomic<bool> urgentPending{false};
  Clock::time_point urgentStart;
  int asked = 0;
  auto frame = Clock::now();
  while (!done && !failed) {
    runtime.TickRealTime();
    if (asked < urgent && !urgentPending && service->State() == asset::SubpackageState::Downloading &&
        service->DownloadManager().CompleteSize() > 0) {
      const std::string& chunk = chunks[chunks.size() - 1 - static_cast<size_t>(asked)];
      const std::string bundle = index->Chunk2Bundles().at(chunk)[static_cast<size_t>(asked) % 2];
      urgentPending = true;
      urgentStart = Clock::now();
      ++asked;
      service->AddUrgentBundleDownloadTask(bundle, [&](const std::string&, int32_t error) {
        std::lock_guard lock(m);
        if (error != 0) failed = true;
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - urgentStart).count());
        urgentPending = false;
      });
    }
    frame += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(frame);
  }
  if (failed) return 1;
  const double seconds = std::chrono::duration<double>(end - start).count();
  if (!service->CheckSubpackageDataIntegrity(true)) {
    std::fprintf(stderr, "a bundle is missing or damaged after the run\n");
    return 1;
  }
  std::printf("run_s %.3f urgent_ms", seconds);
  for (double l : latencies) std::printf(" %.1f", l);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  try {
    if (a.size() == 8 && a[1] == "pack")
      return Pack(a[2], a[3], a[4], std::stoi(a[5]), std::stoi(a[6]), std::stoi(a[7]));
    if (a.size() == 7 && a[1] == "run") return Run(a[2], a[3], a[4], std::stoi(a[5]), std::stoi(a[6]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
