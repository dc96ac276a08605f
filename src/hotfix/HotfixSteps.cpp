/*
 * Finds out which updates apply and what to do about them. A control file is requested for the
 * current version, and the target version it names becomes the next request, until a file names
 * none; the files collect in the service object. The check then sorts their entries into patches
 * and store updates and starts one coroutine, which asks the user where needed. The request walk
 * must be complete before the check, which reads both the list and the last server date. A
 * separate query makes one request without following the chain.
 */
#include "hotfix/HotfixSteps.h"

#include <filesystem>
#include <sstream>

#include "core/DiskUtils.h"
#include "engine/Log.h"
#include "hotfix/HotFixDownload.h"
#include "hotfix/HotfixInfoRequest.h"
#include "hotfix/HotfixState.h"
#include "http/HttpDownloader.h"

namespace vexa::hotfix {

namespace fs = std::filesystem;

bool IsValidForChaining(const HFPatchConfigDataPtr& data) {
  return data && data->Type != HotFixType::None && !data->TargetVersion.empty();
}

namespace {

// A missing entry or an empty OpenTime counts as open, and the opening moment itself is already
// open.
bool IsOpenAt(const HFPatchConfigDataPtr& data, core::DateTime now) {
  if (!data || data->OpenTime.empty()) return true;
  return now >= core::TimeUtil::ParseTimeStr(data->OpenTime);
}

// Empty items are dropped and blanks are kept: "a;;b;" gives a and b.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';'))
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

// ---- HotFixRequestPatchData ----

void HotFixRequestPatchData::Run() {
  if (!_hotFixExecuter->ResVersion())
    return OnError(HotfixError::NoResVersionData, "no ResVersionData found, and create failed");
  if (!_hotFixExecuter->LocalConfig()->openHotfix) return Finish();
  OnProcess(0, 1);
  // The list lives in the service, so a repeated run would otherwise append to the previous chain.
  _hotFixExecuter->HFControlDataList().clear();
  SendRequest(_hotFixExecuter->CurVersion());
}

void HotFixRequestPatchData::SendRequest(const std::string& version) {
  const auto urls = _hotFixExecuter->ControlDataUrls();
  if (urls.empty()) return OnError(HotfixError::InitError, "ControlDataUrls is null or ControlDataUrls.Length == 0");
  // A new number makes the answers of earlier requests stale; the callback compares its own copy
  // with the current one.
  const int32_t serial = ++requestSerial_;
  std::weak_ptr<bool> alive = alive_;
  auto request = std::make_shared<HotfixInfoRequest>(
      urls, _hotFixExecuter->LocalConfig(), version,
      [this, alive, serial](const HFControlDataPtr& data, core::DateTime date, HotfixError error,
                            const std::string& info) {
        // The step may be gone when the answer arrives. The alive check has to come first, since
        // reading requestSerial_ already goes through this.
        auto live = alive.lock();
        if (!live || !*live || serial != requestSerial_) return;
        HotFixRequestCallback(data, date, error, info);
      },
      _hotFixExecuter->UrlRefreshParam());
  request->Start();
}

void HotFixRequestPatchData::HotFixRequestCallback(const HFControlDataPtr& controlData, core::DateTime serverDate,
                                                   HotfixError error, const std::string& errorInfo) {
  if (!controlData || error != HotfixError::Null) {
    if (error == HotfixError::HttpStatusCode404Error && _hotFixExecuter->LocalConfig()->ignoreInit404Error)
      return Finish();
    return OnError(error, errorInfo);
  }
  // Each accepted answer overwrites the date, so the check step judges opening times by the last
  // one received.
  _hotFixExecuter->SetServerDate(serverDate);
  std::string target;
  if (IsValidHFControlData(controlData, target)) {
    // The size is tested before the push: with 1000 files in the list one more is accepted, and
    // with 1001 the next file that chains is an error.
    auto& list = _hotFixExecuter->HFControlDataList();
    // A chain that comes back to a version already seen would never end.
    if (list.size() > 1000) return OnError(HotfixError::ServerError, "control file chain does not end");
    list.push_back(controlData);
    return SendRequest(target);
  }
  // Reached when a file names no further version. That file is not added, so the list stays empty
  // if the first answer already ends the chain.
  OnProcess(1, 1);
  NextStep();
}

// The first usable entry decides the next version: regular patch, then recommended store update,
// then the testing patch on test devices only. targetVersion is left unchanged when the result is
// false.
bool HotFixRequestPatchData::IsValidHFControlData(const HFControlDataPtr& controlData, std::string& targetVersion) {
  if (!controlData) return false;
  if (IsValidForChaining(controlData->PatchConfigData)) {
    targetVersion = controlData->PatchConfigData->TargetVersion;
    return true;
  }
  if (IsValidForChaining(controlData->AppRecommendPatchConfigData)) {
    targetVersion = controlData->AppRecommendPatchConfigData->TargetVersion;
    return true;
  }
  if (controlData->TestingData && IsValidForChaining(controlData->TestingData->PatchConfigData) &&
      IsTestDevice(*_hotFixExecuter->LocalConfig())) {
    targetVersion = controlData->TestingData->PatchConfigData->TargetVersion;
    return true;
  }
  return false;
}

// ---- HotFixCheck ----

bool HotFixCheck::IsPatchDataReachOpenTime(const HFPatchConfigDataPtr& data) {
  return IsOpenAt(data, _hotFixExecuter->ServerDate());
}

// An entry without a store address still passes unless ignoreEmptyAppStoreUrl is set. data must
// not be null.
bool HotFixCheck::HasUsableStoreUrl(const HFPatchConfigDataPtr& data) {
  return !data->GetAppStoreUrl().empty() || !_hotFixExecuter->LocalConfig()->ignoreEmptyAppStoreUrl;
}

// A file of exactly the expected size counts as fetched; its content is not checked here. For
// anything else the downloader computes the figure.
int64_t HotFixCheck::BytesToFetch(const HFPatchConfigDataPtr& data) {
  const std::string path = data->GetPatchSavePath();
  const int64_t size = data->GetPatchSize();
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && static_cast<int64_t>(fs::file_size(path, ec)) == size && !ec) return 0;
  return http::HttpDownloader::CalcRealDownloadSize(path, size);
}

void HotFixCheck::Run() {
  HotfixService& s = *_hotFixExecuter;
  OnProcess(0, 1);
  s.HFPatchDataList().clear();
  s.AppStoreHFPatchData().reset();
  s.AppStoreRecommendHFPatchData().reset();
  const bool testDevice = IsTestDevice(*s.LocalConfig());
  const auto& controls = s.HFControlDataList();
  // Once a mandatory store update is found, a later recommended one replaces it and becomes
  // mandatory too: AppStore 2.0 followed by AppStoreRecommend 3.0 leaves one AppStore entry for
  // 3.0. The type is changed on the entry itself, not on a copy.
  auto takeRecommendedStore = [&s](const HFPatchConfigDataPtr& e) {
    if (s.AppStoreHFPatchData()) {
      e->Type = HotFixType::AppStore;
      s.AppStoreHFPatchData() = e;
    } else {
      s.AppStoreRecommendHFPatchData() = e;
    }
  };
  for (size_t j = 0; j < controls.size(); ++j) {
    const auto& control = controls[j];
    if (!control) continue;
    // The testing entry counts only in the last collected file. When it is taken, continue skips
    // the regular entries of that file; when it fails its conditions, the regular ones are used as
    // usual.
    if (testDevice && j + 1 == controls.size() && control->TestingData && control->TestingData->PatchConfigData) {
      const auto& t = control->TestingData->PatchConfigData;
      if ((t->Type == HotFixType::Force || t->Type == HotFixType::Recommend) && t->SourceVersion == s.CurVersion()) {
        s.HFPatchDataList().push_back(t);
        continue;
      }
      if (t->Type == HotFixType::AppStore && IsPatchDataReachOpenTime(t) && HasUsableStoreUrl(t)) {
        s.AppStoreHFPatchData() = t;
        continue;
      }
      if (t->Type == HotFixType::AppStoreRecommend && IsPatchDataReachOpenTime(t) && HasUsableStoreUrl(t)) {
        takeRecommendedStore(t);
        continue;
      }
    }
    if (const auto& p = control->PatchConfigData) {
      // Patches are taken whether open or not, because HandleResHotfix splits them by time. Store
      // entries that are not open yet are dropped.
      if (p->Type == HotFixType::Force || p->Type == HotFixType::Recommend)
        s.HFPatchDataList().push_back(p);
      else if (p->Type == HotFixType::AppStore && IsPatchDataReachOpenTime(p) && HasUsableStoreUrl(p))
        s.AppStoreHFPatchData() = p;
    }
    if (const auto& r = control->AppRecommendPatchConfigData) {
      if (r->Type == HotFixType::AppStoreRecommend && IsPatchDataReachOpenTime(r) && HasUsableStoreUrl(r))
        takeRecommendedStore(r);
    }
  }
  // A mandatory store update takes precedence over a recommended one, and either comes before the
  // patches.
  if (auto store = s.AppStoreHFPatchData()) {
    s.InvokeOnInit(store->Type, store->TargetVersion);
    StartRoutine(HandleAppStoreHotfix(this, store));
  } else if (auto rec = s.AppStoreRecommendHFPatchData()) {
    s.InvokeOnInit(rec->Type, rec->TargetVersion);
    StartRoutine(HandleAppStoreRecommandHotfix(this, rec));
  } else {
    StartRoutine(HandleResHotfix(this));
  }
}

// The loop has no exit: each confirmation opens the store and the prompt comes back, so neither
// NextStep nor Finish is called. data is taken by value so that it lives in the coroutine frame
// across the waits.
engine::Routine HotFixCheck::HandleAppStoreHotfix(HotFixCheck* self, HFPatchConfigDataPtr data) {
  const std::string url = data->GetAppStoreUrl();
  auto trigger = std::make_shared<core::WaitForTrigger>();
  self->OnConfirm(HotfixTips::AppStoreDownload, trigger);
  co_await trigger;
  for (;;) {
    HotfixPlatform::OpenURL(url);
    auto again = std::make_shared<core::WaitForTrigger>();
    self->OnConfirm(HotfixTips::AppStoreDownload, again);
    co_await again;
  }
}

engine::Routine HotFixCheck::HandleAppStoreRecommandHotfix(HotFixCheck* self, HFPatchConfigDataPtr data) {
  const std::string url = data->GetAppStoreUrl();
  for (;;) {
    auto yesOrNo = std::make_shared<core::WaitForYesOrNo>();
    self->OnChoice(HotfixTips::AppStoreRecommandDownload, yesOrNo);
    co_await yesOrNo;
    if (!yesOrNo->IsYes()) break;
    HotfixPlatform::OpenURL(url);
  }
  self->_hotFixExecuter->AppStoreRecommendHFPatchData().reset();
  co_await HandleResHotfix(self);
}

engine::Routine HotFixCheck::HandleResHotfix(HotFixCheck* self) {
  HotfixService& s = *self->_hotFixExecuter;
  if (s.HFPatchDataList().empty()) {
    s.Finish();
    co_return;
  }
  auto& now = s.ReachOpenTimeHFPatchDataList();
  auto& later = s.UnReachOpenTimeHFPatchDataList();
  now.clear();
  later.clear();
  // Keeps the chain order. With A open, B closed and C open, now becomes A, B, C and later is
  // empty; with C closed too, now is A and later is B, C.
  for (const auto& patch : s.HFPatchDataList()) {
    s.InvokeOnInit(patch->Type, patch->TargetVersion);
    if (self->IsPatchDataReachOpenTime(patch)) {
      // A later open patch needs the earlier ones.
      now.insert(now.end(), later.begin(), later.end());
      later.clear();
      now.push_back(patch);
    } else {
      later.push_back(patch);
    }
  }
  bool force = false;
  bool recommend = false;
  int64_t need = 0;
  for (const auto& patch : now) {
    force |= patch->Type == HotFixType::Force;
    recommend |= patch->Type == HotFixType::Recommend;
    need += BytesToFetch(patch);
  }
  // The list holds only Force and Recommend entries, so neither flag set means that no patch is
  // open yet.
  if (!force && !recommend) {
    if (!later.empty()) {
      s.PreDownloadHFPatchDataList() = {later.front()};
      if (!s.LocalConfig()->autoPreDownload) {
        co_await TipPreDownload(self);
        co_return;
      }
      s.StartPreDownload();
    }
    s.Finish();
    co_return;
  }
  if (need == 0) {
    self->OnProcess(1, 1);
    self->NextStep();
    co_return;
  }
  {
    auto ui = std::make_shared<core::WaitForTrigger>();
    s.OpenUI(ui);
    co_await ui;
  }
  if (force) {
    auto trigger = std::make_shared<core::WaitForTrigger>();
    self->OnConfirm(HotfixTips::ForceDownload, trigger, need);
    co_await trigger;
    // Equal space still counts as full. The prompt returns until enough has been freed, with no
    // way to decline; free space is measured anew on each pass.
    while (need >= core::DiskUtils::CheckAvailableSpaceBytes(true)) {
      auto full = std::make_shared<core::WaitForTrigger>();
      self->OnConfirm(HotfixTips::HardDiskFull, full, need);
      co_await full;
    }
    self->OnProcess(1, 1);
    self->NextStep();
    co_return;
  }
  auto yesOrNo = std::make_shared<core::WaitForYesOrNo>();
  self->OnChoice(HotfixTips::RecommendDownload, yesOrNo, need);
  co_await yesOrNo;
  if (!yesOrNo->IsYes()) {
    // Declining does not drop the patches: the whole open set goes to the pre-download and the run
    // finishes here.
    s.PreDownloadHFPatchDataList() = now;
    s.StartPreDownload();
    s.Finish();
    co_return;
  }
  while (need >= core::DiskUtils::CheckAvailableSpaceBytes(true)) {
    auto full = std::make_shared<core::WaitForYesOrNo>();
    self->OnChoice(HotfixTips::HardDiskFull, full, need);
    co_await full;
    if (!full->IsYes()) {
      s.Finish();
      co_return;
    }
  }
  self->OnProcess(1, 1);
  self->NextStep();
}

// HandleResHotfix has put one entry into the list, so its size is the whole need. Each path ends
// in Finish, whether or not a pre-download was started.
engine::Routine HotFixCheck::TipPreDownload(HotFixCheck* self) {
  HotfixService& s = *self->_hotFixExecuter;
  const auto list = s.PreDownloadHFPatchDataList();
  const int64_t need = list.empty() ? 0 : BytesToFetch(list.front());
  if (need == 0) {
    s.Finish();
    co_return;
  }
  auto yesOrNo = std::make_shared<core::WaitForYesOrNo>();
  self->OnChoice(HotfixTips::PreDownload, yesOrNo, need);
  co_await yesOrNo;
  if (!yesOrNo->IsYes()) {
    s.Finish();
    co_return;
  }
  while (need >= core::DiskUtils::CheckAvailableSpaceBytes(true)) {
    auto full = std::make_shared<core::WaitForYesOrNo>();
    self->OnChoice(HotfixTips::HardDiskFull, full, need);
    co_await full;
    if (!full->IsYes()) {
      s.Finish();
      co_return;
    }
  }
  s.StartPreDownload();
  s.Finish();
}

// ---- QueryHotfixInfo ----

void HotfixService::QueryHotfixInfo(QuerySuccess success, QueryFail fail, const std::string& serverUrls,
                                    const std::string& customTargetVersion, const std::string& controlDataUrls) {
  if (!success) return;
  auto config = HotfixLocalConfigHelper::LoadLocalConfig();
  std::vector<std::string> servers = serverUrls.empty() ? config->serverUrls : SplitList(serverUrls);
  std::vector<std::string> controls = servers;
  if (config->independentControlDataUrl)
    controls = controlDataUrls.empty() ? config->controlDataUrls : SplitList(controlDataUrls);
  // The record's form and the shipped version come from the settings, also before any run.
  ResVersionData::InitHotfixLocalConfigSettingValue(config.get());
  auto record = ResVersionData::Load();
  if (!record) {
    if (fail) fail(HotfixError::NoResVersionData);
    return;
  }
  if (!customTargetVersion.empty() && customTargetVersion == record->ResVersion)
    return success(HotFixType::None, 0, false);
  // Captures are by value because the callback can run after this function has returned. Only
  // PatchConfigData is looked at, so recommended store updates and testing entries are not
  // reported.
  auto request = std::make_shared<HotfixInfoRequest>(
      controls, config, record->ResVersion,
      [success, fail, config, servers](const HFControlDataPtr& data, core::DateTime date, HotfixError error,
                                       const std::string&) {
        if (!data) {
          if (error == HotfixError::HttpStatusCode404Error && config->ignoreInit404Error)
            return success(HotFixType::None, 0, false);
          if (fail) fail(error);
          return;
        }
        const auto& p = data->PatchConfigData;
        if (!p) return success(HotFixType::None, 0, false);
        if (!IsOpenAt(p, date)) {
          if (p->Type == HotFixType::AppStore) return success(HotFixType::None, 0, false);
          for (const auto& v : GetPredDownloadingVersions())
            if (v == p->TargetVersion) return success(HotFixType::None, 0, false);
          if (config->autoPreDownload) {
            if (IsPreDownloading()) {
              // Read before the entry is added, so that a paused pre-download is resumed with the
              // new entry in it.
              const bool paused = IsPreDownloadPause();
              AddPerDownloadData({p});
              if (paused) ResumePreDownload();
            } else {
              StartPreDownload({p}, config, servers);
            }
            return success(HotFixType::None, 0, false);
          }
          // The last argument true marks a patch that is not open yet; the regular case below
          // passes false.
          return success(p->Type, static_cast<double>(p->GetPatchSize()), true);
        }
        success(p->Type, static_cast<double>(p->GetPatchSize()), false);
      },
      GetUrlRefreshParam(*config, customTargetVersion));
  request->Start();
}

}  // namespace vexa::hotfix
