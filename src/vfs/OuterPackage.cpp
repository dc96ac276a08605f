/*
 * Start-up upkeep of the outer folder, driven by two values kept in Prefs.
 * ProcessOutPackageContent compares the stored build version with the installed one, or finds a
 * pending clear request, and then deletes through InvokeForceDelete and DeleteRedundantFile.
 * CopyFileInner2Outer later fills the folder from InnerPackage and records the version it copied
 * for. The roots, the hooks and the deletion seam live in detail::State(), so Init has to run
 * before the other steps. Deletions go through RemoveFile, apart from emptied folders and the
 * copy's own temporary and replaced files.
 */
#include "vfs/OuterPackage.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "core/MD5Util.h"
#include "core/PathUtil.h"
#include "core/StreamUtils.h"
#include "engine/Log.h"
#include "engine/Prefs.h"
#include "engine/Runtime.h"
#include "vfs/FileSystemSetting.h"
#include "vfs/InnerPackage.h"
#include "vfs/RedundantFileCheckSumInfo.h"
#include "vfs/VFileSystem.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

namespace fs = std::filesystem;
using engine::Log;
using engine::Prefs;

namespace {

// Folder names are compared as text further down, so trailing slashes are cut: "a/b//" becomes
// "a/b". A lone "/" stays as it is.
std::string Normalised(std::string path) {
  path = core::PathUtil::FormatPathSeparator(std::move(path));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A seam, when set, replaces the file system completely and its return value decides.
bool RemoveFile(const std::string& path) {
  std::string error;
  auto& seam = detail::State().removeFileFunc;
  bool ok;
  if (seam) {
    ok = seam(path, error);
  } else {
    std::error_code ec;
    // fs::remove returns false without an error when nothing was there, and "|| !ec" counts that
    // as success: the wanted state is already reached.
    ok = fs::remove(path, ec) || !ec;
    if (ec) error = ec.message();
  }
  if (!ok) Log::Error("Delete file " + path + " failed: " + error);
  return ok;
}

// The files are listed completely before the first deletion, so the walk never runs over a tree
// that is changing. One file that cannot be removed keeps the folder itself in place and makes the
// result false.
bool RemoveFolder(const std::string& path) {
  bool ok = true;
  std::error_code ec;
  // Files one by one through the seam, then the emptied folders.
  std::vector<std::string> files;
  // A link is removed as itself: the walk never enters what it points to.
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_symlink(typeEc) || !it->is_directory(typeEc)) files.push_back(it->path().string());
  }
  // A walk that broke off gives a partial list, so nothing is deleted from it.
  if (ec) {
    Log::Error("List folder " + path + " failed: " + ec.message());
    return false;
  }
  // RemoveFile stands left of && so that the remaining files are still tried after a failure.
  for (const auto& f : files) ok = RemoveFile(f) && ok;
  if (!ok) return false;
  fs::remove_all(path, ec);
  if (ec) {
    Log::Error("Delete folder " + path + " failed: " + ec.message());
    return false;
  }
  return true;
}

