#include "protocol/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelk::text {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(LossyUtf8, OneReplacementPerMaximalIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      // A truncated three-byte sequence is one subsequence, not two.
      {"\xE2\x82" "A", R + "A"},
      {"\xF0\x9F\x98", R},
      // Bytes that can never start or continue a sequence each count alone.
      {"\x80\x80", R + R},
      {"\xC0\xAF", R + R},                      // overlong lead byte
      {"\xED\xA0\x80", R + R + R},              // surrogate: ED only takes 80..9F next
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xE0\x80\xAF", R + R + R},              // overlong three-byte form
      {"\xF1\x80\x80\xE1\x80\xC0", R + R + R},  // the Unicode standard's own example
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << hex(c.in);
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out) << hex(c.in);
  }
}

TEST(Quoted, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(text::quoted("xyz"), "\"xyz\"");
  EXPECT_EQ(text::quoted("a\"b\\c'd"), "\"a\\\"b\\\\c'd\"");
  EXPECT_EQ(text::quoted(std::string("\n\r\t\0", 4)), "\"\\n\\r\\t\\0\"");
  EXPECT_EQ(text::quoted("\x07\x1b\x7f"), "\"\\u{7}\\u{1b}\\u{7f}\"");
  EXPECT_EQ(text::quoted("\xC2\x85 \xE2\x80\x8B"), "\"\\u{85} \\u{200b}\"");
  // The direction marks of names (isolates and the Arabic letter mark too) could reorder the
  // text around them, so they show as escapes.
  EXPECT_EQ(text::quoted("\u061C\u2066x\u2069"), "\"\\u{61c}\\u{2066}x\\u{2069}\"");
  EXPECT_EQ(text::quoted("/\xC3\xA9"), "\"/\xC3\xA9\"");
  EXPECT_EQ(text::quoted("a\xFF"), "\"a" + R + "\"");
}

TEST(JsonString, EscapesOnlyWhatJsonNeedsInLowerCase) {
  EXPECT_EQ(json_string("a/b\xC3\xA9\x7f"), "\"a/b\xC3\xA9\x7f\"");
  EXPECT_EQ(json_string("\"\\\b\f\n\r\t"), "\"\\\"\\\\\\b\\f\\n\\r\\t\"");
  EXPECT_EQ(json_string(std::string("\0\x1f\x0b", 3)), "\"\\u0000\\u001f\\u000b\"");
  EXPECT_EQ(json_string("x\xFFy"), "\"x" + R + "y\"");
}

TEST(Hex, RoundTripAndRefusals) {
  const std::string bytes("\x00\x7f\xff\x10", 4);
  EXPECT_EQ(hex(bytes), "007fff10");
  EXPECT_EQ(from_hex("007FfF10"), bytes);
  EXPECT_EQ(from_hex(""), "");
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string plain, coded;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64(c.plain), c.coded);
    EXPECT_EQ(from_base64(c.coded), c.plain) << c.coded;
  }
  // A 100-byte input stays on one line.
  EXPECT_EQ(base64(std::string(100, 'x')).find('\n'), std::string::npos);
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm8=Zm8=", "-_-_", "Zm 9"}) {
    EXPECT_EQ(from_base64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brelk::text
