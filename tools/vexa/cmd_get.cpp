// vexa get: one download through the runtime's downloader, with mirrors, verification,
// several connections, a speed limit and resume (Ctrl-C aborts; running it again resumes).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Command.h"
#include "engine/Runtime.h"
#include "http/CurlDownloader.h"
#include "http/HttpDownloader.h"

namespace vexa::tools {
namespace {

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) {
  g_interrupted.store(true);
}

struct GetOptions {
  std::vector<std::string> urls;
  std::string dest;
  int64_t size = -1;
  std::string md5;
  std::string crc32;
  std::string range;
  int connections = 1;
  int64_t limit = 0;
  int retries = -1;
  bool quiet = false;
};

class NullSink : public engine::LogSink {
 public:
  void Write(engine::LogLevel, std::string_view) override {}
};

std::string Bytes(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) n /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return buf;
}

std::string Duration(double s) {
  if (s < 0 || s > 359999) return "--:--";
  const int t = static_cast<int>(s + 0.5);
  char buf[32];
  if (t >= 3600)
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
  return buf;
}

bool ParseCrc(const std::string& text, int32_t& out) {
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used, 0);
    if (used != text.size() || v < INT32_MIN || v > UINT32_MAX) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

int RunGet(const GetOptions& o) {
  auto arg = std::make_shared<http::DownloadArg>(http::DownloadType::WholeFile, "", "");
  arg->sourceUrls = o.urls;
  arg->destPath = o.dest;
  arg->targetSize = o.size;
  if (!o.range.empty()) {
    long long from = -1, to = -1;
    char tail = 0;
    if (std::sscanf(o.range.c_str(), "%lld-%lld%c", &from, &to, &tail) != 2 || from < 0 || to < from) {
      std::fprintf(stderr, "vexa get: --range must be FROM-TO with FROM <= TO\n");
      return kExitUsage;
    }
    arg->downloadType = http::DownloadType::PartialFile;
    arg->fromIndex = from;
    arg->toIndex = to;
    arg->targetSize = to - from + 1;
  }
  if (!o.md5.empty()) {
    if (o.md5.size() != 32 || o.md5.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      std::fprintf(stderr, "vexa get: --md5 needs 32 hexadecimal digits\n");
      return kExitUsage;
    }
    arg->checkAlgorithm = http::CheckAlgorithm(http::CheckAlgorithmType::Md5, o.md5);
  } else if (!o.crc32.empty()) {
    int32_t crc = 0;
    if (!ParseCrc(o.crc32, crc)) {
      std::fprintf(stderr, "vexa get: --crc32 needs a 32-bit number (decimal or 0x hex)\n");
      return kExitUsage;
    }
    arg->checkAlgorithm = http::CheckAlgorithm(http::CheckAlgorithmType::Crc32, crc);
  }
  arg->isMultiThread = o.connections > 1;
  arg->threadLimit = o.connections;
  arg->enableSpeedLimit = o.limit > 0;

  engine::RuntimeConfig config;
  config.platform = "Linux";
  if (o.quiet)
    config.logSinks = {std::make_shared<NullSink>()};
  else
    config.logSinks = {std::make_shared<engine::StderrSink>(engine::LogLevel::Error)};
  engine::Runtime runtime(std::move(config));

  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (o.limit > 0) http::HttpDownloader::SetLimitSpeed(o.limit);
  http::HttpDownloader d(arg);
  if (o.retries >= 0) d.SetOverrideRetryCountLimit(o.retries);
  std::atomic<bool> finished{false}, ok{false};
  arg->set_callback([&](bool result) {
    ok.store(result);
    finished.store(true);
  });
  const auto t0 = std::chrono::steady_clock::now();
  d.StartDownLoad();

  const bool tty = !o.quiet && ::isatty(STDERR_FILENO);
  auto lastLine = t0;
  bool aborted = false;
  while (!finished.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_interrupted.load() && !aborted) {
      aborted = true;
      d.Abort();
    }
    if (o.quiet) continue;
    const auto now = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(now - t0).count();
    const int64_t got = d.TotalReceived();
    const int64_t need = d.RealNeedDownloadSize();
    const double speed = secs > 0 ? static_cast<double>(got) / secs : 0;
    const double frac = need > 0 ? std::min(1.0, static_cast<double>(got) / static_cast<double>(need)) : -1;
    if (tty) {
      std::string bar;
      if (frac >= 0) {
        const int width = 30, filled = static_cast<int>(frac * width);
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        char pct[16];
        std::snprintf(pct, sizeof pct, "%5.1f%% ", frac * 100);
        bar += pct;
      }
      const double eta = (frac >= 0 && speed > 0) ? static_cast<double>(need - got) / speed : -1;
      std::fprintf(stderr, "\r%s%s%s  %s/s  ETA %s   ", bar.c_str(), Bytes(static_cast<double>(got)).c_str(),
                   need > 0 ? (" / " + Bytes(static_cast<double>(need))).c_str() : "", Bytes(speed).c_str(),
                   Duration(eta).c_str());
      std::fflush(stderr);
    } else if (now - lastLine >= std::chrono::seconds(2)) {
      lastLine = now;
      std::fprintf(stderr, "%s received, %s/s\n", Bytes(static_cast<double>(got)).c_str(), Bytes(speed).c_str());
    }
  }
  d.Platform() ? static_cast<http::CurlDownloader*>(d.Platform())->WaitForEnd() : void();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (tty) std::fprintf(stderr, "\n");
  if (ok.load()) {
    if (!o.quiet)
      std::fprintf(stderr, "saved %s: %s in %.2f s (%s/s)\n", o.dest.c_str(),
                   Bytes(static_cast<double>(d.TotalReceived())).c_str(), secs,
                   Bytes(secs > 0 ? d.TotalReceived() / secs : 0).c_str());
    return kExitOk;
  }
  if (aborted) {
    std::fprintf(stderr, "vexa get: aborted; run the same command again to resume\n");
    return kExitFailure;
  }
  std::fprintf(stderr, "vexa get: %s\n", http::ErrorTypeName(d.TopPriorityError()));
  return kExitFailure;
}

}  // namespace
}  // namespace vexa::tools

VEXA_COMMAND(get, "Download one file (several URLs are mirrors of it)", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto o = std::make_shared<vexa::tools::GetOptions>();
  cmd.add_option("url", o->urls, "Address of the file; further ones are mirrors")->required();
  cmd.add_option("-o,--output", o->dest, "Destination file")->required();
  cmd.add_option("--size", o->size, "Expected size in bytes");
  auto* md5 = cmd.add_option("--md5", o->md5, "Expected MD5 (32 hex digits)");
  cmd.add_option("--crc32", o->crc32, "Expected CRC-32 (decimal or 0x hex)")->excludes(md5);
  cmd.add_option("--range", o->range, "Only bytes FROM-TO (inclusive)");
  cmd.add_option("--connections", o->connections, "Connections for this file")->check(CLI::Range(1, 16));
  cmd.add_option("--limit", o->limit, "Speed limit in bytes per second")->check(CLI::NonNegativeNumber);
  cmd.add_option("--retries", o->retries, "Retries of a failing connection")->check(CLI::NonNegativeNumber);
  cmd.add_flag("-q,--quiet", o->quiet, "No progress output");
  return [o] { return vexa::tools::RunGet(*o); };
});
