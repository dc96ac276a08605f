// What one download fetches, how it is verified, and the errors it can end with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/FlagEnum.h"

namespace vexa::http {

enum class DownloadType : int32_t { WholeFile = 0, PartialFile = 1 };

// Single-bit flags; a download reports its highest one.
enum class ErrorType : int32_t {
  None = 0,
  NetError = 1,
  IOException = 2,
  Exception = 4,
  CombineFile = 8,
  MissingFile = 16,
  HardDiskFull = 32,
  CheckFail = 64,
};

VEXA_FLAG_ENUM(ErrorType)
// The most important flag of a set.
ErrorType TopFlag(ErrorType flags);
const char* ErrorTypeName(ErrorType e);

enum class CheckAlgorithmType : int32_t { None = 0, Md5 = 1, Crc32 = 2 };

class CheckAlgorithm {
 public:
  CheckAlgorithm() = default;
  CheckAlgorithm(CheckAlgorithmType type, std::string value);
  CheckAlgorithm(CheckAlgorithmType type, int32_t value);

  CheckAlgorithmType checkAlgorithmType = CheckAlgorithmType::None;
  std::optional<std::string> md5;
  std::optional<int32_t> crc32;

  // Equal only with the same type and an equal, present value; two None algorithms never are.
  bool Equals(const CheckAlgorithm& other) const;
  bool operator==(const CheckAlgorithm& other) const { return Equals(other); }
  // The crc32 value, the md5 text's hash, or the object's identity.
  size_t GetHashCode() const;
};

class DownloadArg {
 public:
  using Callback = std::function<void(bool)>;

  DownloadArg(DownloadType type, std::string sucNotification, std::string failNotification)
      : downloadType(type),
        sucNotificationStr(std::move(sucNotification)),
        failNotificationStr(std::move(failNotification)) {}

  DownloadType downloadType;
  std::string sucNotificationStr;
  std::string failNotificationStr;
  bool isGroupTask = false;
  std::vector<std::string> sourceUrls;
  std::string destPath;
  bool isMultiThread = false;
  int32_t threadLimit = -1;
  bool enableSpeedLimit = false;
  int64_t targetSize = -1;
  int64_t fromIndex = -1;
  int64_t toIndex = -1;
  std::optional<CheckAlgorithm> checkAlgorithm;

  bool IsPartialFile() const { return downloadType == DownloadType::PartialFile; }

  // The completion callback is set and cleared by the owner while a downloader thread may be
  // finishing, so it is reached only through these.
  void set_callback(Callback cb);
  void clear_callback() { set_callback(nullptr); }
  bool has_callback() const;

  // Called once by the platform downloader when a run ends.
  void OnFinish(bool result);

 private:
  mutable std::mutex callbackMutex_;
  Callback callback_;
};

using DownloadArgPtr = std::shared_ptr<DownloadArg>;

}  // namespace vexa::http
