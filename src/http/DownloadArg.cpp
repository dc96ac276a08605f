/*
 * Implements the value helpers of a download request, namely error flags and checksum
 * descriptions, and the reporting of its result. A checksum keeps its value only when the type
 * matches the constructor used, and comparison and hashing rely on that. The callback is guarded
 * by a mutex, so it can be set on one thread while another finishes the download.
 */
#include "http/DownloadArg.h"

#include "engine/Log.h"

namespace vexa::http {

ErrorType TopFlag(ErrorType flags) {
  auto v = static_cast<uint32_t>(flags);
  if (v == 0) return ErrorType::None;
  // For flags 6 (binary 110) there are 29 leading zeros, so the result is 1 << 2 = 4. Zero
  // returned earlier because __builtin_clz(0) is undefined.
  uint32_t top = 1u << (31 - __builtin_clz(v));
  return static_cast<ErrorType>(top);
}

const char* ErrorTypeName(ErrorType e) {
  switch (e) {
    case ErrorType::None:
      return "None";
    case ErrorType::NetError:
      return "NetError";
    case ErrorType::IOException:
      return "IOException";
    case ErrorType::Exception:
      return "Exception";
    case ErrorType::CombineFile:
      return "CombineFile";
    case ErrorType::MissingFile:
      return "MissingFile";
    case ErrorType::HardDiskFull:
      return "HardDiskFull";
    case ErrorType::CheckFail:
      return "CheckFail";
  }
  return "Unknown";
}

CheckAlgorithm::CheckAlgorithm(CheckAlgorithmType type, std::string value) : checkAlgorithmType(type) {
  if (type == CheckAlgorithmType::Md5) md5 = std::move(value);
}

CheckAlgorithm::CheckAlgorithm(CheckAlgorithmType type, int32_t value) : checkAlgorithmType(type) {
  if (type == CheckAlgorithmType::Crc32) crc32 = value;
}

bool CheckAlgorithm::Equals(const CheckAlgorithm& other) const {
  if (checkAlgorithmType != other.checkAlgorithmType) return false;
  switch (checkAlgorithmType) {
    case CheckAlgorithmType::Crc32:
      return crc32 && other.crc32 && *crc32 == *other.crc32;
    case CheckAlgorithmType::Md5:
      return md5 && other.md5 && *md5 == *other.md5;
    default:
      // Without a comparable value nothing is equal, not even an object to itself.
      return false;
  }
}

size_t CheckAlgorithm::GetHashCode() const {
  if (checkAlgorithmType == CheckAlgorithmType::Crc32 && crc32)
    return static_cast<size_t>(static_cast<uint32_t>(*crc32));
  if (checkAlgorithmType == CheckAlgorithmType::Md5 && md5) return std::hash<std::string>{}(*md5);
  return std::hash<const void*>{}(this);
}

void DownloadArg::set_callback(Callback cb) {
  std::lock_guard lock(callbackMutex_);
  callback_ = std::move(cb);
}

bool DownloadArg::has_callback() const {
  std::lock_guard lock(callbackMutex_);
  return static_cast<bool>(callback_);
}

void DownloadArg::OnFinish(bool result) {
  if (!result) {
    std::string urls;
    for (size_t i = 0; i < sourceUrls.size(); ++i) urls += "URL" + std::to_string(i) + ":" + sourceUrls[i];
    engine::Log::Error("[HttpDwonloader] Dwonload Fail." + urls);
  }
  // The callback runs on a copy after the lock is released, so it may call set_callback itself
  // without deadlocking.
  Callback cb;
  {
    std::lock_guard lock(callbackMutex_);
    cb = callback_;
  }
  if (cb) cb(result);
}

}  // namespace vexa::http
