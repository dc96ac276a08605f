/*
 * Answers lookups and reads for files shipped inside the app archive, plus a second install-time
 * archive in the app-bundle layout and a patch expansion file if one exists. A virtual path is
 * tried in the file index first, where it maps to a range inside a content file, and then as an
 * archive entry of its own. Init must run before the lookups: it builds one shared InnerData,
 * publishes it in the state and then loads the index through it. Reads and streams log a failure
 * and return an empty result, while a failed index load throws.
 */
#include "vfs/InnerPackage.h"

#include <flatbuffers/flatbuffers.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "VFileIndex_generated.h"
#include "base/Exceptions.h"
#include "core/StreamUtils.h"
#include "core/SubStream.h"
#include "engine/AppArchive.h"
#include "engine/AssetBundle.h"
#include "engine/Log.h"
#include "vfs/FileSystemSetting.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

using detail::Archive;
using detail::InnerData;

namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// "assets/" + path in a reused per-thread buffer: lookups run millions of times per second.
std::string_view EntryNameOf(std::string_view virtualPath) {
  thread_local std::string buffer;
  // The returned view points into this buffer, so it holds only until the next call on the same
  // thread; callers pass it straight on to a lookup.
  buffer.assign(InnerPackage::entryNamePrefix);
  buffer.append(virtualPath);
  return buffer;
}

// Both pointers borrow from the InnerData that was searched and are valid only while it lives;
// both are null when nothing was found.
struct Located {
  const Archive* archive = nullptr;
  const base::ZipEntryInfo* entry = nullptr;
};

Located FindInArchives(const InnerData& d, std::string_view entryName) {
  if (auto* e = d.main.FindFile(entryName)) return {&d.main, e};
  if (auto* e = d.installTime.FindFile(entryName)) return {&d.installTime, e};
  return {};
}

const VFileEntry* FindIndexed(const InnerData& d, std::string_view virtualPath) {
  if (!d.index) return nullptr;
  auto it = d.index->entries.find(virtualPath);
  return it == d.index->entries.end() ? nullptr : &it->second;
}

// Only content file 0 moves to the patch expansion file, and only when Init found one; ranges in
// content files 1 and up still come from the archives.
bool UsesPatchObb(const InnerData& d, const VFileEntry& e) {
  return !d.patchObbPath.empty() && e.VfileContentIndex() == 0;
}

void LogTruncated(std::string_view virtualPath, const std::exception& e) {
  engine::Log::Error("Read of \"" + std::string(virtualPath) + "\" failed: " + e.what());
}

// Opens the directory at once, but ZipHandle opens the archive for itself only when a compressed
// entry is read. Folder entries are logged and kept, since ExistsDirectory looks them up.
void AppendZipeFileEntries(Archive& archive, const std::string& apkPath, InnerData& d) {
  archive.dir = base::ZipDirectory::Open(apkPath);
  archive.zip = std::make_shared<ZipHandle>(apkPath);
  for (const auto& e : archive.dir->entries()) {
    if (!e.IsDirectory()) continue;
    engine::Log::Error("HasDirectory");
    d.directoryEntries.insert(e.name);
  }
}

