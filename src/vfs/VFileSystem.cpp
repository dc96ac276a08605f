/*
 * Resolves virtual paths against the writable outer folder first and the inner package second,
 * then does the file work on whichever wins. Calls that take a virtual path run CheckPath first
 * and then ask detail::OuterIsFile, which stats below the root kept in the shared VfsState; while
 * that root is unset, lookups fall through to the inner package. Opens that may write get a stream
 * over the outer file, and text reads pass through a decoder that honours byte-order marks.
 * Replacements that must wait are appended to a record by MoveFileOnNextLanch and carried out by
 * MoveFile at a later start.
 */
#include "vfs/VFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Exceptions.h"
#include "core/PathUtil.h"
#include "core/StreamUtils.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "vfs/FileSystemSetting.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

namespace fs = std::filesystem;

namespace {

// Refuses an empty path and one that climbs out, because virtual paths are joined to a root by
// plain concatenation. `param` only names the argument in the exception.
void CheckPath(const std::string& virtualPath, const char* param = "virtualPath") {
  if (virtualPath.empty()) throw ArgumentNullException(param);
  if (detail::PathLeavesRoot(virtualPath))
    throw UnauthorizedAccessException("The virtual path '" + virtualPath + "' leads out of the file system.");
}

int StatOuter(std::string_view virtualPath, struct stat& st) {
  const std::string& root = detail::State().outerRootBackslash;
  // Without a root the bare path would be looked up in the working directory, so this reports
  // failure before any system call.
  if (root.empty()) return -1;
  // Kept per thread, so repeated existence tests reuse its capacity and need no lock.
  thread_local std::string buffer;
  buffer.assign(root);
  buffer.append(virtualPath);
  return ::stat(buffer.c_str(), &st);
}

// A read-write file of the outer package opened with the runtime's file modes.
class PlainFileStream : public core::Stream {
 public:
  // Turns mode and access into open(2) flags and a failed open into an exception chosen by errno.
  // Open adds no flag, so a missing file ends in FileNotFoundException.
  PlainFileStream(const std::string& path, FileMode mode, FileAccess access) : path_(path), access_(access) {
    int flags = O_CLOEXEC;
    flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
    switch (mode) {
      case FileMode::CreateNew:
        // O_EXCL makes the call fail with EEXIST when the file is already there, even if another
        // process created it a moment ago.
        flags |= O_CREAT | O_EXCL;
        break;
      case FileMode::Create:
        flags |= O_CREAT | O_TRUNC;
        break;
      case FileMode::OpenOrCreate:
        flags |= O_CREAT;
        break;
      case FileMode::Truncate:
        flags |= O_TRUNC;
        break;
      case FileMode::Append:
        // O_APPEND is not used: on Linux, pwrite on such a descriptor ignores its offset and
        // appends, which would break writes after a Seek. Append only sets the starting position
        // below.
        flags |= O_CREAT;
        break;
      default:
        break;
    }
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
      if (errno == ENOENT) throw FileNotFoundException("Could not find file '" + path + "'.");
      if (errno == EEXIST) throw IOException("The file '" + path + "' already exists.");
      if (errno == EACCES) throw UnauthorizedAccessException("Access to the path '" + path + "' is denied.");
      throw IOException("Could not open file '" + path + "': " + std::strerror(errno));
    }
    if (mode == FileMode::Append) pos_ = static_cast<int64_t>(::lseek(fd_, 0, SEEK_END));
  }
  ~PlainFileStream() override { Dispose(); }
  // Loops because pread may deliver less than asked; the result is below `count` only at the end
  // of the file. With 10 bytes in the file, pos_ 6 and count 8, the first call gives 4 and the
  // next 0, so 4 is returned and pos_ becomes 10. A failure throws before pos_ moves.
  int64_t Read(uint8_t* buffer, int64_t count) override {
    ThrowIfDisposed("FileStream");
    if (access_ == FileAccess::Write) throw NotSupportedException("Stream does not support reading.");
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, buffer + done, static_cast<size_t>(count - done), pos_ + done);
      // A signal arrived before any byte was transferred, so the same range is asked for again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IOException("Read of '" + path_ + "' failed: " + std::strerror(errno));
      if (n == 0) break;
      done += n;
    }
    pos_ += done;
    return done;
  }
  // Repeats pwrite until all `count` bytes are out. On a failure pos_ stays where it was, but
  // bytes already written remain in the file.
  void Write(const uint8_t* buffer, int64_t count) override {
    ThrowIfDisposed("FileStream");
    if (access_ == FileAccess::Read) throw NotSupportedException("Stream does not support writing.");
    int64_t done = 0;
    while (done < count) {
      const ssize_t n = ::pwrite(fd_, buffer + done, static_cast<size_t>(count - done), pos_ + done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw IOException("Write of '" + path_ + "' failed: " + std::strerror(errno));
      done += n;
    }
    pos_ += done;
  }
  bool CanRead() const override { return !disposed_ && access_ != FileAccess::Write; }
  bool CanSeek() const override { return !disposed_; }
  bool CanWrite() const override { return !disposed_ && access_ != FileAccess::Read; }
  // Asks the file system on each call, so growth through Write is seen at once.
  int64_t Length() const override {
    ThrowIfDisposed("FileStream");
    struct stat st {};
    ::fstat(fd_, &st);
    return st.st_size;
  }
  int64_t Position() const override {
    ThrowIfDisposed("FileStream");
    return pos_;
  }
  // Changes pos_ without touching the descriptor. A target past the end is accepted: Read returns
  // 0 there, and Write extends the file. From the end, length 100 and offset -10 give 90.
  int64_t Seek(int64_t offset, core::SeekOrigin origin) override {
    ThrowIfDisposed("FileStream");
    const int64_t target = origin == core::SeekOrigin::Begin     ? offset
                           : origin == core::SeekOrigin::Current ? pos_ + offset
                                                                 : Length() + offset;
    if (target < 0) throw IOException("An attempt was made to move the position before the beginning of the stream.");
    return pos_ = target;
  }
  void Flush() override {
    ThrowIfDisposed("FileStream");
    // Waits until the data has reached the storage device, not just the kernel's cache, so
    // frequent calls are costly.
    if (access_ != FileAccess::Read) ::fdatasync(fd_);
  }
  // Can run twice, once by an explicit call and again from the destructor. Resetting fd_ keeps the
  // second run from closing a descriptor number that has since been reused.
  void Dispose() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    Stream::Dispose();
  }

 private:
  std::string path_;
  FileAccess access_;
  int fd_ = -1;
  // The stream's only position: pread and pwrite take it as an argument and leave the descriptor's
  // own offset alone.
  int64_t pos_ = 0;
};

