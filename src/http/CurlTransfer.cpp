// The run's connections: requests, answer checks, receive buffers, retries with back-off,
// stall and low-speed cut-offs, and the loop that drives them.
#include "http/CurlTransfer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/HeaderText.h"
#include "http/Crc32Algorithm.h"

namespace vexa::http {

namespace fs = std::filesystem;
using base::EqualsIgnoreCase;

ErrorType ErrnoToError(int err) {
  return (err == ENOSPC || err == EDQUOT) ? ErrorType::HardDiskFull : ErrorType::IOException;
}

namespace {

std::string Trim(std::string_view s) {
  return base::TrimHeaderText(s);
}

// "bytes a-b/total" (total may be "*").
bool ParseContentRange(const std::string& v, int64_t& a, int64_t& b, int64_t& total) {
  long long x = 0, y = 0;
  char tot[32] = {};
  if (std::sscanf(v.c_str(), "bytes %lld-%lld/%31s", &x, &y, tot) != 3) return false;
  a = x;
  b = y;
  total = (tot[0] == '*') ? -1 : std::atoll(tot);
  return a >= 0 && b >= a;
}

// Jitter keeps many clients that failed together from retrying together.
double Jitter() {
  thread_local std::mt19937 rng(std::random_device{}());
  return std::uniform_real_distribution<double>(0.5, 1.0)(rng);
}

}  // namespace

int Run::RetryLimit() const {
  const int32_t v = st->retryLimit.load();
  return v >= 0 ? v : tuning.defaultRetryCount;
}

int Run::ConnectionLimit() const {
  if (!st->multiThread.load()) return 1;
  int32_t n = st->threadLimit.load();
  if (n <= 0) n = tuning.defaultThreadLimit;
  return std::clamp<int>(n, 1, tuning.maxConnections);
}

bool Run::Gated() const {
  const auto& core = *st->core;
  return (!st->allowBackground.load() && core.InBackground()) || (!st->allowCarrier.load() && core.OnCarrierData());
}

bool Run::Limited() const {
  return st->speedLimited.load() && st->core->limiter.Active();
}

bool Run::Trusted() const {
  return !validator.empty() || !checkText.empty();
}

bool Run::WantsCrc() const {
  return check && check->checkAlgorithmType == CheckAlgorithmType::Crc32;
}

bool Run::WantsMd5() const {
  return check && check->checkAlgorithmType == CheckAlgorithmType::Md5;
}

void Run::Fail(ErrorType e, bool isFatal) {
  flags = flags | e;
  if (isFatal) fatal = true;
}

// Learns the size (and validators) first when several connections are wanted but no size
// was given.
void Run::Probe() {
  // A shared thread must not wait on one server for others: one connection will do.
  if (shared) return;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, urls.front().c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  BaseOptions(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(tuning.connectTimeoutMs));
  if (curl_easy_perform(h) == CURLE_OK) {
    long code = 0;
    curl_off_t len = -1;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (code == 200 && len > 0) total = len;
  }
  curl_easy_cleanup(h);
}

void Run::BaseOptions(CURL* h) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Several real connections, not streams multiplexed over one.
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tuning.connectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // A shared thread keeps its connections and name look-ups on its own multi handle: every one
  // of its runs reuses them, and no lock is taken per request against the other threads.
  if (!shared) curl_easy_setopt(h, CURLOPT_SHARE, st->core->share);
}

size_t Run::OnHeader(char* d, size_t sz, size_t n, void* u) {
  auto* c = static_cast<Conn*>(u);
  std::string_view line(d, sz * n);
  if (line.rfind("HTTP/", 0) == 0) {
    c->statusLine = Trim(line);
    c->etag.clear();
    c->lastModified.clear();
    c->contentRange.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto name = Trim(line.substr(0, colon));
    auto value = Trim(line.substr(colon + 1));
    if (EqualsIgnoreCase(name, "ETag"))
      c->etag = value;
    else if (EqualsIgnoreCase(name, "Last-Modified"))
      c->lastModified = value;
    else if (EqualsIgnoreCase(name, "Content-Range"))
      c->contentRange = value;
  }
  return sz * n;
}

