// The read-only half of the virtual file system: the content shipped in the app archive
// ("assets/" + virtual path), optionally an install-time asset archive (app bundles) and a
// patch expansion file, plus the file index "_vfileIndexV2.fb" of small files packed into large
// stored content files. Tables are built once by Init and only read afterwards, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Stream.h"

namespace vexa::vfs {

class VFileEntry {
 public:
  VFileEntry() = default;
  VFileEntry(int32_t contentIndex, uint64_t offset, uint32_t length)
      : contentIndex_(contentIndex), offset_(offset), length_(length) {}
  int32_t VfileContentIndex() const noexcept { return contentIndex_; }
  uint64_t Offset() const noexcept { return offset_; }
  uint32_t Length() const noexcept { return length_; }
  bool operator==(const VFileEntry&) const = default;

 private:
  int32_t contentIndex_ = 0;
  uint64_t offset_ = 0;
  uint32_t length_ = 0;
};

class InnerPackage {
 public:
  static constexpr const char* kIndexFileName = "_vfileIndexV2.fb";
  static constexpr const char* entryNamePrefix = "assets/";
  static constexpr const char* kInstallTimeApkName = "split_install_time.apk";

  // Opens the archives and loads the index. Throws for an unreadable main archive, a missing or
  // damaged index while packing is on, and duplicate paths in the index.
  static void Init();

  static std::string _ROOT_BACKSLASH();
  static std::string GetFullPath(std::string_view virtualPath);
  static std::string BuildEntryName(std::string_view virtualPath);
  static bool IsInnerPath(std::string_view path);
  static bool ContainsInVFileContent(std::string_view virtualPath);
  static bool TryGetValueFromVFileContent(std::string_view virtualPath, VFileEntry& entry);
  static bool ExistsFile(std::string_view virtualPath);
  static bool ExistsDirectory(std::string_view virtualPath);
  // The whole file; none (after an error line) when it is missing or cannot be read completely.
  static std::optional<std::vector<uint8_t>> ReadAllBytes(std::string_view virtualPath);
  // A forward-only stream over exactly the file's bytes, owned by the caller; none when missing.
  static core::StreamPtr OpenReadStream(std::string_view virtualPath);
  // The real file and byte offset at which a packed file given by its inner location starts.
  static bool TryGetFileEntry(const std::string& bundlePath, std::string& filePath, uint64_t& offset);
  static bool NoInstallTimeApk();
  static std::string GetInstallTimeApk();
  static std::string PatchObbPath();

  // Every inner file below a folder ("" for all): indexed paths and archive file entries.
  static std::vector<std::string> ListFiles(std::string_view folder);
  static size_t IndexedFileCount();

  // Verifies and reads a file index buffer: (content file, [(path, entry)]) per content file.
  // Throws IOException naming the damage for a buffer that fails verification.
  struct IndexContent {
    std::string contentFile;
    std::vector<std::pair<std::string, VFileEntry>> files;
  };
  static std::vector<IndexContent> DecodeIndex(const std::vector<uint8_t>& buffer);
};

}  // namespace vexa::vfs
