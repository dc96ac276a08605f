// Patch download: the step that fetches the apply-now archives one after the other with MD5
// verification and resumption, and the background pre-download of patches not open yet.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/Delegate.h"
#include "engine/GameObject.h"
#include "hotfix/HotfixService.h"
#include "http/HttpDownloader.h"

namespace vexa::hotfix {

// Holds one downloader at a time while index walks _downloadList. Callbacks reach its state
// through main-thread tasks, except for the result flag.
class HotFixDownload : public BaseHotFixStep {
 public:
  explicit HotFixDownload(HotfixService* s);
  ~HotFixDownload() override;

  void Run() override;
  void StartDownload();
  void Update() override;
  void AddMainThreadComplete(bool suc);
  void OnDownloadComplete();
  static engine::Routine OnHardiskFull(HotFixDownload* self, int64_t needHardiskSpace);
  void OnQuit();
  static void UpdateNetworkStatusObseverUrls(const std::vector<std::string>& urls);
  // Deletes "_temp_" files of other patches in the folder of `path`; this patch's stay.
  static void DeleteStaleTempFiles(const std::string& path);

 private:
  void RemoveQuitHook();
  // Atomic because the downloader's callback writes it before the main-thread task reads it.
  std::atomic<bool> _suc{false};
  // True only when Run found every patch already on disk; it then suppresses the download success
  // event.
  bool _lastDownload = false;
  std::unique_ptr<http::HttpDownloader> downloader;
  std::vector<HFPatchConfigDataPtr> _downloadList;
  int32_t index = 0;
  int64_t targetSize = 0;
  // Bytes received by ended transfers; Update adds the current one and reports the sum against
  // targetSize.
  int64_t finishSize = 0;
  int64_t downloadTime = 0;
  std::vector<std::string> lastUrls_;
  core::Action quitHook_;
  bool quitHooked_ = false;
  // The member is the lasting owner; callbacks and queued tasks hold it weakly and give up once it
  // has expired or turned false.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Pre-downloads a list of patches one by one. Reports are handled on the main thread, and waits
// and retries are driven by polling in Update.
class HotFixPreDownload : public engine::Behaviour {
 public:
  // None and Complete are the idle states; IsDownloading treats the others as a run in progress.
  enum class State : int32_t {
    None = 0,
    Init = 1,
    WaitingToDownload = 2,
    Downloading = 3,
    WaitLocalAreaNetwork = 4,
    DownloadError = 5,
    Pause = 6,
    Complete = 7,
  };

  static HotFixPreDownload& Instance();
  static HotFixPreDownload* TryInstance();

  void Init(std::vector<HFPatchConfigDataPtr> HFPatchDatas, HotfixLocalConfigPtr LocalConfig,
            std::vector<std::string> ServerUrls);
  void Add(const std::vector<HFPatchConfigDataPtr>& HFPatchDatas);
  bool Run();
  void Update() override;
  void ProcessWaitingToDwonload();
  void ProcessDownloading();
  void ProcessWaitLocalAreaNetwork();
  void ProcessDownloadError();
  void StartDownload();
  void OnDownloadFinish(bool suc);
  void WaitLocalAreaNetwork();
  void StopDownload();
  void PauseDownload();
  void ResumeDownload();
  void Clear();
  bool IsDownloading() const;
  bool IsPause() const;
  std::vector<std::string> GetDownloadingVersions() const;
  void OnApplicationQuit() override { StopDownload(); }
  void OnDestroy() override;

  State state() const { return _state.load(); }
  // Restarts left for errors other than network ones, shared by all patches of a run.
  int32_t retryCount = 2;
  const char* TypeName() const noexcept override { return "HotFixPreDownload"; }

 private:
  bool NetworkUsable() const;
  void DisposeDownloader();
  std::atomic<State> _state{State::None};
  std::unique_ptr<http::HttpDownloader> _downloader;
  std::vector<HFPatchConfigDataPtr> _hFPatchDatas;
  int32_t index = 0;
  HotfixLocalConfigPtr _localConfig;
  std::vector<std::string> _serverUrls;
  float _updateTimer = 0;
  // Identifies the current transfer. Starting, stopping, pausing or waiting advances it, and
  // reports carrying an older number are ignored.
  uint64_t runSerial_ = 0;
};

}  // namespace vexa::hotfix
