// Date-time texts as the content server and the update records write them.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vexa::core {

// A point on the UTC time line with microsecond resolution. Texts without an offset are
// taken as written (wall-clock time, not shifted by any local zone).
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

class TimeUtil {
 public:
  // 0001-01-01 00:00:00, the result for texts that do not parse.
  static DateTime MinValue();
  // Accepts ISO 8601 ("2024-03-05T08:09:10", fractions, "Z" or "+08:00"/"+0800" offsets, date
  // only, minutes only), "yyyy-MM-dd HH:mm:ss" and "yyyy/MM/dd HH:mm:ss" (one-digit fields too)
  // and the HTTP date form "Tue, 05 Mar 2024 08:09:10 GMT". Texts with an offset are converted
  // to UTC. Anything else, or an impossible date, gives MinValue().
  static DateTime ParseTimeStr(std::string_view str);
  // "yyyy-MM-dd HH:mm:ss".
  static std::string Format(DateTime time);
};

}  // namespace vexa::core
