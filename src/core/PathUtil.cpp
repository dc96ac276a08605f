/*
 * Builds paths purely as text, without looking at the file system or resolving "." and ".." parts.
 */
#include "core/PathUtil.h"

#include <algorithm>

namespace vexa::core {

std::string PathUtil::FormatPathSeparator(std::string path) {
  if constexpr (kDirectorySeparator == '/')
    std::replace(path.begin(), path.end(), '\\', '/');
  else
    std::replace(path.begin(), path.end(), '/', kDirectorySeparator);
  return path;
}

std::string PathUtil::CombinePath(std::initializer_list<std::string_view> args) {
  std::string out;
  for (std::string_view part : args) {
    if (part.empty()) continue;
    // Parts "a", "/b" and "c" give "/b/c": the rooted part discards what came before.
    if (part.front() == '/' || out.empty()) {
      out.assign(part);
      continue;
    }
    // Either kind of separator counts, so "a/" and "b" give "a/b".
    const char last = out.back();
    if (last != '/' && last != '\\') out.push_back(kDirectorySeparator);
    out.append(part);
  }
  return FormatPathSeparator(std::move(out));
}

}  // namespace vexa::core