size_t Run::OnWrite(char* data, size_t sz, size_t n, void* u) {
  auto* c = static_cast<Conn*>(u);
  return c->run->Receive(*c, reinterpret_cast<const uint8_t*>(data), sz * n);
}

// Checks status, range and validators before the first byte is stored.
bool Run::Validate(Conn& c) {
  c.validated = true;
  long code = 0;
  curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &code);
  c.status = code;
  Segment& seg = *c.seg;
  if (code >= 400) {
    c.fail = code == 404 ? ErrorType::MissingFile : ErrorType::NetError;
    return false;
  }
  const std::string strongEtag = c.etag.rfind("W/", 0) == 0 ? std::string() : c.etag;
  if (code == 206) {
    // Partial content is only ever valid for the range we asked for.
    int64_t a = 0, b = 0, t = 0;
    if (!c.sentRange || !ParseContentRange(c.contentRange, a, b, t) || a != c.requestStart ||
        (c.requestEnd >= 0 && b != c.requestEnd) || (c.requestEnd < 0 && t >= 0 && b != t - 1)) {
      c.fail = ErrorType::NetError;
      return false;
    }
    if (!partial && total >= 0 && t >= 0 && t != total) {
      SizeMismatch();
      c.fail = ErrorType::NetError;
      return false;
    }
    if (!validator.etag.empty() && !strongEtag.empty() && strongEtag != validator.etag) {
      changed = true;
      c.fail = ErrorType::NetError;
      return false;
    }
    if (seg.length < 0 && t >= 0) {
      seg.length = t - seg.begin;
      total = t;
    }
  } else if (code == 200) {
    const bool wholeSingle = !partial && segments.size() == 1 && seg.begin == 0;
    if (c.sentRange && !wholeSingle) {
      // A full body for a range: either the file changed (If-Range said so) or the server
      // ignores ranges. Either way these bytes do not belong at this offset.
      if (c.sentIfRange) {
        changed = true;
      } else if (!partial) {
        rangesUnsupported = true;  // one connection for the whole file then
        changed = true;
      }
      c.fail = ErrorType::NetError;
      return false;
    }
    curl_off_t len = -1;
    curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (total >= 0 && len >= 0 && len != total) {
      SizeMismatch();
      c.fail = ErrorType::NetError;
      return false;
    }
    if (c.sentRange) {
      // The whole file again (it changed, or ranges are not supported): start it over.
      md5.reset();
      seg.flushed.store(0);
      seg.queued = 0;
      seg.crc = 0;
      PublishKept();
      c.requestStart = 0;
      validator = {};
      planDirty = true;
      StartVerifier();
    }
    if (seg.length < 0 && len >= 0) {
      seg.length = len;
      total = len;
    }
  } else {
    c.fail = ErrorType::NetError;
    return false;
  }
  if (total >= 0 && st->realNeed.load() < 0) st->realNeed.store(total - onDiskAtStart);
  if (validator.empty() && (!strongEtag.empty() || !c.lastModified.empty())) {
    validator.etag = strongEtag;
    validator.lastModified = c.lastModified;
    planDirty = true;
  }
  return true;
}

// The server's size differs from the expected one: a size the caller gave is a hard fact
// (the server has the wrong file); one learned from the server means the file changed.
void Run::SizeMismatch() {
  if (partial || st->arg->targetSize >= 0) return;
  changed = true;
}

// Writes bytes at the segment's end in the data file and publishes them; with digest, CRC-32
// or a running MD5 is taken from these very bytes (with a writer, on a stage of its own). Runs
// on the writer's thread when there is one.
int Run::WriteAt(Segment& seg, int fd, const uint8_t* data, size_t len, bool digest) {
  int64_t pos = seg.flushed.load(std::memory_order_relaxed);
  size_t off = 0;
  while (off < len) {
    const ssize_t w = tuning.pwrite(fd, data + off, len - off, static_cast<off_t>(seg.fileOffset + pos));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (digest && WantsCrc()) seg.crc = Crc32Algorithm::Update(seg.crc, data + off, static_cast<size_t>(w));
    if (digest && md5Stream) md5Stream->Update(data + off, static_cast<size_t>(w));
    off += static_cast<size_t>(w);
    pos += w;
    seg.flushed.store(pos, std::memory_order_release);
    st->kept.fetch_add(w, std::memory_order_relaxed);
  }
  if (md5) md5->Notify();
  return 0;
}

