/*
 * Downloaded patch archives are unpacked one after the other, either for the current update or to
 * finish work that an earlier run left recorded. Run asks the derived class for a queue,
 * StartUnzip launches the first task, and the unpacker's completion callback places the checksum
 * index before handing over to OnUnzipComplete on the main thread. That method records the patch
 * as finished, deletes its archive and starts the next, or ends in an error or a wait for disk
 * space. The saved list of unfinished tasks is what connects the two derived steps across
 * launches.
 */
#include "hotfix/HotFixUnzip.h"

#include <chrono>
#include <filesystem>

#include "core/DiskUtils.h"
#include "core/VexaCore.h"
#include "engine/Log.h"
#include "vfs/OuterPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"

namespace vexa::hotfix {

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::string HotFixTempRoot() {
  return vfs::OuterPackage::GetRealPath(HotfixService::HotFixTempFolder);
}

}  // namespace

// Temporary output left by an earlier run is removed here, before this step unpacks anything.
HotFixUnzipBase::HotFixUnzipBase(HotfixService* s, HotfixStep step) : BaseHotFixStep(s, step, 1) {
  TEMP_UNIZP_PATH = vfs::OuterPackage::GetRealPath(HotfixService::HotFixTempUnzipFolder);
  std::error_code ec;
  if (fs::exists(TEMP_UNIZP_PATH, ec)) fs::remove_all(TEMP_UNIZP_PATH, ec);
}

HotFixUnzipBase::~HotFixUnzipBase() {
  *alive_ = false;
  // Joins a running unpack before the step goes.
  if (curUnzipTask && curUnzipTask->Unzip) {
    // Cancelling first asks the unpacker to stop early. The join must finish before the members
    // are destroyed, because the completion callback uses this object and its current task.
    curUnzipTask->Unzip->Cancel();
    curUnzipTask->Unzip->Join();
  }
}

// Also the restart point after a full disk, so the totals are cleared and GenerateQueue sums
// _targetSize anew.
void HotFixUnzipBase::Run() {
  OnProcess(0, 1);
  _unzipSize = 0;
  _targetSize = 0;
  curUnzipTask.reset();
  queue = GenerateQueue(_targetSize);
  if (!queue.empty()) return StartUnzip();
  OnProcess(1, 1);
  NextStep();
}

void HotFixUnzipBase::StartUnzip() {
  if (queue.empty()) return NextStep();
  curUnzipTask = std::move(queue.front());
  queue.pop_front();
  OnStartUnzip(*curUnzipTask);
  auto& unzip = *curUnzipTask->Unzip;
  // The temporary folder is used only if the free space exceeds the archive's target size; an
  // exact fit goes without it. The choice is remembered because the cleanup later depends on it.
  usedTempFolder_ = unzip.TargetSize() < core::DiskUtils::CheckAvailableSpaceBytes(true);
  std::weak_ptr<bool> alive = alive_;
  unzip.SetUnzipParams(
      curUnzipTask->UnzipPath,
      [this, alive] {
        if (alive.expired()) return;
        AddMainThreadMethod();
      },
      usedTempFolder_ ? TEMP_UNIZP_PATH : std::string(), &HotFixUnzipBase::TryHandleException,
      vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFBName, &HotFixUnzipBase::ModifyFileUnzipPath);
  // Set before Start, since the unpacking thread may need it as soon as it runs.
  unzip.SetDeferMove(&HotFixUnzipBase::DeferMove);
  unzip.Start();
}

void HotFixUnzipBase::Update() {
  if (curUnzipTask && curUnzipTask->Unzip) OnProcess(_unzipSize + curUnzipTask->Unzip->UnzipSize(), _targetSize);
}