// Encodes one code point as one to four bytes, where the first byte shows the length and each
// later one carries six bits. U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates
// are not filtered here; Utf16ToUtf8 replaces them before the call.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads two bytes per unit and joins surrogate pairs; an unpaired surrogate becomes U+FFFD. A
// single odd byte at the end is dropped by the loop condition.
std::string Utf16ToUtf8(const uint8_t* p, size_t n, bool bigEndian) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = bigEndian ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]);
    // `i + 3 < n` ensures that the second unit is complete. A high surrogate at the very end fails
    // this test and is replaced by the branch for lone surrogates.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      const uint32_t lo = bigEndian ? (p[i + 2] << 8 | p[i + 3]) : (p[i + 3] << 8 | p[i + 2]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
        // = 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        // Only the high half is replaced; the unit after it is not consumed and gets decoded on
        // its own in the next round.
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// A byte-order mark decides; otherwise the requested encoding.
std::string DecodeText(const std::vector<uint8_t>& b, TextEncoding encoding) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return std::string(b.begin() + 3, b.end());
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return Utf16ToUtf8(b.data() + 2, b.size() - 2, false);
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return Utf16ToUtf8(b.data() + 2, b.size() - 2, true);
  if (encoding == TextEncoding::Unicode) return Utf16ToUtf8(b.data(), b.size(), false);
  if (encoding == TextEncoding::BigEndianUnicode) return Utf16ToUtf8(b.data(), b.size(), true);
  // UTF-8 text is passed on byte for byte, with no check that it is well formed.
  return std::string(b.begin(), b.end());
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  core::FileStream f(path);
  return core::StreamUtils::ReadAllBytes(f);
}

