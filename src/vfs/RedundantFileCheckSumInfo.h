// The checksum index: for each file a build expects in the outer package, its relative path,
// the MD5 of its expected content and whether it belongs to a subpackage. Three copies exist:
// shipped in the inner package, in the outer package, and a "_Temp" twin written by updates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vexa::vfs {

namespace fb {
struct RedundantFileCheckSumInfoFB;
}

class RedundantFileCheckSumInfo {
 public:
  static constexpr const char* RedundantFileCheckSumInfoFBName = "RedundantFileCheckSumInfoFB";
  static std::string RedundantFileCheckSumInfoFB_RelativePath();
  static std::string RedundantFileCheckSumInfoFB_OuterPackageFullPath();
  static std::string TempRedundantFileCheckSumInfoFB_RelativePath();
  static std::string TempRedundantFileCheckSumInfoFB_OuterPackageFullPath();

  // None when the file is absent, or (after logging the error) unreadable or damaged.
  static std::optional<RedundantFileCheckSumInfo> LoadInnerInfosFromFB();
  static std::optional<RedundantFileCheckSumInfo> LoadOuterInfosFromFB();
  static std::optional<RedundantFileCheckSumInfo> LoadTempInfosFromFB();
  static RedundantFileCheckSumInfo CreateFrom(const fb::RedundantFileCheckSumInfoFB& infoFB);
  // Verifies the buffer first; throws IOException for a damaged one.
  static RedundantFileCheckSumInfo FromBuffer(const std::vector<uint8_t>& buffer);

  // Both turn every "\" of the path into "/". A later Add of a path replaces its checksum.
  void Add(std::string_view relativePath, std::string_view checkSum, bool isSubPackageFile);
  bool TryGetCheckSum(std::string_view relativePath, std::string& checkSum) const;

  // (normalised relative path, checksum) in the order first added.
  const std::vector<std::pair<std::string, std::string>>& InfoDic() const noexcept { return rows_; }
  const std::unordered_set<std::string>& SubPackageFiles() const noexcept { return subPackageFiles_; }

 private:
  std::vector<std::pair<std::string, std::string>> rows_;
  std::unordered_map<std::string, size_t> byPath_;
  std::unordered_set<std::string> subPackageFiles_;
};

}  // namespace vexa::vfs