// Collects the targets' lists in order; a target that throws is logged and contributes nothing.
std::vector<std::string> CollectPaths(const std::vector<OuterPackage::PathListHook>& hook) {
  std::vector<std::string> out;
  for (const auto& target : hook) {
    if (!target) continue;
    try {
      for (auto& p : target()) out.push_back(core::PathUtil::FormatPathSeparator(std::move(p)));
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
  return out;
}

// Whether the overwrite-install clean-up keeps this file.
bool Keeps(const std::string& fullPath, const std::string& relativePath, const std::unordered_set<std::string>* retain,
           const RedundantFileCheckSumInfo* inner, const RedundantFileCheckSumInfo* outer) {
  // The retain list is matched by exact text against the normalised full path.
  if (retain && retain->count(fullPath)) return true;
  // Equal checksums in both indexes mean the new build expects the same content as before. If the
  // build does not ship that file, the outer copy is the one to read and stays; if it ships it,
  // the outer copy is redundant. Only the recorded sums are compared, the file is not hashed here.
  if (inner && outer) {
    std::string a, b;
    if (inner->TryGetCheckSum(relativePath, a) && outer->TryGetCheckSum(relativePath, b) && a == b &&
        !InnerPackage::ExistsFile(relativePath))
      return true;
  }
  return false;
}

}  // namespace

// Both forms are set together: GetRealPath and the checker append relative paths directly to the
// one that ends in a slash.
void detail::SetOuterRoots() {
  auto& s = State();
  s.outerRoot = engine::Runtime::Current().config().persistentDataPath + "/OuterPackage";
  s.outerRootBackslash = s.outerRoot + "/";
}

// The roots come first because the folder to create is read back from the state. An existing
// folder is no error.
void OuterPackage::Init() {
  detail::SetOuterRoots();
  fs::create_directories(detail::State().outerRoot);
}

std::string OuterPackage::_ROOT() {
  return detail::State().outerRoot;
}
std::string OuterPackage::_ROOT_BACKSLASH() {
  return detail::State().outerRootBackslash;
}

// Nothing is checked or normalised: ".." stays in the result. Paths from lists or indexes are
// therefore passed to ResolveInsideRoot first by the callers that read them.
std::string OuterPackage::GetRealPath(std::string_view virtualPath) {
  return detail::State().outerRootBackslash + std::string(virtualPath);
}

// Checks in two stages: first on the text alone, then on the real folders with their links
// resolved. The text check cannot see links, and the second one needs a relative path to start
// from.
std::optional<std::string> OuterPackage::ResolveInsideRoot(std::string_view relativePath) {
  const std::string& rootText = detail::State().outerRoot;
  auto refuse = [&](const char* why) -> std::optional<std::string> {
    Log::Error("Refused path \"" + std::string(relativePath) + "\": " + why);
    return std::nullopt;
  };
  if (rootText.empty()) return refuse("the outer package is not mounted");
  // Normalising first lets one look at the leading component suffice: "a/../b" becomes "b" and
  // passes, "a/../../b" becomes "../b" and is refused.
  const fs::path rel = fs::path(std::string(relativePath)).lexically_normal();
  if (relativePath.empty() || rel.is_absolute() || rel.has_root_name() || rel.empty() || rel == ".")
    return refuse("not a relative path inside the outer package");
  if (*rel.begin() == "..") return refuse("it leaves the outer package");
  std::error_code ec;
  // weakly_canonical also accepts a path whose last folders do not exist yet, which a file about
  // to be copied may need. The root is resolved as well, since it may itself lie behind a link and
  // both sides must be comparable.
  fs::path root = fs::weakly_canonical(rootText, ec);
  if (ec) root = fs::path(rootText).lexically_normal();
  const fs::path full = fs::path(rootText) / rel;
  fs::path parent = fs::weakly_canonical(full.parent_path(), ec);
  if (ec) return refuse("its folder cannot be resolved");
  // With root "/d/Outer", a parent resolved to "/d/Other" gives "../Other" and is refused. A file
  // directly in the root gives "." and passes.
  const fs::path inside = parent.lexically_relative(root);
  if (inside.empty() || *inside.begin() == "..") return refuse("a linked folder leads out of the outer package");
  return (parent / full.filename()).string();
}

std::string OuterPackage::QueryInnerPackageVersion() {
  auto& hook = detail::State().innerPackageVersionQueryFunc;
  if (hook) return hook();
  return engine::Application::buildGUID();
}

// The cases are tested in a fixed order: no recorded version (record it, delete nothing), a clear
// request, an unchanged version, and finally a changed one, which is the overwrite install.
core::VexaLaunchErrorFlag OuterPackage::ProcessOutPackageContent() {
  using core::VexaLaunchErrorFlag;
  const std::string version = QueryInnerPackageVersion();
  if (!Prefs::HasKey(kPrebuildGUIDKey)) {
    Prefs::SetString(kPrebuildGUIDKey, version);
    Prefs::Save();
    return VexaLaunchErrorFlag::None;
  }
  // With three null arguments no file meets a reason to be kept, so retained folders lose their
  // files too.
  if (Prefs::HasKey(kClearOutPackageFilesKey)) {
    const bool d = InvokeForceDelete();
    const bool r = DeleteRedundantFile(nullptr, nullptr, nullptr);
    InvokeAfterClearOuterPackage();
    // On failure both keys stay, so the next launch repeats the clearing. The after-clear hooks
    // have run by then in either case.
    if (!d || !r) return VexaLaunchErrorFlag::CLEAR_OUTPACKAGE_ERROR;
    Prefs::DeleteKey(kClearOutPackageFilesKey);
    // The clearing also removed the files copied from the inner package; without this key
    // CopyFileInner2Outer copies them again.
    Prefs::DeleteKey(kCopyFileFromInner2OuterKey);
    Prefs::Save();
    return VexaLaunchErrorFlag::None;
  }
  if (Prefs::GetString(kPrebuildGUIDKey, "") == version) return VexaLaunchErrorFlag::None;

  const bool d = InvokeForceDelete();
  std::unordered_set<std::string> retain;
  for (auto& p : GetRetainList()) retain.insert(std::move(p));
  // Both indexes are read into memory before the clean-up, which may delete the outer index file
  // itself.
  const auto inner = RedundantFileCheckSumInfo::LoadInnerInfosFromFB();
  const auto outer = RedundantFileCheckSumInfo::LoadOuterInfosFromFB();
  // Has to precede DeleteRedundantFile: the temporary index lies in the outer package and could be
  // gone afterwards.
  ClearOuterTempFile(outer ? &*outer : nullptr);
  const bool r = DeleteRedundantFile(&retain, inner ? &*inner : nullptr, outer ? &*outer : nullptr);
  // Recorded even when a deletion failed: the error flag is returned for this launch, and the next
  // one with the same version takes the early return above.
  Prefs::SetString(kPrebuildGUIDKey, version);
  Prefs::Save();
  return d && r ? VexaLaunchErrorFlag::None : VexaLaunchErrorFlag::COVERLY_INSTALLATION_ERROR;
}

// Works on the entries directly below the root. A folder that is not in RetainFileDirectoryList
// goes as a whole, without asking Keeps about its files; inside a retained folder, and for files
// in the root, Keeps decides file by file.
bool OuterPackage::DeleteRedundantFile(const std::unordered_set<std::string>* retain,
                                       const RedundantFileCheckSumInfo* inner, const RedundantFileCheckSumInfo* outer) {
  const std::string root = _ROOT();
  const std::string rootPrefix = Normalised(root) + "/";
  std::map<std::string, std::string> retained;  // real folder path -> virtual name
  // The keys must have the same form as the listed folders, so "Cfg/" is stored as the root
  // followed by "/Cfg". Only folders directly below the root are looked up.
  for (const auto& entry : FileSystemSetting::LoadLocalConfig().RetainFileDirectoryList)
    retained[Normalised(GetRealPath(entry))] = Normalised(entry);

  bool ok = true;
  // The relative path is taken after the outer root: a folder name that also occurs earlier in
  // the persistent path must not shift it.
  auto relativeOf = [&](const std::string& full) {
    return full.rfind(rootPrefix, 0) == 0 ? full.substr(rootPrefix.size()) : full;
  };
  auto visitFile = [&](const std::string& full) {
    if (Keeps(full, relativeOf(full), retain, inner, outer)) return;
    ok = RemoveFile(full) && ok;
  };

  std::error_code ec;
  // Names are collected first and deleted later, so that deleting does not disturb the directory
  // iteration.
  std::vector<std::string> folders, files;
  // Links count as files: a linked folder is never walked, so nothing outside the root is touched.
  auto isFolder = [](const fs::directory_entry& e) {
    std::error_code typeEc;
    return !e.is_symlink(typeEc) && e.is_directory(typeEc);
  };
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (isFolder(*it))
      folders.push_back(Normalised(it->path().string()));
    else
      files.push_back(Normalised(it->path().string()));
  }
  if (ec) {
    Log::Error("List folder " + root + " failed: " + ec.message());
    ok = false;
    // The files directly in the root are still visited below, listed on their own.
    folders.clear();
    files.clear();
    std::error_code fileEc;
    for (fs::directory_iterator it(root, fileEc), end; !fileEc && it != end; it.increment(fileEc))
      if (!isFolder(*it)) files.push_back(Normalised(it->path().string()));
  }
  for (const auto& folder : folders) {
    if (!retained.count(folder)) {
      ok = RemoveFolder(folder) && ok;
      continue;
    }
    std::error_code walkEc;
    std::vector<std::string> inside;
    for (fs::recursive_directory_iterator it(folder, walkEc), end; !walkEc && it != end; it.increment(walkEc))
      if (!isFolder(*it)) inside.push_back(Normalised(it->path().string()));
    // Unlike in RemoveFolder, the files found before the error are still visited, since each one
    // is judged on its own.
    if (walkEc) {
      Log::Error("List folder " + folder + " failed: " + walkEc.message());
      ok = false;
    }
    for (const auto& f : inside) visitFile(f);
  }
  for (const auto& f : files) visitFile(f);
  return ok;
}