// Worth a thread only when the write takes long enough to overlap; a limited download's small
// reads leave the disk idle anyway.
bool Run::WantsWriter() const {
  if (tuning.writerMinBytes <= 0 || total < 0 || Limited()) return false;
  int64_t stored = 0;
  for (auto& s : segments) stored += s->flushed.load();
  return total - stored >= tuning.writerMinBytes;
}

// Moves a connection that holds no buffered bytes to the writer, starting it when the size
// known now makes it worth it (at launch, or once the first answer told the size).
bool Run::UseWriter(Conn& c) {
  if (c.viaWriter) return true;
  if (c.fill > 0 || c.limitedAtLaunch) return false;
  if (!writer) {
    if (!WantsWriter()) return false;
    // A check taken as the bytes are stored adds to the write (MD5 costs more than the write
    // itself), so it runs on a stage of its own beside the write.
    const bool checkStage = md5Stream != nullptr || WantsCrc();
    std::vector<DataWriter::StageFn> stages{[this, checkStage](Segment& s, int fd, const uint8_t* data, size_t len) {
      return WriteAt(s, fd, data, len, !checkStage);
    }};
    if (checkStage)
      stages.emplace_back([this](Segment& s, int, const uint8_t* data, size_t len) {
        if (WantsCrc())
          s.crc = Crc32Algorithm::Update(s.crc, data, len);
        else if (md5Stream)
          md5Stream->Update(data, len);
        return 0;
      });
    writer = std::make_unique<DataWriter>(static_cast<size_t>(std::max<int64_t>(16 * 1024, tuning.bufferBytes)),
                                          std::move(stages));
  }
  c.viaWriter = true;
  c.buffer.reset();
  c.capacity = writer->BlockBytes();
  return true;
}

void Run::LocalFailure(Conn& c, int err) {
  c.fail = ErrnoToError(err);
  c.localError = true;
  failure.path = CurlDownloader::DataPath(dest);
}

// A failed write of the writer stops every connection at its next step.
bool Run::WriterFailed(Conn& c) {
  if (!writer->Failed()) return false;
  LocalFailure(c, writer->Drain());
  return true;
}

void Run::Stored(Conn& c, size_t len) {
  storedSincePlan += static_cast<int64_t>(len);
  planDirty = true;
  c.lastFlushMs = DownloadNowMs();
}

bool Run::Store(Conn& c, const uint8_t* data, size_t len) {
  if (const int err = WriteAt(*c.seg, dataFd, data, len, true); err != 0) {
    LocalFailure(c, err);
    return false;
  }
  c.seg->queued = c.seg->flushed.load();
  Stored(c, len);
  return true;
}

// With a writer: received bytes are copied into its blocks, each handed over once full.
bool Run::Hand(Conn& c, const uint8_t* data, size_t len) {
  if (WriterFailed(c)) return false;
  while (len > 0) {
    if (!c.block) c.block = writer->Acquire(conns.size() + 2 + (md5 ? md5->HoldLimit(writer->BlockBytes()) : 0));
    const size_t n = std::min(len, writer->BlockBytes() - c.fill);
    std::memcpy(c.block->data.get() + c.fill, data, n);
    c.fill += n;
    data += n;
    len -= n;
    if (c.fill == writer->BlockBytes() && !Flush(c)) return false;
  }
  return true;
}

