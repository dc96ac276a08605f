// Checksums beside the alternatives, and a driver that runs the download manager over a list
// of files (used by bench/download.sh):
//   bench_http                                   checksum benchmarks
//   bench_http manager LIST DESTDIR CONNECTIONS  one download per "URL" line of LIST
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Runtime.h"
#include "http/Crc32Algorithm.h"
#include "http/HttpDownloadManager.h"
#include "support/ScopedRuntime.h"

namespace {

const std::vector<uint8_t>& Data() {
  // Built once, on the first call, and shared, so every checksum here runs over the same 64 MiB
  // (64 << 20 = 67,108,864 bytes). Callers fetch it before their timed loop, which keeps the
  // filling out of the result.
  static std::vector<uint8_t> d = [] {
    std::vector<uint8_t> v(64 << 20);
    std::mt19937 rng(1);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return d;
}

void BM_Crc32_Vexa(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(vexa::http::Crc32Algorithm::Append(0, d));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32_Vexa)->Unit(benchmark::kMillisecond);

// The routine the downloader's check runs on, called directly: the rate to match.
void BM_Crc32_Libdeflate(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) benchmark::DoNotOptimize(libdeflate_crc32(0, d.data(), d.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32_Libdeflate)->Unit(benchmark::kMillisecond);

void BM_Crc32_Zlib(benchmark::State& state) {
  const auto& d = Data();
  // zlib takes the length as a 32-bit uInt; the 64 MiB buffer fits, but one of 4 GiB or more would
  // be cut short by the cast.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, d.data(), static_cast<uInt>(d.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);

void BM_Md5_OpenSSL(benchmark::State& state) {
  const auto& d = Data();
  unsigned char out[16];
  unsigned len = 0;
  for (auto _ : state) {
    // One-shot digest: set-up, hashing and finishing are all inside the timing. MD5 writes 16
    // bytes, exactly the size of out.
    EVP_Digest(d.data(), d.size(), out, &len, EVP_md5(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond);

int RunManager(const std::string& list, const std::string& destDir, int connections) {
  vexa::test::ScopedRuntimeOptions options;
  options.virtualClock = false;
  options.stderrFrom = vexa::engine::LogLevel::Error;
  vexa::test::ScopedRuntime runtime(options);
  std::vector<std::string> urls;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) urls.push_back(line);
  // Declared outside the manager's block, so the counters outlive the manager whose callbacks add
  // to them; atomic, so they can be bumped from other threads while this one polls.
  std::atomic<int> ok{0}, failed{0};
  {
    vexa::http::HttpDownloadManager manager("", "");
    manager.SetThreadLimit(connections);
    auto party = vexa::http::DownloadCallback::Unique([&](const std::string&, vexa::http::ErrorType e) {
      (e == vexa::http::ErrorType::None ? ok : failed).fetch_add(1);
      return true;
    });
    for (const auto& u : urls) {
      // The part after the last slash names the file: a/b.zip gives b.zip. With no slash,
      // find_last_of returns npos, npos + 1 wraps to 0 and the whole line is the name.
      const std::string name = u.substr(u.find_last_of('/') + 1);
      manager.Download({u}, -1, std::nullopt, destDir + "/" + name, party);
    }
    manager.Start();
    // Ends when every URL has been counted as ok or failed, so it relies on one callback per URL.
    // The 2 ms sleep bounds how often it polls and can add about that much to a run timed from
    // outside. An empty list passes straight through.
    while (ok.load() + failed.load() < static_cast<int>(urls.size()))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (failed.load() > 0) std::fprintf(stderr, "%d downloads failed\n", failed.load());
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // All three arguments are needed for the driver; with fewer, the command line goes to the
  // benchmark library instead.
  if (argc >= 5 && std::string(argv[1]) == "manager") return RunManager(argv[2], argv[3], std::atoi(argv[4]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
