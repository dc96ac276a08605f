/*
 * Implements two read-only streams, one over a block of memory and one over a range of a file.
 * Both keep their own position, share ResolveSeek for moving it and check for disposal before each
 * operation. A position at or past the end is valid and makes Read return 0.
 */
#include "core/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vexa::core {

namespace {
// Turns an offset into an absolute position: End with length 100 and offset -10 gives 90. Only
// targets below zero are rejected; the upper end is left open.
int64_t ResolveSeek(int64_t pos, int64_t length, int64_t offset, SeekOrigin origin) {
  int64_t target = 0;
  switch (origin) {
    case SeekOrigin::Begin:
      target = offset;
      break;
    case SeekOrigin::Current:
      target = pos + offset;
      break;
    case SeekOrigin::End:
      target = length + offset;
      break;
  }
  if (target < 0) throw IOException("An attempt was made to move the position before the beginning of the stream.");
  return target;
}
}  // namespace

int64_t MemoryStream::Read(uint8_t* buffer, int64_t count) {
  ThrowIfDisposed("MemoryStream");
  if (count <= 0 || pos_ >= static_cast<int64_t>(size_)) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(size_) - pos_);
  std::memcpy(buffer, data_ + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

int64_t MemoryStream::Length() const {
  ThrowIfDisposed("MemoryStream");
  return static_cast<int64_t>(size_);
}

int64_t MemoryStream::Position() const {
  ThrowIfDisposed("MemoryStream");
  return pos_;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed("MemoryStream");
  pos_ = ResolveSeek(pos_, static_cast<int64_t>(size_), offset, origin);
  return pos_;
}

FileStream::FileStream(const std::string& path, int64_t offset, int64_t length) : path_(path), base_(offset) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) throw FileNotFoundException("Could not find file '" + path + "'.");
    throw IOException("Could not open file '" + path + "': " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    throw IOException("Could not read file '" + path + "': " + std::strerror(errno));
  }
  const int64_t fileSize = st.st_size;
  // An offset equal to the file size is accepted and gives an empty stream. The destructor does
  // not run when a constructor throws, so the descriptor is closed by hand.
  if (offset < 0 || offset > fileSize) {
    ::close(fd_);
    throw ArgumentOutOfRangeException("offset");
  }
  // A negative length means up to the end of the file, and a longer one is cut: size 100, offset
  // 80 and length 50 give 20.
  length_ = length < 0 ? fileSize - offset : std::min(length, fileSize - offset);
}

FileStream::~FileStream() {
  Dispose();
}

// Setting fd_ to -1 lets the destructor follow an explicit call without closing the descriptor
// twice.
void FileStream::Dispose() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  Stream::Dispose();
}

int64_t FileStream::Read(uint8_t* buffer, int64_t count) {
  ThrowIfDisposed("FileStream");
  if (count <= 0 || pos_ >= length_) return 0;
  int64_t want = std::min(count, length_ - pos_);
  int64_t done = 0;
  while (done < want) {
    // pread may return less than asked, so the loop continues until the request is filled. It
    // takes an absolute offset, which is why the range start base_ is added, and leaves the
    // descriptor's own position alone.
    ssize_t n = ::pread(fd_, buffer + done, static_cast<size_t>(want - done), base_ + pos_ + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IOException("Read of '" + path_ + "' failed: " + std::strerror(errno));
    }
    // The file ended earlier than its size at opening promised; the caller gets the bytes read so
    // far.
    if (n == 0) break;
    done += n;
  }
  // Moved only after the loop, so a read that throws leaves the position unchanged.
  pos_ += done;
  return done;
}

int64_t FileStream::Length() const {
  ThrowIfDisposed("FileStream");
  return length_;
}

int64_t FileStream::Position() const {
  ThrowIfDisposed("FileStream");
  return pos_;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  ThrowIfDisposed("FileStream");
  pos_ = ResolveSeek(pos_, length_, offset, origin);
  return pos_;
}

}  // namespace vexa::core
