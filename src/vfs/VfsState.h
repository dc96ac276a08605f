// Per-runtime state behind the file-system facades (internal to the subsystem).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/StringHash.h"
#include "base/ZipDirectory.h"
#include "engine/Runtime.h"
#include "vfs/ArchiveStreams.h"
#include "vfs/InnerPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"

namespace vexa::vfs::detail {

struct Archive {
  std::shared_ptr<const base::ZipDirectory> dir;
  std::shared_ptr<ZipHandle> zip;
  // A file entry (not a folder) of that name, or nullptr.
  const base::ZipEntryInfo* FindFile(std::string_view name) const {
    if (!dir) return nullptr;
    const base::ZipEntryInfo* e = dir->Find(name);
    return e && !e->IsDirectory() ? e : nullptr;
  }
};

struct FileIndex {
  FileIndex() = default;
  FileIndex(FileIndex&&) = default;
  FileIndex& operator=(FileIndex&&) = default;
  FileIndex(const FileIndex&) = delete;  // the keys would still point into the original buffer
  std::vector<uint8_t> buffer;           // keys of `entries` point into it
  std::unordered_map<std::string_view, VFileEntry, base::StringHash, std::equal_to<>> entries;
  std::vector<std::string> contentEntryName;  // _VFileContentEntryName
  std::vector<std::string> contentPath;       // _VFileContentPath
};

// Everything InnerPackage::Init builds; immutable afterwards and shared with background work.
struct InnerData {
  std::string rootBackslash = "Assets/";
  bool isAab = false;
  bool noInstallTimeApk = false;
  Archive main;
  Archive installTime;
  std::unordered_set<std::string, base::StringHash, std::equal_to<>> directoryEntries;
  std::optional<FileIndex> index;
  std::string patchObbPath;
};

struct VfsState : engine::RuntimeState {
  std::shared_ptr<const InnerData> inner = std::make_shared<InnerData>();
  std::once_flag installTimeApkOnce;
  std::string installTimeApk;

  std::string outerRoot;           // OuterPackage._ROOT
  std::string outerRootBackslash;  // OuterPackage._ROOT_BACKSLASH

  std::vector<std::function<std::vector<std::string>()>> forceDeleteFileFunc;
  std::vector<std::function<std::vector<std::string>()>> retainCacheFileFunc;
  std::vector<std::function<void()>> afterClearOuterPackageFunc;
  std::vector<std::function<std::vector<std::string>()>> copyFileInner2OuterFunc;
  std::function<std::string()> innerPackageVersionQueryFunc;
  std::function<bool(const std::string&, std::string&)> removeFileFunc;
  std::function<std::string(const std::string&)> hashFileFunc;  // the file check's seam

  std::mutex moveLock;  // _lock of the move record

  // Background checks hold this while they run; the state outlives them.
  std::mutex checksMutex;
  std::condition_variable checksDone;
  int checksRunning = 0;

  ~VfsState() override {
    std::unique_lock lock(checksMutex);
    checksDone.wait(lock, [this] { return checksRunning == 0; });
  }
};

inline VfsState& State() {
  return engine::Runtime::Current().State<VfsState>();
}

// Reads an archive file entry completely; throws IOException when it comes short or is damaged.
std::vector<uint8_t> ReadEntry(const Archive& archive, const base::ZipEntryInfo& entry);
// Reads [offset, offset + length) of an entry's data; throws IOException when it comes short.
std::vector<uint8_t> ReadEntryRange(const Archive& archive, const base::ZipEntryInfo& entry, uint64_t offset,
                                    uint64_t length);

// Inner-package queries on an explicit snapshot, for work running off the main thread.
bool InnerExistsFile(const InnerData& data, std::string_view virtualPath);
std::optional<std::vector<uint8_t>> InnerReadAllBytes(const InnerData& data, std::string_view virtualPath);

std::optional<RedundantFileCheckSumInfo> LoadChecksumIndexFile(const std::string& fullPath);
std::optional<RedundantFileCheckSumInfo> LoadChecksumIndexInner(const InnerData& data);

// Sets OuterPackage's two roots from the persistent data folder; creates nothing.
void SetOuterRoots();

// Whether a relative path, normalised, names something above its root (a root of its own, or
// more ".." than folders before them); either slash separates.
bool PathLeavesRoot(std::string_view path);

// Outer-package tests at "<outer root>/<virtual path>"; false before the root is set.
bool OuterIsFile(std::string_view virtualPath);
bool OuterIsDirectory(std::string_view virtualPath);

}  // namespace vexa::vfs::detail