bool Run::Flush(Conn& c) {
  if (c.fill == 0) return true;
  if (c.viaWriter) {
    if (WriterFailed(c)) return false;
    const int64_t at = c.seg->fileOffset + c.seg->queued;
    writer->Submit(*c.seg, dataFd, c.block, c.fill, md5 != nullptr);
    if (md5) md5->Offer(*writer, c.block, at, c.fill);
    c.block = nullptr;
    c.seg->queued += static_cast<int64_t>(c.fill);
    Stored(c, c.fill);
  } else if (!Store(c, c.buffer.get(), c.fill)) {
    return false;
  }
  c.fill = 0;
  return true;
}

size_t Run::Receive(Conn& c, const uint8_t* data, size_t len) {
  if (!c.validated) {
    if (!Validate(c)) return 0;
    UseWriter(c);
  }
  if (c.limitedAtLaunch && Limited() && st->core->limiter.Overdrawn()) {
    c.speedPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (c.viaWriter && md5 && md5->ShouldPause(NextOffset(c))) {
    c.orderPaused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  Segment& seg = *c.seg;
  if (seg.length >= 0 && seg.queued + static_cast<int64_t>(c.fill + len) > seg.length) {
    c.fail = ErrorType::NetError;  // more than asked for
    return 0;
  }
  if (c.viaWriter) {
    if (!Hand(c, data, len)) return 0;
  } else {
    if (c.fill + len > c.capacity && !Flush(c)) return 0;
    if (c.fill == 0 && len >= c.capacity / 4) {
      // Large chunks go straight to the file.
      if (!Store(c, data, len)) return 0;
    } else {
      std::memcpy(c.buffer.get() + c.fill, data, len);
      c.fill += len;
      if (c.fill >= c.capacity && !Flush(c)) return 0;
    }
  }
  // The limit takes the bytes before anyone can see them received.
  if (Limited()) st->core->limiter.Take(len);
  st->totalReceived.fetch_add(static_cast<int64_t>(len), std::memory_order_relaxed);
  c.lastDataMs = DownloadNowMs();
  c.windowBytes += static_cast<int64_t>(len);
  return len;
}

// Where the connection's next byte goes in the data file.
int64_t Run::NextOffset(const Conn& c) const {
  return c.seg->fileOffset + c.seg->queued + static_cast<int64_t>(c.fill);
}

// Connections that waited for the MD5 go on once the hash has come near them (or has nothing
// to do).
void Run::ResumeOrdered(int64_t now) {
  if (!md5) return;
  md5->ResumePassStarts();
  for (auto& cp : conns) {
    Conn& c = *cp;
    if (!c.orderPaused || c.gated) continue;
    if (const int64_t next = NextOffset(c); !md5->MayResume(next)) {
      md5->StillPaused(next);
      continue;
    }
    c.orderPaused = false;
    md5->Resumed();
    c.lastDataMs = now;
    c.windowStartMs = now;
    c.windowBytes = 0;
    curl_easy_pause(c.easy, CURLPAUSE_CONT);
  }
}

void Run::Launch(Segment& seg) {
  auto c = std::make_unique<Conn>();
  c->run = this;
  c->seg = &seg;
  c->easy = curl_easy_init();
  c->limitedAtLaunch = Limited();
  seg.queued = seg.flushed.load();
  if (!UseWriter(*c)) {
    const int64_t remaining = seg.length >= 0 ? seg.length - seg.flushed.load() : tuning.bufferBytes;
    c->capacity = static_cast<size_t>(
        std::clamp<int64_t>(remaining, 16 * 1024, std::max<int64_t>(16 * 1024, tuning.bufferBytes)));
    c->buffer.reset(new uint8_t[c->capacity]);
  }
  CURL* h = c->easy;
  c->url = urls[seg.mirror % urls.size()];
  curl_easy_setopt(h, CURLOPT_URL, c->url.c_str());
  BaseOptions(h);
  long curlBuffer = static_cast<long>(std::clamp<int64_t>(tuning.bufferBytes, 16 * 1024, CURL_MAX_READ_SIZE));
  if (c->limitedAtLaunch) {
    // Small reads keep a limited transfer smooth.
    curlBuffer = static_cast<long>(std::clamp<int64_t>(st->core->limiter.Rate() / 20, 16 * 1024, 256 * 1024));
  }
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, curlBuffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, c.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, c.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c->errorBuffer);
  curl_easy_setopt(h, CURLOPT_PRIVATE, c.get());
  const int64_t have = seg.flushed.load();
  c->startFlushed = have;
  c->requestStart = seg.begin + have;
  c->requestEnd = seg.length >= 0 ? seg.begin + seg.length - 1 : -1;
  const bool needRange = partial || have > 0 || segments.size() > 1;
  if (needRange) {
    std::string range =
        std::to_string(c->requestStart) + "-" + (c->requestEnd >= 0 ? std::to_string(c->requestEnd) : "");
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    c->sentRange = true;
    if (!validator.empty()) {
      c->headers = curl_slist_append(c->headers, ("If-Range: " + validator.IfRange()).c_str());
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, c->headers);
      c->sentIfRange = true;
    }
  }
  const int64_t now = DownloadNowMs();
  c->lastDataMs = now;
  c->lastFlushMs = now;
  c->windowStartMs = now;
  seg.conn = c.get();
  curl_multi_add_handle(multi, h);
  conns.push_back(std::move(c));
}

