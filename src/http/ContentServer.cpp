/*
 * Serves the regular files below one root folder through httplib and injects faults on request.
 * Start installs a single handler, binds, and listens on thread_; each request is counted and
 * logged, then passes the delay, the 503 window and the status rules before its path is resolved
 * and its range worked out. The body is sent later by a content provider that applies the cut-off
 * and the rate. Switches and counters are atomics because worker threads read them while setters
 * change them, whereas the rules and the log share mutex_. Stop must join the thread before the
 * object goes away, which the destructor ensures.
 */
#include "http/ContentServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "base/Exceptions.h"

namespace vexa::http {

namespace fs = std::filesystem;

// Keeps httplib out of the header. The destructor has to be defined after this type, since
// unique_ptr needs it complete to delete it.
struct ContentServer::Impl {
  httplib::Server server;
};

namespace {

struct FileInfo {
  std::string path;
  int64_t size = 0;
  std::string etag;
  std::string lastModified;
};

// Resolves a request path inside the root; nothing outside it is ever served.
bool Resolve(const std::string& root, const std::string& requestPath, FileInfo& out) {
  if (requestPath.find('\0') != std::string::npos || requestPath.find('\\') != std::string::npos) return false;
  // Rebuilt segment by segment without the leading "/": appending an absolute part would replace
  // the path instead of extending it.
  fs::path rel;
  for (const auto& part : fs::path(requestPath)) {
    const std::string p = part.string();
    if (p == "/" || p.empty() || p == ".") continue;
    if (p == "..") return false;
    rel /= part;
  }
  if (rel.empty()) return false;
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return false;
  // canonical follows symbolic links and fails for a missing file, so the check below sees the
  // real location.
  const fs::path full = fs::canonical(base / rel, ec);
  if (ec) return false;
  // Compares whole path components, so with root /srv/a the file /srv/ab/x does not match, as a
  // plain string prefix would. The root contains the file only if all its components were matched.
  auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) return false;
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.path = full.string();
  out.size = st.st_size;
  // The tag joins size and modification time in nanoseconds, so rewriting a file at the same size
  // within one second can still change it, while Last-Modified shows whole seconds only.
  const int64_t mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(mtimeNs));
  out.etag = tag;
  out.lastModified = ContentServer::HttpDate(st.st_mtim.tv_sec);
  return true;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; false for anything else (served whole).
bool ParseRange(const std::string& header, int64_t size, int64_t& from, int64_t& to, bool& unsatisfiable) {
  unsatisfiable = false;
  if (header.rfind("bytes=", 0) != 0) return false;
  const std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return false;
  const auto dash = spec.find('-');
  if (dash == std::string::npos) return false;
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  // Suffix form: the last n bytes. With size 1000, "bytes=-200" gives 800 to 999, and an n above
  // the size gives the whole file.
  if (a.empty()) {
    if (!digits(b)) return false;
    const int64_t n = std::stoll(b);
    if (n == 0) {
      unsatisfiable = true;
      return true;
    }
    from = std::max<int64_t>(0, size - n);
    to = size - 1;
  } else {
    if (!digits(a) || (!b.empty() && !digits(b))) return false;
    from = std::stoll(a);
    // The end is inclusive and clamped to the file: with size 1000, "bytes=900-5000" gives 900 to
    // 999.
    to = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
    if (!b.empty() && std::stoll(b) < from) return false;
  }
  // The range is well formed but starts past the last byte, as "bytes=1000-" does for size 1000;
  // true is still returned so that the caller answers 416 and not the whole file.
  if (from >= size || size == 0) unsatisfiable = true;
  return true;
}

}  // namespace

