/*
 * Unpacks a zip archive on background threads, either straight into the output folder or into a
 * temporary folder whose content is moved over at the end. The constructor opens and checks the
 * archive, the parameters must be set before the start, and the unpack thread then plans the work,
 * extracts one chosen file first and shares the rest among workers through a common index. Each
 * entry is written to a side file and renamed into place, so a half-written file does not appear
 * under its final name. Failures collect as bit flags beside the latest exception, and a shared
 * cancel flag stops the workers.
 */
#include "hotfix/UnzipUtil.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/ErrorText.h"
#include "base/Exceptions.h"
#include "core/DiskUtils.h"
#include "core/PathUtil.h"
#include "engine/Log.h"

namespace vexa::hotfix {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSideSuffix = ".unzipTemp";
// Entries up to this size are read and inflated in one call; larger ones are streamed.
constexpr uint64_t kWholeEntryLimit = 4u << 20;
// 256 KiB, which is also the distance between two looks at the cancel flag while streaming.
constexpr size_t kStreamChunk = 256u << 10;

// The error number is passed in because cleanup such as unlink can overwrite errno before the
// throw.
[[noreturn]] void ThrowIo(const std::string& what, const std::string& path, int err) {
  throw IOException(what + " " + path + ": " + std::strerror(err), err);
}

// Closes the descriptor on each way out, including exceptions. Setting fd to -1 hands the closing
// over to someone else.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// write may accept fewer bytes than asked for, so the loop goes on with the rest; an interrupted
// call is simply repeated.
void WriteAll(int fd, const uint8_t* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowIo("Could not write", path, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A short read means that the directory promises more data than the file has, so it counts as
// archive damage and not as an I/O error.
void ReadExact(const base::ZipDirectory& zip, int64_t offset, uint8_t* buffer, int64_t count) {
  const int64_t got = zip.ReadAt(offset, buffer, count);
  if (got != count) throw ZipDataException("entry data runs past the end of " + zip.path());
}

struct ThreadBuffers {
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  libdeflate_decompressor* inflater = nullptr;
  ~ThreadBuffers() {
    if (inflater) libdeflate_free_decompressor(inflater);
  }
};

// A decompressor must not be used by two threads at once, so each thread has its own. The vectors
// keep their capacity between entries, which spares an allocation per file.
ThreadBuffers& Buffers() {
  thread_local ThreadBuffers buffers;
  if (!buffers.inflater) buffers.inflater = libdeflate_alloc_decompressor();
  return buffers;
}

// Writes the entry's content to an open descriptor, verifying its size and CRC-32.
void CopyEntry(const base::ZipDirectory& zip, const base::ZipEntryInfo& entry, int fd, const std::string& path,
               const std::atomic<bool>* cancelled) {
  // In the zip format 0 is stored and 8 is deflate.
  if (entry.method != 0 && entry.method != 8)
    throw ZipDataException("entry " + entry.name + " uses an unsupported compression method");
  const int64_t offset = zip.DataOffset(entry);
  ThreadBuffers& b = Buffers();
  uint32_t crc = 0;
  // Deflate can make incompressible data slightly larger than its source, so the compressed side
  // gets 1024 bytes of slack. Both sizes are bounded because both buffers are held in memory.
  if (entry.size <= kWholeEntryLimit && entry.compressedSize <= kWholeEntryLimit + 1024) {
    // At least one byte, so that data() points to real storage for an empty entry too.
    b.in.resize(std::max<uint64_t>(entry.compressedSize, 1));
    ReadExact(zip, offset, b.in.data(), static_cast<int64_t>(entry.compressedSize));
    const uint8_t* data = b.in.data();
    if (entry.method == 8) {
      b.out.resize(std::max<uint64_t>(entry.size, 1));
      size_t actual = 0;
      // With a place for the actual size given, libdeflate accepts a stream that yields less than
      // the buffer holds, so the size has to be compared separately.
      const auto r = libdeflate_deflate_decompress(b.inflater, b.in.data(), entry.compressedSize, b.out.data(),
                                                   entry.size, &actual);
      if (r != LIBDEFLATE_SUCCESS || actual != entry.size)
        throw ZipDataException("entry " + entry.name + " is not a valid deflate stream");
      data = b.out.data();
    } else if (entry.compressedSize != entry.size) {
      throw ZipDataException("stored entry " + entry.name + " has inconsistent sizes");
    }
    // Here the checksum is verified before anything is written. The streamed path below can only
    // verify after writing and relies on ExtractTo to remove the side file when it throws.
    crc = static_cast<uint32_t>(libdeflate_crc32(0, data, entry.size));
    if (crc != entry.crc32) throw ZipDataException("entry " + entry.name + " fails its CRC-32 check");
    WriteAll(fd, data, entry.size, path);
    return;
  }
  b.in.resize(kStreamChunk);
  b.out.resize(kStreamChunk);
  int64_t pos = offset;
  uint64_t left = entry.compressedSize;
  uint64_t written = 0;
  if (entry.method == 0) {
    if (entry.compressedSize != entry.size)
      throw ZipDataException("stored entry " + entry.name + " has inconsistent sizes");
    while (left > 0) {
      // Cancelling returns normally with a partial file. The caller has to look at the flag again
      // before it uses the result.
      if (cancelled && cancelled->load(std::memory_order_relaxed)) return;
      const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, kStreamChunk));
      ReadExact(zip, pos, b.in.data(), n);
      // The running value is fed back in, so the result equals one CRC over the whole entry.
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, b.in.data(), static_cast<size_t>(n)));
      WriteAll(fd, b.in.data(), static_cast<size_t>(n), path);
      pos += n;
      left -= static_cast<uint64_t>(n);
      written += static_cast<uint64_t>(n);
    }
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate: zip entries carry no zlib header or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw vexa::Exception("inflateInit2 failed");
    // Releases the zlib state also on the cancel return and on each throw below.
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&zs};
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
      if (cancelled && cancelled->load(std::memory_order_relaxed)) return;
      // Input is refilled only when used up, since one chunk can fill the output buffer several
      // times. Needing more input with nothing left means a truncated stream.
      if (zs.avail_in == 0) {
        if (left == 0) throw ZipDataException("entry " + entry.name + " ends before its deflate stream");
        const int64_t n = static_cast<int64_t>(std::min<uint64_t>(left, kStreamChunk));
        ReadExact(zip, pos, b.in.data(), n);
        pos += n;
        left -= static_cast<uint64_t>(n);
        zs.next_in = b.in.data();
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = b.out.data();
      zs.avail_out = static_cast<uInt>(b.out.size());
      ret = inflate(&zs, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible with the present buffers. The next
      // pass supplies fresh output space and, if needed, input.
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
        throw ZipDataException("entry " + entry.name + " is not a valid deflate stream");
      const size_t produced = b.out.size() - zs.avail_out;
      written += produced;
      // Tested before the write, so a stream that expands beyond its declared size cannot put more
      // than entry.size bytes on disk.
      if (written > entry.size) throw ZipDataException("entry " + entry.name + " inflates past its size");
      crc = static_cast<uint32_t>(libdeflate_crc32(crc, b.out.data(), produced));
      WriteAll(fd, b.out.data(), produced, path);
    }
  }
  if (written != entry.size) throw ZipDataException("entry " + entry.name + " has the wrong size");
  if (crc != entry.crc32) throw ZipDataException("entry " + entry.name + " fails its CRC-32 check");
}

