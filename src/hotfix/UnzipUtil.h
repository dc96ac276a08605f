// Unpacks one patch archive on threads of its own: entries in parallel, each written beside its
// final path (".unzipTemp") and renamed into place once its CRC-32 matched, optionally through a
// temporary folder, with one named entry (the checksum index) unpacked before all others.
//
// Workers read the archive with positioned reads of the file (no shared reader to serialise
// on); small entries are inflated in one call, large ones streamed through fixed buffers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/FlagEnum.h"
#include "base/ZipDirectory.h"

namespace vexa::hotfix {

enum class UnzipError : int32_t { Null = 0, Exception = 1, HardDiskFull = 2, WrongZipFile = 4, MissingZipFile = 8 };
VEXA_FLAG_ENUM(UnzipError)
const char* UnzipErrorName(UnzipError e);
// The flag set as its names joined with ", " ("Null" when empty).
std::string UnzipErrorFlagsText(UnzipError flags);

// Damaged entry data: a bad deflate stream, a CRC-32 mismatch, data running past the file.
class ZipDataException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UnzipUtil {
 public:
  using Callback = std::function<void()>;
  using HandleExtractException =
      std::function<bool(const UnzipUtil&, const base::ZipEntryInfo&, const std::exception&)>;
  using ModifyFileUnzipPath = std::function<std::string(const std::string&)>;

  explicit UnzipUtil(std::string zipPath, int32_t threadLimit = 0);
  // Cancels a running unpack and joins its threads.
  ~UnzipUtil();
  UnzipUtil(const UnzipUtil&) = delete;
  UnzipUtil& operator=(const UnzipUtil&) = delete;

  void SetUnzipParams(std::string outputPath, Callback callback, std::string tempOutputPath = "",
                      HandleExtractException handleExtractException = nullptr, std::string firstUnzipFileName = "",
                      ModifyFileUnzipPath modifyFileUnzipPath = nullptr);
  // When a file from the temporary folder cannot take its final name (the old one is in use),
  // this may put it aside for later; true counts the file as placed.
  using DeferMove = std::function<bool(const std::string& from, const std::string& to)>;
  void SetDeferMove(DeferMove deferMove) { _deferMove = std::move(deferMove); }
  // With an error already set the callback runs at once on this thread.
  void Start();
  void Cancel() { cancelled_.store(true); }
  // Waits until the unpack thread has ended (the callback has run).
  void Join();

  const std::string& ZipPath() const { return _zipPath; }
  const std::string& OutputPath() const { return _outputPath; }
  const std::string& TempOutputPath() const { return _tempOutputPath; }
  UnzipError Error() const { return static_cast<UnzipError>(error_.load()); }
  UnzipError TopPriorityError() const;
  int64_t TargetSize() const { return _targetSize; }
  int64_t UnzipSize() const { return _unzipSize.load(std::memory_order_relaxed); }
  int64_t CostTime() const { return costMs_.load(); }
  std::string UnHandleExceptionText() const;
  int32_t ThreadLimit() const { return _threadLimit; }
  const std::shared_ptr<const base::ZipDirectory>& Archive() const { return _zipFile; }

  // Copies one entry to path + ".unzipTemp", then renames it to path.
  static void StreamExtractToFile(const base::ZipDirectory& zipfile, const base::ZipEntryInfo& entry,
                                  const std::string& path);
  // An entry name that stays inside the folder it is unpacked into: relative, no "..", no
  // empty or drive-qualified segments.
  static bool IsSafeEntryName(const std::string& name);

 private:
  struct Work {
    std::string path;
    const base::ZipEntryInfo* entry;
  };
  void Unzip();
  void Extract(const std::vector<Work>& work, std::atomic<size_t>& cursor);
  bool TryHandleException(const base::ZipEntryInfo& entry, const std::exception& e);
  void SetError(UnzipError e, std::exception_ptr ex);
  bool MoveTempTree();

  std::string _zipPath;
  std::string _outputPath;
  std::string _tempOutputPath;
  std::atomic<int32_t> error_{0};
  std::atomic<int64_t> costMs_{0};
  int64_t _targetSize = 0;
  std::atomic<int64_t> _unzipSize{0};
  Callback _callback;
  HandleExtractException _handleExtractException;
  std::string _firstUnzipFileName;
  ModifyFileUnzipPath _modifyFileUnzipPath;
  DeferMove _deferMove;
  std::shared_ptr<const base::ZipDirectory> _zipFile;
  mutable std::mutex exceptionMutex_;
  std::exception_ptr UnHandleException;
  int32_t _threadLimit = 1;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace vexa::hotfix
