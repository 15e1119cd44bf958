/*
 * Sorts, trims and lowercases UTF-8 text by whole code points, with ICU for white space and case.
 */
#include "app/settings/chars.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/utf8.hpp"

namespace brelk::app::settings {

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool direction_mark(char32_t c) {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The two joiners stand apart from `direction_mark`, since emoji sequences and some scripts need
// them.
bool invisible_mark(char32_t c) { return direction_mark(c) || c == 0x200C || c == 0x200D; }

bool white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool any_of(std::string_view s, bool (*pred)(char32_t)) {
  // Steps by decoded length, so `decode` must give at least 1 for the loop to end. Empty text
  // gives false.
  for (std::size_t at = 0; at < s.size();) {
    const auto d = utf8::decode(s, at);
    if (pred(d.value)) return true;
    at += d.length;
  }
  return false;
}

// Returns a view into `s`, whose storage must outlive it. For " a b " begin is 1 and end 4, giving
// "a b"; all white space gives an empty view.
std::string_view trimmed(std::string_view s) {
  // Forwards to the first character that is not white space.
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = utf8::decode(s, begin);
    if (!white_space(d.value)) break;
    begin += d.length;
  }
  // Then forwards again, remembering where the last character that is not white space ends.
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    const auto d = utf8::decode(s, at);
    at += d.length;
    if (!white_space(d.value)) end = at;
  }
  return s.substr(begin, end - begin);
}

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace brelk::app::settings