// Writes the entry to `side` and renames it onto `path`. False when cancelled (side removed).
bool ExtractTo(const base::ZipDirectory& zip, const base::ZipEntryInfo& entry, const std::string& path,
               const std::atomic<bool>* cancelled) {
  // The side file sits in the same folder as its target, which keeps the rename within one
  // directory.
  const std::string side = path + kSideSuffix;
  {
    Fd f;
    // O_TRUNC discards what an interrupted run may have left under the same name.
    f.fd = ::open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f.fd < 0) ThrowIo("Could not create", side, errno);
    try {
      CopyEntry(zip, entry, f.fd, side, cancelled);
    } catch (...) {
      ::unlink(side.c_str());
      throw;
    }
    const int fd = f.fd;
    // Ownership is given up before close, whose result is needed here. Otherwise the destructor
    // would close the number a second time, when another worker may already have received it for
    // its own file.
    f.fd = -1;
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(side.c_str());
      ThrowIo("Could not close", side, err);
    }
  }
  // CopyEntry also returns normally when cancelled, so without this test a truncated file could be
  // renamed onto the target.
  if (cancelled && cancelled->load(std::memory_order_relaxed)) {
    ::unlink(side.c_str());
    return false;
  }
  // rename replaces an existing file in one step.
  if (::rename(side.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(side.c_str());
    ThrowIo("Could not rename onto", path, err);
  }
  return true;
}

