#pragma once
// The character classes and the case folding that the settings' rules use.
//
//   control(c)          U+0000 to U+001F and U+007F to U+009F.
//   direction_mark(c)   U+061C, U+200B, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069 and
//                       U+FEFF; the joiners U+200C and U+200D are not marks.
//   invisible_mark(c)   the marks a font family name may not hold: the direction marks and the
//                       joiners (U+200B to U+200F as a whole).
//   white_space(c)      Unicode's White_Space property.
//   any_of(s, pred)     whether some character of the UTF-8 text meets pred (an ill-formed
//                       sequence reads as U+FFFD).
//   trimmed(s)          s without white space at either end.
//   lower(s)            ICU's full lower case of s in the root locale (the same as JavaScript's
//                       toLowerCase), so the window's native side and its page agree on case.
#include <string>
#include <string_view>

namespace brelk::app::settings {

bool control(char32_t c);
bool direction_mark(char32_t c);
bool invisible_mark(char32_t c);
bool white_space(char32_t c);

bool any_of(std::string_view s, bool (*pred)(char32_t));
std::string_view trimmed(std::string_view s);
std::string lower(std::string_view s);

}  // namespace brelk::app::settings
