// MD5 of a 256 MiB file: MD5Util against md5sum on the same file (in shared memory, so both
// read from RAM and the hash is what is measured).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/MD5Util.h"
#include "support/Tool.h"

namespace {

// Hashes one file of pseudo-random bytes in process through MD5Util and by running the md5sum
// program. BenchFile writes the file on the first request, ahead of the timed loops, and both
// benchmarks share it. The md5sum timings include starting the program each time.
constexpr size_t kFileSize = 256u << 20;

// Created on first use, deleted when the program ends.
class BenchFile {
 public:
  static BenchFile& Get() {
    static BenchFile file;
    return file;
  }
  const std::string& path() const { return path_; }
  ~BenchFile() {
    // The error_code overload reports failure without throwing, which matters in a destructor that
    // runs at program exit.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  BenchFile() {
    const char* dir = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    // The process id keeps two runs at the same time from writing to one file.
    path_ = std::string(dir) + "/vexa-md5-bench-" + std::to_string(::getpid()) + ".bin";
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    std::mt19937_64 rng(42);
    // One block is 1 MiB, or 131,072 words, so 256 writes fill the file exactly.
    std::vector<uint64_t> block((1 << 20) / sizeof(uint64_t));
    for (size_t written = 0; written < kFileSize; written += block.size() * sizeof(uint64_t)) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
  }
  std::string path_;
};

std::string Md5sum(const std::string& path) {
  const vexa::test::ToolRun run = vexa::test::RunProgram({"md5sum", path});
  // md5sum prints the 32 hex digits first and the file name after them. A failed run or short
  // output gives an empty string, which does not match a real digest in the check below.
  return run.code == 0 && run.out.size() >= 32 ? run.out.substr(0, 32) : std::string();
}

void BM_MD5Util_GetMD5FromFile_256MiB(benchmark::State& state) {
  const std::string& path = BenchFile::Get().path();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::core::MD5Util::GetMD5FromFile(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_md5sum_256MiB(benchmark::State& state) {
  const std::string& path = BenchFile::Get().path();
  if (Md5sum(path) != vexa::core::MD5Util::GetMD5FromFile(path)) {
    state.SkipWithError("md5sum is missing or disagrees with MD5Util");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Md5sum(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_MD5Util_GetMD5FromFile_256MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_md5sum_256MiB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
