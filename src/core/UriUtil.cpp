/*
 * Joins URL parts into one string, trimming separators only where two parts meet.
 */
#include "core/UriUtil.h"

#include <algorithm>

namespace vexa::core {

std::string UriUtil::CombineUri(std::initializer_list<std::string_view> uriParts) {
  std::string out;
  bool first = true;
  for (std::string_view part : uriParts) {
    if (part.empty()) continue;
    if (first) {
      out.assign(part);
      first = false;
      continue;
    }
    const size_t keep = out.find_last_not_of(trims);
    out.resize(keep == std::string::npos ? 0 : keep + 1);
    // "root//" and "\sub\x" become "root/sub\x" here and "root/sub/x" after the final replacement.
    // A part made only of separators adds a single "/".
    const size_t start = part.find_first_not_of(trims);
    out.push_back('/');
    if (start != std::string_view::npos) out.append(part.substr(start));
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace vexa::core