// Diverts the checksum index to a temporary path while other entries keep theirs.
// AddMainThreadMethod renames it once the archive has unpacked without an error, so an interrupted
// unpack leaves the index in its final place untouched.
std::string HotFixUnzipBase::ModifyFileUnzipPath(const std::string& path) {
  if (path.find(vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFBName) != std::string::npos)
    return vfs::RedundantFileCheckSumInfo::TempRedundantFileCheckSumInfoFB_OuterPackageFullPath();
  return path;
}

void HotFixUnzipBase::AddMainThreadMethod() {
  // The unpacking thread, after every other file of the archive is in place: the archive's
  // checksum index takes its final place last.
  const std::string temp = vfs::RedundantFileCheckSumInfo::TempRedundantFileCheckSumInfoFB_OuterPackageFullPath();
  const std::string dest = vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_OuterPackageFullPath();
  std::error_code ec;
  if (curUnzipTask && curUnzipTask->Unzip->Error() == UnzipError::Null && fs::exists(temp, ec)) {
    fs::create_directories(fs::path(dest).parent_path(), ec);
    // A failure to create the folder is judged by the rename instead, whose result alone should
    // decide indexFailed.
    ec.clear();
    fs::rename(temp, dest, ec);
    // Not ignored: an archive whose index did not land is not wholly in place.
    if (ec) engine::Log::Error("[HotfixService] could not place the checksum index: " + ec.message());
  }
  const bool indexFailed = static_cast<bool>(ec);
  std::weak_ptr<bool> alive = alive_;
  // The outcome travels by value, so the member flag is set and cleared on the main thread.
  core::VexaCore::AddMainThreadTask([this, alive, indexFailed] {
    auto live = alive.lock();
    if (!live || !*live) return;
    if (indexFailed) indexPlacementFailed_ = true;
    OnUnzipComplete();
  });
}

// Removes both the file and its unfinished entry. The next run then sees the patch as missing and
// can download it again, instead of trying to unpack the same damaged file. The record is saved
// only if an entry was really removed.
void HotFixUnzipBase::DiscardDamagedArchive(const Task& task) {
  std::error_code ec;
  fs::remove(task.PatchPath, ec);
  if (const auto& record = _hotFixExecuter->ResVersion()) {
    auto& list = record->UnfinishedUnzipTasklist;
    const size_t before = list.size();
    std::erase_if(list, [&task](const UnzipTask& t) { return t.PatchPath == task.PatchPath; });
    if (list.size() != before) record->Save();
  }
}

void HotFixUnzipBase::OnUnzipComplete() {
  if (!curUnzipTask) return;
  // A copy, because curUnzipTask is reset further down; its shared pointer keeps the unpacker
  // alive for the rest of the method.
  const Task task = *curUnzipTask;
  auto& unzip = *task.Unzip;
  OnUnzipFinish(task);
  const UnzipError error = unzip.Error();
  if (error != UnzipError::Null || indexPlacementFailed_) {
    indexPlacementFailed_ = false;
    // curUnzipTask stays set on this path, since the routine subtracts its progress from the space
    // still needed.
    if (unzip.TopPriorityError() == UnzipError::HardDiskFull) return StartRoutine(OnHardiskFull(this));
    std::error_code ec;
    if (usedTempFolder_ && fs::exists(TEMP_UNIZP_PATH, ec)) fs::remove_all(TEMP_UNIZP_PATH, ec);
    // The silent retry reads the same file again; only the error the user sees drops it.
    if ((error & UnzipError::WrongZipFile) != UnzipError::Null && RetryTimes == 0) DiscardDamagedArchive(task);
    const std::string text =
        "[HotfixService] [" + GetErrorTag() + "] TopPriorityError:" + UnzipErrorName(unzip.TopPriorityError()) +
        ", Error:" + UnzipErrorFlagsText(error) + ", UnHandleException\xEF\xBC\x9A" + unzip.UnHandleExceptionText();
    return OnError(HotfixError::UnzipError, text);
  }
  const auto& record = _hotFixExecuter->ResVersion();
  if (!record) return OnError(HotfixError::NoResVersionData, "no ResVersionData found, and create failed");
  // Recorded before the archive is deleted. A stop in between leaves a spare file, while the
  // reverse order could leave a patch that is neither marked finished nor available to unpack
  // again.
  record->FinishHotfix(task.PatchPath);
  _hotFixExecuter->CountUnzippedPatch();
  // The archive's own folder (under HotFixTemp) with any temporary data of it.
  const fs::path folder = fs::path(task.PatchPath).parent_path();
  const fs::path root = fs::path(HotFixTempRoot());
  std::error_code ec;
  // The whole folder goes only if it lies beneath the temp root. With root "/d/tmp", "/d/tmp/p1"
  // qualifies, but "/d/tmp" itself and "/d/tmp2" do not; the added slash excludes the latter.
  // Otherwise just the archive is removed.
  if (folder.lexically_normal() != root.lexically_normal() &&
      folder.lexically_normal().string().rfind(root.lexically_normal().string() + "/", 0) == 0)
    fs::remove_all(folder, ec);
  else
    fs::remove(task.PatchPath, ec);
  if (usedTempFolder_) fs::remove_all(TEMP_UNIZP_PATH, ec);
  _unzipSize += unzip.TargetSize();
  curUnzipTask.reset();
  if (!queue.empty()) return StartUnzip();
  OnProcess(_targetSize, _targetSize);
  NextStep();
}

