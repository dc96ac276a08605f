#include "lua/LuaLoader.h"

#include <algorithm>

#include "vfs/VFileSystem.h"

namespace vexa::lua {

namespace {
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
bool IsRooted(const std::string& s) {
  return (!s.empty() && (s[0] == '/' || s[0] == '\\')) || (s.size() > 1 && s[1] == ':');
}
}  // namespace

void LuaLoader::AddSearchPath(const std::string& pattern) {
  if (std::find(searchPaths_.begin(), searchPaths_.end(), pattern) == searchPaths_.end())
    searchPaths_.push_back(pattern);
}

std::optional<std::string> LuaLoader::m_FindFile(const std::string& fileName) const {
  if (fileName.empty()) return std::string();
  if (IsRooted(fileName)) return EndsWith(fileName, ".lua") ? fileName : fileName + ".lua";
  std::string name = fileName;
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
  return vfs::VFileSystem::ReadAllBytes(*path);
}

}  // namespace vexa::lua