// Formats in UTC; 784887151 gives the date shown in the header. Day and month names come from
// strftime, so English names depend on the process's time locale.
std::string ContentServer::HttpDate(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

ContentServer::ContentServer(ContentServerOptions options)
    : impl_(std::make_unique<Impl>()), options_(std::move(options)) {
  // The fault options are copied into atomics so the setters can change them while serving;
  // options_ itself is not modified afterwards, so workers read it without a lock.
  failFirst_.store(options_.failFirst);
  dropAfter_.store(options_.dropAfter);
  rate_.store(options_.rate);
  ignoreRanges_.store(options_.ignoreRanges);
  validators_.store(options_.validators);
  statusRules_ = options_.statusRules;
}

ContentServer::~ContentServer() {
  Stop();
}

// Gives a usable address only after Start has set the port.
std::string ContentServer::BaseUrl() const {
  return "http://" + options_.host + ":" + std::to_string(port_);
}

void ContentServer::SetStatus(const std::string& prefix, int code) {
  std::lock_guard lock(mutex_);
  statusRules_.emplace_back(prefix, code);
}

void ContentServer::ClearStatus() {
  std::lock_guard lock(mutex_);
  statusRules_.clear();
}

// Returns a copy taken under the lock, so the caller can read it while requests go on.
std::vector<std::string> ContentServer::RequestLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void ContentServer::ResetCounters() {
  std::lock_guard lock(mutex_);
  log_.clear();
  bytesServed_.store(0);
  // The 503 window counts from this number, so a reset makes the first failFirst_ requests fail
  // again.
  requests_.store(0);
}

int ContentServer::Start() {
  auto& svr = impl_->server;
  // Keep-alive connections and clients still sending their request hold a worker each: leave
  // room for many, and drop the slow ones soon so they cannot hold every worker.
  const size_t workers = static_cast<size_t>(std::max(4, options_.workers));
  svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  svr.set_keep_alive_timeout(2);
  const int readMs = std::max(1, options_.readTimeoutMs);
  // Split into seconds and microseconds: 2500 ms becomes 2 and 500000.
  svr.set_read_timeout(readMs / 1000, (readMs % 1000) * 1000);
  svr.set_tcp_nodelay(true);  // small answers must not wait for delayed ACKs
  svr.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    const int64_t n = requests_.fetch_add(1) + 1;
    const std::string range = req.get_header_value("Range");
    {
      // Logged before any fault applies, so requests answered 503 or by a status rule appear too.
      std::lock_guard lock(mutex_);
      log_.push_back(req.method + " " + req.path + (range.empty() ? "" : " " + range));
    }
    // Ranges are handled here, with If-Range, rather than by the library.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header(
        "Date",
        HttpDate(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count()));
    if (const int delay = headerDelayMs_.load(); delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (n <= failFirst_.load()) {
      res.status = 503;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      // The first matching prefix in insertion order wins, so a later SetStatus does not override
      // an earlier rule that also matches.
      for (const auto& [prefix, code] : statusRules_) {
        if (req.path.rfind(prefix, 0) == 0) {
          res.status = code;
          return;
        }
      }
    }
    FileInfo file;
    if (!Resolve(options_.root, req.path, file)) {
      res.status = 404;
      return;
    }
    const bool validators = validators_.load();
    if (validators) {
      res.set_header("ETag", file.etag);
      res.set_header("Last-Modified", file.lastModified);
    }
    res.set_header("Accept-Ranges", "bytes");
    int64_t from = 0, to = file.size - 1;
    bool ranged = false;
    if (!range.empty() && !ignoreRanges_.load()) {
      const std::string ifRange = req.get_header_value("If-Range");
      // If-Range must equal a validator exactly as sent. A stale one gets the whole file with 200,
      // which keeps a client from joining new bytes to an old partial download.
      const bool current = ifRange.empty() || !validators || ifRange == file.etag || ifRange == file.lastModified;
      bool unsatisfiable = false;
      if (current && ParseRange(range, file.size, from, to, unsatisfiable)) {
        if (unsatisfiable) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(file.size));
          return;
        }
        ranged = true;
      } else {
        // ParseRange may have written the bounds before refusing: "bytes=9-3" leaves from at 9.
        from = 0;
        to = file.size - 1;
      }
    }
    res.status = ranged ? 206 : 200;
    if (ranged)
      res.set_header("Content-Range",
                     "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(file.size));
    const int64_t length = to - from + 1;
    // Only an empty file gets here: to is -1 and the length 0.
    if (length <= 0) {
      res.set_content("", "application/octet-stream");
      return;
    }
    const int64_t dropAfter = dropAfter_.load();
    // The provider runs after this handler has returned, so its progress and start time live on
    // the heap, shared by the copies of the lambda.
    auto sent = std::make_shared<int64_t>(0);
    auto startTime = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    const std::string path = file.path;
    res.set_content_provider(
        static_cast<size_t>(length), "application/octet-stream",
        [this, path, from, dropAfter, sent, startTime](size_t offset, size_t len, httplib::DataSink& sink) {
          int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) return false;
          std::vector<char> buf(64 * 1024);
          // Failures leave the loop by break, not return, so the descriptor is still closed below.
          bool ok = true;
          while (len > 0) {
            size_t want = std::min(len, buf.size());
            if (dropAfter >= 0) {
              if (*sent >= dropAfter) {
                ok = false;
                break;
              }
              // Shortens the last read to hit the limit exactly: with dropAfter 100000 the reads
              // are 65536 and 34464 bytes, and the next pass fails. A body no longer than the
              // limit is sent whole.
              want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), dropAfter - *sent));
            }
            // offset counts from the start of the body, from is where the body starts in the file.
            // A read of 0 means the file shrank, and the promised length can no longer be met.
            ssize_t r = ::pread(fd, buf.data(), want, from + static_cast<int64_t>(offset));
            if (r <= 0) {
              ok = false;
              break;
            }
            // Counted before the write: a client may have the bytes (and a test its answer)
            // before this thread runs again.
            bytesServed_.fetch_add(r);
            if (!sink.write(buf.data(), static_cast<size_t>(r))) {
              bytesServed_.fetch_sub(r);
              ok = false;
              break;
            }
            *sent += r;
            offset += static_cast<size_t>(r);
            len -= static_cast<size_t>(r);
            if (const int64_t rate = rate_.load(); rate > 0) {
              // Waits for the time the total sent so far should have taken, not a fixed pause per
              // chunk, so time spent writing is not added on top. At 65536 bytes per second the
              // first full chunk is due one second after the start.
              const auto due = *startTime + std::chrono::microseconds(*sent * 1000000 / rate);
              std::this_thread::sleep_until(due);
            }
          }
          ::close(fd);
          return ok;
        });
  });
  // Binding happens on the calling thread, so the port is known and a failure can be thrown before
  // the listener thread exists.
  port_ = options_.port > 0 ? (svr.bind_to_port(options_.host, options_.port) ? options_.port : -1)
                            : svr.bind_to_any_port(options_.host);
  if (port_ <= 0) throw IOException("Could not bind " + options_.host + ":" + std::to_string(options_.port));
  thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
  // Waits up to about five seconds for the listener to run, so that callers can connect, or call
  // Stop, right after Start.
  for (int i = 0; i < 5000 && !impl_->server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void ContentServer::Stop() {
  // Does nothing if the server never started or was already stopped, so the destructor can call it
  // regardless.
  if (!thread_.joinable()) return;
  impl_->server.stop();
  thread_.join();
}

}  // namespace vexa::http
