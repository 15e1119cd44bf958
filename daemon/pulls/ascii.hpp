/*
 * Compares text without regard to case by changing only A to Z, so bytes of other letters must
 * match exactly and the locale plays no part. The comparisons rest on the single-character lower.
 */
#pragma once
// ASCII-only case rules: GitHub compares hosts, owners and repository names this way.
#include <string>
#include <string_view>

namespace brelk::pulls::ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string lower(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != lower(prefix[i])) return false;
  return true;
}

inline bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline bool equal_nocase(std::string_view a, std::string_view b) {
  // Equal sizes turn the prefix test into a test of the whole.
  return a.size() == b.size() && starts_with_nocase(a, b);
}

}  // namespace brelk::pulls::ascii
