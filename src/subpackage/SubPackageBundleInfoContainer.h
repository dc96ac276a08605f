// The loaded subpackage index ("SubpackageBundleInfo.fb"): which chunks a tag needs, where a
// bundle lies inside which chunk, how big things are. Plain data after loading: no I/O, no
// threads; several threads read it at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexa::subpackage {

namespace fb {
struct SubpackageInfoFB;
}

enum class BundleCompressMethod : int32_t { None = 0, Zip = 1 };

class SubPackageChunkInfo {
 public:
  SubPackageChunkInfo() = default;
  SubPackageChunkInfo(std::string fileName, int32_t crc32, uint32_t fileSize, BundleCompressMethod method)
      : fileName(std::move(fileName)), crc32(crc32), fileSize(fileSize), compressMethod(method) {}
  const std::string& FileName() const { return fileName; }
  int32_t Crc32() const { return crc32; }
  uint32_t FileSize() const { return fileSize; }
  BundleCompressMethod CompressMethod() const { return compressMethod; }

  std::string fileName;
  int32_t crc32 = 0;
  uint32_t fileSize = 0;
  BundleCompressMethod compressMethod = BundleCompressMethod::None;
};

struct SubPackageBundleInfo {
  SubPackageBundleInfo() = default;
  SubPackageBundleInfo(std::string name, int32_t crc32, uint32_t size, std::string chunk, uint32_t from)
      : BundleName(std::move(name)),
        BundleCrc32(crc32),
        ChunkFile(std::move(chunk)),
        BundleSize(size),
        ChunkFrom(from) {}
  std::string BundleName;
  int32_t BundleCrc32 = 0;
  std::string ChunkFile;
  uint32_t BundleSize = 0;
  uint32_t ChunkFrom = 0;
};

struct SubPackageOtherInfo {
  SubPackageOtherInfo() = default;
  SubPackageOtherInfo(std::string path, std::string chunk) : Path(std::move(path)), ChunkFile(std::move(chunk)) {}
  std::string Path;
  std::string ChunkFile;
};

// A thread-safe map tag -> chunk set: the sets are changed only while holding `mutex`.
struct TagChunkSet {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::set<std::string>>> sets;  // in tag order, tags distinct
  std::set<std::string>* Find(const std::string& tag);
};

class SubPackageBundleInfoContainer {
 public:
  static constexpr const char* kFileName = "SubpackageBundleInfo.fb";
  static const std::string& SubpackageBundleInfoPath();

  struct SubpackageInfo {
    std::vector<std::string> TagSequence;
    std::unordered_map<std::string, std::vector<std::string>> Tag2ChunkNames;
    std::unordered_map<std::string, SubPackageChunkInfo> ChunkInfoDic;
    std::unordered_map<std::string, SubPackageBundleInfo> BundleInfoDic;
    std::unordered_map<std::string, SubPackageOtherInfo> OtherInfoDic;
    std::optional<std::string> ChunkListName;
    // Throws FormatException for a chunk name without its CRC or a repeated tag.
    void Init(const fb::SubpackageInfoFB& infoFB);
  };

  // Reads the index through the file system (an outer copy shadows the shipped one) and
  // verifies it; a missing or damaged file is logged and gives what was filled (empty).
  static std::shared_ptr<SubPackageBundleInfoContainer> LoadSubPackageInfo();
  // The same over bytes already in memory (tools and tests).
  static std::shared_ptr<SubPackageBundleInfoContainer> FromBytes(const uint8_t* data, size_t size);

  // The CRC-32 in a chunk name: the hex digits from character 33 up to the extension.
  // Throws FormatException when there are none.
  static int32_t ParseChunkCrc(std::string_view chunkName);

  const std::vector<std::string>& TagSequence() const { return _info.TagSequence; }
  const std::optional<std::string>& ChunkListName() const { return _info.ChunkListName; }
  const std::unordered_map<std::string, SubPackageBundleInfo>& GetBundleInfoDic() const { return _info.BundleInfoDic; }
  std::vector<std::string> GetChunkSequence(const std::vector<std::string>& tags) const;
  std::shared_ptr<TagChunkSet> GetTagChunkSet(const std::vector<std::string>& tags,
                                              const std::vector<std::string>& chunkWhiteList) const;
  int32_t GetChunkCount() const;
  const std::unordered_map<std::string, std::vector<std::string>>& Chunk2Bundles() const;
  std::map<std::string, double> GetTag2Size() const;
  int64_t GetChunkTotalSize() const;
  int64_t GetChunksSize(const std::vector<std::string>* chunks) const;
  int64_t GetChunksSize(const std::vector<std::string>& chunks) const { return GetChunksSize(&chunks); }
  int64_t GetChunksSize(const std::string& chunk) const;
  const SubPackageChunkInfo* TryGetChunkInfo(const std::string& name) const;
  const SubPackageBundleInfo* TryGetBundleInfo(const std::string& name) const;
  const std::vector<std::string>* TryGetTag2ChunkNames(const std::string& tagName) const;
  bool ContainsTag(const std::optional<std::string>& tagName) const;
  // The real path of the other file a chunk delivers. A path that would leave the outer
  // package is refused (logged) and answers false.
  bool TryGetOtherFilePath(const std::string& chunkFile, std::string& path) const;
  const SubPackageOtherInfo* TryGetOtherInfo(const std::string& chunkFile) const;

  void Init(const fb::SubpackageInfoFB& info) { _info.Init(info); }

 private:
  // Verifies the buffer, then fills the index from it; throws FormatException on damage.
  void Fill(const uint8_t* data, size_t size);

  SubpackageInfo _info;
  mutable std::once_flag chunk2BundlesOnce_;
  mutable std::unordered_map<std::string, std::vector<std::string>> _chunk2Bundles;
};

// A tag names a marker file: it must be non-empty with no "/", "\\", ".." or NUL.
bool IsSafeTagName(std::string_view tag);

// A virtual path that stays inside its package: relative, "/" separated, no "..", no NUL.
bool IsContainedVirtualPath(std::string_view path);

}  // namespace vexa::subpackage