// Only the forward slash separates: "a/b/c.txt" gives "c.txt", and a name without one is returned
// whole.
std::string FileNameOf(const std::string& entryName) {
  const size_t slash = entryName.find_last_of('/');
  return slash == std::string::npos ? entryName : entryName.substr(slash + 1);
}

}  // namespace

// Expects a single flag; a combination matches no case and gives "Unknown".
const char* UnzipErrorName(UnzipError e) {
  switch (e) {
    case UnzipError::Null:
      return "Null";
    case UnzipError::Exception:
      return "Exception";
    case UnzipError::HardDiskFull:
      return "HardDiskFull";
    case UnzipError::WrongZipFile:
      return "WrongZipFile";
    case UnzipError::MissingZipFile:
      return "MissingZipFile";
  }
  return "Unknown";
}

// The order follows the list below, not the order of failure: WrongZipFile and Exception together
// give "Exception, WrongZipFile".
std::string UnzipErrorFlagsText(UnzipError flags) {
  if (flags == UnzipError::Null) return "Null";
  std::string out;
  for (UnzipError f :
       {UnzipError::Exception, UnzipError::HardDiskFull, UnzipError::WrongZipFile, UnzipError::MissingZipFile}) {
    if ((flags & f) == UnzipError::Null) continue;
    if (!out.empty()) out += ", ";
    out += UnzipErrorName(f);
  }
  return out;
}

// Rejects names that could lead out of the target folder: absolute paths, drive prefixes such as
// "C:", embedded zero bytes and ".." as a whole segment. Both slash kinds separate, so "a\..\b"
// fails while "a..b" passes.
bool UnzipUtil::IsSafeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.find('\0') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  // The bound includes name.size() so that a trailing slash is handled: for "dir/" the second pass
  // starts at 4, finds an empty segment at the very end and accepts it as a directory.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string_view seg(name.data() + start, end - start);
    if (seg == "..") return false;
    if (seg.empty() && end != name.size()) return false;  // "a//b"
    start = end + 1;
  }
  return true;
}

// Problems are recorded as flags instead of thrown, and Start refuses to run when one is set.
UnzipUtil::UnzipUtil(std::string zipPath, int32_t threadLimit) : _zipPath(std::move(zipPath)) {
  // hardware_concurrency may return 0, hence the lower bound of one thread.
  _threadLimit = threadLimit > 0 ? threadLimit : std::max(1u, std::thread::hardware_concurrency());
  std::error_code ec;
  if (!fs::is_regular_file(_zipPath, ec)) {
    SetError(UnzipError::MissingZipFile, nullptr);
    return;
  }
  try {
    _zipFile = base::ZipDirectory::Open(_zipPath);
    // Keeps the size test below from running after a rejected name. If the first entry is rejected
    // the total is still 0, and the message about missing content would replace the real cause.
    bool unsafe = false;
    for (const auto& e : _zipFile->entries()) {
      if (!IsSafeEntryName(e.name)) {
        unsafe = true;
        SetError(UnzipError::WrongZipFile,
                 std::make_exception_ptr(ZipDataException("entry \"" + e.name + "\" points outside the package")));
        break;
      }
      if (!e.IsDirectory()) _targetSize += static_cast<int64_t>(e.size);
    }
    if (!unsafe && _targetSize == 0)
      SetError(UnzipError::WrongZipFile, std::make_exception_ptr(ZipDataException("archive holds no file content")));
  } catch (const IOException&) {
    SetError(UnzipError::WrongZipFile, std::current_exception());
  } catch (const std::exception&) {
    SetError(UnzipError::Exception, std::current_exception());
  }
}

