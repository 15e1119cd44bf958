// Lossy reading and validity of system byte strings: one U+FFFD per maximal ill-formed
// subsequence, never one per byte.
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelk {
namespace {

constexpr const char* kR = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubsequenceOnce) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string r = kR;
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      // A truncated three-byte sequence followed by ASCII: one replacement, the A kept.
      {"\xE2\x82" "A", r + "A"},
      {"\xF0\x9F\x98" "A", r + "A"},
      {"a\xE2\x82", "a" + r},
      // Bytes that can never start or continue a sequence: one each.
      {"\xFF\xFE", r + r},
      {"\x80\x80", r + r},
      {"\xC0\xAF", r + r},              // overlong lead
      {"\xE0\x80\x80", r + r + r},      // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", r + r + r},      // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\xE2\x82\xAC", r + "\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::lossy(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(utf8::valid(utf8::lossy(c.in)));
    EXPECT_EQ(utf8::valid(c.in), c.in == c.want) << testing::PrintToString(c.in);
    // Decoding character by character and encoding again gives the lossy form.
    std::string again;
    for (std::size_t at = 0; at < c.in.size();) {
      const auto d = utf8::decode(c.in, at);
      utf8::append(again, d.value);
      at += d.length;
    }
    EXPECT_EQ(again, c.want) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(utf8::decode("a\xF0\x9F\x98\x80", 1).value, U'\U0001F600');
  EXPECT_EQ(utf8::decode("a\xF0\x9F\x98\x80", 1).length, 4u);
}

}  // namespace
}  // namespace brelk
