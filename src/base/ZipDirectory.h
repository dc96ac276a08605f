// The central directory of a zip archive, read directly so that a stored entry can be opened in
// place as a plain file at a byte offset (the zip library does not report where data starts).
// Handles zip64 archives. Immutable after Open and safe to share between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/StringHash.h"

namespace vexa::base {

struct ZipEntryInfo {
  std::string name;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
  bool IsDirectory() const noexcept { return !name.empty() && name.back() == '/'; }
  bool IsStored() const noexcept { return method == 0; }
};

class ZipDirectory {
 public:
  // Throws FileNotFoundException for a missing file, IOException for anything that is not a
  // readable zip archive (with the path and what is wrong).
  static std::shared_ptr<const ZipDirectory> Open(const std::string& path);
  ~ZipDirectory();
  ZipDirectory(const ZipDirectory&) = delete;
  ZipDirectory& operator=(const ZipDirectory&) = delete;

  const std::string& path() const noexcept { return path_; }
  int64_t fileSize() const noexcept { return fileSize_; }
  // In central-directory order, which is also the zip library's index order.
  const std::vector<ZipEntryInfo>& entries() const noexcept { return entries_; }
  // The entry of that name (the last one when a name repeats), or nullptr.
  const ZipEntryInfo* Find(std::string_view name) const;
  int64_t IndexOf(const ZipEntryInfo& entry) const noexcept { return &entry - entries_.data(); }
  // Absolute file offset of the entry's data, from its local header (read once, then cached).
  // Throws IOException when the header is damaged or the data runs past the end of the file.
  int64_t DataOffset(const ZipEntryInfo& entry) const;
  // Positioned read on the archive's own descriptor; safe from any thread.
  int64_t ReadAt(int64_t offset, uint8_t* buffer, int64_t count) const;

 private:
  ZipDirectory() = default;
  std::string path_;
  int fd_ = -1;
  int64_t fileSize_ = 0;
  std::vector<ZipEntryInfo> entries_;
  std::unordered_map<std::string_view, uint32_t, StringHash, std::equal_to<>> byName_;
  mutable std::unique_ptr<std::atomic<int64_t>[]> dataOffsets_;
};

}  // namespace vexa::base
