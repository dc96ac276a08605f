// Unpacking a patch archive, and a driver for bench/hotfix.sh:
//   bench_hotfix                                  unpack benchmarks (a generated archive)
//   bench_hotfix unzip ARCHIVE OUTDIR [THREADS [TEMPDIR]]  one unpack, as the update pipeline
//                                                          does it (through TEMPDIR if given)
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "hotfix/UnzipUtil.h"
#include "hotfix/pack/PatchPack.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vexa::hotfix::UnzipError;
using vexa::hotfix::UnzipUtil;

// Unpacks to its end; false (after a line on stderr) on any error.
bool Unpack(const std::string& archive, const std::string& out, int threads, const std::string& temp = "") {
  UnzipUtil unzip(archive, threads);
  // The completion callback captures these three by reference, so they must outlive it; the wait
  // and the Join below both come before they go out of scope.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  unzip.SetUnzipParams(
      out,
      [&] {
        // Notifying with the lock held keeps the waiter from seeing done and leaving the function
        // while cv is still in use here.
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
      },
      temp);
  unzip.Start();
  {
    std::unique_lock lock(m);
    // The predicate covers spurious wakeups and an unpack that finishes before the wait begins:
    // done is already true then and the wait returns at once.
    cv.wait(lock, [&] { return done; });
  }
  unzip.Join();
  if (unzip.Error() == UnzipError::Null) return true;
  std::fprintf(stderr, "unpack failed: %s %s\n", vexa::hotfix::UnzipErrorFlagsText(unzip.Error()).c_str(),
               unzip.UnHandleExceptionText().c_str());
  return false;
}

// 2,000 files of 1-15 KiB of incompressible data, about 16 MB.
const std::string& Archive() {
  static vexa::test::TempDir dir("vexa-bench-hotfix");
  static const std::string path = [] {
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 2000; ++i) {
      // rng() % 14336 gives 0 to 14335, so a file has 1024 to 15359 bytes, about 8 KiB on average;
      // 2,000 of them make the 16 MB.
      std::string data(1024 + rng() % (14 * 1024), '\0');
      for (auto& c : data) c = static_cast<char>(rng() & 0xff);
      entries.push_back({"d" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".bin", std::move(data)});
    }
    const std::string p = (dir / "patch.zip").string();
    vexa::hotfix::pack::WriteZipArchive(p, entries);
    return p;
  }();
  return path;
}

void BM_UnpackPatch(benchmark::State& state) {
  const std::string& archive = Archive();
  vexa::test::TempDir out("vexa-bench-hotfix-out");
  for (auto _ : state) {
    state.PauseTiming();
    // Old output is removed off the clock, so each pass times an unpack into a directory that
    // doesn't exist yet.
    fs::remove_all(out.path() / "o");
    state.ResumeTiming();
    if (!Unpack(archive, (out.path() / "o").string(), static_cast<int>(state.range(0))))
      state.SkipWithError("unpack failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(archive)));
}
// Measured in wall time: the calling thread sleeps in cv.wait during the unpack, so its own CPU
// time would say little about the work.
BENCHMARK(BM_UnpackPatch)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // THREADS defaults to 0 and TEMPDIR to the empty string; the exit code is 0 only when Unpack
  // succeeds.
  if (argc >= 4 && std::string(argv[1]) == "unzip")
    return Unpack(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 0, argc >= 6 ? argv[5] : "") ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