// Ends a connection: keeps what arrived, then decides about the segment.
void Run::End(Conn& c, CURLcode code, bool relaunch) {
  Segment& seg = *c.seg;
  // An empty body never reached the write callback.
  if (code == CURLE_OK && !c.validated && c.fail == ErrorType::None && !changed) Validate(c);
  if (!c.localError && c.fill > 0 && c.validated && !changed) Flush(c);
  if (c.block) writer->Release(c.block), c.block = nullptr;
  if (c.orderPaused && md5) md5->Resumed();
  c.orderPaused = false;
  // What the segment holds is known once the writer has written all it was handed.
  if (writer)
    if (const int err = writer->Drain(); err != 0 && !c.localError) LocalFailure(c, err);
  curl_multi_remove_handle(multi, c.easy);
  curl_easy_cleanup(c.easy);
  curl_slist_free_all(c.headers);
  seg.conn = nullptr;
  // Progress is passing the most the segment ever kept, not bytes received: an answer that is
  // cut short again and again after a restart from zero keeps nothing new.
  const int64_t before = std::max(seg.kept, c.startFlushed);
  const bool progressed = seg.flushed.load() > before;
  seg.kept = std::max(before, seg.flushed.load());
  const ErrorType fail0 = c.fail;
  const bool localError = c.localError;
  const long status = c.status;
  const std::string url = c.url;
  const std::string reason = c.errorBuffer;
  std::erase_if(conns, [&](const std::unique_ptr<Conn>& p) { return p.get() == &c; });
  ErrorType fail = fail0;
  // A failed write fails the file whatever ended the connection.
  if (localError) {
    DiskFailure(fail, failure.path.empty() ? CurlDownloader::DataPath(dest) : failure.path);
    return;
  }
  if (relaunch || st->abortRequested.load()) return;
  if (changed) return;
  if (code == CURLE_OK && fail == ErrorType::None) {
    if (seg.length < 0) {
      seg.length = seg.flushed.load();
      total = seg.length;
      planDirty = true;
    }
    if (seg.flushed.load() == seg.length) {
      seg.done = true;
      seg.failures = 0;
      return;
    }
    fail = ErrorType::NetError;  // the body ended early
  }
  if (fail == ErrorType::None) fail = ErrorType::NetError;
  flags = flags | fail;
  failure.httpStatus = static_cast<int32_t>(status);
  failure.url = url;
  failure.reason = status > 0 ? std::string() : reason;
  if (Gated()) {
    seg.retryAtMs = DownloadNowMs() + 200;  // a pause is not the server's fault
    return;
  }
  seg.failures = progressed ? 1 : seg.failures + 1;
  if (seg.failures > RetryLimit()) {
    fatal = true;
    return;
  }
  if (!Trusted() && seg.flushed.load() > 0) {
    // Without a validator the next answer (perhaps from another mirror) cannot be shown to
    // continue these bytes: the segment starts over.
    seg.flushed.store(0);
    seg.crc = 0;
    PublishKept();
    planDirty = true;
  }
  seg.mirror = (seg.mirror + 1) % urls.size();
  // The other mirrors are tried at once; after a full round, and after every attempt that
  // kept nothing, the wait doubles (with jitter) up to the cap.
  const int beyond = seg.failures - static_cast<int>(urls.size());
  int64_t delay = 0;
  if (beyond > 0 && !progressed) {
    const int64_t base = static_cast<int64_t>(tuning.retryDelayMs) << std::min(beyond - 1, 10);
    delay = static_cast<int64_t>(static_cast<double>(std::min<int64_t>(tuning.retryDelayCapMs, base)) * Jitter());
  }
  seg.retryAtMs = DownloadNowMs() + delay;
}

