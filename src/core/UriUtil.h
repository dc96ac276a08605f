// Joining of URL parts with exactly one "/" between them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vexa::core {

class UriUtil {
 public:
  static constexpr std::string_view trims = "\\/";

  // Empty parts are skipped; the first part is kept as it is; each later part is joined to the
  // text so far with its leading and the text's trailing separators replaced by one "/".
  // Finally every "\" becomes "/".
  static std::string CombineUri(std::initializer_list<std::string_view> uriParts);
  template <class... Parts>
  static std::string CombineUri(const Parts&... parts) {
    return CombineUri({std::string_view(parts)...});
  }
};

}  // namespace vexa::core
