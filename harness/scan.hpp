#pragma once
// Token scanners shared by the strict JSON reader and the JSONC parser.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "harness/json.hpp"

namespace brelk::harness::scan {

// The end of a number that starts at pos by the JSON grammar (optional minus, no leading zeros,
// fraction and exponent each with at least one digit), or none when the text breaks it.
std::optional<std::size_t> number_end(std::string_view text, std::size_t pos);

enum class NumberError { None, OutOfRange, NotFinite };
// Converts a number text that `number_end` accepted into its form: unsigned for a non-negative
// integer that fits, signed for a negative one that fits, else the nearest double ("-0" too).
NumberError number_value(std::string_view number, Json& out);

enum class StringError { None, NotClosed, Control, BadEscape, Invalid };
// Reads the string whose opening quote is at pos; on success pos is past the closing quote and
// out holds the decoded text. Surrogate escapes must come in pairs.
StringError string(std::string_view text, std::size_t& pos, std::string& out);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Decodes the UTF-8 character at pos; gives U+FFFD and length 1 for a byte that starts none.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length);

// True when the text is well-formed UTF-8 (platform's utf8::valid).
bool valid_utf8(std::string_view text);

}  // namespace brelk::harness::scan

namespace brelk::harness::scan {

// True for the Unicode White_Space characters.
bool unicode_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim(std::string_view text);
// The longest beginning of at most limit bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t limit);
// True when a character below U+0020 or from U+007F to U+009F is in the text.
bool has_control(std::string_view text);

}  // namespace brelk::harness::scan

namespace brelk::harness::scan {
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart):
// platform's utf8::lossy, so that paths read the same here as on the wire.
std::string lossy(std::string_view bytes);
}  // namespace brelk::harness::scan