// Turns a file found in neither package into an exception, so the text readers need no empty case.
// Callers have already run CheckPath.
std::vector<uint8_t> ReadBytesOrThrow(const std::string& virtualPath) {
  if (detail::OuterIsFile(virtualPath)) return ReadWholeFile(OuterPackage::GetRealPath(virtualPath));
  core::StreamPtr s = InnerPackage::OpenReadStream(virtualPath);
  if (!s) throw FileNotFoundException("Could not find file '" + virtualPath + "'.");
  return core::StreamUtils::ReadAllBytes(*s);
}

}  // namespace

namespace detail {

// Whether the path, normalised, names something outside both roots: a root of its own, or more
// ".." than folders before them. Scripts downloaded with patches pass paths here.
bool PathLeavesRoot(std::string_view path) {
  if (path.empty()) return false;
  // Shortcut for the plain case: a relative path without ".." cannot climb, so the walk below is
  // skipped.
  if (path.front() != '/' && path.front() != '\\' && path.find("..") == std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return true;
  // Folders below the root so far. "a/../b" runs 1, 0, 1 and stays inside; "a/../../b/c" runs 1,
  // 0, -1 and is refused at that step, although its final count would be 1 again.
  int depth = 0;
  size_t start = 0;
  // The last part sets start to size() + 1 and ends the loop. After a trailing slash start equals
  // size(), and the empty part found there counts for nothing.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

// stat follows links, so a link to a regular file counts as one. Any stat error reads as "not
// there", which sends callers on to the inner package.
bool OuterIsFile(std::string_view virtualPath) {
  struct stat st {};
  return StatOuter(virtualPath, st) == 0 && S_ISREG(st.st_mode);
}

bool OuterIsDirectory(std::string_view virtualPath) {
  struct stat st {};
  return StatOuter(virtualPath, st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace detail

core::StreamPtr VFileSystem::OpenFile(const std::string& virtualPath, FileMode fileMode, FileAccess fileAccess) {
  CheckPath(virtualPath);
  const bool creating = fileMode == FileMode::CreateNew || fileMode == FileMode::Create ||
                        fileMode == FileMode::OpenOrCreate || fileMode == FileMode::Truncate ||
                        fileMode == FileMode::Append;
  if (creating && fileAccess == FileAccess::Read)
    throw ArgumentException("'fileMode' and 'fileAccess' do not cooperate.");
  // Open with Read is the one combination that may be served from the inner package, as that one
  // cannot be written.
  if (!creating && fileAccess == FileAccess::Read) {
    if (detail::OuterIsFile(virtualPath))
      return std::make_unique<core::FileStream>(OuterPackage::GetRealPath(virtualPath));
    // Handed on as it comes, so callers should test for null as ReadBytesOrThrow does.
    return InnerPackage::OpenReadStream(virtualPath);
  }
  const std::string real = OuterPackage::GetRealPath(virtualPath);
  // Also runs for Open with write access, so the folder may be created even when the open then
  // fails for a missing file.
  fs::create_directories(fs::path(real).parent_path());
  return std::make_unique<PlainFileStream>(real, creating ? fileMode : FileMode::Open, fileAccess);
}

std::optional<std::vector<uint8_t>> VFileSystem::ReadAllBytes(const std::string& virtualPath) {
  CheckPath(virtualPath);
  if (detail::OuterIsFile(virtualPath)) return ReadWholeFile(OuterPackage::GetRealPath(virtualPath));
  return InnerPackage::ReadAllBytes(virtualPath);
}

std::string VFileSystem::ReadAllText(const std::string& virtualPath, TextEncoding encoding) {
  CheckPath(virtualPath);
  return DecodeText(ReadBytesOrThrow(virtualPath), encoding);
}

// Splits at "\n", "\r" and "\r\n" alike. A line end at the end of the text adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b", and an empty file gives no lines.
std::vector<std::string> VFileSystem::ReadAllLines(const std::string& virtualPath, TextEncoding encoding) {
  CheckPath(virtualPath);
  const std::string text = DecodeText(ReadBytesOrThrow(virtualPath), encoding);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Steps over "\r\n" as one line end; counting the two characters apart would add an empty line
    // after each.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// A file in neither package yields the outer location, which lets WriteAllText use the result as
// the place for a new file.
std::string VFileSystem::GetRealPath(const std::string& virtualPath) {
  CheckPath(virtualPath);
  if (detail::OuterIsFile(virtualPath) || !InnerPackage::ExistsFile(virtualPath))
    return OuterPackage::GetRealPath(virtualPath);
  return InnerPackage::GetFullPath(virtualPath);
}

bool VFileSystem::Exists(const std::string& virtualPath) {
  CheckPath(virtualPath);
  return ExistsFile(virtualPath) || ExistsDirectory(virtualPath);
}

bool VFileSystem::ExistsFile(const std::string& virtualPath) {
  CheckPath(virtualPath);
  return detail::OuterIsFile(virtualPath) || InnerPackage::ExistsFile(virtualPath);
}

bool VFileSystem::ExistsDirectory(const std::string& virtualPath) {
  CheckPath(virtualPath);
  return detail::OuterIsDirectory(virtualPath) || InnerPackage::ExistsDirectory(virtualPath);
}

void VFileSystem::WriteAllText(const std::string& virtualPath, const std::string& content) {
  CheckPath(virtualPath);
  // A new file needs its folder before the text can be written beside the destination. A file
  // present only in the inner package skips this step and is refused below instead of getting an
  // outer copy.
  if (!Exists(virtualPath)) CreateParentDirectory(virtualPath);
  const std::string real = GetRealPath(virtualPath);
  // An inner location names an archive entry, not a folder that could be created beside it.
  if (InnerPackage::IsInnerPath(real))
    throw UnauthorizedAccessException("Access to the path '" + real + "' is denied.");
  engine::WriteFileAtomic(real, content);
}

void VFileSystem::CreateDirectory(const std::string& virtualPath) {
  CheckPath(virtualPath);
  fs::create_directories(OuterPackage::GetRealPath(virtualPath));
}

// Creates the folders before the last "/": "a/b/c.txt" makes "a/b" in the outer package, while a
// bare file name makes nothing.
void VFileSystem::CreateParentDirectory(const std::string& virtualPath) {
  CheckPath(virtualPath);
  const size_t slash = virtualPath.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  fs::create_directories(OuterPackage::GetRealPath(virtualPath.substr(0, slash)));
}

std::string VFileSystem::GetAssetsFolderRealPath(const std::string& virtualPath) {
  CheckPath(virtualPath);
  return "Assets/" + virtualPath;
}

std::string VFileSystem::GetInnerVirtualPath(const std::string& fullPath) {
  if (fullPath.empty()) throw ArgumentNullException("realPath");
  // Both sides go through the same separator formatting, or the search could miss on slashes
  // alone. The prefix may stand anywhere in the path, and its first occurrence counts.
  const std::string prefix = core::PathUtil::FormatPathSeparator(engine::Runtime::Current().config().dataPath + "/");
  const std::string path = core::PathUtil::FormatPathSeparator(fullPath);
  const size_t at = path.find(prefix);
  if (at == std::string::npos) throw ArgumentException("'" + path + "' is not a valid full path!");
  return path.substr(at + prefix.size());
}

std::string VFileSystem::GetRealVexaSettingPath(const std::string& fileName) {
  return GetRealPath(GetVexaSettingPath(fileName));
}

std::string VFileSystem::GetFileMoveRecorderPath() {
  return OuterPackage::GetRealPath(kFileMoveRecorderName);
}

// Stores both paths as given, in the form "src,dest". MoveFile splits at the first comma and at
// line ends, so `src` must contain neither, and `dest` no line break.
void VFileSystem::MoveFileOnNextLanch(const std::string& src, const std::string& dest) {
  auto& state = detail::State();
  std::lock_guard lock(state.moveLock);
  const std::string record = GetFileMoveRecorderPath();
  // One write per line with O_APPEND, so a line is either whole or (after a kill) missing its end.
  const std::string line = src + "," + dest + "\n";
  const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw IOException("Could not open '" + record + "': " + std::strerror(errno));
  const ssize_t n = ::write(fd, line.data(), line.size());
  // Saved at once because close may overwrite errno before the message is built.
  const int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(line.size()))
    throw IOException("Could not append to '" + record + "': " + std::strerror(err));
}

// Replays the record in the order it was written, so of two moves to one destination the later is
// applied last. Lines without a comma or with an empty source are dropped.
void VFileSystem::MoveFile() {
  const std::string record = GetFileMoveRecorderPath();
  if (!fs::is_regular_file(record)) return;
  std::ifstream in(record, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  in.close();
  // Moves that fail stay recorded for the next launch; the launch itself goes on.
  std::string keep;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find('\n', start);
    // A last line without its newline was cut short by a kill: its destination is not trustworthy.
    if (end == std::string::npos) break;
    std::string line = content.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0) continue;
    const std::string src = line.substr(0, comma);
    const std::string dest = line.substr(comma + 1);
    std::error_code ec;
    // A missing source is not an error and is not kept: an earlier run may have moved it and ended
    // before the record was updated. This makes replaying a finished line have no effect.
    if (!fs::is_regular_file(src, ec)) continue;
    fs::rename(src, dest, ec);  // atomic when both are on one file system
    if (!ec) continue;
    // Reached when the rename failed, for instance across file systems. Copying to a name beside
    // the destination and renaming means `dest` never shows a half-copied file. The source goes
    // last, so a stop in between leaves the move repeatable.
    const std::string temp = dest + ".moveTemp";
    try {
      fs::copy_file(src, temp, fs::copy_options::overwrite_existing);
      fs::rename(temp, dest);
      fs::remove(src);
    } catch (const std::exception& e) {
      // The overload with `ec` does not throw on a failed removal, so one bad move cannot end the
      // loop from inside its handler.
      fs::remove(temp, ec);
      engine::Log::Error("MoveFile: " + src + " to " + dest + " failed, retried at the next launch: " + e.what());
      keep += line + "\n";
    }
  }
  // Failing here must not stop the launch. If the old record stays, its finished moves are skipped
  // next time because their sources are gone.
  try {
    if (keep.empty())
      fs::remove(record);
    else
      engine::WriteFileAtomic(record, keep);
  } catch (const std::exception& e) {
    engine::Log::Error("MoveFile: the record " + record + " could not be updated: " + e.what());
  }
}

bool VFileSystem::IsObbBuild() {
  return InApkSetting::LoadSetting().obbMode != VexaObbBuild::None;
}

void VFileSystem::CheckOuterPackageFile(std::function<void(const OuterPackageFileCheckResult&)> onFinish,
                                        OuterPackageFileCheckType checkType) {
  OuterPackageFileChecker::CheckFiles(std::move(onFinish), checkType);
}

}  // namespace vexa::vfs
