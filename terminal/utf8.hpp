#pragma once
// UTF-8 helpers of the terminal engine: cutting at a character boundary, encoding and decoding of
// one scalar value. Lossy decoding is text::lossy_utf8 (protocol/text.hpp).
#include <cstddef>
#include <string>
#include <string_view>

namespace brelk::terminal::utf8 {

// The longest prefix of valid UTF-8 `text` that is at most `max` bytes and ends on a boundary.
std::string_view cut(std::string_view text, std::size_t max);

// Appends the UTF-8 form of one scalar value.
void append(std::string& out, char32_t c);

// Decodes one character at `pos` of valid UTF-8; returns the length and sets `c`.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& c);

}  // namespace brelk::terminal::utf8
