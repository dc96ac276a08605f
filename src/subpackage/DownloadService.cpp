/*
 * Downloads the chunks of a subpackage, cuts them into bundle files and marks tags as ready.
 * DownloadSubpackage starts a run on a preparation thread, which ends in Ready; from there the
 * per-frame tick starts the transfers, reports progress and moves to Spliting once the manager is
 * done. Meanwhile a worker thread splits chunks as they reach the temporary folder, and its
 * Complete lets the tick close the run. These threads and the transfer callbacks meet in the
 * atomic state, so the order in which state, error and sizes are stored matters. Urgent bundles
 * bypass the run and are fetched by byte range.
 */
#include "subpackage/DownloadService.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "asset/AssetBundleUtils.h"
#include "base/Exceptions.h"
#include "core/DiskUtils.h"
#include "core/FileUtil.h"
#include "core/UriUtil.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "engine/Time.h"
#include "http/Crc32Algorithm.h"
#include "http/HttpDownloader.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::subpackage {

namespace fs = std::filesystem;
using engine::Log;
using http::ErrorType;
using Manager = http::HttpDownloadManager;

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A folder of that name or a path that cannot be queried counts as absent; the error_code form
// keeps a failed query from throwing.
bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The pause reason is a set of bits, so the carrier-data bit is masked out; a further reason set
// at the same time does not hide it.
bool PausedForCarrierData(const Manager& m) {
  return m.CurState() == Manager::State::Pause &&
         (static_cast<int32_t>(m.PauseReason()) &
          static_cast<int32_t>(Manager::PauseStateReason::NotAllowCarrierDataNetwork));
}