// Deletes files whose checksum differs between the temporary and the outer index. With temp a=1,
// b=2 and outer a=1, b=3 only b goes; a path the outer index does not list is left alone. Without
// both indexes nothing happens. Failed deletions are logged but do not reach the launch flag.
void OuterPackage::ClearOuterTempFile(const RedundantFileCheckSumInfo* outer) {
  const auto temp = RedundantFileCheckSumInfo::LoadTempInfosFromFB();
  if (!temp || !outer) return;
  for (const auto& [path, checkSum] : temp->InfoDic()) {
    std::string outerSum;
    if (!outer->TryGetCheckSum(path, outerSum) || outerSum == checkSum) continue;
    // The temporary index comes with patch archives: its paths are outside input.
    const std::optional<std::string> full = ResolveInsideRoot(path);
    if (!full) continue;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is missing is still found
    // and removed.
    if (fs::symlink_status(*full, ec).type() != fs::file_type::not_found && !ec) RemoveFile(*full);
  }
}

// A throwing target ends the whole step with false, and later targets do not run; what earlier
// ones deleted stays deleted. Paths that do not exist are skipped and do not count as failures.
bool OuterPackage::InvokeForceDelete() {
  auto& hook = detail::State().forceDeleteFileFunc;
  bool ok = true;
  for (const auto& target : hook) {
    if (!target) continue;
    std::vector<std::string> paths;
    try {
      paths = target();
    } catch (const std::exception& e) {
      Log::Exception(e);
      return false;
    }
    for (auto& p : paths) {
      const std::string path = core::PathUtil::FormatPathSeparator(p);
      std::error_code ec;
      if (fs::exists(path, ec)) ok = RemoveFile(path) && ok;
    }
  }
  return ok;
}