// Cancel comes first, or Join would wait for the whole unpack. The unpack thread cannot join
// itself, so the object must not be destroyed from a callback running on it.
UnzipUtil::~UnzipUtil() {
  Cancel();
  Join();
}

void UnzipUtil::Join() {
  if (thread_.joinable()) thread_.join();
}

// Flags add up, since several workers can fail at once, while only the latest exception is kept.
void UnzipUtil::SetError(UnzipError e, std::exception_ptr ex) {
  error_.fetch_or(static_cast<int32_t>(e));
  if (ex) {
    std::lock_guard lock(exceptionMutex_);
    UnHandleException = ex;
  }
}

// Picks one cause when several are set: HardDiskFull together with Exception gives HardDiskFull.
UnzipError UnzipUtil::TopPriorityError() const {
  const int32_t flags = error_.load();
  for (UnzipError f :
       {UnzipError::MissingZipFile, UnzipError::WrongZipFile, UnzipError::HardDiskFull, UnzipError::Exception})
    if (flags & static_cast<int32_t>(f)) return f;
  return UnzipError::Null;
}

std::string UnzipUtil::UnHandleExceptionText() const {
  std::lock_guard lock(exceptionMutex_);
  return UnHandleException ? base::ErrorText(UnHandleException) : std::string("null");
}

// Call before Start: the unpack thread reads these members without a lock.
void UnzipUtil::SetUnzipParams(std::string outputPath, Callback callback, std::string tempOutputPath,
                               HandleExtractException handleExtractException, std::string firstUnzipFileName,
                               ModifyFileUnzipPath modifyFileUnzipPath) {
  _outputPath = std::move(outputPath);
  _callback = std::move(callback);
  _tempOutputPath = std::move(tempOutputPath);
  _handleExtractException = std::move(handleExtractException);
  _firstUnzipFileName = std::move(firstUnzipFileName);
  _modifyFileUnzipPath = std::move(modifyFileUnzipPath);
  std::error_code ec;
  if (!_outputPath.empty()) fs::create_directories(_outputPath, ec);
  if (!_tempOutputPath.empty()) fs::create_directories(_tempOutputPath, ec);
}

// After an earlier error, or when a thread was already started, the callback runs at once on the
// caller's thread. Otherwise it runs on the unpack thread.
void UnzipUtil::Start() {
  if (error_.load() != 0 || thread_.joinable()) {
    if (_callback) _callback();
    return;
  }
  thread_ = std::thread([this] { Unzip(); });
}

// Runs without a cancel flag, so a normal return means the file is in place. Failures are thrown
// to the caller and not recorded in the flags.
void UnzipUtil::StreamExtractToFile(const base::ZipDirectory& zipfile, const base::ZipEntryInfo& entry,
                                    const std::string& path) {
  ExtractTo(zipfile, entry, path, nullptr);
}

// True means the entry is dealt with and unpacking goes on. A damaged archive or a full disk is
// recorded without consulting the handler; other failures are recorded only if the handler does
// not return true.
bool UnzipUtil::TryHandleException(const base::ZipEntryInfo& entry, const std::exception& e) {
  if (dynamic_cast<const ZipDataException*>(&e)) {
    SetError(UnzipError::WrongZipFile, std::make_exception_ptr(ZipDataException(e.what())));
    return false;
  }
  if (dynamic_cast<const IOException*>(&e) && core::DiskUtils::IsHardDiskFull(e)) {
    SetError(UnzipError::HardDiskFull, std::make_exception_ptr(IOException(e.what())));
    return false;
  }
  if (_handleExtractException) {
    bool handled = false;
    engine::Log::Guarded([&] { handled = _handleExtractException(*this, entry, e); });
    if (handled) return true;
  }
  SetError(UnzipError::Exception, std::make_exception_ptr(vexa::Exception(base::ErrorText(e))));
  return false;
}

