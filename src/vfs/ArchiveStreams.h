// Streams over the app archive and the outer package's files.
#pragma once

#include <zip.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/ZipDirectory.h"
#include "core/Stream.h"

namespace vexa::vfs {

// One zip library handle per archive, opened on the first compressed read. The library's
// handles are not thread-safe, so every call on it and on its entry files holds `mutex`.
struct ZipHandle {
  explicit ZipHandle(std::string archivePath) : path(std::move(archivePath)) {}
  ~ZipHandle();
  // Requires mutex held. Throws IOException when the archive cannot be opened.
  zip_t* Get();
  const std::string path;
  std::mutex mutex;

 private:
  zip_t* za_ = nullptr;
};

// A stored entry (or any byte range of the archive) read in place with positioned reads: seeking
// is O(1) and several streams read in parallel.
class ArchiveRegionStream : public core::Stream {
 public:
  // With `crc`, a read that reaches the end of a region read front to back checks it and throws
  // IOException on a mismatch.
  ArchiveRegionStream(std::shared_ptr<const base::ZipDirectory> dir, int64_t offset, int64_t length,
                      std::optional<uint32_t> crc = std::nullopt)
      : dir_(std::move(dir)), base_(offset), length_(length), expectedCrc_(crc) {}
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return !disposed_; }
  int64_t Length() const override;
  int64_t Position() const override;
  int64_t Seek(int64_t offset, core::SeekOrigin origin) override;
  void Dispose() override;

 private:
  std::shared_ptr<const base::ZipDirectory> dir_;
  int64_t base_;
  int64_t length_;
  int64_t pos_ = 0;
  std::optional<uint32_t> expectedCrc_;
  uint32_t crc_ = 0;
  int64_t crcPos_ = 0;  // bytes covered by crc_, from the start; -1 once reads left the order
};

// The decompressed data of a compressed entry: forward only, skipped by reading. Its length is
// the size the archive's directory records; data errors (a damaged stream, a CRC-32 that does not
// match once the last byte is read) throw.
class ZipEntryStream : public core::Stream {
 public:
  // Throws IOException when the entry cannot be opened.
  ZipEntryStream(std::shared_ptr<ZipHandle> zip, uint64_t index, const base::ZipEntryInfo& entry);
  ~ZipEntryStream() override;
  int64_t Read(uint8_t* buffer, int64_t count) override;
  bool CanSeek() const override { return false; }
  int64_t Length() const override;
  int64_t Position() const override;
  void Dispose() override;

 private:
  std::shared_ptr<ZipHandle> zip_;
  zip_file_t* file_ = nullptr;
  std::string name_;
  int64_t size_;
  int64_t pos_ = 0;
  uint32_t expectedCrc_;
  uint32_t crc_ = 0;
};

}  // namespace vexa::vfs