void WriteText(const std::string& path, std::string_view text) {
  core::FileUtil::EnsureFolder(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw IOException("Cannot write \"" + path + "\".");
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One bundle's bytes out of an open chunk; the side file takes the bundle's name only when
// complete. Split buffers are 64 KiB: large enough to keep the copy at disk speed, small
// enough that a chunk is never held in memory.
constexpr size_t kSplitBuffer = 64 * 1024;

}  // namespace

// ---- construction ----

DownloadService::DownloadService(std::shared_ptr<asset::AssetBundleLoaderSetting> setting)
    : setting_(setting ? std::move(setting) : std::make_shared<asset::AssetBundleLoaderSetting>()),
      _downloadManager(std::make_unique<Manager>("Download successful", "Download Failed")) {
  // The mere presence of this settings file switches the recording on; its content is not read
  // here.
  if (vfs::VFileSystem::ExistsFile(vfs::VFileSystem::GetVexaSettingPath("RecordLackingAssetsMode"))) {
    _recordLackingAssetsMode = true;
    _lackingAssetsFilePath = LackingAssetsFilePath();
    Log::Info("Asset enter RecordLackingAssetsMode");
  }
  // Both actions are kept as members because the same objects are handed back when unregistering.
  // The update action is not registered yet: PrepareForDownloading does that when a run starts.
  updateAction_ = core::Action::Bind(this, &DownloadService::m_Update);
  quitAction_ = core::Action::Bind(this, &DownloadService::StopWork);
  core::VexaCore::Instance().RegisterOnApplicationQuit(quitAction_);
}

DownloadService::~DownloadService() {
  if (!core::VexaCore::IsApplicationQuit())
    Log::Guarded([&] {
      if (tickRegistered_) core::VexaCore::Instance().UnRegisterUpdate(updateAction_);
      core::VexaCore::Instance().UnRegisterOnApplicationQuit(quitAction_);
    });
  StopWork();
  JoinPrepare();  // one started after the quit
  _downloadManager.reset();
  // Tasks queued by PostToMain hold a weak reference to alive_, so those that come up after this
  // find it expired and skip their function.
  alive_.reset();
}

// At quit, before the runtime's later states go away (the download manager's worker reaches some
// of them): the threads stop, and the manager with its transfers is replaced by an idle one for
// any call that still comes.
void DownloadService::StopWork() {
  // The exchange lets the first caller through and turns later ones away, so the quit action
  // followed by the destructor stops the threads once.
  if (stopping_.exchange(true)) return;
  // The preparation goes first because it can start the split worker; once it is joined, and with
  // stopping_ set, StartSplitWorker refuses to create another thread behind the join below.
  JoinPrepare();
  splitWake_.notify_all();
  {
    std::lock_guard lock(splitThreadMutex_);
    if (splitThread_.joinable()) splitThread_.join();
  }
  // Transfers report into this object until the manager has stopped them; from here on every
  // report returns at once.
  { std::lock_guard gate(callbackGate_); }
  // The old manager is destroyed last and without callbackGate_ held: a transfer that reports in
  // the meantime must be able to take the gate, see stopping_ and leave, or the two would wait for
  // each other.
  auto running = std::move(_downloadManager);
  _downloadManager = std::make_unique<Manager>("", "");
  running.reset();
}

void InstallDownloadServiceFactory() {
  asset::SetBundleDownloadServiceFactory([](const std::shared_ptr<asset::AssetBundleLoaderSetting>& setting) {
    return std::unique_ptr<asset::IBundleDownloadService>(std::make_unique<DownloadService>(setting));
  });
}

std::string DownloadService::ReadyTagFolderPath() {
  return vfs::OuterPackage::GetRealPath(vfs::VFileSystem::GetVexaSettingPath("SubpackageReadyTag"));
}

std::string DownloadService::GetTempChunkPath(const std::string& fileName) {
  return vfs::OuterPackage::GetRealPath(kTempChunkFolder) + "/" + fileName;
}

std::string DownloadService::LackingAssetsFilePath() {
  return vfs::OuterPackage::GetRealPath(vfs::VFileSystem::GetVexaSettingPath("LackingAssetList.txt"));
}

// Runs fn on the main thread, or drops it if the service has been destroyed by then. Threads of
// this service use it for work that must not run on them, such as registering the tick or calling
// the tag observer.
void DownloadService::PostToMain(std::function<void()> fn) {
  std::weak_ptr<Alive> alive = alive_;
  core::VexaCore::AddMainThreadTask([alive, fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

// Loads the index on first use and shares it until Finish drops it. Callers keep the returned
// pointer in a local for as long as they use infos or maps taken from it, since another thread may
// reset the member meanwhile and the raw pointers live only as long as the container.
std::shared_ptr<const SubPackageBundleInfoContainer> DownloadService::BundleInfoContainer() {
  std::lock_guard lock(containerMutex_);
  if (!_bundleInfoContainer) _bundleInfoContainer = SubPackageBundleInfoContainer::LoadSubPackageInfo();
  return _bundleInfoContainer;
}

bool DownloadService::CheckTagName(const std::string& tag) const {
  if (IsSafeTagName(tag)) return true;
  // A NUL is spelled out as \0 so that the refused name stays readable in the log.
  std::string shown;
  for (char c : tag) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  Log::Error("[VexaSubpackage] Tag \"" + shown +
             "\" is refused: a tag may not be empty or hold \"/\", \"\\\", \"..\" or NUL.");
  return false;
}

// Gives one address per configured base, in the order of the setting; no bases means an empty
// list.
std::vector<std::string> DownloadService::RemoteUrls(const std::string& chunk) const {
  std::vector<std::string> urls;
  for (const std::string& base : setting_->remoteURL) urls.push_back(core::UriUtil::CombineUri(base, chunk));
  return urls;
}

// Keeps the error with the highest enum value, so a later, lower one does not replace it. When
// another thread changes the value in between, the failed exchange reloads cur and the comparison
// is made again.
void DownloadService::RecordError(SubpackageError error) {
  SubpackageError cur = _subpackageError.load();
  while (static_cast<int32_t>(error) > static_cast<int32_t>(cur) &&
         !_subpackageError.compare_exchange_weak(cur, error)) {
  }
}

// ---- simple forwards and queries ----

void DownloadService::SetLimitSpeed(double limitSpeed) {
  // A negative speed, such as -1, turns the limit off, while 0 and above turn it on. The switch
  // belongs to this manager, but the amount goes to a static setter and so is not tied to one
  // instance.
  _downloadManager->SetIsLimitSpeed(limitSpeed >= 0);
  Manager::SetLimitSpeed(static_cast<int64_t>(limitSpeed));
}
void DownloadService::SetAllowBackgroundDownload(bool allowed) {
  _downloadManager->SetAllowDownloadInBackground(allowed);
}
void DownloadService::SetAllowCarrierDataNetwork(bool allowed) {
  _downloadManager->SetAllowCarrierDataNetworkDownload(allowed);
}
void DownloadService::SetSucNotificationStr(const std::string& str) {
  _downloadManager->SetSucNotificationStr(str);
}
void DownloadService::SetFailNotificationStr(const std::string& str) {
  _downloadManager->SetFailNotificationStr(str);
}
void DownloadService::SetKeepAliveNotificationStr(const std::string& str) {
  _downloadManager->SetKeepAliveNotificationStr(str);
}
void DownloadService::SetKeepAliveMusicVolum(float volum) {
  Manager::SetKeepAliveMusicVolum(volum);
}
void DownloadService::SetCustomKeepAliveMusicClips(const std::vector<std::string>& clips) {
  Manager::SetCustomKeepAliveMusicClips(clips);
}
void DownloadService::SetNotificationSmallIcon(const std::string& name, const std::string& type, int r, int g, int b) {
  Manager::SetNotificationSmallIcon(name, type, r, g, b);
}
// Adds to the listeners of the present run. A callback given to DownloadSubpackage replaces the
// whole list, and Finish empties it after a successful run, so a listener has to be registered
// again for the next one.
void DownloadService::RegisterOnDownloadingEvent(asset::DownloadingProgressCallback callback) {
  if (callback) OnDownloading.push_back(std::move(callback));
}
void DownloadService::UnRegisterAllOnDownloadingEvent() {
  OnDownloading.clear();
}
void DownloadService::SetTagStatusObserver(asset::TagStatusObserver observer) {
  std::lock_guard lock(observerMutex_);
  _tagStatusObserver = std::move(observer);
}

std::optional<asset::IBundleDownloadService::BundleInfo> DownloadService::TryGetBundleInfo(
    const std::string& bundleName) {
  const auto index = BundleInfoContainer();
  const SubPackageBundleInfo* info = index->TryGetBundleInfo(bundleName);
  if (!info) return std::nullopt;
  return BundleInfo{static_cast<int32_t>(info->BundleSize), info->ChunkFile};
}

std::string DownloadService::ChunkListName() {
  return BundleInfoContainer()->ChunkListName().value_or("");
}

std::map<std::string, int64_t> DownloadService::GetTag2SizeDic() {
  std::map<std::string, int64_t> out;
  for (const auto& [tag, size] : BundleInfoContainer()->GetTag2Size()) out[tag] = static_cast<int64_t>(size);
  return out;
}

int64_t DownloadService::GetTagSize(const std::string& tag) {
  const auto sizes = BundleInfoContainer()->GetTag2Size();
  auto it = sizes.find(tag);
  return it == sizes.end() ? 0 : static_cast<int64_t>(it->second);
}

// Finds out once per run which chunks already have their files on disk; MarkChunkDone adds to the
// result and Finish discards it. lock_ must be recursive, because PrepareForDownloading holds it
// while InitDownloadList calls in here. processedMutex_ is taken just for the brief looks at the
// pointer, so IsChunkProcessed does not wait for the file checks.
void DownloadService::EnsureProcessedChunkDict() {
  std::lock_guard lock(lock_);
  {
    std::lock_guard p(processedMutex_);
    if (_processedChunkDict) return;
  }
  const auto index = BundleInfoContainer();
  auto dict = std::make_shared<std::unordered_map<std::string, int64_t>>();
  for (const std::string& chunk : index->GetChunkSequence({}))
    if (CheckChunkDataIntegrity(chunk, false)) dict->emplace(chunk, index->GetChunksSize(chunk));
  std::lock_guard p(processedMutex_);
  if (!_processedChunkDict) _processedChunkDict = std::move(dict);
}

bool DownloadService::IsChunkProcessed(const std::string& chunk) {
  std::lock_guard p(processedMutex_);
  return _processedChunkDict && _processedChunkDict->count(chunk);
}

int64_t DownloadService::GetSizeToDownloadOfTag(const std::string& tag) {
  const auto index = BundleInfoContainer();
  const auto* chunks = index->TryGetTag2ChunkNames(tag);
  if (!chunks) return 0;
  EnsureProcessedChunkDict();
  int64_t sum = 0;
  for (const std::string& c : *chunks)
    if (!IsChunkProcessed(c)) sum += index->GetChunksSize(c);
  return sum;
}

int64_t DownloadService::CalcUnCompleteChunkSizeForTag(const std::string& tag) {
  const auto index = BundleInfoContainer();
  if (!index->TryGetTag2ChunkNames(tag)) return 0;
  EnsureProcessedChunkDict();
  std::vector<std::string> open;
  for (const std::string& c : index->GetChunkSequence({tag}))
    if (!IsChunkProcessed(c)) open.push_back(c);
  const auto sets = index->GetTagChunkSet({tag}, open);
  const std::set<std::string>* set = sets->Find(tag);
  int64_t sum = 0;
  if (set)
    for (const std::string& c : *set) sum += index->GetChunksSize(c);
  return sum;
}

std::vector<std::string> DownloadService::ToDownloadListOfAllTags() {
  const auto index = BundleInfoContainer();
  EnsureProcessedChunkDict();
  std::vector<std::string> out;
  for (const std::string& c : index->GetChunkSequence({})) {
    if (IsChunkProcessed(c)) continue;
    // A bundle chunk in the temporary folder has its download behind it and just needs splitting,
    // so it is left out although it is not processed yet.
    if (EndsWith(c, kBundleChunkExtension) && FileExists(GetTempChunkPath(c))) continue;
    out.push_back(c);
  }
  return out;
}

void DownloadService::GetSubPackageSize(int64_t& totalSize, int64_t& completeSize) {
  const auto index = BundleInfoContainer();
  totalSize = index->GetChunkTotalSize();
  // Complete is what no longer needs a download: with 100 MB in total and 30 MB on the list it is
  // 70 MB, which includes chunks still waiting to be split.
  completeSize = totalSize - index->GetChunksSize(ToDownloadListOfAllTags());
}

bool DownloadService::IsHardDiskEnough() {
  const auto index = BundleInfoContainer();
  const auto list = ToDownloadListOfAllTags();
  // Starts from the full size of the open chunks and takes off what earlier attempts already
  // stored. With 300 MB open and 120 MB of it on disk, 180 MB plus kDiskReserveBytes must be free.
  // A chunk without a destination keeps its full size in the sum.
  int64_t need = index->GetChunksSize(list);
  for (const std::string& c : list)
    if (auto dest = GetChunkPath(*index, c))
      need -= http::HttpDownloader::GetAlreadyDownloadSize(*dest, index->GetChunksSize(c));
  return core::DiskUtils::CheckAvailableSpaceBytes(true) >= need + kDiskReserveBytes;
}

// ---- integrity and markers ----

bool DownloadService::CheckChunkDataIntegrity(const std::string& chunk, bool) {
  // Tests presence alone: a chunk is intact when the files of its bundles, or its one other file,
  // exist. Sizes and checksums are not compared, and the flag is ignored. This relies on files
  // taking their final name only when complete, as SplitChunk ensures for the bundles it writes.
  const auto index = BundleInfoContainer();
  const auto& c2b = index->Chunk2Bundles();
  if (auto it = c2b.find(chunk); it != c2b.end()) {
    for (const std::string& b : it->second)
      if (!FileExists(asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(b))) return false;
    return true;
  }
  std::string path;
  if (index->TryGetOtherInfo(chunk) && index->TryGetOtherFilePath(chunk, path)) return FileExists(path);
  // A chunk that maps to neither bundles nor another file has nothing to look for, so it is logged
  // and does not hold back its tag.
  Log::Error(fmt::format("CheckChunkDataIntegrity chunk {0} is invalid", chunk));
  return true;
}

bool DownloadService::CheckTagDataIntegrity(const std::string& tag, bool) {
  const auto index = BundleInfoContainer();
  const auto* chunks = index->TryGetTag2ChunkNames(tag);
  if (!chunks) return true;
  for (const std::string& c : *chunks)
    if (!CheckChunkDataIntegrity(c, false)) return false;
  return true;
}

bool DownloadService::CheckSubpackageDataIntegrity(bool isChecksum) {
  const auto index = BundleInfoContainer();
  const auto& c2b = index->Chunk2Bundles();
  for (const std::string& chunk : index->GetChunkSequence({})) {
    auto it = c2b.find(chunk);
    // Chunks that hold no bundles are passed over here; CheckChunkDataIntegrity is the check that
    // looks at other files.
    if (it == c2b.end()) continue;
    for (const std::string& b : it->second) {
      const std::string path = asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(b);
      if (!FileExists(path)) return false;
      // The index keeps the CRC as a signed number, so the computed value is cast before
      // comparing: 0xFFFFFFFF becomes -1. This reads every bundle file in full, hence the flag;
      // callers in this file pass false.
      if (isChecksum && static_cast<int32_t>(http::CheckAlgorithmUtil::GetCrc32FromFile(path)) !=
                            index->TryGetBundleInfo(b)->BundleCrc32)
        return false;
    }
  }
  return true;
}

// Without a tag this writes the marker of the whole pack and tells nobody. With a tag it also
// informs the observer, even if the marker was there before. Readers test whether a marker exists,
// so its text carries no meaning for them.
void DownloadService::MakeSubpackageReadyMarkFile(const std::optional<std::string>& tag) {
  const std::string folder = ReadyTagFolderPath();
  if (!tag) {
    const std::string path = folder + "/" + kAllTagReadyMarkFile;
    if (!FileExists(path)) WriteText(path, kAllTagReadyMarkFile);
    return;
  }
  if (!CheckTagName(*tag)) return;
  const std::string path = folder + "/" + *tag;
  if (!FileExists(path)) WriteText(path, *tag);
  std::lock_guard lock(observerMutex_);
  if (_tagStatusObserver) {
    // The observer is copied because SetTagStatusObserver may replace it before the task runs. It
    // is posted rather than called since observerMutex_ is held here, and MarkChunkDone may hold
    // the tag set's mutex as well; an observer that calls back into the service could otherwise
    // block.
    auto observer = _tagStatusObserver;
    PostToMain([observer, t = *tag] { Log::Guarded([&] { observer(t, true); }); });
  }
}

bool DownloadService::IsSubpackageReady(const std::optional<std::string>& tag) {
  const std::string folder = ReadyTagFolderPath();
  // No tag and an empty tag both ask about the whole pack, which is answered from its marker
  // alone.
  if (!tag || tag->empty()) return FileExists(folder + "/" + kAllTagReadyMarkFile);
  // A tag names a marker file; one that could name another file counts as unknown.
  if (!CheckTagName(*tag)) return true;
  if (FileExists(folder + "/" + *tag)) return true;
  // Without a marker the answer comes from the processed chunks. A tag the index does not list has
  // no chunk to wait for and so counts as ready.
  EnsureProcessedChunkDict();
  const auto index = BundleInfoContainer();
  if (const auto* chunks = index->TryGetTag2ChunkNames(*tag))
    for (const std::string& c : *chunks)
      if (!IsChunkProcessed(c)) return false;
  try {
    // The marker saves the next call this work. Failing to write it is logged and does not change
    // the answer, which the chunks have already settled.
    WriteText(folder + "/" + *tag, "");
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
  return true;
}

void DownloadService::MarkChunkDone(const std::string& chunkName) {
  try {
    // Reached from the split worker and from transfer callbacks, possibly before a dictionary
    // exists, so it is built first. A chunk whose files are already on disk may then be in it
    // before it is added below; the names are keys, so it still counts once.
    EnsureProcessedChunkDict();
    size_t count;
    {
      std::lock_guard p(processedMutex_);
      (*_processedChunkDict)[chunkName] = 0;
      count = _processedChunkDict->size();
    }
    const auto index = BundleInfoContainer();
    // Every chunk of the pack, the other files' too: the bundles' chunks alone (GetChunkCount)
    // are reached while other files may still be missing.
    if (count == index->GetChunkSequence({}).size()) {
      if (CheckSubpackageDataIntegrity(false)) {
        Log::Info("processed chunk enough, CheckSubpackageDataIntegrity success");
        MakeSubpackageReadyMarkFile(std::nullopt);
      } else {
        Log::Error("processed chunk enough, but CheckSubpackageDataIntegrity failed");
      }
    }
    std::shared_ptr<TagChunkSet> sets;
    {
      std::lock_guard t(tagSetMutex_);
      // Takes a share of the sets so that Finish can reset the member while this thread still
      // works on them.
      sets = _tag2ChunkSet;
    }
    if (!sets) return;
    std::lock_guard lock(sets->mutex);
    for (auto& [tag, set] : sets->sets) {
      if (!set.count(chunkName)) continue;
      {
        std::lock_guard o(observerMutex_);
        // The insert succeeds for the first finished chunk of a tag, so the observer hears "not
        // ready yet" once per tag until Finish clears the list. For a tag with chunks a and b, a
        // posts false and b, which empties the set, posts true.
        if (_tagStatusObserver && _observedTags.insert(tag).second) {
          auto observer = _tagStatusObserver;
          PostToMain([observer, t = tag] { Log::Guarded([&] { observer(t, false); }); });
        }
      }
      set.erase(chunkName);
      if (set.empty()) {
        // An empty set says that the chunks have been handled; the files are still looked up on
        // disk before the marker is written, because later runs trust the marker without checking
        // again.
        if (CheckTagDataIntegrity(tag, false))
          MakeSubpackageReadyMarkFile(tag);
        else
          Log::Error("processed chunk enough, but CheckTagDataIntegrity failed " + tag);
      }
    }
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
}

// ---- urgent bundles ----

void DownloadService::AddUrgentBundleDownloadTask(const std::string& bundleName, DownloadCallback callback) {
  const auto index = BundleInfoContainer();
  const SubPackageBundleInfo* info = index->TryGetBundleInfo(bundleName);
  if (!info) {
    Log::Error("DownloadService bundle not in subpackage : " + bundleName);
    if (callback) callback(bundleName, static_cast<int32_t>(ErrorType::Exception));
    return;
  }
  // Appends one line per request, so a bundle asked for twice appears twice. A failure to write is
  // logged and the download goes ahead.
  if (_recordLackingAssetsMode) {
    try {
      core::FileUtil::EnsureFolder(_lackingAssetsFilePath);
      std::ofstream out(_lackingAssetsFilePath, std::ios::binary | std::ios::app);
      if (!out) throw IOException("Cannot write \"" + _lackingAssetsFilePath + "\".");
      out << "bundle=" << bundleName << "\n";
    } catch (const std::exception& e) {
      Log::Error(e.what());
    }
  }
  http::DownloadCallback managerCallback;
  if (callback) {
    std::lock_guard lock(urgentMutex_);
    // The entry has two uses: it collects the callbacks waiting for this bundle, and SplitChunk
    // reads it to leave the bundle to this transfer.
    auto& pending = _urgentDownloadingBundles[bundleName];
    pending.push_back(std::move(callback));
    // One transfer per bundle: later requests wait for the one already under way.
    if (pending.size() > 1) return;
    managerCallback = http::DownloadCallback::Bind(this, &DownloadService::DownloadUrgentCallback);
  } else {
    // Without a callback nobody waits, so no entry is made: repeated requests each go to the
    // manager, and SplitChunk does not see the bundle as urgent.
    managerCallback = http::DownloadCallback::Unique([](const std::string&, ErrorType) { return true; });
  }
  // The range includes both ends, hence the -1: a bundle of 1000 bytes at offset 4096 is requested
  // as 4096 to 5095. The bytes go straight to the bundle's own path and need no splitting.
  const int64_t from = info->ChunkFrom;
  const int64_t to = from + static_cast<int64_t>(info->BundleSize) - 1;
  _downloadManager->DownloadUrgent(RemoteUrls(info->ChunkFile), info->BundleSize,
                                   http::CheckAlgorithm(http::CheckAlgorithmType::Crc32, info->BundleCrc32),
                                   asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(bundleName), managerCallback,
                                   from, to);
}

bool DownloadService::DownloadUrgentCallback(const std::string& bundlePath, ErrorType error) {
  std::lock_guard gate(callbackGate_);
  if (stopping_.load()) return true;
  // Requests are stored by bundle name and found again by the last part of the path, so a bundle's
  // name has to equal its file name for its callers to be answered.
  const std::string name = fs::path(bundlePath).filename().string();
  std::vector<DownloadCallback> callbacks;
  {
    std::lock_guard lock(urgentMutex_);
    auto it = _urgentDownloadingBundles.find(name);
    if (it == _urgentDownloadingBundles.end()) {
      Log::Error("Can't find bundle \"" + name + "\" in UrgentDownloadingBundles.");
      return true;
    }
    // The list is taken out and its entry erased under the lock, and the callbacks run after its
    // release. A callback may therefore ask for the same bundle again, for instance after an
    // error, and that starts a new transfer instead of joining a finished one.
    callbacks = std::move(it->second);
    _urgentDownloadingBundles.erase(it);
  }
  for (auto& cb : callbacks) Log::Guarded([&] { cb(name, static_cast<int32_t>(error)); });
  return true;
}

// ---- runs: request and preparation ----

std::vector<std::string> DownloadService::GetNewDownloadTags(const std::vector<std::string>& tags, bool isDownloadAll) {
  const auto index = BundleInfoContainer();
  // An empty request stands for every tag, in the order of the index.
  if (tags.empty()) return index->TagSequence();
  std::vector<std::string> out;
  for (const std::string& t : tags) {
    if (!CheckTagName(t) || !index->ContainsTag(t)) {
      Log::Error("Tag is invalid:" + t);
      continue;
    }
    out.push_back(t);
  }
  // The tags asked for stay in front and the rest follow in index order: a request for c in a pack
  // of a, b, c gives c, a, b.
  if (isDownloadAll) {
    const std::unordered_set<std::string> given(out.begin(), out.end());
    for (const std::string& t : index->TagSequence())
      if (!given.count(t)) out.push_back(t);
  }
  return out;
}

// The comparison includes the order, so asking for b, a while a, b is running counts as a change
// and restarts the run. Without a current run the answer is always yes.
bool DownloadService::IsTagsChanged(const std::vector<std::string>& tags, bool isDownloadAll) {
  if (!hasRunTags_) return true;
  return GetNewDownloadTags(tags, isDownloadAll) != _currentDownloadingTags;
}

void DownloadService::DownloadSubpackage(int32_t threadLimit, asset::DownloadingProgressCallback callback,
                                         double limitSpeed, bool isBackgroundDownloading,
                                         const std::vector<std::string>& tags, bool isDownloadAll) {
  _isBackgroundDownloading = isBackgroundDownloading;
  // Replaces the earlier listeners; without a callback they are kept.
  if (callback) OnDownloading = {std::move(callback)};
  // Values outside the range are pulled in, so 0 or a negative limit still gives one thread.
  _downloadManager->SetThreadLimit(std::clamp(threadLimit, 1, THREAD_LIMIT));
  SetLimitSpeed(limitSpeed);
  _bgLastCompletedSize.store(_downloadManager->CompleteSize());
  std::error_code ec;
  fs::create_directories(ReadyTagFolderPath(), ec);
  // Leaves a run for the same tags alone. For other tags the manager's tasks are dropped before
  // Prepare, since the new run adds its own list.
  auto restartIfChanged = [&] {
    if (!IsTagsChanged(tags, isDownloadAll)) return;
    _downloadManager->ClearAllTasks();
    Prepare(tags, isDownloadAll);
  };
  switch (_state.load()) {
    case SubpackageState::Idle:
      Prepare(tags, isDownloadAll);
      break;
    case SubpackageState::Ready:
    case SubpackageState::Downloading:
    case SubpackageState::WaitLocalAreaNetwork:
      restartIfChanged();
      break;
    case SubpackageState::DownloadingError:
    case SubpackageState::SplitingError:
      // Settles a recorded error into Abort and reports it. If the tags are the same, this call
      // does no more; a further one then finds Abort and resumes.
      CheckError();
      restartIfChanged();
      break;
    case SubpackageState::Pause:
    case SubpackageState::Abort:
      if (IsTagsChanged(tags, isDownloadAll)) {
        _downloadManager->ClearAllTasks();
        Prepare(tags, isDownloadAll);
      } else {
        // The state is left as it is on purpose: PrepareForDownloading sees Pause or Abort and
        // resumes with the existing download list instead of building a new one.
        RunPrepare(_currentDownloadingTags);
      }
      break;
    case SubpackageState::Spliting:
      break;
    case SubpackageState::Complete:
      // The worker has finished the earlier run but the tick has not closed it yet, so its lists
      // and caches are cleared before the new run is prepared.
      Finish(true);
      Prepare(tags, isDownloadAll);
      break;
  }
}

void DownloadService::Prepare(const std::vector<std::string>& tags, bool isDownloadAll) {
  // A preparation still under way would end in Ready after the reset below and leave the new
  // tags unprepared.
  JoinPrepare();
  // Idle selects the full set-up in PrepareForDownloading. It also holds back a split worker that
  // is still alive: it takes no further chunk, and SplitChunk stops before its next bundle.
  _state.store(SubpackageState::Idle);
  _currentDownloadingTags = GetNewDownloadTags(tags, isDownloadAll);
  hasRunTags_ = true;
  _isDownloadAll = isDownloadAll;
  RunPrepare(_currentDownloadingTags);
}

// The preparation thread is started and joined on the main thread only.
void DownloadService::JoinPrepare() {
  if (prepareThread_.joinable()) prepareThread_.join();
}

// The tags are passed by value and moved into the thread, so the thread does not read
// _currentDownloadingTags, which the main thread may clear or replace.
void DownloadService::RunPrepare(std::vector<std::string> tags) {
  JoinPrepare();
  prepareThread_ = std::thread([this, tags = std::move(tags)] { PrepareForDownloading(tags); });
}

void DownloadService::PrepareForDownloading(const std::vector<std::string>& tags) {
  // Runs on the preparation thread. From Idle it sets up a whole run; from Pause, Abort or
  // WaitLocalAreaNetwork it resets just the error, speed and split progress and keeps the download
  // list. In other states it changes nothing.
  std::lock_guard lock(lock_);
  try {
    const SubpackageState state = _state.load();
    if (state == SubpackageState::Idle) {
      // The exchange asks for the tick once per run, until Finish sets the flag again.
      // Registration is posted because it belongs on the main thread, where tickRegistered_ guards
      // against a second one.
      if (_isRegisterNeeded.exchange(false))
        PostToMain([this] {
          if (tickRegistered_) return;
          tickRegistered_ = true;
          core::VexaCore::Instance().RegisterUpdate(updateAction_);
        });
      {
        std::lock_guard q(splitQueueMutex_);
        _chunkSplitTaskQueue.clear();
      }
      _subpackageError.store(SubpackageError::None);
      _avgSpeed = 0;
      _splitingCompletedSize.store(0);
      _time = 0;
      // Must come before the scan below: it deletes leftover chunks that fail their check, so that
      // they are downloaded again and not queued for splitting.
      InitDownloadList(tags);
      _isTaskAdded = false;
      const auto index = BundleInfoContainer();
      std::error_code ec;
      for (fs::directory_iterator it(vfs::OuterPackage::GetRealPath(kTempChunkFolder), ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (EndsWith(name, kBundleChunkExtension) && index->TryGetChunkInfo(name)) EnqueueSplit(name);
      }
      StartSplitWorker();
      // Stored last, because the tick acts on Ready at once and reads the download sequence, the
      // sizes and _isTaskAdded prepared above.
      _state.store(SubpackageState::Ready);
    } else if (state == SubpackageState::Abort || state == SubpackageState::Pause ||
               state == SubpackageState::WaitLocalAreaNetwork) {
      _subpackageError.store(SubpackageError::None);
      _avgSpeed = 0;
      _splitingCompletedSize.store(0);
      _time = 0;
      // A worker that ended with an error is replaced here. Otherwise the old one is still waiting
      // on its queue and simply carries on.
      if (_isSplitingThrowedError.exchange(false)) StartSplitWorker();
      _state.store(SubpackageState::Ready);
    }
  } catch (const std::exception& e) {
    Log::Exception(e);
  }
}

bool DownloadService::VerifyLeftoverChunk(const SubPackageChunkInfo& chunk, const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size is compared first, so the CRC, which reads the whole file, is computed only when the
  // size fits. A file whose size cannot be read counts as damaged.
  if (!ec && size == chunk.FileSize() &&
      static_cast<int32_t>(http::CheckAlgorithmUtil::GetCrc32FromFile(path)) == chunk.Crc32())
    return true;
  Log::Warning(
      fmt::format("[VexaSubpackage] Chunk \"{0}\" left by an earlier run does not match its size or CRC; it "
                  "is deleted and downloaded again.",
                  chunk.FileName()));
  fs::remove(path, ec);
  return false;
}

void DownloadService::InitDownloadList(const std::vector<std::string>& tags) {
  core::FileUtil::EnsureFolder(asset::AssetBundleUtils::GetAssetBundleOuterPackagePath("_"));
  EnsureProcessedChunkDict();
  const auto index = BundleInfoContainer();
  const std::vector<std::string> chunks = index->GetChunkSequence(tags);
  _totalSize.store(index->GetChunksSize(chunks));
  // Chunks already waiting in the temporary folder are split from there, once their bytes
  // check out; a damaged one is deleted and downloaded again.
  std::unordered_set<std::string> waiting;
  std::error_code ec;
  for (fs::directory_iterator it(vfs::OuterPackage::GetRealPath(kTempChunkFolder), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!EndsWith(name, kBundleChunkExtension)) continue;
    const SubPackageChunkInfo* info = index->TryGetChunkInfo(name);
    if (!info) {
      Log::Error("Can't find chunk \"" + name + "\" in ChunkInfo.");
      continue;
    }
    if (VerifyLeftoverChunk(*info, it->path().string())) waiting.insert(name);
  }
  std::vector<std::string> sequence;
  // What remains is neither in place nor waiting in the temporary folder. Since the order of the
  // index is kept, tasks are later added in the order of the tags' chunk sequence.
  for (const std::string& c : chunks)
    if (!IsChunkProcessed(c) && !waiting.count(c)) sequence.push_back(c);
  _downloadSequence = std::move(sequence);
  {
    std::lock_guard t(tagSetMutex_);
    _tag2ChunkSet = index->GetTagChunkSet(tags, _downloadSequence);
  }
  // Progress starts with what needs no download. With 500 MB for the tags, 200 MB in place and 100
  // MB waiting to be split, 200 MB are left to fetch and the run begins at 300 MB.
  _completedChunksSize = _totalSize.load() - index->GetChunksSize(_downloadSequence);
  std::lock_guard lock(filePathMutex_);
  checkRetries_.clear();
}

// ---- runs: the per-frame tick ----

int64_t DownloadService::DownloadCompleted() const {
  // Adds this run's transfers to what was there at the start, capped at the total: 300 MB before
  // plus 210 MB reported against a total of 500 MB shows 500 MB, not 510 MB.
  return std::min(_totalSize.load(), _downloadManager->CompleteSize() + _completedChunksSize);
}

void DownloadService::Report(double completed, double total, SubpackageState state, SubpackageError error) {
  // Works on a copy, because a listener may register another or clear the list while the loop is
  // running.
  const auto callbacks = OnDownloading;
  for (const auto& cb : callbacks)
    Log::Guarded([&] { cb(completed, total, static_cast<double>(_avgSpeed), state, error); });
}

void DownloadService::SwitchToWaitLocalAreaNetwork() {
  // The state changes before the report, so a listener that calls back into the service meets the
  // new one. The tick returns to Downloading when the manager is Running again.
  _state.store(SubpackageState::WaitLocalAreaNetwork);
  Report(static_cast<double>(DownloadCompleted()), static_cast<double>(_totalSize.load()),
         SubpackageState::WaitLocalAreaNetwork, SubpackageError::NetworkChange);
}

void DownloadService::UpdateDownloadSpeed() {
  const int64_t complete = _downloadManager->CompleteSize();
  if (_isBackgroundDownloading) {
    // In the background the tick acts about every two seconds, so half of the bytes gained is the
    // speed per second: 6 MB since the last time gives 3 MB per second.
    _avgSpeed = static_cast<int64_t>(static_cast<double>(complete - _bgLastCompletedSize.load()) * 0.5);
    _bgLastCompletedSize.store(complete);
    return;
  }
  _time = _time + engine::Time::deltaTime();
  if (_time <= timeRatio) return;
  const int64_t n = static_cast<int64_t>(_lastCompletedSizeQueue.size());
  if (n > 0) {
    // The oldest of n samples lies n intervals back, and an interval is counted as half a second.
    // With three samples, 9000 bytes now and 6000 in the oldest, 3000 / 3 = 1000 per interval and
    // 2000 per second. If the manager's count has dropped below the sample, the previous speed
    // stays.
    const int64_t oldest = _lastCompletedSizeQueue.front();
    _lastCompletedSizeQueue.pop_front();
    if (complete >= oldest) _avgSpeed = static_cast<int64_t>(static_cast<double>((complete - oldest) / n) / 0.5);
  }
  _lastCompletedSizeQueue.push_back(complete);
  _time = 0;
}

void DownloadService::UpdateSplitSpeed() {
  const int64_t done = _splitingCompletedSize.load();
  if (_isBackgroundDownloading) {
    const int64_t complete = _downloadManager->CompleteSize();
    _avgSpeed = static_cast<int64_t>(static_cast<double>(complete - _bgLastCompletedSize.load()) * 0.5);
    _bgLastCompletedSize.store(complete);
    return;
  }
  // Samples are one second apart, so no further scaling is needed. FinishDownload fills the queue
  // with three zeros, and the shown speed therefore climbs over the first seconds: 3000 bytes
  // after the first gives 3000 / 3 = 1000.
  _time = _time + engine::Time::deltaTime();
  if (_time <= 1.0f) return;
  const int64_t n = static_cast<int64_t>(_lastCompletedSizeQueue.size());
  if (n > 0) {
    const int64_t oldest = _lastCompletedSizeQueue.front();
    _lastCompletedSizeQueue.pop_front();
    _avgSpeed = (done - oldest) / n;
  }
  _lastCompletedSizeQueue.push_back(done);
  _time = 0;
}

void DownloadService::m_Update() {
  if (_isBackgroundDownloading) {
    // Background runs do their work once at least two seconds have added up, which the speed
    // calculations count on.
    updateTime += engine::Time::deltaTime();
    if (updateTime < 2.0f) return;
    updateTime = 0;
  }
  Manager& m = *_downloadManager;
  switch (_state.load()) {
    case SubpackageState::Ready:
      if (_downloadSequence.empty()) {
        // With nothing to download, 1 of 1 is reported as a finished download. The run still
        // passes through Spliting, so chunks left in the temporary folder are split before it
        // completes.
        _totalSize.store(1);
        _splitingCompletedSize.store(1);
        FinishDownload();
      } else if (PausedForCarrierData(m)) {
        SwitchToWaitLocalAreaNetwork();
      } else {
        // The state is set before tasks are added: a transfer may fail at once, OnDownloadComplete
        // fetches a chunk again only while Downloading, and storing it later would overwrite an
        // error state set by that callback.
        _state.store(SubpackageState::Downloading);
        // Tasks are added once per prepared run. A resumed run comes through Ready again, finds
        // the flag set and just starts the manager.
        if (!_isTaskAdded) {
          _isTaskAdded = true;
          AddDownloadTask();
        }
        m.Start();
        // Three samples of the present count make the speed start from zero instead of crediting
        // bytes of earlier transfers to the first interval.
        _lastCompletedSizeQueue.assign(3, m.CompleteSize());
      }
      break;
    case SubpackageState::Downloading:
      if (PausedForCarrierData(m)) {
        SwitchToWaitLocalAreaNetwork();
        break;
      }
      UpdateDownloadSpeed();
      Report(static_cast<double>(DownloadCompleted()), static_cast<double>(_totalSize.load()),
             SubpackageState::Downloading, SubpackageError::None);
      // The state is read again because a listener may have paused the run during the report, or a
      // transfer may have failed on its own thread; neither may go on to splitting.
      if (m.IsDone() && _state.load() == SubpackageState::Downloading) FinishDownload();
      break;
    case SubpackageState::WaitLocalAreaNetwork:
      if (m.CurState() == Manager::State::Running) _state.store(SubpackageState::Downloading);
      break;
    case SubpackageState::DownloadingError:
    case SubpackageState::SplitingError:
      CheckError();
      break;
    case SubpackageState::Pause:
      break;
    case SubpackageState::Spliting:
      // -1 means that the worker has not yet measured what there is to split, so there is no total
      // to report against.
      if (_totalSize.load() == -1) break;
      UpdateSplitSpeed();
      Report(static_cast<double>(_splitingCompletedSize.load()), static_cast<double>(_totalSize.load()),
             SubpackageState::Spliting, SubpackageError::None);
      break;
    case SubpackageState::Abort:
      // A plain download error in the background is retried here without telling the listeners. It
      // waits until the manager itself has reached Abort, and a block on carrier data turns into
      // waiting for another network instead.
      if (_isBackgroundDownloading && _subpackageError.load() == SubpackageError::DownloadError) {
        if (PausedForCarrierData(m))
          SwitchToWaitLocalAreaNetwork();
        else if (m.CurState() == Manager::State::Abort)
          RetryDownload();
      }
      break;
    case SubpackageState::Complete:
      Finish(true);
      break;
    case SubpackageState::Idle:
      break;
  }
}

// A chunk with a single bundle is downloaded directly to that bundle's path and never split; one
// with several goes to the temporary folder. Other files have a path of their own. No value means
// that the index knows no place for the chunk.
std::optional<std::string> DownloadService::GetChunkPath(const SubPackageBundleInfoContainer& index,
                                                         const std::string& chunk) {
  const auto& c2b = index.Chunk2Bundles();
  if (auto it = c2b.find(chunk); it != c2b.end()) {
    if (it->second.size() == 1) return asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(it->second.front());
    return GetTempChunkPath(chunk);
  }
  std::string path;
  if (index.TryGetOtherFilePath(chunk, path)) return path;
  return std::nullopt;
}

void DownloadService::AddDownloadTask() {
  const auto index = BundleInfoContainer();
  // The tasks are collected first and handed over once filePathMutex_ is released:
  // OnDownloadComplete takes the same mutex and may run as soon as a transfer is added, and by
  // then the map from path to chunk must be complete.
  std::vector<std::tuple<std::string, std::string, const SubPackageChunkInfo*>> tasks;
  {
    std::lock_guard lock(filePathMutex_);
    _filePath2ChunkName.clear();
    for (const std::string& chunk : _downloadSequence) {
      const SubPackageChunkInfo* info = index->TryGetChunkInfo(chunk);
      if (!info) {
        Log::Error("Can't get info of chunk \"" + chunk + "\".");
        continue;
      }
      auto dest = GetChunkPath(*index, chunk);
      if (!dest) {
        Log::Error("[VexaSubpackage] Chunk \"" + chunk + "\" has no place on the device; it is skipped.");
        continue;
      }
      _filePath2ChunkName[*dest] = chunk;
      tasks.emplace_back(chunk, *dest, info);
    }
  }
  const auto callback = http::DownloadCallback::Bind(this, &DownloadService::OnDownloadComplete);
  for (const auto& [chunk, dest, info] : tasks)
    _downloadManager->Download(RemoteUrls(chunk), info->FileSize(),
                               http::CheckAlgorithm(http::CheckAlgorithmType::Crc32, info->Crc32()), dest, callback);
}

// Resumes from the tick without a preparation thread or a new list. The error is cleared before
// the state changes, so that a fresh failure is not wiped out and the old one is not taken for
// new.
void DownloadService::RetryDownload() {
  _subpackageError.store(SubpackageError::None);
  _avgSpeed = 0;
  _splitingCompletedSize.store(0);
  _time = 0;
  _state.store(SubpackageState::Downloading);
  if (_isSplitingThrowedError.exchange(false)) StartSplitWorker();
  _downloadManager->Start();
  _lastCompletedSizeQueue.assign(3, _downloadManager->CompleteSize());
}

void DownloadService::CheckError() {
  // The failing thread stores the state first and the error a moment later. A tick that falls in
  // between finds None, does nothing and settles the failure next time, when the reason is known.
  if (_subpackageError.load() != SubpackageError::None) Finish(false);
}

bool DownloadService::OnDownloadComplete(const std::string& filePath, ErrorType error) {
  // The gate lets one callback in at a time, which makes the check and change of the state further
  // down a single step among transfers. It also lets StopWork wait for a callback that is already
  // inside.
  std::lock_guard gate(callbackGate_);
  if (stopping_.load()) return true;
  std::string chunk;
  {
    std::lock_guard lock(filePathMutex_);
    if (auto it = _filePath2ChunkName.find(filePath); it != _filePath2ChunkName.end()) chunk = it->second;
  }
  if (error != ErrorType::None) {
    // Bytes that fail their check were deleted by the downloader; fetch them again a few
    // times before the run gives up on the chunk.
    if (error == ErrorType::CheckFail && !chunk.empty()) {
      const auto index = BundleInfoContainer();
      const SubPackageChunkInfo* info = index->TryGetChunkInfo(chunk);
      int32_t tries = 0;
      {
        std::lock_guard lock(filePathMutex_);
        // Failures are counted per chunk and run. The count includes this one, so a chunk is
        // fetched again at most kChunkCheckRetries times; after that, or when the run is no longer
        // Downloading, it falls through to the error path.
        tries = ++checkRetries_[chunk];
      }
      if (info && tries <= kChunkCheckRetries && _state.load() == SubpackageState::Downloading) {
        Log::Warning(fmt::format("[VexaSubpackage] Chunk \"{0}\" failed its check; downloading it again ({1}/{2}).",
                                 chunk, tries, kChunkCheckRetries));
        _downloadManager->Download(RemoteUrls(chunk), info->FileSize(),
                                   http::CheckAlgorithm(http::CheckAlgorithmType::Crc32, info->Crc32()), filePath,
                                   http::DownloadCallback::Bind(this, &DownloadService::OnDownloadComplete));
        return false;
      }
    }
    Log::Error(
        fmt::format("Download file \"{0}\" from remote failed. Error: {1}", filePath, http::ErrorTypeName(error)));
    const SubpackageState s = _state.load();
    // The first failure ends the run and aborts the manager. Later failures from transfers under
    // way find DownloadingError or Abort and are just logged.
    if (s != SubpackageState::DownloadingError && s != SubpackageState::Abort) {
      _state.store(SubpackageState::DownloadingError);
      _downloadManager->Abort();
      switch (error) {
        case ErrorType::MissingFile:
          RecordError(SubpackageError::HttpStatusCode404Error);
          break;
        case ErrorType::HardDiskFull:
          RecordError(SubpackageError::HardDiskFullError);
          break;
        case ErrorType::CheckFail:
          RecordError(SubpackageError::CheckFail);
          break;
        // This general error is the one that background runs retry on their own; the kinds above
        // are reported to the listeners and wait for a new request.
        default:
          RecordError(SubpackageError::DownloadError);
          break;
      }
    }
    return false;
  }
  // A file with the chunk extension still has to be cut up, and SplitChunk marks it done
  // afterwards. Anything else already lies at its final path, so its chunk is done now.
  if (EndsWith(filePath, kBundleChunkExtension)) {
    EnqueueSplit(fs::path(filePath).filename().string());
  } else if (!chunk.empty()) {
    MarkChunkDone(chunk);
  } else {
    Log::Error(" OnDownloadComplete not found " + filePath);
  }
  return false;
}

void DownloadService::FinishDownload() {
  Report(static_cast<double>(_totalSize.load()), static_cast<double>(_totalSize.load()), _state.load(),
         SubpackageError::None);
  // From here the samples and the total refer to splitting, which counts from zero.
  _lastCompletedSizeQueue.assign(3, 0);
  _bgLastCompletedSize.store(0);
  _state.store(SubpackageState::Spliting);
  // -1 asks the worker to measure the remaining split work when it takes its next chunk. Chunks
  // split during the download are thereby left out, and the split progress starts at zero.
  _totalSize.store(-1);
  splitWake_.notify_all();
}

// Success closes the run, drops what was cached for it and returns to Idle; failure reports the
// error and leaves the run in Abort with its list intact, so that it can be resumed.
void DownloadService::Finish(bool suc) {
  if (suc) {
    _state.store(SubpackageState::Idle);
    if (tickRegistered_) {
      core::VexaCore::Instance().UnRegisterUpdate(updateAction_);
      tickRegistered_ = false;
    }
    try {
      if (!FileExists(ReadyTagFolderPath() + "/" + kAllTagReadyMarkFile) && CheckSubpackageDataIntegrity(false))
        MakeSubpackageReadyMarkFile(std::nullopt);
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
    _lastCompletedSizeQueue.clear();
    _downloadSequence.clear();
    _currentDownloadingTags.clear();
    hasRunTags_ = false;
    {
      std::lock_guard p(processedMutex_);
      // The dictionary and, further down, the index are dropped so that the next query reads the
      // disk and the subpackage info afresh.
      _processedChunkDict.reset();
    }
    {
      std::lock_guard t(tagSetMutex_);
      _tag2ChunkSet.reset();
    }
    {
      std::lock_guard q(splitQueueMutex_);
      _chunkSplitTaskQueue.clear();
    }
    // Lets the next full preparation register the tick that was removed above.
    _isRegisterNeeded.store(true);
    Report(static_cast<double>(_totalSize.load()), static_cast<double>(_totalSize.load()), SubpackageState::Complete,
           SubpackageError::None);
    OnDownloading.clear();
    {
      std::lock_guard c(containerMutex_);
      _bundleInfoContainer.reset();
    }
    std::lock_guard o(observerMutex_);
    _observedTags.clear();
    return;
  }
  const SubpackageError error = _subpackageError.load();
  if (_state.load() == SubpackageState::SplitingError) {
    // A failed split is reported with the split progress, since the sizes shown must belong to the
    // same phase as the total.
    Report(static_cast<double>(_splitingCompletedSize.load()), static_cast<double>(_totalSize.load()),
           SubpackageState::Abort, error);
  } else if (!(_isBackgroundDownloading && error == SubpackageError::DownloadError)) {
    Report(static_cast<double>(DownloadCompleted()), static_cast<double>(_totalSize.load()), SubpackageState::Abort,
           error);
  }
  // _subpackageError keeps its value, because the tick reads it in Abort to decide on a retry.
  _state.store(SubpackageState::Abort);
}

void DownloadService::Pause() {
  // Pausing applies to transfers alone. The split worker goes on with chunks that are already
  // downloaded, and calling DownloadSubpackage with the same tags resumes the run.
  if (_state.load() != SubpackageState::Downloading) return;
  _state.store(SubpackageState::Pause);
  Report(static_cast<double>(DownloadCompleted()), static_cast<double>(_totalSize.load()), SubpackageState::Pause,
         SubpackageError::Pause);
  _downloadManager->Abort();
}

// ---- splitting ----

void DownloadService::EnqueueSplit(const std::string& fileName) {
  {
    std::lock_guard q(splitQueueMutex_);
    _chunkSplitTaskQueue.push_back(fileName);
  }
  splitWake_.notify_all();
}

bool DownloadService::TryDequeueSplit(std::string& fileName) {
  std::lock_guard q(splitQueueMutex_);
  if (_chunkSplitTaskQueue.empty()) return false;
  fileName = std::move(_chunkSplitTaskQueue.front());
  _chunkSplitTaskQueue.pop_front();
  return true;
}

void DownloadService::StartSplitWorker() {
  std::lock_guard lock(splitThreadMutex_);
  // Does nothing while a worker is alive. The mutex is needed because both the preparation thread
  // and the main thread come here.
  if (splitRunning_.load() || stopping_.load()) return;
  // An ended thread must be joined before the member is assigned, as std::thread terminates the
  // program otherwise. Joining before the flag is set also means that the old thread's last store
  // of false cannot hide the new worker.
  if (splitThread_.joinable()) splitThread_.join();
  splitRunning_.store(true);
  splitThread_ = std::thread([this] {
    UpdateSplitQueue();
    splitRunning_.store(false);
  });
}

int64_t DownloadService::GetSplitTotalSize(const std::string& chunk) {
  const auto index = BundleInfoContainer();
  std::vector<std::string> names;
  {
    std::lock_guard q(splitQueueMutex_);
    names.assign(_chunkSplitTaskQueue.begin(), _chunkSplitTaskQueue.end());
  }
  // The chunk in hand has already left the queue, so it is added back for the sum: 40 MB and 25 MB
  // queued plus 35 MB in hand make 100 MB.
  names.push_back(chunk);
  int64_t sum = 0;
  for (const std::string& n : names) {
    const SubPackageChunkInfo* info = index->TryGetChunkInfo(n);
    if (!info) {
      Log::Error("[GetSplitTotalSize] Can't get chunk info.");
      continue;
    }
    if (info->CompressMethod() == BundleCompressMethod::None) {
      sum += info->FileSize();
      continue;
    }
    if (auto it = index->Chunk2Bundles().find(n); it != index->Chunk2Bundles().end())
      for (const std::string& b : it->second) {
        if (const SubPackageBundleInfo* bi = index->TryGetBundleInfo(b))
          sum += bi->BundleSize;
        else
          Log::Error("Can't get info of bundle \"" + b + "\".");
      }
  }
  // Never 0, so progress can be divided by the total.
  return sum == 0 ? 1 : sum;
}

// The worker counts as ended before its last state is seen, so a resume that reacts to that
// state always starts a new one.
void DownloadService::EndSplitWorker(SubpackageState last) {
  splitRunning_.store(false);
  _state.store(last);
}

void DownloadService::UpdateSplitQueue() {
  for (;;) {
    if (stopping_.load() || _state.load() == SubpackageState::Complete) return;
    std::string name;
    // In Idle the queue is left alone, because a new preparation is about to clear and refill it.
    while (!stopping_.load() && _state.load() != SubpackageState::Idle && TryDequeueSplit(name)) {
      const auto index = BundleInfoContainer();
      const SubPackageChunkInfo* info = index->TryGetChunkInfo(name);
      if (!info) {
        Log::Error("UpdateSplitQueue chunk not found : " + name);
        continue;
      }
      if (_totalSize.load() == -1) {
        _splitingCompletedSize.store(0);
        _totalSize.store(GetSplitTotalSize(name));
      }
      if (info->CompressMethod() != BundleCompressMethod::None) continue;
      try {
        SplitChunk(name);
      } catch (const std::exception& e) {
        Log::Exception(e);
        _downloadManager->Abort();
        // The chunk goes back into the queue so that a resumed run tries it again.
        EnqueueSplit(name);
        Log::Info("Enqueue " + name);
        RecordError(core::DiskUtils::IsHardDiskFull(e) ? SubpackageError::HardDiskFullError
                                                       : SubpackageError::DecodeError);
        // The error and this flag are stored before the state: the tick reacts to SplitingError by
        // reading the error, and a resume starts a new worker only if the flag is set.
        _isSplitingThrowedError.store(true);
        EndSplitWorker(SubpackageState::SplitingError);
        return;
      }
    }
    bool empty;
    {
      std::lock_guard q(splitQueueMutex_);
      empty = _chunkSplitTaskQueue.empty();
    }
    // An empty queue ends the work only in Spliting, when no further chunk can arrive from the
    // run; while downloading, it just means waiting for the next one.
    if (empty && _state.load() == SubpackageState::Spliting) {
      std::error_code ec;
      fs::remove_all(vfs::OuterPackage::GetRealPath(kTempChunkFolder), ec);
      EndSplitWorker(SubpackageState::Complete);
      return;
    }
    std::unique_lock q(splitQueueMutex_);
    // State changes are made without this mutex, so a notification can fall between the check and
    // the sleep and be missed. The timeout limits such a delay to 200 ms.
    splitWake_.wait_for(q, std::chrono::milliseconds(200), [&] {
      return stopping_.load() || (!_chunkSplitTaskQueue.empty() && _state.load() != SubpackageState::Idle) ||
             (_chunkSplitTaskQueue.empty() && _state.load() == SubpackageState::Spliting);
    });
  }
}

void DownloadService::SplitChunk(const std::string& fileName) {
  std::string chunkName = fileName;
  if (EndsWith(chunkName, kTempChunkExtension)) chunkName.resize(chunkName.size() - std::strlen(kTempChunkExtension));
  const auto index = BundleInfoContainer();
  const std::string chunkPath = GetTempChunkPath(fileName);
  const int in = ::open(chunkPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::system_error(errno, std::generic_category(), "Cannot open chunk \"" + chunkPath + "\"");
  // Closes the descriptor on each early return and exception. The normal path closes it by hand
  // and sets -1, so that it is not closed twice.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{in};
  const auto& c2b = index->Chunk2Bundles();
  auto it = c2b.find(chunkName);
  if (it == c2b.end()) throw Exception("Chunk \"" + chunkName + "\" holds no bundles.");
  std::vector<char> buffer(kSplitBuffer);
  for (const std::string& bundle : it->second) {
    // Stopping here leaves the chunk file in place and unmarked. A later run queues it again and
    // skips the bundles that already exist.
    if (_state.load() == SubpackageState::Idle || stopping_.load()) return;
    const SubPackageBundleInfo* info = index->TryGetBundleInfo(bundle);
    if (!info) {
      Log::Error(fmt::format("SplitChunk: Can't find file \"{0}\" in bundle list.", bundle));
      continue;
    }
    const std::string dest = asset::AssetBundleUtils::GetAssetBundleOuterPackagePath(bundle);
    bool urgent;
    {
      std::lock_guard lock(urgentMutex_);
      urgent = _urgentDownloadingBundles.count(bundle) != 0;
    }
    if (urgent || FileExists(dest)) {
      // Skipped bundles are counted too, since the total includes their bytes and progress would
      // otherwise stop short of it.
      _splitingCompletedSize.fetch_add(info->BundleSize);
      continue;
    }
    // The bytes go to a side file that is renamed at the end. Elsewhere a bundle counts as present
    // as soon as its file exists, so an interrupted copy must not carry the bundle's name.
    const std::string temp = dest + kTempChunkExtension;
    core::FileUtil::EnsureFolder(temp);
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) throw std::system_error(errno, std::generic_category(), "Cannot write \"" + temp + "\"");
    struct OutCloser {
      int fd;
      ~OutCloser() {
        if (fd >= 0) ::close(fd);
      }
    } outCloser{out};
    off_t offset = info->ChunkFrom;
    uint64_t left = info->BundleSize;
    bool complete = true;
    while (left > 0) {
      // Reads at an explicit offset, one buffer at most: a bundle of 150000 bytes at 4096 takes
      // reads of 65536, 65536 and 18928 and ends at offset 154096. A read may return less, so the
      // loop advances by n, not by the buffer size.
      const ssize_t n = ::pread(in, buffer.data(), std::min<uint64_t>(left, buffer.size()), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Log::Error(fmt::format("SplitChunk: read bundle \"{0}\" from chunk failed.", bundle));
        complete = false;
        break;
      }
      // A write may accept part of the data; w moves on until the n bytes just read are stored.
      for (ssize_t w = 0; w < n;) {
        const ssize_t k = ::write(out, buffer.data() + w, static_cast<size_t>(n - w));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
          // Saved first, because unlink may change errno before the exception is built.
          const int err = errno;
          ::unlink(temp.c_str());
          throw std::system_error(err, std::generic_category(), "Cannot write \"" + temp + "\"");
        }
        w += k;
      }
      offset += n;
      left -= static_cast<uint64_t>(n);
      _splitingCompletedSize.fetch_add(n);
    }
    ::close(out);
    outCloser.fd = -1;
    if (!complete) {
      // A short bundle never takes the bundle's place; the chunk stays for another try.
      ::unlink(temp.c_str());
      throw IOException("Chunk \"" + chunkName + "\" ends before bundle \"" + bundle + "\".");
    }
    std::error_code ec;
    fs::rename(temp, dest, ec);
    if (ec) Log::Error("Cannot rename \"" + temp + "\": " + ec.message());
  }
  ::close(in);
  closer.fd = -1;
  std::error_code ec;
  fs::remove(chunkPath, ec);
  // Comes after the last rename, because the checks behind it look for the bundle files on disk.
  MarkChunkDone(chunkName);
}

}  // namespace vexa::subpackage