void Run::StartVerifier() {
  md5Stream.reset();
  if (!WantsMd5()) return;
  if (segments.size() == 1) {
    md5Stream = std::make_unique<StreamMd5>();
    // A resumed run hashes what is already on disk first.
    std::vector<uint8_t> buf;
    const int64_t have = segments[0]->flushed.load();
    for (int64_t pos = 0; pos < have;) {
      buf.resize(1 << 20);
      const size_t want = static_cast<size_t>(std::min<int64_t>(have - pos, static_cast<int64_t>(buf.size())));
      const ssize_t n = ::pread(dataFd, buf.data(), want, segments[0]->fileOffset + pos);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        DiskFailure(n < 0 ? ErrnoToError(errno) : ErrorType::IOException, CurlDownloader::DataPath(dest));
        return;
      }
      md5Stream->Update(buf.data(), static_cast<size_t>(n));
      pos += n;
    }
    return;
  }
  std::vector<SegmentProgress*> views;
  for (auto& s : segments) views.push_back(s.get());
  std::function<void()> wake;
  if (CURLM* m = multi) wake = [m] { curl_multi_wakeup(m); };
  md5 = std::make_unique<Md5Follower>(CurlDownloader::DataPath(dest), std::move(views), tuning.hashWindowBytes,
                                      std::move(wake));
}

void Run::StopAll() {
  while (!conns.empty()) End(*conns.back(), CURLE_ABORTED_BY_CALLBACK, true);
}

void Run::Restart() {
  StopAll();
  md5.reset();
  DeleteTempData();
  validator = {};
  if (!partial && st->arg->targetSize < 0) {
    total = -1;
    if (st->multiThread.load() && ConnectionLimit() > 1 && !rangesUnsupported) Probe();
  }
  flags = ErrorType::None;
  changed = false;
  ++restarts;
  NewPlan();
  if (!OpenData(true) || !Preallocate()) return;
  StartVerifier();
}

bool Run::AllDone() const {
  return std::all_of(segments.begin(), segments.end(), [](const auto& s) { return s->done; });
}

