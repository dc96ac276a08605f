// The run's temporary data: the one data file, the plan that records each segment's progress,
// resuming from an earlier run, and the final move to the destination.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/HeaderText.h"
#include "http/Crc32Algorithm.h"
#include "http/CurlTransfer.h"

namespace vexa::http {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kPlanEveryBytes = 256 * 1024;
constexpr int kOrderedSegmentsPerConnection = 16;

int64_t FreeBytes(const std::string& path) {
  struct statvfs sv {};
  fs::path dir = fs::path(path).parent_path();
  if (dir.empty()) dir = fs::current_path();
  if (::statvfs(dir.c_str(), &sv) != 0) return -1;
  return static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
}

bool InMemory(const struct statfs& fsInfo) {
  return fsInfo.f_type == TMPFS_MAGIC || fsInfo.f_type == RAMFS_MAGIC;
}

}  // namespace

void Run::DiskFailure(ErrorType e, const std::string& path) {
  Fail(e, true);
  failure.path = path;
  failure.freeBytes = FreeBytes(path);
}

// A rerun after a kill that came once the data was in place: the file is there and matches.
bool Run::DestinationAlreadyVerified() {
  if (!check || check->checkAlgorithmType == CheckAlgorithmType::None) return false;
  std::error_code ec;
  if (!fs::is_regular_file(dest, ec)) return false;
  const auto size = fs::file_size(dest, ec);
  if (ec || (total >= 0 && static_cast<int64_t>(size) != total)) return false;
  try {
    if (WantsMd5()) return check->md5 && base::EqualsIgnoreCase(CheckAlgorithmUtil::GetMd5FromFile(dest), *check->md5);
    return check->crc32 && static_cast<int32_t>(CheckAlgorithmUtil::GetCrc32FromFile(dest)) == *check->crc32;
  } catch (const std::exception&) {
    return false;
  }
}

