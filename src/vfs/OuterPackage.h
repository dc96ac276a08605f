// The writable half of the virtual file system ("<persistent data>/OuterPackage") and the
// start-up steps that keep it consistent with the installed build: the clean-up after an
// overwrite install or a clear request, and the once-per-build copy of shipped files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/VexaFramework.h"

namespace vexa::vfs {

class RedundantFileCheckSumInfo;

class OuterPackage {
 public:
  static constexpr const char* kPrebuildGUIDKey = "vexa_prebuildGUID";
  static constexpr const char* kClearOutPackageFilesKey = "vexa_ClearOutPackageFiles";
  static constexpr const char* kCopyFileFromInner2OuterKey = "vexa_CopyFileFromInner2Outer";
  static constexpr const char* kCopyTempSuffix = ".copyTemp";

  // Sets the roots and creates the folder; throws when it cannot be created.
  static void Init();
  static std::string _ROOT();
  static std::string _ROOT_BACKSLASH();
  // A pure string operation, safe from any thread.
  static std::string GetRealPath(std::string_view virtualPath);
  // The outer location of a path taken from an index, a list or an archive, with the links of
  // its folders resolved; none (after an error line naming the path) when it would leave the
  // outer root: absolute paths, ".." climbing out, or a folder link pointing elsewhere. The last
  // component is not resolved, so a link there names the link itself.
  static std::optional<std::string> ResolveInsideRoot(std::string_view relativePath);

  static std::string QueryInnerPackageVersion();
  static core::VexaLaunchErrorFlag ProcessOutPackageContent();
  static void CopyFileInner2Outer();
  static bool CopyFromInternal(const std::string& vitualPath, std::vector<uint8_t>& buffer);
  static bool InvokeForceDelete();
  static void InvokeAfterClearOuterPackage();
  static std::vector<std::string> GetRetainList();
  static void ClearOuterTempFile(const RedundantFileCheckSumInfo* outer);
  // Null arguments mean "not given".
  static bool DeleteRedundantFile(const std::unordered_set<std::string>* retain, const RedundantFileCheckSumInfo* inner,
                                  const RedundantFileCheckSumInfo* outer);
  static void CollectListFromConfig(std::vector<std::string>& copyList);

  // Hooks; empty unless another component adds targets. Targets run in the order added.
  using PathListHook = std::function<std::vector<std::string>()>;
  static std::vector<PathListHook>& _forceDeleteFileFunc();
  static std::vector<PathListHook>& _retainCacheFileFunc();
  static std::vector<std::function<void()>>& _afterClearOuterPackageFunc();
  static std::vector<PathListHook>& _copyFileInner2OuterFunc();
  static std::function<std::string()>& _innerPackageVersionQueryFunc();

  // The deletion seam of the clean-up: (path, error text out) -> removed. Empty: the file system.
  static std::function<bool(const std::string&, std::string&)>& RemoveFileFunc();
};

}  // namespace vexa::vfs
