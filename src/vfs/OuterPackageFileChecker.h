// Verifies the outer package against its checksum index in the background and reports missing
// and damaged files on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::vfs {

enum class OuterPackageFileCheckType : int32_t { All = 0, FirstPackage = 1, SubPackage = 2 };

struct OuterPackageFileCheckResult {
  std::vector<std::string> FirstPackageCheckFailFile;  // full paths
  std::vector<std::string> FirstPackageMissingFile;    // full paths
  std::vector<std::string> SubPackageCheckFailFile;    // full paths
  std::vector<std::string> SubPackageMissingFile;      // relative paths
};

class OuterPackageFileChecker {
 public:
  // Runs the check on the thread pool; onFinish receives the result on the main thread, once.
  static void CheckFiles(std::function<void(const OuterPackageFileCheckResult&)> onFinish,
                         OuterPackageFileCheckType checkType);

  // The hashing seam of the check for the current runtime: full path -> MD5, throwing when the
  // file cannot be read. Empty: MD5Util. Taken when a check starts.
  using HashFile = std::function<std::string(const std::string& fullPath)>;
  static HashFile& HashFileFunc();
};

}  // namespace vexa::vfs
