// Fetches the resource packs described by the subpackage index and turns them into files the
// bundle loader opens: tag runs (download the chunks a set of tags lacks, split multi-bundle
// chunks into bundle files, write ready markers) and urgent bundles (one bundle's byte range
// out of its chunk, ahead of everything else, the moment the loader needs it).
//
// Threads: public operations, the per-frame tick and every progress or tag report run on the
// main thread; preparation runs on a worker of its own, chunk completions on the download
// manager's worker, splitting on one split worker. All of them are joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "asset/AssetEnums.h"
#include "asset/AssetSettings.h"
#include "asset/ResourceLoader.h"
#include "core/Delegate.h"
#include "http/HttpDownloadManager.h"
#include "subpackage/SubPackageBundleInfoContainer.h"

namespace vexa::subpackage {

using asset::SubpackageError;
using asset::SubpackageState;

class DownloadService : public asset::IBundleDownloadService {
 public:
  static constexpr int32_t THREAD_LIMIT = 24;
  static constexpr const char* kAllTagReadyMarkFile = "AllTagReadyMarkFile";
  static constexpr const char* kTempChunkFolder = "_DownloadServiceTemp";
  static constexpr const char* kTempChunkExtension = ".tempChunk";
  static constexpr const char* kBundleChunkExtension = ".bundleChunk";
  // Downloads of one chunk whose bytes fail their check before the run gives up on it.
  static constexpr int32_t kChunkCheckRetries = 3;
  static constexpr int64_t kDiskReserveBytes = 104857600;

  explicit DownloadService(std::shared_ptr<asset::AssetBundleLoaderSetting> setting);
  ~DownloadService() override;
  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

  // ---- IBundleDownloadService ----
  void AddUrgentBundleDownloadTask(const std::string& bundleName, DownloadCallback callback) override;
  std::optional<BundleInfo> TryGetBundleInfo(const std::string& bundleName) override;
  std::string ChunkListName() override;
  void DownloadSubpackage(int32_t threadLimit, asset::DownloadingProgressCallback downloadingProgressCallback,
                          double limitSpeed, bool isBackgroundDownloading, const std::vector<std::string>& tags,
                          bool isDownloadAll) override;
  void Pause() override;
  void SetLimitSpeed(double limitSpeed) override;
  void SetAllowBackgroundDownload(bool allowed) override;
  void SetAllowCarrierDataNetwork(bool allowed) override;
  void SetSucNotificationStr(const std::string& str) override;
  void SetFailNotificationStr(const std::string& str) override;
  void SetKeepAliveNotificationStr(const std::string& str) override;
  std::map<std::string, int64_t> GetTag2SizeDic() override;
  bool IsSubpackageReady(const std::optional<std::string>& tag) override;
  bool IsHardDiskEnough() override;
  int64_t CalcUnCompleteChunkSizeForTag(const std::string& tag) override;
  int64_t GetSizeToDownloadOfTag(const std::string& tag) override;
  int64_t GetTagSize(const std::string& tag) override;
  void GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) override;
  void SetTagStatusObserver(asset::TagStatusObserver observer) override;

  // ---- the rest of the service ----
  void RegisterOnDownloadingEvent(asset::DownloadingProgressCallback callback);
  void UnRegisterAllOnDownloadingEvent();
  bool CheckSubpackageDataIntegrity(bool isChecksum);
  bool CheckTagDataIntegrity(const std::string& tag, bool isChecksum);
  bool CheckChunkDataIntegrity(const std::string& chunk, bool isChecksum);
  std::shared_ptr<const SubPackageBundleInfoContainer> BundleInfoContainer();

  SubpackageState State() const { return _state.load(); }
  SubpackageError Error() const { return _subpackageError.load(); }
  http::HttpDownloadManager& DownloadManager() { return *_downloadManager; }

  static std::string ReadyTagFolderPath();
  static std::string GetTempChunkPath(const std::string& fileName);
  static std::string LackingAssetsFilePath();