// A target that throws is logged and the next one still runs; the outcome does not affect the
// launch flag.
void OuterPackage::InvokeAfterClearOuterPackage() {
  for (const auto& target : detail::State().afterClearOuterPackageFunc) {
    if (!target) continue;
    try {
      target();
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
}

// Keeps compares these entries with full paths, so targets must return full paths, not virtual
// ones.
std::vector<std::string> OuterPackage::GetRetainList() {
  return CollectPaths(detail::State().retainCacheFileFunc);
}

void OuterPackage::CollectListFromConfig(std::vector<std::string>& copyList) {
  const FileSystemSettingConfig config = FileSystemSetting::LoadLocalConfig();
  copyList.insert(copyList.end(), config.InnerToOuterFileList.begin(), config.InnerToOuterFileList.end());
  for (const auto& name : config.InnerToOuterJsonList) {
    const std::string text = VFileSystem::ReadAllText(VFileSystem::GetVexaSettingPath(name));
    // The setting file holds a bare array, which is wrapped to be read by key: ["a","b"] becomes
    // {"data":["a","b"]}. Malformed text or an item that is not a string throws, and
    // CopyFileInner2Outer is then left before it has copied or recorded anything.
    const nlohmann::json doc = nlohmann::json::parse("{\"data\":" + text + "}");
    for (const auto& item : doc.at("data")) copyList.push_back(item.get<std::string>());
  }
}

void OuterPackage::CopyFileInner2Outer() {
  const std::string version = QueryInnerPackageVersion();
  // HasKey tells a recorded empty version from no record at all, as GetString returns "" for both.
  if (Prefs::GetString(kCopyFileFromInner2OuterKey, "") == version && Prefs::HasKey(kCopyFileFromInner2OuterKey))
    return;
  const std::string indexPath = RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath();
  std::vector<std::string> copyList;
  // A build that ships no checksum index has nothing to copy for it; that must not keep the copy
  // from being recorded, or every launch would copy the list again over newer (patched) files.
  if (InnerPackage::ExistsFile(indexPath)) copyList.push_back(indexPath);
  for (auto& p : CollectPaths(detail::State().copyFileInner2OuterFunc)) copyList.push_back(std::move(p));
  CollectListFromConfig(copyList);
  std::vector<uint8_t> buffer(2048);
  bool all = true;
  // A refused path does not clear the success flag, so one such entry cannot make the copy repeat
  // on each launch.
  for (const auto& path : copyList) {
    // The lists come from the archive: a path leading out of the outer package is refused.
    if (!ResolveInsideRoot(path)) continue;
    // The copy is called before "&& all", so one failure does not stop the rest. It does keep the
    // version from being recorded, and the next launch copies the whole list again.
    all = CopyFromInternal(path, buffer) && all;
  }
  if (all) {
    // Saved at once: a kill before the next save must not repeat the copy over later patches.
    Prefs::SetString(kCopyFileFromInner2OuterKey, version);
    Prefs::Save();
  }
}

// Writes to a temporary name beside the destination and renames at the end, so a failure while
// reading or writing leaves the old file untouched. The buffer is lent by the caller and reused
// from file to file.
bool OuterPackage::CopyFromInternal(const std::string& vitualPath, std::vector<uint8_t>& buffer) {
  if (!InnerPackage::ExistsFile(vitualPath)) {
    Log::Error("Try Copy File(" + vitualPath + ") To OuterPackage,But It's Not Exist.");
    return false;
  }
  const std::string dest = GetRealPath(vitualPath);
  const std::string temp = dest + kCopyTempSuffix;
  try {
    core::StreamPtr in = InnerPackage::OpenReadStream(vitualPath);
    if (!in) throw IOException("The inner package yields no stream for " + vitualPath + ".");
    fs::create_directories(fs::path(temp).parent_path());
    // An interrupted earlier copy may have left its temporary file, which would be in the way of
    // CreateNew.
    fs::remove(temp);
    {
      // The block closes the output before the rename below.
      auto out = VFileSystem::OpenFile(vitualPath + kCopyTempSuffix, FileMode::CreateNew, FileAccess::Write);
      // A buffer of size zero would request zero bytes and end the loop before anything was
      // copied.
      if (buffer.empty()) buffer.resize(2048);
      int64_t total = 0;
      for (int64_t n; (n = in->Read(buffer.data(), static_cast<int64_t>(buffer.size()))) > 0; total += n)
        out->Write(buffer.data(), n);
      // A source that ends early must not replace the destination with a cut-off copy.
      if (in->HasKnownLength() && total != in->Length())
        throw IOException("copied " + std::to_string(total) + " of " + std::to_string(in->Length()) + " bytes");
      out->Flush();
      out->Dispose();
    }
    fs::remove(dest);
    fs::rename(temp, dest);
    in->Dispose();
    return true;
  } catch (const std::exception& e) {
    Log::Error("CopyFromInternal: " + vitualPath + "," + e.what());
    return false;
  }
}

// This and the following accessors return references into the state, so targets added through them
// are seen by the next step that runs.
std::vector<OuterPackage::PathListHook>& OuterPackage::_forceDeleteFileFunc() {
  return detail::State().forceDeleteFileFunc;
}
std::vector<OuterPackage::PathListHook>& OuterPackage::_retainCacheFileFunc() {
  return detail::State().retainCacheFileFunc;
}
std::vector<std::function<void()>>& OuterPackage::_afterClearOuterPackageFunc() {
  return detail::State().afterClearOuterPackageFunc;
}
std::vector<OuterPackage::PathListHook>& OuterPackage::_copyFileInner2OuterFunc() {
  return detail::State().copyFileInner2OuterFunc;
}
std::function<std::string()>& OuterPackage::_innerPackageVersionQueryFunc() {
  return detail::State().innerPackageVersionQueryFunc;
}
std::function<bool(const std::string&, std::string&)>& OuterPackage::RemoveFileFunc() {
  return detail::State().removeFileFunc;
}

}  // namespace vexa::vfs