// One pass of the loop before the transfers move: restarts, gating, speed pauses, cut-offs,
// flushes, the plan and new connections. False once the run is over (complete, failed or
// aborted); waitMs is lowered to when the run next needs a pass.
bool Run::Pass(int64_t& waitMs) {
  for (;;) {
    if (st->abortRequested.load() || fatal) return false;
    if (changed) {
      if (restarts >= 2) {
        Fail(ErrorType::NetError, true);
        return false;
      }
      Restart();
      if (fatal) return false;
      continue;
    }
    if (AllDone()) return false;
    const int64_t now = DownloadNowMs();
    const bool gated = Gated();
    if (gated != gatedNow) {
      gatedNow = gated;
      for (auto& c : conns) {
        c->gated = gated;
        if (!c->speedPaused && (gated || !c->orderPaused))
          curl_easy_pause(c->easy, gated ? CURLPAUSE_ALL : CURLPAUSE_CONT);
        c->lastDataMs = now;
        c->windowStartMs = now;
        c->windowBytes = 0;
      }
    }
    // Limited connections whose debt is paid continue; others opened before the limit was
    // switched on reconnect with small reads.
    for (auto& cp : conns) {
      Conn& c = *cp;
      if (c.speedPaused && !gated) {
        const int64_t w = st->core->limiter.WaitMs();
        if (w <= 0 || !Limited()) {
          c.speedPaused = false;
          c.lastDataMs = now;
          c.windowStartMs = now;
          c.windowBytes = 0;
          curl_easy_pause(c.easy, CURLPAUSE_CONT);
        } else {
          waitMs = std::min(waitMs, w);
        }
      }
    }
    ResumeOrdered(now);
    for (size_t i = 0; i < conns.size();) {
      Conn& c = *conns[i];
      if (!c.limitedAtLaunch && Limited() && c.validated) {
        End(c, CURLE_OK, true);
        continue;
      }
      const bool held = c.speedPaused || c.orderPaused || c.gated;
      if (!held && now - c.lastDataMs > tuning.stallTimeoutMs) {
        End(c, CURLE_OPERATION_TIMEDOUT, false);
        continue;
      }
      // A trickle holds a connection as firmly as a stall; limited connections are slow on purpose.
      if (held || c.limitedAtLaunch) {
        c.windowStartMs = now;
        c.windowBytes = 0;
      } else if (tuning.lowSpeedBytesPerSecond > 0 && now - c.windowStartMs >= tuning.lowSpeedWindowMs) {
        const int64_t elapsed = now - c.windowStartMs;
        if (c.windowBytes * 1000 < tuning.lowSpeedBytesPerSecond * elapsed) {
          End(c, CURLE_OPERATION_TIMEDOUT, false);
          continue;
        }
        c.windowStartMs = now;
        c.windowBytes = 0;
      }
      // Buffered data reaches the file at least every flush interval.
      if (c.fill > 0 && c.validated && now - c.lastFlushMs >= tuning.flushIntervalMs && !Flush(c)) {
        End(c, CURLE_WRITE_ERROR, false);
        continue;
      }
      ++i;
    }
    if (fatal || changed) continue;
    MaybeWritePlan(now, false);
    if (fatal) return false;
    if (!gated) {
      const int limit = ConnectionLimit();
      for (auto& s : segments) {
        if (static_cast<int>(conns.size()) >= limit) break;
        if (s->done || s->conn) continue;
        if (s->retryAtMs > now) {
          waitMs = std::min(waitMs, s->retryAtMs - now);
          continue;
        }
        Launch(*s);
      }
    }
    return true;
  }
}

int64_t Run::PassIntervalMs() const {
  return tuning.flushIntervalMs > 0 ? tuning.flushIntervalMs : 100;
}

// After the transfers moved: a run whose state changed, or whose connection just failed over to
// the next mirror, takes its next pass without waiting.
bool Run::WantsPassNow() const {
  if (st->abortRequested.load() || fatal || changed || AllDone()) return true;
  if (Gated() || static_cast<int>(conns.size()) >= ConnectionLimit()) return false;
  const int64_t now = DownloadNowMs();
  return std::any_of(segments.begin(), segments.end(),
                     [&](const auto& s) { return !s->done && !s->conn && s->retryAtMs <= now; });
}

void Run::CollectEnded(CURLM* multiHandle) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multiHandle, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Conn* c = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &c);
    if (c) c->run->End(*c, msg->data.result, false);
  }
}

// Transfers until every segment is complete, the run fails, or an abort arrives.
void Run::Transfer() {
  for (;;) {
    int64_t waitMs = PassIntervalMs();
    if (!Pass(waitMs)) return;
    int running = 0;
    curl_multi_perform(multi, &running);
    CollectEnded(multi);
    if (WantsPassNow()) continue;
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<int64_t>(1, waitMs)), nullptr);
  }
}