void UnzipUtil::Extract(const std::vector<Work>& work, std::atomic<size_t>& cursor) {
  while (!cancelled_.load(std::memory_order_relaxed)) {
    // Each index is handed out once, whichever worker asks. Relaxed order is enough because the
    // work list is complete before the workers start and does not change afterwards.
    const size_t i = cursor.fetch_add(1, std::memory_order_relaxed);
    if (i >= work.size()) return;
    const Work& w = work[i];
    try {
      if (!ExtractTo(*_zipFile, *w.entry, w.path, &cancelled_)) return;
      _unzipSize.fetch_add(static_cast<int64_t>(w.entry->size), std::memory_order_relaxed);
    } catch (const std::exception& e) {
      if (TryHandleException(*w.entry, e)) {
        // An entry settled by the handler counts in full, so that progress can still reach the
        // target size.
        _unzipSize.fetch_add(static_cast<int64_t>(w.entry->size), std::memory_order_relaxed);
        continue;
      }
      // One unhandled failure stops the other workers too, at their next entry or chunk.
      cancelled_.store(true);
      engine::Log::Error("TryHandleException Fail.\r\n" + base::ErrorText(e));
      return;
    }
  }
}

void UnzipUtil::Unzip() {
  const auto started = std::chrono::steady_clock::now();
  const bool direct = _tempOutputPath.empty();
  std::vector<Work> work;
  work.reserve(_zipFile->entries().size());
  std::optional<Work> first;
  std::unordered_set<std::string> folders;
  // Folders are created while planning, before any worker runs, and the set spares repeated calls
  // for files that share one.
  auto ensureFolder = [&folders](const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    if (folder.empty() || !folders.insert(folder).second) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
  };
  try {
    for (const auto& e : _zipFile->entries()) {
      std::string path = core::PathUtil::CombinePath(direct ? _outputPath : _tempOutputPath, e.name);
      // With a temporary folder the path function is applied later, when the files are moved.
      if (direct && _modifyFileUnzipPath) path = _modifyFileUnzipPath(path);
      if (e.IsDirectory()) {
        std::error_code ec;
        fs::create_directories(path, ec);
        continue;
      }
      ensureFolder(path);
      if (!_firstUnzipFileName.empty() && FileNameOf(e.name) == _firstUnzipFileName)
        first = Work{path, &e};
      else
        work.push_back(Work{path, &e});
    }
  } catch (const std::exception&) {
    // A failure while planning skips extraction and moving but still reaches the callback at the
    // end.
    SetError(UnzipError::Exception, std::current_exception());
    cancelled_.store(true);
  }
  // Extracted alone on this thread, so it is finished before any other file is begun.
  if (first && !cancelled_.load()) {
    std::vector<Work> one{*first};
    std::atomic<size_t> cursor{0};
    Extract(one, cursor);
  }
  if (!cancelled_.load() && !work.empty()) {
    // Largest first, so no worker is left with a big entry at the end.
    std::stable_sort(work.begin(), work.end(),
                     [](const Work& a, const Work& b) { return a.entry->compressedSize > b.entry->compressedSize; });
    std::atomic<size_t> cursor{0};
    const size_t n = std::min<size_t>(static_cast<size_t>(_threadLimit), work.size());
    std::vector<std::thread> workers;
    workers.reserve(n);
    // Starts at 1 because this thread works as well: a limit of 4 with 10 entries gives three
    // extra threads. They hold references to work and cursor, so they must be joined before this
    // block ends.
    for (size_t i = 1; i < n; ++i) workers.emplace_back([this, &work, &cursor] { Extract(work, cursor); });
    Extract(work, cursor);
    for (auto& t : workers) t.join();
  }
  if (!cancelled_.load() && !direct) {
    if (first) {
      // The checksum index first, through the path function (it lands beside its final place).
      std::string rel = fs::path(first->path).lexically_relative(_tempOutputPath).generic_string();
      std::string dest = core::PathUtil::CombinePath(_outputPath, rel);
      if (_modifyFileUnzipPath) dest = _modifyFileUnzipPath(dest);
      std::error_code ec;
      fs::create_directories(fs::path(dest).parent_path(), ec);
      fs::rename(first->path, dest, ec);
      if (ec)
        SetError(UnzipError::Exception,
                 std::make_exception_ptr(IOException("Could not move " + first->path + ": " + ec.message())));
    }
    if (!MoveTempTree()) cancelled_.store(true);
  }
  costMs_.store(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  // The callback also runs after errors and cancelling, so it has to look at the outcome itself.
  // The duration is stored first and can be read from it.
  if (_callback) engine::Log::Guarded([this] { _callback(); });
}

bool UnzipUtil::MoveTempTree() {
  // A folder whose place in the output is still free moves whole, in one rename; other files
  // move one by one. Renames between folders are serialised by the file system, so one per
  // file would cost as much as the unpack itself on a real disk.
  struct Move {
    std::string from;
    std::string to;
  };
  std::vector<Move> moves;
  std::error_code ec;
  // A folder can move whole only if the path function leaves each path below it as it is. A failed
  // walk answers false, which leads to moving file by file.
  auto unchanged = [this](const fs::path& tempDir, const fs::path& destDir) {
    if (!_modifyFileUnzipPath) return true;
    std::error_code walk;
    for (fs::recursive_directory_iterator it(tempDir, walk), end; !walk && it != end; it.increment(walk)) {
      const std::string dest = (destDir / it->path().lexically_relative(tempDir)).string();
      if (_modifyFileUnzipPath(dest) != dest) return false;
    }
    return !walk;
  };
  std::vector<std::pair<fs::path, fs::path>> pending{{fs::path(_tempOutputPath), fs::path(_outputPath)}};
  while (!pending.empty() && !ec) {
    // Copied, not referenced, because pop_back destroys the element.
    const auto [tempDir, destDir] = pending.back();
    pending.pop_back();
    for (fs::directory_iterator it(tempDir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path dest = destDir / it->path().filename();
      std::error_code probe;
      if (it->is_directory(probe)) {
        // When the target exists, a path would change or the rename fails, the folder is created
        // and its children are queued for the same treatment.
        if (!fs::exists(dest, probe) && unchanged(it->path(), dest) && ::rename(it->path().c_str(), dest.c_str()) == 0)
          continue;
        fs::create_directories(dest, probe);
        pending.emplace_back(it->path(), dest);
        continue;
      }
      if (!it->is_regular_file(probe)) continue;
      std::string to = dest.string();
      if (_modifyFileUnzipPath) {
        to = _modifyFileUnzipPath(to);
        std::error_code made;
        fs::create_directories(fs::path(to).parent_path(), made);
      }
      // File moves are only noted here and carried out after the walk, so a listing error is found
      // before any single file is renamed.
      moves.push_back({it->path().string(), std::move(to)});
    }
  }
  if (ec) {
    SetError(UnzipError::Exception,
             std::make_exception_ptr(IOException("Could not list " + _tempOutputPath + ": " + ec.message())));
    return false;
  }
  for (const Move& m : moves) {
    if (::rename(m.from.c_str(), m.to.c_str()) == 0) continue;
    // Saved at once, since the deferral callback may change errno.
    const int err = errno;
    // A full disk or used-up quota is not offered for deferral. For other errors a true result
    // means that the callback has taken over the move.
    if (err != ENOSPC && err != EDQUOT && _deferMove) {
      bool deferred = false;
      engine::Log::Guarded([&] { deferred = _deferMove(m.from, m.to); });
      if (deferred) continue;
    }
    SetError(err == ENOSPC || err == EDQUOT ? UnzipError::HardDiskFull : UnzipError::Exception,
             std::make_exception_ptr(IOException("Could not move onto " + m.to + ": " + std::strerror(err), err)));
    return false;
  }
  return true;
}

}  // namespace vexa::hotfix