void LoadVFileEntrysFromFB(InnerData& d) {
  // The index is not loaded yet, so this reads the archive entry itself.
  auto bytes = detail::InnerReadAllBytes(d, InnerPackage::kIndexFileName);
  if (!bytes)
    throw FileNotFoundException(std::string("The file index ") + InnerPackage::kIndexFileName + " is missing.");
  detail::FileIndex index;
  // The buffer is moved in before parsing, because root and the path views below point into its
  // storage.
  index.buffer = std::move(*bytes);
  flatbuffers::Verifier verifier(index.buffer.data(), index.buffer.size());
  if (!fb::VerifyVFileContentFBBuffer(verifier))
    throw IOException(std::string("The file index ") + InnerPackage::kIndexFileName +
                      " is damaged and cannot be read.");
  // Verification proves that the offsets lie within the buffer, not that optional fields are
  // present, hence the null tests on the strings and lists.
  const fb::VFileContentFB* root = fb::GetVFileContentFB(index.buffer.data());
  const auto* contents = root->Entrys();
  const size_t n = contents ? contents->size() : 0;
  // Both tables are indexed by content number, the same i that goes into each VFileEntry, so an
  // entry of content 2 finds its file at slot 2.
  index.contentEntryName.resize(n);
  index.contentPath.resize(n);
  // The stored count only sizes the map; a damaged one must not size it beyond the entries.
  size_t listed = 0;
  for (size_t i = 0; i < n; ++i)
    if (const auto* files = contents->Get(static_cast<flatbuffers::uoffset_t>(i))->Entrys()) listed += files->size();
  index.entries.reserve(std::min(listed, static_cast<size_t>(std::max(0, root->FileEntryCount()))));
  for (size_t i = 0; i < n; ++i) {
    const fb::VFileContentEntryFB* c = contents->Get(static_cast<flatbuffers::uoffset_t>(i));
    const std::string contentFile = c->ContentFile() ? c->ContentFile()->str() : std::string();
    index.contentEntryName[i] = InnerPackage::entryNamePrefix + contentFile;
    // Takes the root as it stands now, so rootBackslash needs its final value before the index is
    // loaded.
    index.contentPath[i] = d.rootBackslash + contentFile;
    if (!c->Entrys()) continue;
    for (const fb::VFileEntryFB* e : *c->Entrys()) {
      const std::string_view path = e->Path() ? e->Path()->string_view() : std::string_view();
      if (!index.entries.emplace(path, VFileEntry(static_cast<int32_t>(i), e->Offset(), e->Length())).second)
        throw ArgumentException("An item with the same key has already been added. Key: " + std::string(path));
    }
  }
  // Assigned last, so an exception above leaves no half-filled index behind.
  d.index = std::move(index);
}

}  // namespace

namespace detail {

std::vector<uint8_t> ReadEntryRange(const Archive& archive, const base::ZipEntryInfo& entry, uint64_t offset,
                                    uint64_t length) {
  // Comparing with the remainder avoids the sum offset + length, which could wrap around. In an
  // entry of 100 bytes, offset 90 with length 20 fails because 20 exceeds the 10 left.
  if (offset > entry.size || length > entry.size - offset)
    throw IOException("the range " + std::to_string(offset) + "+" + std::to_string(length) + " runs past the end of '" +
                      entry.name + "' (" + std::to_string(entry.size) + " bytes)");
  // Checks the claimed sizes against the file before anything is sized by them.
  const int64_t dataOffset = archive.dir->DataOffset(entry);
  std::vector<uint8_t> bytes;
  int64_t got = 0;
  if (entry.IsStored()) {
    bytes.resize(static_cast<size_t>(length));
    got = archive.dir->ReadAt(dataOffset + static_cast<int64_t>(offset), bytes.data(), static_cast<int64_t>(length));
  } else {
    ZipEntryStream stream(archive.zip, static_cast<uint64_t>(archive.dir->IndexOf(entry)), entry);
    // Compressed data cannot be entered in the middle: everything before offset is decompressed
    // and dropped first, so a late range costs nearly as much as the whole entry.
    core::StreamUtils::Skip(stream, static_cast<int64_t>(offset), core::SeekOrigin::Current);
    // Grows with the data that arrives, so a lying size cannot reserve memory ahead of it.
    while (bytes.size() < length) {
      const size_t used = bytes.size();
      // The buffer starts with up to 65536 bytes and at most doubles each round. A length of
      // 200000 is reached in steps of 65536, 65536 and 68928.
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - used, std::max<size_t>(used, 65536)));
      bytes.resize(used + chunk);
      const int64_t n = core::StreamUtils::ReadBytes(stream, bytes.data() + used, static_cast<int64_t>(chunk));
      bytes.resize(used + static_cast<size_t>(n));
      if (n < static_cast<int64_t>(chunk)) break;
    }
    got = static_cast<int64_t>(bytes.size());
  }
  if (got != static_cast<int64_t>(length))
    throw IOException("ended after " + std::to_string(got) + " of " + std::to_string(length) + " bytes");
  // The recorded CRC-32 covers the whole entry, so a partial range cannot be compared here.
  if (offset == 0 && length == entry.size && engine::ZipCrc32(0, bytes.data(), bytes.size()) != entry.crc32)
    throw IOException("the CRC-32 of '" + entry.name + "' does not match");
  return bytes;
}

std::vector<uint8_t> ReadEntry(const Archive& archive, const base::ZipEntryInfo& entry) {
  return ReadEntryRange(archive, entry, 0, entry.size);
}

// An indexed path counts as existing on the strength of the index alone; whether its content file
// can be read shows only when it is opened.
bool InnerExistsFile(const InnerData& d, std::string_view virtualPath) {
  if (FindIndexed(d, virtualPath)) return true;
  return FindInArchives(d, EntryNameOf(virtualPath)).entry != nullptr;
}

