/*
 * Reads checksum indexes, FlatBuffers tables of path, checksum and sub-package flag, into a lookup
 * that no longer depends on the buffer. The loaders for the inner, outer and temporary index end
 * in FromBuffer, which verifies the bytes and lets CreateFrom add row by row. Loading failures are
 * logged and become an empty optional, so callers only test for presence.
 */
#include "vfs/RedundantFileCheckSumInfo.h"

#include <flatbuffers/flatbuffers.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "RedundantFileCheckSumInfo_generated.h"
#include "base/Exceptions.h"
#include "core/StreamUtils.h"
#include "engine/Log.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"
#include "vfs/VfsState.h"

namespace vexa::vfs {

namespace {

// Applied both when storing and when looking up, so "a\b" and "a/b" are the same key.
std::string Normalise(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

namespace detail {

// No file, or something that is not a regular file, gives none without a log line; a damaged or
// unreadable index gives none after an error.
std::optional<RedundantFileCheckSumInfo> LoadChecksumIndexFile(const std::string& fullPath) {
  try {
    struct stat st {};
    if (::stat(fullPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    core::FileStream in(fullPath);
    return RedundantFileCheckSumInfo::FromBuffer(core::StreamUtils::ReadAllBytes(in));
  } catch (const std::exception& e) {
    engine::Log::Error(fullPath + ": " + e.what());
    return std::nullopt;
  }
}

// Takes the inner data as an argument instead of from the state, so the background check can use
// the copy it captured.
std::optional<RedundantFileCheckSumInfo> LoadChecksumIndexInner(const InnerData& data) {
  try {
    const std::string path = RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath();
    if (!InnerExistsFile(data, path)) return std::nullopt;
    auto bytes = InnerReadAllBytes(data, path);
    if (!bytes) return std::nullopt;
    return RedundantFileCheckSumInfo::FromBuffer(*bytes);
  } catch (const std::exception& e) {
    engine::Log::Error(e.what());
    return std::nullopt;
  }
}

}  // namespace detail

std::string RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_RelativePath() {
  return VFileSystem::GetVexaSettingPath(RedundantFileCheckSumInfoFBName);
}
std::string RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_OuterPackageFullPath() {
  return OuterPackage::GetRealPath(RedundantFileCheckSumInfoFB_RelativePath());
}
std::string RedundantFileCheckSumInfo::TempRedundantFileCheckSumInfoFB_RelativePath() {
  return RedundantFileCheckSumInfoFB_RelativePath() + "_Temp";
}
std::string RedundantFileCheckSumInfo::TempRedundantFileCheckSumInfoFB_OuterPackageFullPath() {
  return OuterPackage::GetRealPath(TempRedundantFileCheckSumInfoFB_RelativePath());
}

// A repeated path keeps its first position and takes the later checksum: adding a=1, b=2, a=3
// leaves the rows a=3, b=2. The sub-package mark is only ever set, so a later row without it does
// not clear it.
void RedundantFileCheckSumInfo::Add(std::string_view relativePath, std::string_view checkSum, bool isSubPackageFile) {
  std::string path = Normalise(relativePath);
  auto it = byPath_.find(path);
  if (it != byPath_.end()) {
    rows_[it->second].second = std::string(checkSum);
  } else {
    // The map holds row numbers, not pointers, so it stays valid when rows_ grows. The number is
    // taken before the row is appended.
    byPath_.emplace(path, rows_.size());
    rows_.emplace_back(path, std::string(checkSum));
  }
  if (isSubPackageFile) subPackageFiles_.insert(std::move(path));
}

// checkSum is left unchanged when the path is unknown.
bool RedundantFileCheckSumInfo::TryGetCheckSum(std::string_view relativePath, std::string& checkSum) const {
  auto it = byPath_.find(Normalise(relativePath));
  if (it == byPath_.end()) return false;
  checkSum = rows_[it->second].second;
  return true;
}

// String fields may be absent in a FlatBuffers table and then come back as null; they are stored
// as empty strings. An index without rows gives an empty object, not an error.
RedundantFileCheckSumInfo RedundantFileCheckSumInfo::CreateFrom(const fb::RedundantFileCheckSumInfoFB& infoFB) {
  RedundantFileCheckSumInfo info;
  if (const auto* rows = infoFB.Infos()) {
    info.rows_.reserve(rows->size());
    for (const auto* r : *rows)
      info.Add(r->RelativePath() ? r->RelativePath()->string_view() : std::string_view(),
               r->CheckSum() ? r->CheckSum()->string_view() : std::string_view(), r->IsSubPackage());
  }
  return info;
}

RedundantFileCheckSumInfo RedundantFileCheckSumInfo::FromBuffer(const std::vector<uint8_t>& buffer) {
  // Verification has to come first: the generated accessors follow offsets in the buffer without
  // checking bounds.
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  if (!fb::VerifyRedundantFileCheckSumInfoFBBuffer(verifier))
    throw IOException(std::string("The checksum index ") + RedundantFileCheckSumInfoFBName +
                      " is damaged and cannot be read.");
  return CreateFrom(*fb::GetRedundantFileCheckSumInfoFB(buffer.data()));
}

std::optional<RedundantFileCheckSumInfo> RedundantFileCheckSumInfo::LoadInnerInfosFromFB() {
  // Dereferences the inner data, which must already be set in the state.
  return detail::LoadChecksumIndexInner(*detail::State().inner);
}

std::optional<RedundantFileCheckSumInfo> RedundantFileCheckSumInfo::LoadOuterInfosFromFB() {
  return detail::LoadChecksumIndexFile(RedundantFileCheckSumInfoFB_OuterPackageFullPath());
}

std::optional<RedundantFileCheckSumInfo> RedundantFileCheckSumInfo::LoadTempInfosFromFB() {
  return detail::LoadChecksumIndexFile(TempRedundantFileCheckSumInfoFB_OuterPackageFullPath());
}

}  // namespace vexa::vfs
