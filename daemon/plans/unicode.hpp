#pragma once
// The Unicode rules of task lists, spec texts and searches, in one place (backed by ICU). Every
// "white space", "trim", "alphanumeric" or "lower case" of these texts means the Unicode
// property, never the C locale's: use these instead of std::isspace, std::isalnum, std::tolower.
//
//   unicode::next(text, at)      the character at byte `at` and the byte after it. A maximal
//                                ill-formed subsequence reads as one U+FFFD (as utf8::lossy).
//   unicode::white_space(c)      the White_Space property (U+0085, U+00A0, U+2028, U+3000 ...;
//                                not U+FEFF, not U+200B).
//   unicode::alphanumeric(c)     Alphabetic, or a number of category Nd, Nl or No.
//   unicode::lower(c)            the full lower-case mapping of one character, root locale,
//                                without context (U+0130 gives "i̇", U+03A3 always "σ"); it may
//                                be several characters.
//   unicode::trim / trim_start / trim_end   white space off both ends, the start, the end.
//   unicode::control(c)          C0 and C1 controls and DEL: below 32, or 127 to 159.
//   unicode::bidi_format(c)      the bidirectional formatting characters: U+061C, U+200E,
//                                U+200F, U+202A to U+202E, U+2066 to U+2069.
//   unicode::without_controls(text)  the text without control and bidirectional formatting
//                                characters (the cleaning of task titles and notes).
//   unicode::without(text, drop) the text without the characters for which `drop` is true.
//   unicode::cut_bytes(text, limit)  the longest prefix of at most `limit` bytes that ends on a
//                                character boundary.
//   unicode::cut_chars(text, n)  the prefix of the first `n` characters.
//   unicode::chars(text)         the number of characters.
//   unicode::utf16_count(text)   the number of UTF-16 code units (2 for a character above
//                                U+FFFF, 1 for every other, an ill-formed subsequence as U+FFFD).
//   unicode::words(text)         the pieces between runs of white space, empty ones left out.
// None of them fails; text that is not UTF-8 is read as utf8::lossy reads it.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelk::unicode {

constexpr char32_t replacement = 0xFFFD;

struct Next {
  char32_t c;
  std::size_t end;  // the byte after the character
};
Next next(std::string_view text, std::size_t at);

bool white_space(char32_t c);
bool alphanumeric(char32_t c);
std::string lower(char32_t c);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

constexpr bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }
constexpr bool bidi_format(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string without_controls(std::string_view text);
template <class Drop>
std::string without(std::string_view text, Drop drop);

std::string_view cut_bytes(std::string_view text, std::size_t limit);
std::string_view cut_chars(std::string_view text, std::size_t n);
std::size_t chars(std::string_view text);
std::size_t utf16_count(std::string_view text);
std::vector<std::string_view> words(std::string_view text);

// ---- template body

template <class Drop>
std::string without(std::string_view text, Drop drop) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Next n = next(text, at);
    if (!drop(n.c)) {
      // An ill-formed subsequence is written as the U+FFFD it reads as.
      if (n.c == replacement) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(at, n.end - at));
      }
    }
    at = n.end;
  }
  return out;
}

}  // namespace brelk::unicode
