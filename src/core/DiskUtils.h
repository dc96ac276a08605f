// Free-space queries and disk-full classification of I/O errors.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

namespace vexa::core {

class DiskUtils {
 public:
  // The platform's disk-space query ("availableSpace"): whole free megabytes of external
  // storage (true) or internal storage (false).
  using AvailableSpacePlugin = std::function<int32_t(bool isExternalStorage)>;

  static constexpr uint32_t kHandleDiskFull = 0x80070027;
  static constexpr uint32_t kDiskFull = 0x80070070;

  // Free bytes: the plugin's whole megabytes times 1,048,576. Plugin errors propagate.
  static int64_t CheckAvailableSpaceBytes(bool isExternalStorage);
  // True for an I/O error caused by a full disk or an exhausted quota.
  static bool IsHardDiskFull(const std::exception& e);
  static bool IsHardDiskFull(const std::error_code& ec);

  // Replaces the query for the current runtime (an empty function restores the default, which
  // measures the persistent data folder for external storage and the app archive's folder for
  // internal storage).
  static void SetAvailableSpacePlugin(AvailableSpacePlugin plugin);

  // The default query's measurement: free bytes of the file system holding a folder, -1 on
  // error. Replaceable per runtime (an empty function restores the statvfs query).
  using FreeSpaceQuery = std::function<int64_t(const std::string& folder)>;
  static void SetFreeSpaceQuery(FreeSpaceQuery query);
};

}  // namespace vexa::core
