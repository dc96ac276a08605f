// Resolves script module names through an ordered list of search patterns over the virtual
// file system. A pattern is a virtual path in which "?" stands for the module path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::lua {

class LuaLoader {
 public:
  // Appends the pattern unless it is already in the list.
  void AddSearchPath(const std::string& pattern);
  const std::vector<std::string>& SearchPaths() const noexcept { return searchPaths_; }

  // The bytes of the resolved file, or none.
  std::optional<std::vector<uint8_t>> ReadFile(const std::string& fileName) const;
  // The resolved virtual path ("" for an empty name), or none.
  std::optional<std::string> m_FindFile(const std::string& fileName) const;

 private:
  std::vector<std::string> searchPaths_;
};

}  // namespace vexa::lua
