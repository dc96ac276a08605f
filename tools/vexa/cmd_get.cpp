// vexa get: one download through the runtime's downloader, with mirrors, verification,
// several connections, a speed limit and resume (Ctrl-C aborts; running it again resumes);
// or a list of files through the download manager (--input-file).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Command.h"
#include "engine/Runtime.h"
#include "http/CurlDownloader.h"
#include "http/HttpDownloadManager.h"
#include "http/HttpDownloader.h"

namespace vexa::tools {
namespace {

// Downloads either one file, with further URLs as mirrors, or a list of files, and shows progress
// on stderr. RunGet checks the options and drives a single HttpDownloader, or hands over to RunSet
// when a list is given; RunSet has ReadList parse it and queues the entries on an
// HttpDownloadManager. In both, completion callbacks record results under a mutex and signal a
// condition variable, while the calling thread wakes about every 100 ms to redraw and to poll this
// flag.
std::atomic<bool> g_interrupted{false};

// Does nothing but an atomic store, because a handler may interrupt a thread that holds a lock or
// is inside malloc; the abort itself is done by the polling loops.
void OnInterrupt(int) {
  g_interrupted.store(true);
}

// Defaults double as "not given": -1 for size and retries, 0 for limit, empty for the strings. The
// run functions test for these values, so a new default must stay outside the range a user can ask
// for.
struct GetOptions {
  std::vector<std::string> urls;
  std::string dest;
  std::string inputFile;
  std::string dir;
  int parallel = 4;
  bool md5Check = false;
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

// Divides by 1024 until the value is below it or TiB is reached: 1536 gives "1.5 KiB", 900 gives
// "900 B" without a decimal, and anything beyond 1024 TiB stays in TiB.
std::string Bytes(double n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (n >= 1024 && u < 4) n /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
  return buf;
}

// Callers pass -1 for an unknown time. The upper bound, 99:59:59 in seconds, also keeps the cast
// to int in range. Otherwise the value is rounded to whole seconds: 89.6 gives "1:30" and 3725
// gives "1:02:05".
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

// Base 0 lets stoll take the 0x prefix, and comparing `used` with the length refuses trailing
// text. Signed and unsigned spellings of the same 32 bits are both accepted: -1 and 0xFFFFFFFF
// both store -1. `out` is written only on success; empty or huge input makes stoll throw, which
// ends as false.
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

// "NetError: HTTP 403 from URL", "HardDiskFull: cannot write PATH (free: 12.0 KiB)".
std::string ErrorLine(http::ErrorType e, const http::FailureDetail& f) {
  std::string line = http::ErrorTypeName(e);
  if (e == http::ErrorType::NetError || e == http::ErrorType::MissingFile) {
    // The status tells how far the server got: 403 is a refusal, 200 means an answer came but
    // could not be used, and 0 with a URL means that no usable status is known, so the reason is
    // added if there is one.
    if (f.httpStatus >= 400)
      line += ": HTTP " + std::to_string(f.httpStatus) + " from " + f.url;
    else if (f.httpStatus > 0)
      line += ": incomplete or unusable answer (HTTP " + std::to_string(f.httpStatus) + ") from " + f.url;
    else if (!f.url.empty())
      line += ": no complete answer from " + f.url + (f.reason.empty() ? "" : " (" + f.reason + ")");
  } else if (e == http::ErrorType::HardDiskFull || e == http::ErrorType::IOException) {
    if (!f.path.empty()) {
      line += ": cannot write " + f.path;
      // A negative freeBytes stands for an unknown amount and is left out.
      if (f.freeBytes >= 0) line += " (free: " + Bytes(static_cast<double>(f.freeBytes)) + ")";
    }
  }
  return line;
}

int RunSet(const GetOptions& o);

// Every option is checked before the runtime is built, so usage errors return 2 without starting
// anything. After that the function leaves its loop only when the callback has set `finished`, and
// this also holds after an interrupt.
int RunGet(const GetOptions& o) {
  if (!o.inputFile.empty()) return RunSet(o);
  if (o.urls.empty() || o.dest.empty()) {
    std::fprintf(stderr, "vexa get: give URL and -o FILE, or --input-file LIST --dir DIR\n");
    return kExitUsage;
  }
  auto arg = std::make_shared<http::DownloadArg>(http::DownloadType::WholeFile, "", "");
  arg->sourceUrls = o.urls;
  arg->destPath = o.dest;
  arg->targetSize = o.size;
  if (!o.range.empty()) {
    // The extra %c catches trailing text: "0-99" converts two items, "0-99x" three, and only
    // exactly two are accepted. The sign check is needed because %lld also reads negative numbers.
    long long from = -1, to = -1;
    char tail = 0;
    if (std::sscanf(o.range.c_str(), "%lld-%lld%c", &from, &to, &tail) != 2 || from < 0 || to < from) {
      std::fprintf(stderr, "vexa get: --range must be FROM-TO with FROM <= TO\n");
      return kExitUsage;
    }
    arg->downloadType = http::DownloadType::PartialFile;
    arg->fromIndex = from;
    arg->toIndex = to;
    // Both ends are inclusive, hence the + 1: 0-99 is 100 bytes. This replaces a size given with
    // --size.
    arg->targetSize = to - from + 1;
  }
  if (!o.md5.empty()) {
    // Checked here so that a mistyped digest is a usage error at once instead of a failed
    // verification after the whole transfer.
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
  // Declared before the downloader, so it is destroyed after it: locals go in reverse order.
  engine::Runtime runtime(std::move(config));

  // Installed before the transfer starts, so from then on Ctrl-C sets the flag instead of killing
  // the process by the default action.
  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // The rate is set through the class and not on one download; enableSpeedLimit in the argument is
  // what makes this download subject to it.
  if (o.limit > 0) http::HttpDownloader::SetLimitSpeed(o.limit);
  http::HttpDownloader d(arg);
  if (o.retries >= 0) d.SetOverrideRetryCountLimit(o.retries);
  // The run's end is signalled; the progress line is redrawn in between.
  std::mutex m;
  std::condition_variable cv;
  bool finished = false, ok = false;
  // Set before StartDownLoad, so even a download that ends at once is noticed. The result is
  // stored before `finished`, both under the lock, so the waiting loop cannot see the end without
  // its result. The captures are references to locals of this function, which therefore must not
  // return while the callback can still run.
  arg->set_callback([&](bool result) {
    std::lock_guard lock(m);
    ok = result;
    finished = true;
    cv.notify_all();
  });
  const auto t0 = std::chrono::steady_clock::now();
  d.StartDownLoad();

  // The bar relies on carriage returns, so it is drawn only on a terminal; other outputs get plain
  // lines.
  const bool tty = !o.quiet && ::isatty(STDERR_FILENO);
  auto lastLine = t0;
  bool aborted = false;
  for (;;) {
    {
      std::unique_lock lock(m);
      // The predicate covers spurious wakeups and an end signalled before the wait began. The
      // timeout sets the pace for both the redraw and the interrupt check.
      if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) break;
    }
    // Abort is called once, however often Ctrl-C is pressed. The loop then goes on waiting, since
    // the callback still has to report the end.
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
    // A need of zero or less means the size is not known yet; -1 then suppresses both the bar and
    // the ETA. The cap at 1 keeps the bar within its width when more bytes arrive than needed, as
    // `width - filled` must not go negative.
    const double frac = need > 0 ? std::min(1.0, static_cast<double>(got) / static_cast<double>(need)) : -1;
    if (tty) {
      std::string bar;
      if (frac >= 0) {
        // The cast rounds down, so the last mark appears only at 100 %: 0.5 fills 15 of 30 and
        // 0.99 fills 29.
        const int width = 30, filled = static_cast<int>(frac * width);
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
        char pct[16];
        std::snprintf(pct, sizeof pct, "%5.1f%% ", frac * 100);
        bar += pct;
      }
      // Uses the average speed since the start: with 25 of 100 MiB after 5 s, 75 MiB remain at 5
      // MiB/s, which prints "0:15".
      const double eta = (frac >= 0 && speed > 0) ? static_cast<double>(need - got) / speed : -1;
      // The carriage return overwrites the previous line, and the trailing blanks cover what is
      // left of a slightly longer one.
      std::fprintf(stderr, "\r%s%s%s  %s/s  ETA %s   ", bar.c_str(), Bytes(static_cast<double>(got)).c_str(),
                   need > 0 ? (" / " + Bytes(static_cast<double>(need))).c_str() : "", Bytes(speed).c_str(),
                   Duration(eta).c_str());
      std::fflush(stderr);
    } else if (now - lastLine >= std::chrono::seconds(2)) {
      // Log files and pipes get at most one line every two seconds, not one for each 100 ms
      // wakeup.
      lastLine = now;
      std::fprintf(stderr, "%s received, %s/s\n", Bytes(static_cast<double>(got)).c_str(), Bytes(speed).c_str());
    }
  }
  // The callback tells the result, but the totals and the failure detail are read below, so the
  // transfer's own end is awaited first. The cast requires that Platform() yields a
  // CurlDownloader; a null pointer skips the wait.
  d.Platform() ? static_cast<http::CurlDownloader*>(d.Platform())->WaitForEnd() : void();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (tty) std::fprintf(stderr, "\n");
  // Tested before `aborted`: a download that completed although Ctrl-C came in its last moments
  // counts as saved.
  if (ok) {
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
  const http::FailureDetail detail =
      d.Platform() ? static_cast<http::CurlDownloader*>(d.Platform())->LastFailure() : http::FailureDetail{};
  std::fprintf(stderr, "vexa get: %s\n", ErrorLine(d.TopPriorityError(), detail).c_str());
  return kExitFailure;
}

// One line of the list. `md5` is empty if the line had none, and `dest` is also the key under
// which RunSet finds the outcome.
struct SetEntry {
  std::string url;
  std::string md5;
  std::string dest;
};

// The file name of an address: its last path component without query or fragment.
std::string NameOf(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const auto scheme = path.find("://");
  if (scheme != std::string::npos) {
    // The search starts behind "://" so that its slashes are not taken for the path. An address
    // with only a host has no further slash and gets an empty name rather than the host's.
    const auto slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? std::string() : path.substr(slash);
  }
  const auto slash = path.find_last_of('/');
  // "a/b.zip" gives "b.zip"; a trailing slash gives an empty name, which ReadList refuses.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The list is read in one go and split in place: with thousands of lines, a stream per line
// would be a visible part of the set's time.
bool ReadList(const GetOptions& o, std::vector<SetEntry>& out) {
  std::ifstream in(o.inputFile, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "vexa get: cannot read %s\n", o.inputFile.c_str());
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Appending an empty component adds the separator only where it is missing: "out" and "out/"
  // both become "out/".
  const std::string folder = (std::filesystem::path(o.dir) / "").string();
  std::unordered_set<std::string> names;
  // `rest`, `line` and `words` are views into `text`, so `text` must stay unchanged while they are
  // in use; the fields of SetEntry are copies.
  std::string_view rest(text);
  // Blank and comment lines are counted too, so the number in a message matches the line in an
  // editor.
  for (int number = 1; !rest.empty(); ++number) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    std::vector<std::string_view> words;
    // Three words are enough to prove that a line has too many, so the rest is not split. Carriage
    // return counts as a blank, which lets lists with CRLF line ends work.
    while (words.size() < 3) {
      const size_t a = line.find_first_not_of(" \t\r\f\v");
      if (a == std::string_view::npos) break;
      line.remove_prefix(a);
      // find_first_of returns npos for the last word of a line; the minimum turns that into the
      // end of the line.
      const size_t b = std::min(line.find_first_of(" \t\r\f\v"), line.size());
      words.push_back(line.substr(0, b));
      line.remove_prefix(b);
    }
    if (words.empty() || words[0][0] == '#') continue;
    SetEntry e;
    e.url = words[0];
    if (words.size() > 1) e.md5 = words[1];
    const std::string where = o.inputFile + ":" + std::to_string(number);
    if (words.size() > 2) {
      std::fprintf(stderr, "vexa get: %s: one URL and at most one MD5 per line\n", where.c_str());
      return false;
    }
    // The form is checked even without --md5-check, though the digest is then not used.
    if (!e.md5.empty() &&
        (e.md5.size() != 32 || e.md5.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
      std::fprintf(stderr, "vexa get: %s: the MD5 needs 32 hexadecimal digits\n", where.c_str());
      return false;
    }
    if (o.md5Check && e.md5.empty()) {
      std::fprintf(stderr, "vexa get: %s: --md5-check needs an MD5 on every line\n", where.c_str());
      return false;
    }
    std::string name = NameOf(e.url);
    // "." and ".." name folders, so joined to the target folder they could not be written as
    // files.
    if (name.empty() || name == "." || name == "..") {
      std::fprintf(stderr, "vexa get: %s: no file name in %s\n", where.c_str(), e.url.c_str());
      return false;
    }
    e.dest = folder + name;
    // Names must be unique not only because two entries would write the same file: RunSet waits
    // until its map, keyed by destination, holds as many results as the list has entries, and a
    // duplicate would keep it waiting forever. The message calls NameOf again because `name` may
    // have been moved from.
    if (!names.insert(std::move(name)).second) {
      std::fprintf(stderr, "vexa get: %s: %s is in the list twice\n", where.c_str(), NameOf(e.url).c_str());
      return false;
    }
    out.push_back(std::move(e));
  }
  return true;
}

// A list of files through the download manager: one progress line for the set, exit 0 only
// when every file is complete (and verified where an MD5 is checked).
int RunSet(const GetOptions& o) {
  if (o.dir.empty()) {
    std::fprintf(stderr, "vexa get: --input-file needs --dir\n");
    return kExitUsage;
  }
  std::vector<SetEntry> list;
  if (!ReadList(o, list)) return kExitUsage;
  std::error_code ec;
  std::filesystem::create_directories(o.dir, ec);

  engine::RuntimeConfig config;
  config.platform = "Linux";
  if (o.quiet)
    config.logSinks = {std::make_shared<NullSink>()};
  else
    config.logSinks = {std::make_shared<NullSink>()};  // failures are listed at the end instead
  engine::Runtime runtime(std::move(config));

  struct sigaction sa {};
  sa.sa_handler = &OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  if (o.limit > 0) http::HttpDownloadManager::SetLimitSpeed(o.limit);
  // This changes the default for the downloads of the whole process and is set before the manager
  // exists.
  if (o.retries >= 0) http::CurlDownloader::Tuning().defaultRetryCount = o.retries;
  // The mutex, the condition variable and `results` are declared outside the manager's block, so
  // they outlive the callbacks that refer to them.
  std::mutex m;
  std::condition_variable cv;
  // `detail` is filled only for a failed file; a complete one keeps None and empty fields.
  struct Outcome {
    http::ErrorType error = http::ErrorType::None;
    http::FailureDetail detail;
  };
  std::map<std::string, Outcome> results;  // destination -> outcome
  const auto t0 = std::chrono::steady_clock::now();
  {
    http::HttpDownloadManager manager("", "");
    http::HttpDownloadManager* managerPtr = &manager;
    manager.SetThreadLimit(std::max(1, o.parallel));
    manager.SetIsLimitSpeed(o.limit > 0);
    for (const auto& e : list) {
      // Stays empty without --md5-check, so MD5s in the list are then not passed on.
      std::optional<http::CheckAlgorithm> check;
      if (o.md5Check) check = http::CheckAlgorithm(http::CheckAlgorithmType::Md5, e.md5);
      manager.Download({e.url}, -1, check, e.dest,
                       http::DownloadCallback::Unique([&, managerPtr](const std::string& path, http::ErrorType error) {
                         Outcome outcome{error, {}};
                         // Asked before `m` is taken, so the callback does not call into the
                         // manager while it holds the lock that the progress loop needs.
                         if (error != http::ErrorType::None) outcome.detail = managerPtr->LastFailure(path);
                         std::lock_guard lock(m);
                         // The final report looks outcomes up by SetEntry::dest, so this relies on
                         // the callback getting the destination exactly as it was passed to
                         // Download.
                         results[path] = std::move(outcome);
                         // The progress line has its own pace; only the end of the set wakes the
                         // main thread, not every file.
                         if (results.size() == list.size()) cv.notify_all();
                         return true;
                       }));
    }
    manager.Start();
    const bool tty = !o.quiet && ::isatty(STDERR_FILENO);
    auto lastLine = t0;
    bool aborted = false;
    for (;;) {
      size_t done = 0;
      {
        std::unique_lock lock(m);
        // An empty list satisfies this at once, 0 == 0, and the command ends with "saved 0 files"
        // and exit code 0.
        if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return results.size() == list.size(); })) break;
        done = results.size();
      }
      // Unlike RunGet, this leaves the loop without waiting for callbacks; files that have no
      // result by then are reported as not finished.
      if (g_interrupted.load() && !aborted) {
        aborted = true;
        break;
      }
      if (o.quiet) continue;
      const auto now = std::chrono::steady_clock::now();
      const double secs = std::chrono::duration<double>(now - t0).count();
      const int64_t bytes = manager.CompleteSize();
      const double speed = secs > 0 ? static_cast<double>(bytes) / secs : 0;
      // Estimated from files, not bytes, as no sizes are given for the set: 20 of 100 files after
      // 10 s leave 10 * 80 / 20 = 40 s. Before the first file is done it is unknown.
      const double eta = done > 0 ? secs * static_cast<double>(list.size() - done) / static_cast<double>(done) : -1;
      if (tty) {
        std::fprintf(stderr, "\r%zu/%zu files  %s  %s/s  ETA %s   ", done, list.size(),
                     Bytes(static_cast<double>(bytes)).c_str(), Bytes(speed).c_str(), Duration(eta).c_str());
        std::fflush(stderr);
      } else if (now - lastLine >= std::chrono::seconds(2)) {
        lastLine = now;
        std::fprintf(stderr, "%zu/%zu files, %s, %s/s\n", done, list.size(), Bytes(static_cast<double>(bytes)).c_str(),
                     Bytes(speed).c_str());
      }
    }
    if (tty) std::fprintf(stderr, "\n");
    if (aborted) manager.Abort();
  }  // the manager stops its worker and every transfer here
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::lock_guard lock(m);
  size_t failed = 0;
  // Walks the list instead of the map, so that messages come in list order and entries without an
  // outcome are counted as well.
  for (const auto& e : list) {
    auto it = results.find(e.dest);
    if (it != results.end() && it->second.error == http::ErrorType::None) continue;
    ++failed;
    if (it == results.end()) {
      std::fprintf(stderr, "vexa get: %s: not finished\n", e.url.c_str());
      continue;
    }
    const http::FailureDetail& detail = it->second.detail;
    std::string line = ErrorLine(it->second.error, detail);
    // If the detail names neither a URL nor a path, the line would not tell where the file came
    // from, so the list's URL is added.
    if (detail.url.empty() && detail.path.empty()) line += " (" + e.url + ")";
    std::fprintf(stderr, "vexa get: %s: %s\n", e.dest.c_str(), line.c_str());
  }
  if (failed > 0) {
    std::fprintf(stderr, "vexa get: %zu of %zu files failed\n", failed, list.size());
    return kExitFailure;
  }
  if (!o.quiet) std::fprintf(stderr, "saved %zu files to %s in %.2f s\n", list.size(), o.dir.c_str(), secs);
  return kExitOk;
}

}  // namespace
}  // namespace vexa::tools

// CLI11 writes the parsed values through references to these fields after the setup has returned.
// The shared pointer held by the closure keeps them alive until the run reads them.
VEXA_COMMAND(get, "Download one file (several URLs are mirrors of it)", [](CLI::App& cmd) -> vexa::tools::CommandRun {
  auto o = std::make_shared<vexa::tools::GetOptions>();
  auto* url = cmd.add_option("url", o->urls, "Address of the file; further ones are mirrors");
  auto* out = cmd.add_option("-o,--output", o->dest, "Destination file");
  // The exclusions and the `needs` calls below keep the two modes apart: a list takes neither a
  // URL nor -o, and the list-only options are refused without it.
  auto* input = cmd.add_option("-i,--input-file", o->inputFile, "List of files, one 'URL [MD5]' a line")
                    ->excludes(url)
                    ->excludes(out);
  cmd.add_option("--dir", o->dir, "Folder for the files of --input-file")->needs(input);
  cmd.add_option("--parallel", o->parallel, "Files at the same time with --input-file")
      ->check(CLI::Range(1, 12))
      ->needs(input);
  cmd.add_flag("--md5-check", o->md5Check, "Verify every file of --input-file against its MD5")->needs(input);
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