bool Run::Verify() {
  if (WantsCrc()) {
    uint32_t crc = 0;
    for (size_t i = 0; i < segments.size(); ++i)
      crc = i == 0 ? segments[0]->crc
                   : Crc32Algorithm::Combine(crc, segments[i]->crc, static_cast<uint64_t>(segments[i]->flushed.load()));
    return check->crc32 && static_cast<int32_t>(crc) == *check->crc32;
  }
  if (md5Stream) {
    const std::string digest = md5Stream->Finish();
    md5Stream.reset();
    return check->md5 && EqualsIgnoreCase(digest, *check->md5);
  }
  if (md5) {
    const auto digest = md5->Finish(st->abortRequested);
    md5.reset();
    return digest && check->md5 && EqualsIgnoreCase(*digest, *check->md5);
  }
  return true;
}

// Everything before the transfer: the request's checks, the temporary data (resumed or new).
// False when the run is already over, with its result in ok.
bool Run::Begin(CURLM* multiHandle, bool& ok) {
  ok = false;
  const DownloadArg& a = *st->arg;
  if (urls.empty() || dest.empty()) {
    Fail(ErrorType::Exception, true);
    return false;
  }
  if (partial) {
    if (from < 0 || to < from) {
      Fail(ErrorType::Exception, true);
      return false;
    }
    total = to - from + 1;
  } else {
    total = a.targetSize >= 0 ? a.targetSize : -1;
  }
  if (WantsMd5() && check->md5) checkText = "md5:" + *check->md5;
  if (WantsCrc() && check->crc32) checkText = "crc32:" + std::to_string(*check->crc32);
  // Nothing to resume when the data file can be created anew: the plan is looked for only when
  // there is data, or where this folder held leftovers of an earlier build.
  const bool resumed = !CreateFreshData() && ResumeFromPlan(total);
  if (!resumed) {
    if (DestinationAlreadyVerified()) {
      DeleteTempData();
      std::error_code ec;
      st->kept.store(static_cast<int64_t>(fs::file_size(dest, ec)));
      st->realNeed.store(0);
      ok = true;
      return false;
    }
    if (total < 0 && st->multiThread.load() && ConnectionLimit() > 1) Probe();
    NewPlan();
  }
  if (!OpenData(!resumed) || !Preallocate() || (resumed && !HashResumedData())) {
    DeleteTempData();
    return false;
  }
  st->realNeed.store(total >= 0 ? total - onDiskAtStart : -1);
  lastPlanMs = DownloadNowMs();
  multi = multiHandle;
  StartVerifier();
  std::lock_guard lock(st->mutex);
  st->multi = multi;
  return true;
}

// Everything after the transfer: the connections closed, then the data kept for a resume,
// deleted, or verified and placed at the destination. Returns the run's result.
bool Run::Conclude() {
  StopAll();
  {
    std::lock_guard lock(st->mutex);
    st->multi = nullptr;
  }
  multi = nullptr;
  const bool ok = Settle();
  // The MD5 follower holds the writer's blocks until it is gone.
  md5.reset();
  writer.reset();
  return ok;
}

Run::~Run() {
  if (writer) writer->Drain();
  md5.reset();
  writer.reset();
}

// What the run leaves behind: data kept for a resume, deleted, or verified and placed.
bool Run::Settle() {
  if (st->abortRequested.load() || fatal || !AllDone()) {
    md5.reset();
    if (!fatal && !st->abortRequested.load()) Fail(ErrorType::NetError, true);
    // A full disk keeps nothing: the space goes back to the user, and no stray file stays.
    if ((flags & ErrorType::HardDiskFull) != ErrorType::None)
      DeleteTempData();
    else
      KeepForResume();
    return false;
  }
  if (!Verify()) {
    if (st->abortRequested.load()) {
      KeepForResume();
      return false;
    }
    // Keeping bad data would make every retry fail the same way.
    DeleteTempData();
    flags = ErrorType::CheckFail;
    fatal = true;
    return false;
  }
  return PlaceAtDestination();
}

bool Run::Execute(CURLM* multiHandle) {
  bool ok = false;
  if (!Begin(multiHandle, ok)) return ok;
  try {
    Transfer();
  } catch (...) {
    // The connections leave the multi handle, which serves the next run.
    fatal = true;
    Conclude();
    throw;
  }
  return Conclude();
}

}  // namespace vexa::http
