/*
 * Compares the files in the outer folder with the checksums of the outer index, using the inner
 * index to judge files that are absent. CheckFiles copies what the check needs out of the shared
 * state and hands it to a pool thread, where RunCheck fills the result. The result then travels to
 * the main thread as a task. checksRunning, guarded by checksMutex, counts the checks under way
 * and signals checksDone when it reaches zero.
 */
#include "vfs/OuterPackageFileChecker.h"

#include <sys/stat.h>

#include "core/MD5Util.h"
#include "core/PathUtil.h"
#include "core/ThreadPool.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "vfs/OuterPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

namespace {

using Callback = std::function<void(const OuterPackageFileCheckResult&)>;

// stat follows links, so a link to a regular file counts as a file; a folder does not.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs off the main thread on what the caller captured; touches no runtime state.
OuterPackageFileCheckResult RunCheck(const detail::InnerData& innerData, const std::string& outerRoot,
                                     OuterPackageFileCheckType checkType,
                                     const OuterPackageFileChecker::HashFile& hash) {
  OuterPackageFileCheckResult result;
  // outerRoot already ends in a slash, as CheckFiles passes outerRootBackslash.
  const std::string outerIndexPath = outerRoot + RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath();
  const auto outer = detail::LoadChecksumIndexFile(outerIndexPath);
  const auto inner = detail::LoadChecksumIndexInner(innerData);
  // Both indexes are required. Without one the result stays empty, and the log line tells which is
  // absent.
  if (!outer || !inner) {
    engine::Log::Error(std::string("try check outerpackage files but outer == null(") + (outer ? "False" : "True") +
                       ")  inner == null(" + (inner ? "False" : "True") + ")");
    return result;
  }
  const std::string root = core::PathUtil::FormatPathSeparator(outerRoot);
  // An unreadable file fails its check and the walk goes on: a partial list must never pass for
  // a complete one.
  auto matches = [&hash](const std::string& full, const std::string& checkSum) {
    try {
      return (hash ? hash(full) : core::MD5Util::GetMD5FromFile(full)) == checkSum;
    } catch (const std::exception& e) {
      engine::Log::Error(e.what());
      return false;
    }
  };
  for (const auto& [relativePath, checkSum] : outer->InfoDic()) {
    if (detail::PathLeavesRoot(relativePath)) {  // index paths are outside input
      engine::Log::Error("Refused path \"" + relativePath + "\": it leaves the outer package");
      continue;
    }
    const std::string full = root + relativePath;
    if (outer->SubPackageFiles().count(relativePath)) {
      if (checkType == OuterPackageFileCheckType::FirstPackage) continue;
      // A sub-package file is reported as soon as it is absent, without consulting the inner
      // index.
      if (!IsFile(full))
        result.SubPackageMissingFile.push_back(relativePath);
      else if (!matches(full, checkSum))
        result.SubPackageCheckFailFile.push_back(full);
    } else {
      if (checkType == OuterPackageFileCheckType::SubPackage) continue;
      if (IsFile(full)) {
        if (!matches(full, checkSum)) result.FirstPackageCheckFailFile.push_back(full);
      } else {
        // An absent first-package file is reported only if the inner index lists it with another
        // checksum. Outer X and inner X is no loss, as the shipped content is the same; outer X
        // and inner Y is reported. A path the inner index does not list is not reported.
        std::string innerSum;
        if (inner->TryGetCheckSum(relativePath, innerSum) && innerSum != checkSum)
          result.FirstPackageMissingFile.push_back(full);
      }
    }
  }
  return result;
}

}  // namespace

void OuterPackageFileChecker::CheckFiles(Callback onFinish, OuterPackageFileCheckType checkType) {
  if (!onFinish) {
    engine::Log::Error("[OuterPackageFileChecker] onFinish can not be null");
    return;
  }
  auto& state = detail::State();
  // Copied on the calling thread: the shared pointer keeps the inner tables alive while the check
  // runs, and later changes to the root or the hash hook do not affect it.
  std::shared_ptr<const detail::InnerData> inner = state.inner;
  const std::string outerRoot = state.outerRootBackslash;
  HashFile hash = state.hashFileFunc;
  {
    std::lock_guard lock(state.checksMutex);
    // Counted before Submit, so a check still waiting in the queue is included.
    ++state.checksRunning;
  }
  core::ThreadPool::Shared().Submit(
      [&state, inner, outerRoot, checkType, hash = std::move(hash), onFinish = std::move(onFinish)]() mutable {
        auto result = std::make_shared<OuterPackageFileCheckResult>(RunCheck(*inner, outerRoot, checkType, hash));
        // Queued before the counter drops: whoever waits for zero finds the callback already
        // handed to the main thread.
        core::VexaCore::AddMainThreadTask([result, onFinish = std::move(onFinish)] { onFinish(*result); });
        std::lock_guard lock(state.checksMutex);
        if (--state.checksRunning == 0) state.checksDone.notify_all();
      });
}

OuterPackageFileChecker::HashFile& OuterPackageFileChecker::HashFileFunc() {
  return detail::State().hashFileFunc;
}

}  // namespace vexa::vfs
