// Small text helpers for HTTP header lines, shared by the web requests and the downloaders.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace vexa::base {

// Header names (and hex digests) compare without regard to letter case.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Drops the blanks around a header name or value and the line's CR/LF.
inline std::string TrimHeaderText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace vexa::base
