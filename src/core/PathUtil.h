// Path joining and separator normalisation for real file paths.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vexa::core {

class PathUtil {
 public:
  static constexpr char kDirectorySeparator = '/';

  // On a "/" platform every "\" becomes "/"; elsewhere every "/" becomes the platform separator.
  static std::string FormatPathSeparator(std::string path);
  // Joins the parts like the platform's path combination (empty parts are skipped, a rooted
  // part restarts the path), then normalises the separators.
  static std::string CombinePath(std::initializer_list<std::string_view> args);
  template <class... Parts>
  static std::string CombinePath(const Parts&... parts) {
    return CombinePath({std::string_view(parts)...});
  }
};

}  // namespace vexa::core