  static void SetKeepAliveMusicVolum(float volum);
  static void SetCustomKeepAliveMusicClips(const std::vector<std::string>& clips);
  static void SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b);

 private:
  struct Alive {};

  // Runs
  std::vector<std::string> GetNewDownloadTags(const std::vector<std::string>& tags, bool isDownloadAll);
  bool IsTagsChanged(const std::vector<std::string>& tags, bool isDownloadAll);
  void Prepare(const std::vector<std::string>& tags, bool isDownloadAll);
  void RunPrepare(std::vector<std::string> tags);
  void JoinPrepare();
  void PrepareForDownloading(const std::vector<std::string>& tags);
  void InitDownloadList(const std::vector<std::string>& tags);
  void m_Update();
  void AddDownloadTask();
  std::optional<std::string> GetChunkPath(const SubPackageBundleInfoContainer& index, const std::string& chunk);
  void RetryDownload();
  void CheckError();
  void FinishDownload();
  void Finish(bool suc);
  bool OnDownloadComplete(const std::string& filePath, http::ErrorType error);
  void SwitchToWaitLocalAreaNetwork();
  void UpdateDownloadSpeed();
  void UpdateSplitSpeed();
  void Report(double completed, double total, SubpackageState state, SubpackageError error);
  int64_t DownloadCompleted() const;

  // Splitting
  void StartSplitWorker();
  void UpdateSplitQueue();
  void EndSplitWorker(SubpackageState last);
  void SplitChunk(const std::string& fileName);
  bool VerifyLeftoverChunk(const SubPackageChunkInfo& chunk, const std::string& path);
  int64_t GetSplitTotalSize(const std::string& chunk);
  void EnqueueSplit(const std::string& fileName);
  bool TryDequeueSplit(std::string& fileName);

  // Marks and data
  void MarkChunkDone(const std::string& chunkName);
  void MakeSubpackageReadyMarkFile(const std::optional<std::string>& tag);
  void EnsureProcessedChunkDict();
  bool IsChunkProcessed(const std::string& chunk);
  std::vector<std::string> ToDownloadListOfAllTags();
  bool DownloadUrgentCallback(const std::string& bundlePath, http::ErrorType error);
  void RecordError(SubpackageError error);
  bool CheckTagName(const std::string& tag) const;
  std::vector<std::string> RemoteUrls(const std::string& chunk) const;
  void PostToMain(std::function<void()> fn);
  void StopWork();

  std::shared_ptr<asset::AssetBundleLoaderSetting> setting_;
  bool _recordLackingAssetsMode = false;
  std::string _lackingAssetsFilePath;
  std::mutex observerMutex_;
  asset::TagStatusObserver _tagStatusObserver;
  std::set<std::string> _observedTags;
  std::unique_ptr<http::HttpDownloadManager> _downloadManager;
  std::mutex containerMutex_;
  std::shared_ptr<const SubPackageBundleInfoContainer> _bundleInfoContainer;
  std::mutex urgentMutex_;
  std::unordered_map<std::string, std::vector<DownloadCallback>> _urgentDownloadingBundles;
  std::atomic<SubpackageState> _state{SubpackageState::Idle};
  std::atomic<SubpackageError> _subpackageError{SubpackageError::None};
  std::vector<asset::DownloadingProgressCallback> OnDownloading;
  std::vector<std::string> _downloadSequence;
  std::vector<std::string> _currentDownloadingTags;
  bool hasRunTags_ = false;
  bool _isDownloadAll = false;
  std::mutex splitQueueMutex_;
  std::condition_variable splitWake_;
  std::deque<std::string> _chunkSplitTaskQueue;
  std::mutex processedMutex_;
  std::shared_ptr<std::unordered_map<std::string, int64_t>> _processedChunkDict;
  std::mutex tagSetMutex_;
  std::shared_ptr<TagChunkSet> _tag2ChunkSet;
  std::atomic<int64_t> _totalSize{0};
  std::atomic<int64_t> _avgSpeed{0};
  int64_t _completedChunksSize = 0;
  std::atomic<int64_t> _splitingCompletedSize{0};
  std::atomic<float> _time{0};
  std::deque<int64_t> _lastCompletedSizeQueue;
  bool _isBackgroundDownloading = false;
  std::atomic<bool> _isSplitingThrowedError{false};
  bool _isTaskAdded = true;
  std::atomic<bool> _isRegisterNeeded{true};
  bool tickRegistered_ = false;
  float updateTime = 0;
  std::atomic<int64_t> _bgLastCompletedSize{0};
  float timeRatio = 0.5f;
  std::mutex filePathMutex_;
  std::unordered_map<std::string, std::string> _filePath2ChunkName;
  std::unordered_map<std::string, int32_t> checkRetries_;  // chunk -> downloads refused by their check

  // The service's own lock: a whole preparation, and the lazy processed-chunk build inside it.
  std::recursive_mutex lock_;
  std::mutex splitThreadMutex_;
  std::thread prepareThread_;
  std::thread splitThread_;
  std::atomic<bool> splitRunning_{false};
  std::atomic<bool> stopping_{false};
  // Held by the download manager's callbacks while they run; the destructor waits on it once
  // it has set stopping_, so no callback uses the manager while it is being destroyed.
  // Recursive: a failed chunk aborts the manager from inside its callback, and the abort hands
  // the other finished transfers to the same callback on the same thread.
  std::recursive_mutex callbackGate_;
  core::Action updateAction_;
  core::Action quitAction_;
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

// Makes the bundle loader of the current runtime create a DownloadService when its settings
// turn subpackages on.
void InstallDownloadServiceFactory();

}  // namespace vexa::subpackage
