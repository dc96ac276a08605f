/*
 * Measures free space and tells whether a failure came from a full disk. CheckAvailableSpaceBytes
 * prefers the installed plugin; otherwise the default picks a folder, measures it with the
 * replaceable query or the engine's own, and rounds down to whole megabytes. Both replacements
 * live in DiskState, so they belong to the current runtime and one must be current when they are
 * set or used.
 */
#include "core/DiskUtils.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <string>

#include "base/Exceptions.h"
#include "engine/Files.h"
#include "engine/Runtime.h"

namespace vexa::core {

namespace {

struct DiskState : engine::RuntimeState {
  DiskUtils::AvailableSpacePlugin plugin;
  DiskUtils::FreeSpaceQuery freeSpace;
};

// External storage is the persistent data folder; internal storage holds the app archive.
std::string SpaceFolder(bool isExternalStorage) {
  const auto& config = engine::Runtime::Current().config();
  if (!isExternalStorage && !config.dataPath.empty()) {
    // A data path of "/data/app/base.apk" gives "/data/app", and "/base.apk" gives "/". A path
    // without a slash falls through to the persistent folder.
    const size_t slash = config.dataPath.rfind('/');
    if (slash != std::string::npos) return config.dataPath.substr(0, slash == 0 ? 1 : slash);
  }
  if (!config.persistentDataPath.empty()) return config.persistentDataPath;
  return std::string(1, '.');
}

int32_t DefaultAvailableSpace(bool isExternalStorage) {
  const std::string folder = SpaceFolder(isExternalStorage);
  const auto& query = engine::Runtime::Current().State<DiskState>().freeSpace;
  const int64_t bytes = query ? query(folder) : engine::FreeDiskSpaceBytes(folder);
  if (bytes < 0) {
    // Copied at once, because formatting the message may overwrite errno.
    const int err = errno;
    throw vexa::IOException(fmt::format("availableSpace failed for '{}'", folder), err);
  }
  const int64_t mb = bytes / (1024 * 1024);
  // Clamped so that a huge volume reports the largest int32_t instead of wrapping. The division
  // rounds down: 1,572,864 bytes count as 1 MB.
  return static_cast<int32_t>(std::min<int64_t>(mb, std::numeric_limits<int32_t>::max()));
}

bool IsDiskFullCode(int64_t code) {
  // Cutting to 32 bits lets a sign-extended negative code match: -2147024784 becomes 0x80070070.
  const auto as32 = static_cast<uint32_t>(code);
  return as32 == DiskUtils::kHandleDiskFull || as32 == DiskUtils::kDiskFull || code == ENOSPC || code == EDQUOT;
}

}  // namespace

int64_t DiskUtils::CheckAvailableSpaceBytes(bool isExternalStorage) {
  auto& state = engine::Runtime::Current().State<DiskState>();
  const int32_t mb = state.plugin ? state.plugin(isExternalStorage) : DefaultAvailableSpace(isExternalStorage);
  // Widened before multiplying, since 4096 MB is already 4,294,967,296 bytes, too many for 32
  // bits.
  return static_cast<int64_t>(mb) * 1048576;
}

bool DiskUtils::IsHardDiskFull(const std::error_code& ec) {
  if (!ec) return false;
  // Only in these two categories are the values errno numbers; elsewhere the same number may mean
  // something else.
  if (ec.category() != std::generic_category() && ec.category() != std::system_category()) return false;
  return ec.value() == ENOSPC || ec.value() == EDQUOT;
}

bool DiskUtils::IsHardDiskFull(const std::exception& e) {
  if (auto* io = dynamic_cast<const vexa::IOException*>(&e)) return IsDiskFullCode(io->HResult());
  if (auto* sys = dynamic_cast<const std::system_error*>(&e)) return IsHardDiskFull(sys->code());
  return false;
}

void DiskUtils::SetAvailableSpacePlugin(AvailableSpacePlugin plugin) {
  engine::Runtime::Current().State<DiskState>().plugin = std::move(plugin);
}

void DiskUtils::SetFreeSpaceQuery(FreeSpaceQuery query) {
  engine::Runtime::Current().State<DiskState>().freeSpace = std::move(query);
}

}  // namespace vexa::core
