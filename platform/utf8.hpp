#pragma once
// Small UTF-8 helpers for byte strings that come from the system (paths, argv, log entries).
//
//   utf8::valid(bytes)           true when the bytes are well-formed UTF-8.
//   utf8::lossy(bytes)           the bytes with each maximal ill-formed subsequence replaced by
//                                one U+FFFD (the Unicode recommended practice).
//   utf8::cut(bytes, limit)      the longest prefix of at most `limit` bytes that does not end
//                                inside a multi-byte character.
//   utf8::append(out, c)         the UTF-8 bytes of code point `c` (at most U+10FFFF) onto `out`.
//   utf8::decode(bytes, at)      the character that starts at `at` (< bytes.size()): its code
//                                point and length; an ill-formed sequence reads as U+FFFD over
//                                its maximal ill-formed subsequence (at least one byte), as lossy
//                                replaces it.
#include <cstddef>
#include <string>
#include <string_view>

namespace brelk::utf8 {

bool valid(std::string_view bytes);
std::string lossy(std::string_view bytes);
std::string_view cut(std::string_view bytes, std::size_t limit);
void append(std::string& out, char32_t c);

struct Decoded {
  char32_t value = 0;
  std::size_t length = 0;
};
Decoded decode(std::string_view bytes, std::size_t at);

}  // namespace brelk::utf8