// Creates the data file when there is none (a fresh download, the usual case), without looking
// for a plan: this build never leaves a plan without its data file.
bool Run::CreateFreshData() {
  if (st->core->leftovers.MayHaveLeftovers(dest)) return false;
  dataFd = ::open(CurlDownloader::DataPath(dest).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // Data already there, a folder still to make, or an error OpenData will report: the plan
  // decides.
  return dataFd >= 0;
}

// Takes over the temporary data of an earlier run when it belongs to the same request and can
// be trusted; otherwise removes it. Returns whether a plan was taken over.
bool Run::ResumeFromPlan(int64_t expectedSize) {
  const std::string planPath = CurlDownloader::MetaPath(dest);
  bool anyPlan = false;
  std::optional<DownloadPlan> plan = DownloadPlan::Read(planPath, &anyPlan);
  std::error_code ec;
  if (!plan) {
    if (anyPlan) DeleteTempData();
    return false;
  }
  auto reject = [&] {
    DeleteTempData();
    return false;
  };
  if (plan->from != (partial ? from : -1) || plan->to != (partial ? to : -1)) return reject();
  if (expectedSize >= 0 && plan->size != expectedSize) return reject();
  // Without a validator the server cannot tell us whether these bytes are still its file;
  // only a known checksum may decide that at the end.
  if (!plan->HasValidator() && checkText.empty()) return reject();
  int64_t expectBegin = ResourceStart();
  for (const auto& s : plan->segments) {
    if (s.begin != expectBegin || (s.length < 0 && (plan->segments.size() != 1 || plan->size >= 0))) return reject();
    expectBegin += std::max<int64_t>(0, s.length);
  }
  if (plan->size >= 0 && expectBegin - ResourceStart() != plan->size) return reject();

  const std::string data = CurlDownloader::DataPath(dest);
  std::vector<int64_t> done;
  if (plan->layout >= DownloadPlan::kLayout) {
    if (!fs::exists(data, ec)) return reject();
    for (const auto& s : plan->segments) done.push_back(s.done);
  } else {
    // An older build's layout: segment 0's file becomes the data file, the rest is fetched again.
    const std::string first = CurlDownloader::SegmentPath(dest, 0);
    const auto have = fs::file_size(first, ec);
    if (ec || ::rename(first.c_str(), data.c_str()) != 0) return reject();
    done.assign(plan->segments.size(), 0);
    const int64_t len0 = plan->segments[0].length;
    done[0] = len0 >= 0 ? std::min<int64_t>(static_cast<int64_t>(have), len0) : static_cast<int64_t>(have);
    for (size_t k = 1; k < plan->segments.size() + 64; ++k)
      if (!fs::remove(CurlDownloader::SegmentPath(dest, static_cast<int>(k)), ec) && k >= plan->segments.size()) break;
    fs::remove(temp_files::LegacyPlanWrite(dest), ec);
    planDirty = true;  // the plan is rewritten in the new layout
  }
  segments.clear();
  for (size_t k = 0; k < plan->segments.size(); ++k) {
    auto s = std::make_unique<Segment>();
    s->begin = plan->segments[k].begin;
    s->fileOffset = s->begin - ResourceStart();
    s->length = plan->segments[k].length;
    s->flushed = done[k];
    s->done = s->length >= 0 && done[k] == s->length;
    segments.push_back(std::move(s));
  }
  total = plan->size;
  validator.etag = plan->etag;
  validator.lastModified = plan->lastModified;
  planExists = true;
  return true;
}

void Run::NewPlan() {
  segments.clear();
  int n = 1;
  if (total > 0 && st->multiThread.load() && !rangesUnsupported) {
    n = ConnectionLimit();
    // MD5 takes the bytes in file order, and with one segment per connection only the first
    // arrives in order: the hash would wait for the transfer and then run alone. Smaller
    // segments taken in order keep the data arriving close behind the hash.
    if (WantsMd5()) n *= kOrderedSegmentsPerConnection;
    n = static_cast<int>(std::clamp<int64_t>(total / std::max<int64_t>(1, tuning.minSegmentBytes), 1, n));
  }
  const int64_t start = ResourceStart();
  for (int k = 0; k < n; ++k) {
    auto s = std::make_unique<Segment>();
    if (total < 0) {
      s->begin = start;
      s->length = -1;
    } else {
      const int64_t a = total * k / n, b = total * (k + 1) / n;
      s->begin = start + a;
      s->length = b - a;
    }
    s->fileOffset = s->begin - start;
    segments.push_back(std::move(s));
  }
}

// Opens the data file: a fresh run truncates whatever a killed run left without a plan.
bool Run::OpenData(bool fresh) {
  const std::string path = CurlDownloader::DataPath(dest);
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0);
  if (dataFd < 0) dataFd = ::open(path.c_str(), flags, 0644);
  if (dataFd < 0 && errno == ENOENT) {
    // The folder is made only when it is missing: a set of files into one folder costs no
    // look-up per file.
    std::error_code ec;
    const fs::path parent = fs::path(dest).parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
      DiskFailure(ErrnoToError(ec.value()), parent.string());
      return false;
    }
    dataFd = ::open(path.c_str(), flags, 0644);
  }
  if (dataFd < 0) {
    DiskFailure(ErrnoToError(errno), path);
    return false;
  }
  PublishKept();
  onDiskAtStart = st->kept.load();
  return true;
}

void Run::PublishKept() {
  int64_t onDisk = 0;
  for (auto& s : segments) onDisk += s->flushed.load();
  st->kept.store(onDisk);
}

// Reserves the whole file up front when its size is known and several connections fill it: a
// full disk shows at once, and no connection runs out of space half way. A file system in
// memory reserves by clearing every page (about half a second per GiB, before the first byte
// arrives), so there the free space is only checked.
bool Run::Preallocate() {
  if (total <= 0 || segments.size() < 2) return true;
  struct stat sb {};
  if (::fstat(dataFd, &sb) == 0 && sb.st_size >= total) return true;
  if (struct statfs fsInfo{}; ::fstatfs(dataFd, &fsInfo) == 0 && InMemory(fsInfo)) {
    const int64_t free = FreeBytes(CurlDownloader::DataPath(dest));
    if (free < 0 || free >= total - static_cast<int64_t>(sb.st_blocks) * 512) return true;
    DiskFailure(ErrorType::HardDiskFull, CurlDownloader::DataPath(dest));
    return false;
  }
  const int rc = ::posix_fallocate(dataFd, 0, static_cast<off_t>(total));
  if (rc == 0 || rc == EOPNOTSUPP || rc == EINVAL) return true;
  DiskFailure(ErrnoToError(rc), CurlDownloader::DataPath(dest));
  return false;
}

// A resumed CRC-32 check needs the checksum of what is already on disk.
bool Run::HashResumedData() {
  if (!WantsCrc()) return true;
  std::vector<uint8_t> buf(1 << 20);
  for (auto& s : segments) {
    s->crc = 0;
    int64_t pos = 0;
    const int64_t have = s->flushed.load();
    while (pos < have) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(have - pos, static_cast<int64_t>(buf.size())));
      const ssize_t n = ::pread(dataFd, buf.data(), want, s->fileOffset + pos);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        DiskFailure(n < 0 ? ErrnoToError(errno) : ErrorType::IOException, CurlDownloader::DataPath(dest));
        return false;
      }
      s->crc = Crc32Algorithm::Update(s->crc, buf.data(), static_cast<size_t>(n));
      pos += n;
    }
  }
  return true;
}

