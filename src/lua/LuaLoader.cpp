/*
 * Turns a script name into the bytes of a file. ReadFile resolves the name against the search
 * patterns and reads it through the virtual file system; source text is returned as it is, while
 * bytecode first goes through a checksum comparison. The checksum index is cached in mutable
 * members, so even the const methods change shared state.
 */
#include "lua/LuaLoader.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/Exceptions.h"
#include "core/MD5Util.h"
#include "engine/Log.h"
#include "vfs/InnerPackage.h"
#include "vfs/OuterPackage.h"
#include "vfs/VFileSystem.h"

namespace vexa::lua {

namespace {
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool IsRooted(const std::string& s) {
  return (!s.empty() && (s[0] == '/' || s[0] == '\\')) || (s.size() > 1 && s[1] == ':');
}
// LuaJIT bytecode starts with ESC 'L' 'J'; a damaged dump can crash the VM, unlike source text.
bool IsBytecode(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0x1b && bytes[1] == 'L' && bytes[2] == 'J';
}
// Digests may differ in letter case, so "ab12" equals "AB12". The casts matter because tolower is
// undefined for negative char values.
bool SameChecksum(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

void LuaLoader::AddSearchPath(const std::string& pattern) {
  if (std::find(searchPaths_.begin(), searchPaths_.end(), pattern) == searchPaths_.end())
    searchPaths_.push_back(pattern);
}

// Patterns are tried in the order they were added and the first existing file wins. A rooted name
// skips them and is returned without an existence check, which ReadFile makes afterwards.
std::optional<std::string> LuaLoader::m_FindFile(const std::string& fileName) const {
  if (fileName.empty()) return std::string();
  if (IsRooted(fileName)) return EndsWith(fileName, ".lua") ? fileName : fileName + ".lua";
  std::string name = fileName;
  // The pattern brings its own extension: "a/b.lua" with "X/?.lua" gives "X/a/b.lua", not
  // "X/a/b.lua.lua".
  if (EndsWith(name, ".lua")) name.resize(name.size() - 4);
  for (const std::string& pattern : searchPaths_) {
    std::string candidate;
    candidate.reserve(pattern.size() + name.size());
    for (char c : pattern) {
      if (c == '?')
        candidate += name;
      else
        candidate += c;
    }
    if (vfs::VFileSystem::ExistsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> LuaLoader::ReadFile(const std::string& fileName) const {
  const std::optional<std::string> path = m_FindFile(fileName);
  if (!path || path->empty() || !vfs::VFileSystem::ExistsFile(*path)) return std::nullopt;
  std::optional<std::vector<uint8_t>> bytes = vfs::VFileSystem::ReadAllBytes(*path);
  if (!bytes || !IsBytecode(*bytes)) return bytes;
  return CheckedBytecode(*path, std::move(*bytes));
}

const vfs::RedundantFileCheckSumInfo* LuaLoader::OuterIndex() const {
  const std::string indexPath = vfs::RedundantFileCheckSumInfo::RedundantFileCheckSumInfoFB_OuterPackageFullPath();
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(indexPath, ec);
  // Forgetting the cache here means an index that reappears is read again, even with the same file
  // time.
  if (ec) {
    outerIndex_.reset();
    outerIndexRead_ = false;
    return nullptr;
  }
  // The flag also remembers a load that gave nothing, so it is not repeated until the time
  // changes. The time was taken before loading, so an index written in between is picked up on the
  // next call.
  if (!outerIndexRead_ || time != outerIndexTime_) {
    outerIndex_ = vfs::RedundantFileCheckSumInfo::LoadOuterInfosFromFB();
    outerIndexTime_ = time;
    outerIndexRead_ = true;
  }
  return outerIndex_ ? &*outerIndex_ : nullptr;
}

std::optional<std::vector<uint8_t>> LuaLoader::CheckedBytecode(const std::string& path,
                                                               std::vector<uint8_t> bytes) const {
  // Only the outer copy can be damaged by a patch; the inner package is the shipped build.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(vfs::OuterPackage::GetRealPath(path), ec)) return bytes;
  const vfs::RedundantFileCheckSumInfo* index = OuterIndex();
  std::string expected;
  // Only files with a row in the index are compared; others pass through as they are.
  if (!index || !index->TryGetCheckSum(path, expected)) return bytes;
  const std::string actual =
      core::MD5Util::GetMD5FromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (SameChecksum(actual, expected)) return bytes;
  const std::string problem = "LuaLoader: the bytecode file '" + path + "' does not match its checksum (" + actual +
                              ", expected " + expected + ")";
  if (vfs::InnerPackage::ExistsFile(path)) {
    engine::Log::Error(problem + "; loading the shipped copy instead");
    return vfs::InnerPackage::ReadAllBytes(path);
  }
  throw vexa::FormatException(problem + "; it is refused");
}

}  // namespace vexa::lua