// The index decides alone once it knows the path: if the packed range cannot be read, the result
// is empty and an archive entry of the same name is not tried.
std::optional<std::vector<uint8_t>> InnerReadAllBytes(const InnerData& d, std::string_view virtualPath) {
  if (const VFileEntry* e = FindIndexed(d, virtualPath)) {
    try {
      if (UsesPatchObb(d, *e)) {
        struct stat st {};
        // The range is held against the real file size before the buffer is allocated, so a wrong
        // length cannot reserve memory for data that is not there.
        if (::stat(d.patchObbPath.c_str(), &st) != 0 || e->Offset() > static_cast<uint64_t>(st.st_size) ||
            e->Length() > static_cast<uint64_t>(st.st_size) - e->Offset())
          throw IOException("the packed range runs past the end of '" + d.patchObbPath + "'");
        core::FileStream patch(d.patchObbPath, static_cast<int64_t>(e->Offset()), e->Length());
        std::vector<uint8_t> bytes(e->Length());
        const int64_t got = core::StreamUtils::ReadBytes(patch, bytes.data(), e->Length());
        if (got != e->Length())
          throw IOException("ended after " + std::to_string(got) + " of " + std::to_string(e->Length()) + " bytes");
        return bytes;
      }
      const std::string& entryName = d.index->contentEntryName[static_cast<size_t>(e->VfileContentIndex())];
      Located at = FindInArchives(d, entryName);
      if (!at.entry) {
        engine::Log::Error("Can't find file \"" + entryName + "\" in archive.");
        return std::nullopt;
      }
      return ReadEntryRange(*at.archive, *at.entry, e->Offset(), e->Length());
    } catch (const std::exception& ex) {
      LogTruncated(virtualPath, ex);
      return std::nullopt;
    }
  }
  // Also the only route while the index is unset, which is how the shipped settings and the index
  // itself are read during Init.
  Located at = FindInArchives(d, EntryNameOf(virtualPath));
  if (!at.entry) {
    engine::Log::Error("Can't find file \"" + std::string(virtualPath) + "\" in archive or vfileContent.");
    return std::nullopt;
  }
  try {
    return ReadEntry(*at.archive, *at.entry);
  } catch (const std::exception& ex) {
    LogTruncated(virtualPath, ex);
    return std::nullopt;
  }
}

}  // namespace detail

void InnerPackage::Init() {
  auto& state = detail::State();
  engine::Runtime& rt = engine::Runtime::Current();
  const std::string& dataPath = rt.config().dataPath;
  const std::string& streamingAssets = rt.config().streamingAssetsPath;
  auto d = std::make_shared<InnerData>();

  d->isAab = InApkSetting::LoadSetting().obbMode == VexaObbBuild::AAB;
  d->rootBackslash = streamingAssets + "/";
  if (dataPath.size() >= 3 && dataPath.compare(dataPath.size() - 3, 3, "obb") == 0) {
    const size_t slash = dataPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : dataPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
    if (name.size() > 4) {
      // "main.7.app.obb" drops its first four characters and becomes "patch.7.app.obb" in the same
      // folder.
      const std::string patch = folder + "patch" + name.substr(4);
      if (FileExists(patch)) d->patchObbPath = patch;
    }
  }
  d->noInstallTimeApk = d->isAab ? NoInstallTimeApk() : false;

  AppendZipeFileEntries(d->main, dataPath, *d);
  if (rt.buildGUID().empty()) rt.SetBuildGUID(engine::ReadBuildGUID(dataPath));
  if (d->isAab && !d->noInstallTimeApk) AppendZipeFileEntries(d->installTime, GetInstallTimeApk(), *d);
  if (d->isAab) {
    // Both forms end in a slash, because virtual paths are appended directly. With the
    // install-time archive present, "/app/base.apk" becomes "/app/", that archive's name and
    // "!assets/".
    d->rootBackslash = d->noInstallTimeApk
                           ? streamingAssets + "/"
                           : ReplaceAll(dataPath, "base.apk", std::string(kInstallTimeApkName) + "!assets/");
  }
  // Publish the archives first: the settings below are read through them.
  // Bundles inside the archive ("archive!/entry") open in place, at the entry's data offset.
  engine::SetBundleLocationResolver([](const std::string& location) -> std::optional<engine::BundleFileLocation> {
    // An exception is logged and becomes an empty location, so it does not pass into the engine's
    // bundle loading.
    try {
      const engine::FileRegion region = engine::ResolveFileRegion(location);
      return engine::BundleFileLocation{region.filePath, static_cast<uint64_t>(region.offset)};
    } catch (const std::exception& e) {
      engine::Log::Error(e.what());
      return std::nullopt;
    }
  });
  // Nothing reads off the main thread before Init returns, so the index is filled in place.
  state.inner = d;
  // The settings are read while no index exists, so their shipped copy must be an archive entry of
  // its own. With isCombineFile set, which is the default, a missing or damaged index makes Init
  // throw.
  if (FileSystemSetting::LoadLocalConfig().isCombineFile) LoadVFileEntrysFromFB(*d);
}

