// The unpack steps: a queue of archives unpacked one after the other into the outer package,
// the version record advanced only after an archive is wholly in place.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "hotfix/HotfixService.h"
#include "hotfix/UnzipUtil.h"

namespace vexa::hotfix {

class HotFixUnzipBase : public BaseHotFixStep {
 public:
  struct Task {
    std::string ResVersion;
    std::string PatchPath;
    std::string UnzipPath;
    std::shared_ptr<UnzipUtil> Unzip;
  };

  HotFixUnzipBase(HotfixService* s, HotfixStep step);
  ~HotFixUnzipBase() override;

  void Run() override;
  void StartUnzip();
  void Update() override;
  static std::string ModifyFileUnzipPath(const std::string& path);
  void AddMainThreadMethod();
  void OnUnzipComplete();
  static bool TryHandleException(const UnzipUtil& zipFile, const base::ZipEntryInfo& entry, const std::exception& e);
  // The same for a file of the temporary folder: put beside its place and moved at next launch.
  static bool DeferMove(const std::string& from, const std::string& to);
  static engine::Routine OnHardiskFull(HotFixUnzipBase* self);

 protected:
  virtual std::deque<Task> GenerateQueue(int64_t& targetSize) = 0;
  virtual void OnStartUnzip(const Task& task) = 0;
  virtual std::string GetErrorTag() = 0;
  virtual void OnUnzipFinish(const Task& task) = 0;
  // A damaged archive is deleted and its task dropped, so the restart fetches it again instead
  // of failing on the same file for ever.
  void DiscardDamagedArchive(const Task& task);

  int64_t _unzipSize = 0;
  int64_t _targetSize = 0;
  std::optional<Task> curUnzipTask;
  std::deque<Task> queue;
  std::string TEMP_UNIZP_PATH;
  bool usedTempFolder_ = false;
  bool indexPlacementFailed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HotFixUnzip : public HotFixUnzipBase {
 public:
  explicit HotFixUnzip(HotfixService* s) : HotFixUnzipBase(s, HotfixStep::Unzip) {}

 protected:
  std::deque<Task> GenerateQueue(int64_t& targetSize) override;
  void OnStartUnzip(const Task& task) override;
  std::string GetErrorTag() override { return "HotfixUnzip"; }
  void OnUnzipFinish(const Task& task) override;
};

class HotFixCheckAndFinishLastHotfix : public HotFixUnzipBase {
 public:
  explicit HotFixCheckAndFinishLastHotfix(HotfixService* s)
      : HotFixUnzipBase(s, HotfixStep::CheckAndFinishLastHotfix) {}

 protected:
  std::deque<Task> GenerateQueue(int64_t& targetSize) override;
  void OnStartUnzip(const Task& task) override;
  std::string GetErrorTag() override { return "HotFixCheckAndFinishLastHotfix"; }
  void OnUnzipFinish(const Task& task) override;
};

}  // namespace vexa::hotfix
