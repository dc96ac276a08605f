// The small read-stream interface shared by buffers, the file system and archive entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"

namespace vexa::core {

enum class SeekOrigin : int32_t { Begin = 0, Current = 1, End = 2 };

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to count bytes into buffer; returns how many were read, 0 at the end.
  virtual int64_t Read(uint8_t* buffer, int64_t count) = 0;
  virtual bool CanRead() const { return !disposed_; }
  virtual bool CanSeek() const = 0;
  virtual bool CanWrite() const { return false; }
  // False for streams whose length is unknown up front (a decompressing archive entry).
  virtual bool HasKnownLength() const { return true; }
  virtual int64_t Length() const = 0;
  virtual int64_t Position() const = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) {
    throw NotSupportedException("Specified method is not supported.");
  }
  // Writes all count bytes; read-only streams throw NotSupportedException.
  virtual void Write(const uint8_t* buffer, int64_t count) {
    throw NotSupportedException("Stream does not support writing.");
  }
  virtual void Flush() {}
  // Releases what the stream holds; later use throws ObjectDisposedException.
  virtual void Dispose() { disposed_ = true; }
  bool IsDisposed() const noexcept { return disposed_; }

 protected:
  void ThrowIfDisposed(const char* name) const {
    if (disposed_) throw ObjectDisposedException(name);
  }
  bool disposed_ = false;
};

using StreamPtr = std::unique_ptr<Stream>;

// A read-only stream over bytes it owns or borrows.
class MemoryStream : public Stream {
 public:
  explicit MemoryStream(std::vector<uint8_t> bytes)
      : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}
  MemoryStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return !disposed_; }
  int64_t Length() const override;
  int64_t Position() const override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

 private:
  std::vector<uint8_t> owned_;
  const uint8_t* data_;
  size_t size_;
  int64_t pos_ = 0;
};

// A seekable read-only stream over a file, optionally limited to [offset, offset + length).
// Reads are positioned (pread), so several streams may share nothing and run in parallel.
class FileStream : public Stream {
 public:
  // Throws FileNotFoundException / IOException.
  explicit FileStream(const std::string& path, int64_t offset = 0, int64_t length = -1);
  ~FileStream() override;
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return !disposed_; }
  int64_t Length() const override;
  int64_t Position() const override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  void Dispose() override;
  const std::string& path() const noexcept { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t base_ = 0;
  int64_t length_ = 0;
  int64_t pos_ = 0;
};

}  // namespace vexa::core