std::string InnerPackage::_ROOT_BACKSLASH() {
  return detail::State().inner->rootBackslash;
}

std::string InnerPackage::GetFullPath(std::string_view virtualPath) {
  return _ROOT_BACKSLASH() + std::string(virtualPath);
}

std::string InnerPackage::BuildEntryName(std::string_view virtualPath) {
  return entryNamePrefix + std::string(virtualPath);
}

bool InnerPackage::IsInnerPath(std::string_view path) {
  const std::string& root = detail::State().inner->rootBackslash;
  return path.substr(0, root.size()) == root;
}

bool InnerPackage::ContainsInVFileContent(std::string_view virtualPath) {
  return FindIndexed(*detail::State().inner, virtualPath) != nullptr;
}

bool InnerPackage::TryGetValueFromVFileContent(std::string_view virtualPath, VFileEntry& entry) {
  const VFileEntry* e = FindIndexed(*detail::State().inner, virtualPath);
  // Written on a miss too, so the caller does not see a value left from an earlier lookup.
  entry = e ? *e : VFileEntry();
  return e != nullptr;
}

bool InnerPackage::ExistsFile(std::string_view virtualPath) {
  return detail::InnerExistsFile(*detail::State().inner, virtualPath);
}

bool InnerPackage::ExistsDirectory(std::string_view virtualPath) {
  const InnerData& d = *detail::State().inner;
  return FindIndexed(d, virtualPath) || d.directoryEntries.count(EntryNameOf(virtualPath)) != 0;
}

std::optional<std::vector<uint8_t>> InnerPackage::ReadAllBytes(std::string_view virtualPath) {
  return detail::InnerReadAllBytes(*detail::State().inner, virtualPath);
}

core::StreamPtr InnerPackage::OpenReadStream(std::string_view virtualPath) {
  // Holding the pointer keeps the index and entries alive during the call; the archive streams
  // take their own share of the directory or zip handle and can outlive it.
  std::shared_ptr<const InnerData> d = detail::State().inner;
  auto entryStream = [](const Located& at) -> core::StreamPtr {
    const int64_t dataOffset = at.archive->dir->DataOffset(*at.entry);  // checks the claimed sizes too
    // A stored entry is read in place and supports seeking; a compressed one gets a forward-only
    // stream, so what the caller may do depends on how the file was packed.
    if (at.entry->IsStored())
      return std::make_unique<ArchiveRegionStream>(at.archive->dir, dataOffset, static_cast<int64_t>(at.entry->size),
                                                   at.entry->crc32);
    return std::make_unique<ZipEntryStream>(at.archive->zip, static_cast<uint64_t>(at.archive->dir->IndexOf(*at.entry)),
                                            *at.entry);
  };
  try {
    if (const VFileEntry* e = FindIndexed(*d, virtualPath)) {
      if (UsesPatchObb(*d, *e))
        return std::make_unique<core::SubStream>(std::make_unique<core::FileStream>(d->patchObbPath),
                                                 static_cast<int64_t>(e->Offset()), e->Length());
      const std::string& entryName = d->index->contentEntryName[static_cast<size_t>(e->VfileContentIndex())];
      Located at = FindInArchives(*d, entryName);
      if (!at.entry) {
        engine::Log::Error("Can't find file \"" + entryName + "\" in archive.");
        return nullptr;
      }
      // A window past the end of its content file would silently come short.
      if (e->Offset() > at.entry->size || e->Length() > at.entry->size - e->Offset())
        throw IOException("the packed range runs past the end of '" + entryName + "'");
      return std::make_unique<core::SubStream>(entryStream(at), static_cast<int64_t>(e->Offset()), e->Length());
    }
    Located at = FindInArchives(*d, EntryNameOf(virtualPath));
    if (!at.entry) {
      engine::Log::Error("Can't find file \"" + std::string(virtualPath) + "\" in archive or vfileContent.");
      return nullptr;
    }
    return entryStream(at);
  } catch (const std::exception& ex) {
    LogTruncated(virtualPath, ex);
    return nullptr;
  }
}