// Records each segment's progress. The plan is rewritten in place with one positioned write
// (padded to its longest length, so no stale tail stays): a killed process leaves either the
// old or the new text in the page cache, never a torn one, and no second file is involved.
bool Run::WritePlan() {
  const std::string path = CurlDownloader::MetaPath(dest);
  if (planFd < 0) {
    planFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (planFd < 0) {
      DiskFailure(ErrnoToError(errno), path);
      return false;
    }
    struct stat sb {};
    if (::fstat(planFd, &sb) == 0) planLength = std::max(planLength, static_cast<size_t>(sb.st_size));
  }
  DownloadPlan p;
  p.size = total;
  p.from = partial ? from : -1;
  p.to = partial ? to : -1;
  p.etag = validator.etag;
  p.lastModified = validator.lastModified;
  p.check = checkText;
  for (auto& s : segments) p.segments.push_back({s->begin, s->length.load(), s->flushed.load()});
  std::string text = p.Text();
  if (text.size() < planLength) text.append(planLength - text.size(), ' ');
  planLength = text.size();
  size_t off = 0;
  while (off < text.size()) {
    const ssize_t w = tuning.pwrite(planFd, text.data() + off, text.size() - off, static_cast<off_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      DiskFailure(ErrnoToError(err), path);
      return false;
    }
    off += static_cast<size_t>(w);
  }
  planExists = true;
  planDirty = false;
  storedSincePlan = 0;
  lastPlanMs = DownloadNowMs();
  return true;
}

// The plan follows the data: after a quarter MiB or the flush interval, whichever comes first.
void Run::MaybeWritePlan(int64_t now, bool force) {
  if (!planDirty || fatal) return;
  // Data complete before its first plan never needs one.
  if (!planExists && std::all_of(segments.begin(), segments.end(),
                                 [](const auto& s) { return s->length >= 0 && s->flushed.load() == s->length; }))
    return;
  if (force || storedSincePlan >= kPlanEveryBytes || now - lastPlanMs >= tuning.flushIntervalMs) WritePlan();
}

void Run::CloseFiles() {
  if (dataFd >= 0) ::close(dataFd), dataFd = -1;
  if (planFd >= 0) ::close(planFd), planFd = -1;
}

void Run::DeleteTempData() {
  CloseFiles();
  // The plan goes first: a kill in between leaves data without a plan, which a rerun discards.
  std::error_code ec;
  fs::remove(CurlDownloader::MetaPath(dest), ec);
  fs::remove(CurlDownloader::DataPath(dest), ec);
  fs::remove(temp_files::LegacyPlanWrite(dest), ec);
  for (int k = 0; k < 64; ++k)
    if (!fs::remove(CurlDownloader::SegmentPath(dest, k), ec)) break;
  segments.clear();
  PublishKept();
  planExists = false;
  planLength = 0;
}

// After an abort or a failure: what arrived stays for a resume with its progress recorded;
// nothing stays when nothing arrived or when the data could not be trusted later anyway.
void Run::KeepForResume() {
  int64_t stored = 0;
  for (auto& s : segments) stored += s->flushed.load();
  if (stored == 0 || !Trusted()) {
    DeleteTempData();
    return;
  }
  if ((planDirty || !planExists) && !WritePlan()) {
    // No record of the progress means no resume: leave nothing behind.
    DeleteTempData();
    return;
  }
  CloseFiles();
}

bool Run::PlaceAtDestination() {
  const std::string data = CurlDownloader::DataPath(dest);
  // Only a preallocated file (several segments) can be longer than its data.
  if (total >= 0 && segments.size() > 1 && ::ftruncate(dataFd, static_cast<off_t>(total)) != 0) {
    DiskFailure(ErrnoToError(errno), data);
    return false;
  }
  CloseFiles();
  // The plan goes before the data is moved, so no plan ever stays without its data file.
  if (planExists) ::unlink(CurlDownloader::MetaPath(dest).c_str());
  planExists = false;
  if (::rename(data.c_str(), dest.c_str()) != 0) {
    DiskFailure(ErrnoToError(errno), dest);
    return false;
  }
  return true;
}

}  // namespace vexa::http
