/*
 * Parses date-time texts into UTC time points and formats them back. ParseTimeStr trims the text
 * and tries the numeric forms first, then the HTTP form; both walk a Cursor over the text, collect
 * Fields and let Build check the ranges and apply the offset. A parser succeeds only if it has
 * consumed the whole text.
 */
#include "core/TimeUtil.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <optional>

namespace vexa::core {

namespace chr = std::chrono;

namespace {

// A small cursor over the text; every reader returns false without consuming on a mismatch.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool End() const { return i == s.size(); }
  bool Peek(char c) const { return i < s.size() && s[i] == c; }
  bool Eat(char c) {
    if (!Peek(c)) return false;
    ++i;
    return true;
  }
  // Between min and max decimal digits.
  bool Digits(int min, int max, int& out) {
    int n = 0, v = 0;
    while (n < max && i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      v = v * 10 + (s[i++] - '0');
      ++n;
    }
    if (n < min) {
      // Steps back over the digits taken, so that a caller can treat the number as optional.
      i -= static_cast<size_t>(n);
      return false;
    }
    out = v;
    return true;
  }
  void Spaces() {
    while (i < s.size() && s[i] == ' ') ++i;
  }
};

struct Fields {
  // These defaults stand for what the text leaves out: a date alone means midnight.
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int64_t micros = 0;
  int offsetMinutes = 0;
};

std::optional<DateTime> Build(const Fields& f) {
  const chr::year_month_day ymd{chr::year{f.year}, chr::month{static_cast<unsigned>(f.month)},
                                chr::day{static_cast<unsigned>(f.day)}};
  // ok() knows the month lengths, so 2024-02-30 is refused here.
  if (f.year < 1 || f.year > 9999 || !ymd.ok()) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  // The offset is subtracted to reach UTC: 08:09 written with +08:00 becomes 00:09.
  return DateTime(chr::sys_days(ymd)) + chr::hours(f.hour) + chr::minutes(f.minute) + chr::seconds(f.second) +
         chr::microseconds(f.micros) - chr::minutes(f.offsetMinutes);
}

// [.fraction] [Z | +hh[:mm] | +hhmm | -...] after the seconds or minutes.
bool ReadTail(Cursor& c, Fields& f) {
  if (c.Eat('.') || c.Eat(',')) {
    int digits = 0;
    int64_t scale = 100000;
    while (!c.End() && std::isdigit(static_cast<unsigned char>(c.s[c.i]))) {
      // ".25" gives 2 * 100000 + 5 * 10000 = 250000 microseconds. Digits after the sixth are
      // consumed but dropped, not rounded.
      if (digits < 6) f.micros += (c.s[c.i] - '0') * scale;
      scale /= 10;
      ++digits;
      ++c.i;
    }
    if (digits == 0) return false;
  }
  c.Spaces();
  if (c.Eat('Z') || c.Eat('z')) return true;
  const bool plus = c.Peek('+');
  if (plus || c.Peek('-')) {
    ++c.i;
    int oh = 0, om = 0;
    if (!c.Digits(2, 2, oh)) return false;
    if (c.Eat(':')) {
      if (!c.Digits(2, 2, om)) return false;
    } else {
      // The result is ignored because the minutes are optional here: "+08" leaves om at 0, "+0830"
      // sets it to 30.
      c.Digits(2, 2, om);
    }
    if (oh > 14 || om > 59) return false;
    // "-05:30" gives -(5 * 60 + 30) = -330.
    f.offsetMinutes = (plus ? 1 : -1) * (oh * 60 + om);
  }
  return true;
}

std::optional<DateTime> ParseNumeric(std::string_view text) {
  Cursor c{text};
  Fields f;
  if (!c.Digits(4, 4, f.year)) return std::nullopt;
  // The first separator found is also required between month and day, so "2024-03/05" fails.
  const char sep = c.Peek('-') ? '-' : (c.Peek('/') ? '/' : '\0');
  if (!sep) return std::nullopt;
  ++c.i;
  if (!c.Digits(1, 2, f.month) || !c.Eat(sep) || !c.Digits(1, 2, f.day)) return std::nullopt;
  if (!c.End()) {
    if (!c.Eat('T') && !c.Eat(' ')) return std::nullopt;
    c.Spaces();
    if (!c.Digits(1, 2, f.hour) || !c.Eat(':') || !c.Digits(2, 2, f.minute)) return std::nullopt;
    // Seconds may be missing, but a colon after the minutes must be followed by two digits.
    if (c.Eat(':') && !c.Digits(2, 2, f.second)) return std::nullopt;
    if (!ReadTail(c, f)) return std::nullopt;
  }
  if (!c.End()) return std::nullopt;
  return Build(f);
}

// "Tue, 05 Mar 2024 08:09:10 GMT" (the weekday is optional and not checked).
std::optional<DateTime> ParseHttpDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Cursor c{text};
  // The longest English weekday name, "Wednesday", puts the comma at index 9; a later comma is not
  // taken as the end of a weekday.
  if (const size_t comma = text.find(','); comma != std::string_view::npos && comma <= 9) {
    c.i = comma + 1;
    c.Spaces();
  }
  Fields f;
  if (!c.Digits(1, 2, f.day)) return std::nullopt;
  c.Spaces();
  if (c.s.size() < c.i + 3) return std::nullopt;
  const std::string_view mon = c.s.substr(c.i, 3);
  // Fields starts with month 1, so it is cleared to tell an unknown name from January. The names
  // are compared case-sensitively.
  f.month = 0;
  for (size_t m = 0; m < kMonths.size(); ++m)
    if (mon == kMonths[m]) f.month = static_cast<int>(m) + 1;
  if (f.month == 0) return std::nullopt;
  c.i += 3;
  c.Spaces();
  if (!c.Digits(4, 4, f.year)) return std::nullopt;
  c.Spaces();
  if (!c.Digits(1, 2, f.hour) || !c.Eat(':') || !c.Digits(2, 2, f.minute) || !c.Eat(':') || !c.Digits(2, 2, f.second))
    return std::nullopt;
  c.Spaces();
  if (c.s.substr(c.i) == "GMT" || c.s.substr(c.i) == "UTC") {
    // ReadTail does not know these zone names, so the cursor is moved to the end by hand; the
    // offset stays 0.
    c.i = c.s.size();
  } else if (!ReadTail(c, f)) {
    return std::nullopt;
  }
  if (!c.End()) return std::nullopt;
  return Build(f);
}

}  // namespace

// A text that really says 0001-01-01 00:00:00 gives the same value, so callers cannot tell it from
// a failed parse.
DateTime TimeUtil::MinValue() {
  return DateTime(chr::sys_days(chr::year{1} / chr::January / 1));
}

DateTime TimeUtil::ParseTimeStr(std::string_view str) {
  while (!str.empty() && std::isspace(static_cast<unsigned char>(str.front()))) str.remove_prefix(1);
  while (!str.empty() && std::isspace(static_cast<unsigned char>(str.back()))) str.remove_suffix(1);
  if (str.empty()) return MinValue();
  if (auto t = ParseNumeric(str)) return *t;
  if (auto t = ParseHttpDate(str)) return *t;
  return MinValue();
}

std::string TimeUtil::Format(DateTime time) {
  // floor rounds towards the past, so times before 1970 also get the right day and a time of day
  // that is not negative. Fractions of a second are cut off.
  const auto days = chr::floor<chr::days>(time);
  const chr::year_month_day ymd{days};
  const chr::hh_mm_ss hms{chr::floor<chr::seconds>(time - days)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace vexa::core