bool InnerPackage::TryGetFileEntry(const std::string& bundlePath, std::string& filePath, uint64_t& offset) {
  const InnerData& d = *detail::State().inner;
  const std::string& root = d.rootBackslash;
  // Only full paths below the root can be packed ranges. An indexed file in content 2 at offset
  // 4096 yields contentPath[2] and 4096, unless the patch file replaces the content file.
  if (d.index && bundlePath.rfind(root, 0) == 0) {
    const std::string rest = ReplaceAll(bundlePath, root, "");
    if (const VFileEntry* e = FindIndexed(d, rest)) {
      filePath =
          UsesPatchObb(d, *e) ? d.patchObbPath : d.index->contentPath[static_cast<size_t>(e->VfileContentIndex())];
      offset = e->Offset();
      return true;
    }
  }
  // On a miss the outputs still describe a whole file, the path as given from its first byte.
  filePath = bundlePath;
  offset = 0;
  return false;
}

bool InnerPackage::NoInstallTimeApk() {
  return !FileExists(GetInstallTimeApk());
}

std::string InnerPackage::GetInstallTimeApk() {
  auto& state = detail::State();
  // Computed on the first call and kept, so a later change of dataPath has no effect.
  // "/app/base.apk" keeps its folder and swaps the file name for kInstallTimeApkName.
  std::call_once(state.installTimeApkOnce, [&] {
    const std::string& dataPath = engine::Runtime::Current().config().dataPath;
    const size_t slash = dataPath.rfind('/');
    const std::string name = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
    state.installTimeApk = ReplaceAll(dataPath, name, kInstallTimeApkName);
  });
  return state.installTimeApk;
}

std::string InnerPackage::PatchObbPath() {
  return detail::State().inner->patchObbPath;
}

size_t InnerPackage::IndexedFileCount() {
  const InnerData& d = *detail::State().inner;
  return d.index ? d.index->entries.size() : 0;
}

std::vector<std::string> InnerPackage::ListFiles(std::string_view folder) {
  const InnerData& d = *detail::State().inner;
  std::string prefix(folder);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // The slash keeps "Bundles" from matching "BundlesOld/x". An empty prefix stays empty and
  // matches every file.
  if (!prefix.empty()) prefix += '/';
  // The set sorts the names and drops repeats, since a path may be found in the index and in
  // either archive.
  std::set<std::string> out;
  if (d.index)
    for (const auto& [path, e] : d.index->entries)
      if (path.substr(0, prefix.size()) == prefix) out.emplace(path);
  const std::string entryPrefix = entryNamePrefix + prefix;
  for (const Archive* a : {&d.main, &d.installTime}) {
    if (!a->dir) continue;
    for (const auto& e : a->dir->entries())
      if (!e.IsDirectory() && e.name.rfind(entryPrefix, 0) == 0)
        out.insert(e.name.substr(std::char_traits<char>::length(entryNamePrefix)));
  }
  return {out.begin(), out.end()};
}

// Decodes a buffer without touching the mounted state. Strings are copied, so the result outlives
// the buffer, and repeated paths are kept rather than refused as they are when the index is
// mounted.
std::vector<InnerPackage::IndexContent> InnerPackage::DecodeIndex(const std::vector<uint8_t>& buffer) {
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!fb::VerifyVFileContentFBBuffer(verifier))
    throw IOException(std::string("The file index ") + kIndexFileName + " is damaged and cannot be read.");
  std::vector<IndexContent> out;
  const fb::VFileContentFB* root = fb::GetVFileContentFB(buffer.data());
  if (!root->Entrys()) return out;
  for (size_t i = 0; i < root->Entrys()->size(); ++i) {
    const auto* c = root->Entrys()->Get(static_cast<flatbuffers::uoffset_t>(i));
    IndexContent ic;
    ic.contentFile = c->ContentFile() ? c->ContentFile()->str() : std::string();
    if (c->Entrys())
      for (const auto* e : *c->Entrys())
        ic.files.emplace_back(e->Path() ? e->Path()->str() : std::string(),
                              VFileEntry(static_cast<int32_t>(i), e->Offset(), e->Length()));
    out.push_back(std::move(ic));
  }
  return out;
}

}  // namespace vexa::vfs
