// Resolves script module names through an ordered list of search patterns over the virtual
// file system. A pattern is a virtual path in which "?" stands for the module path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vfs/RedundantFileCheckSumInfo.h"

namespace vexa::lua {

class LuaLoader {
 public:
  // Appends the pattern unless it is already in the list.
  void AddSearchPath(const std::string& pattern);
  const std::vector<std::string>& SearchPaths() const noexcept { return searchPaths_; }

  // The bytes of the resolved file, or none. Bytecode from the outer package that has a row in
  // the outer checksum index must match it: a damaged copy is refused (logged with its name) in
  // favour of the shipped copy in the inner package, or with a FormatException naming it.
  std::optional<std::vector<uint8_t>> ReadFile(const std::string& fileName) const;
  // The resolved virtual path ("" for an empty name), or none.
  std::optional<std::string> m_FindFile(const std::string& fileName) const;

 private:
  // The outer checksum index, read again when its file changes (an update writes a new one).
  const vfs::RedundantFileCheckSumInfo* OuterIndex() const;
  std::optional<std::vector<uint8_t>> CheckedBytecode(const std::string& path, std::vector<uint8_t> bytes) const;

  std::vector<std::string> searchPaths_;
  mutable std::optional<vfs::RedundantFileCheckSumInfo> outerIndex_;
  mutable std::filesystem::file_time_type outerIndexTime_{};
  mutable bool outerIndexRead_ = false;
};

}  // namespace vexa::lua
