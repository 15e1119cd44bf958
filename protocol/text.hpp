#pragma once
// The text kit: small byte-string helpers that every reader, writer and message builder uses.
//
//   text::lossy_utf8(bytes)    the bytes as UTF-8, each maximal ill-formed subsequence replaced
//                              by one U+FFFD (the Unicode recommended practice).
//   text::valid_utf8(bytes)    true when the bytes are well-formed UTF-8.
//                              (Both are utf8::lossy and utf8::valid of platform/utf8.hpp, so that
//                              system strings and wire strings are cleaned by one rule.)
//   text::quoted(s)            the debug-quoted form used in failure messages: between double
//                              quotes; \" \\ \n \r \t \0; other control characters (and DEL, the
//                              C1 controls and invisible format characters) as \u{hex}.
//   text::json_string(s)       s as a compact JSON string literal: only " \ and U+0000-001F are
//                              escaped (\b \f \n \r \t, otherwise \u00xx in lower case); "/" and
//                              non-ASCII stay as they are. Invalid UTF-8 becomes U+FFFD first.
//   text::append_json_string(out, valid)  the same literal appended to `out`, for text already
//                              known to be well-formed UTF-8 (nothing is cleaned).
//   text::hex(bytes)           lower-case hexadecimal, two characters a byte.
//   text::from_hex(s)          the bytes of an even-length hexadecimal text (either case).
//   text::base64(bytes)        standard alphabet, "=" padding, no line breaks.
//   text::from_base64(s)       the bytes of such a text; refuses other alphabets, missing or
//                              misplaced padding and non-zero trailing bits.
#include <optional>
#include <string>
#include <string_view>

namespace brelk::text {

std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

std::string quoted(std::string_view s);
std::string json_string(std::string_view s);
void append_json_string(std::string& out, std::string_view valid);

std::string hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view s);

std::string base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view s);

}  // namespace brelk::text