// Handles an entry whose write failed with an I/O error: it is extracted again under a
// neighbouring name and registered to replace the target at the next launch. Returning true marks
// the error as handled; other exceptions, or a second failure, return false.
bool HotFixUnzipBase::TryHandleException(const UnzipUtil& zipFile, const base::ZipEntryInfo& entry,
                                         const std::exception& e) {
  if (!dynamic_cast<const IOException*>(&e)) return false;
  try {
    const std::string dest = zipFile.OutputPath() + "/" + entry.name;
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string beside = dest + std::to_string(ticks);
    UnzipUtil::StreamExtractToFile(*zipFile.Archive(), entry, beside);
    vfs::VFileSystem::MoveFileOnNextLanch(beside, dest);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The counterpart for a file already unpacked: with ticks 123, "x.bin" is parked as "x.bin123"
// until the next launch. The move is registered only after the rename succeeded, so it does not
// refer to a file that was never put there.
bool HotFixUnzipBase::DeferMove(const std::string& from, const std::string& to) {
  const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
  const std::string beside = to + std::to_string(ticks);
  std::error_code ec;
  fs::rename(from, beside, ec);
  if (ec) return false;
  vfs::VFileSystem::MoveFileOnNextLanch(beside, to);
  return true;
}

engine::Routine HotFixUnzipBase::OnHardiskFull(HotFixUnzipBase* self) {
  // Taken once, before the wait: a target of 1000 with 400 finished and 100 of the current archive
  // done leaves 500.
  const int64_t need =
      self->_targetSize - self->_unzipSize - (self->curUnzipTask ? self->curUnzipTask->Unzip->UnzipSize() : 0);
  for (;;) {
    auto trigger = std::make_shared<core::WaitForTrigger>();
    self->OnConfirm(HotfixTips::HardDiskFull, trigger, need);
    co_await trigger;
    if (need < core::DiskUtils::CheckAvailableSpaceBytes(true)) break;
  }
  std::error_code ec;
  if (self->usedTempFolder_ && fs::exists(self->TEMP_UNIZP_PATH, ec)) fs::remove_all(self->TEMP_UNIZP_PATH, ec);
  // The queue is rebuilt from the archives still on disk, so patches already finished and deleted
  // are not unpacked again.
  self->Run();
}

// ---- HotFixUnzip ----

std::deque<HotFixUnzipBase::Task> HotFixUnzip::GenerateQueue(int64_t& targetSize) {
  std::deque<Task> out;
  const auto& record = _hotFixExecuter->ResVersion();
  auto& list = _hotFixExecuter->ReachOpenTimeHFPatchDataList();
  // Without a record an interrupted unpack could not be resumed, so nothing is queued.
  if (!record || list.empty()) return out;
  std::vector<HFPatchConfigDataPtr> kept;
  for (const auto& patch : list) {
    const std::string archive = patch->GetPatchSavePath();
    // A patch without its archive is left out of the queue and, through the list assignment below,
    // out of the executer's own list.
    if (!Exists(archive)) continue;
    kept.push_back(patch);
    auto unzip = std::make_shared<UnzipUtil>(archive);
    targetSize += unzip->TargetSize();
    // Recorded before unpacking starts: a kill from here on is finished by the next run.
    bool known = false;
    // A restarted run meets archives it has already recorded; the check keeps them from being
    // listed twice.
    for (const auto& t : record->UnfinishedUnzipTasklist) known |= t.PatchPath == archive;
    if (!known) record->RecordUnfinishedUnzipTask(patch->TargetVersion, archive, patch->GetPatchUnzipPath());
    out.push_back(Task{patch->TargetVersion, archive, patch->GetPatchUnzipPath(), std::move(unzip)});
  }
  list = std::move(kept);
  return out;
}

void HotFixUnzip::OnStartUnzip(const Task& task) {
  _hotFixExecuter->InvokeOnUnzipStart(task.ResVersion);
}

void HotFixUnzip::OnUnzipFinish(const Task& task) {
  if (task.Unzip->Error() != UnzipError::Null)
    _hotFixExecuter->InvokeOnUnzipFail(task.ResVersion, fs::path(task.PatchPath).filename().string(),
                                       UnzipErrorName(task.Unzip->TopPriorityError()), task.Unzip->CostTime());
  else
    _hotFixExecuter->InvokeOnUnzipSuc(task.ResVersion, task.Unzip->CostTime());
}

// ---- HotFixCheckAndFinishLastHotfix ----

std::deque<HotFixUnzipBase::Task> HotFixCheckAndFinishLastHotfix::GenerateQueue(int64_t& targetSize) {
  std::deque<Task> out;
  const auto& record = _hotFixExecuter->ResVersion();
  if (!record || record->UnfinishedUnzipTasklist.empty()) return out;
  const std::string root = vfs::OuterPackage::GetRealPath("");
  bool changed = false;
  std::vector<UnzipTask> kept;
  for (const auto& t : record->UnfinishedUnzipTasklist) {
    // An entry whose archive is gone cannot be finished, so it is dropped, and the record is saved
    // only when that happened.
    if (!Exists(t.PatchPath)) {
      changed = true;
      continue;
    }
    kept.push_back(t);
    auto unzip = std::make_shared<UnzipUtil>(t.PatchPath);
    targetSize += unzip->TargetSize();
    // Patches unpack into the outer package and nowhere else.
    out.push_back(Task{t.ResVersion, t.PatchPath, root, std::move(unzip)});
  }
  if (changed) {
    record->UnfinishedUnzipTasklist = std::move(kept);
    record->Save();
  }
  return out;
}

void HotFixCheckAndFinishLastHotfix::OnStartUnzip(const Task& task) {
  _hotFixExecuter->InvokeOnCheckAndFinishLastHotfixStart(task.ResVersion);
}

void HotFixCheckAndFinishLastHotfix::OnUnzipFinish(const Task& task) {
  if (task.Unzip->Error() != UnzipError::Null)
    _hotFixExecuter->InvokeOnCheckAndFinishLastHotfixFail(
        task.ResVersion, UnzipErrorName(task.Unzip->TopPriorityError()), task.Unzip->CostTime());
  else
    _hotFixExecuter->InvokeOnCheckAndFinishLastHotfixSuc(task.ResVersion, task.Unzip->CostTime());
}

}  // namespace vexa::hotfix
