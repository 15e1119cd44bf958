// The Unicode helper against characters where the C locale and Unicode disagree.
#include "daemon/plans/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::unicode {
namespace {

// Both properties are checked for each row, so a character that is neither, such as U+FEFF or the
// underscore, must fail both tests.
TEST(Unicode, Properties) {
  struct Case {
    char32_t c;
    bool white;
    bool alnum;
  };
  // U+0345 is a combining mark that still has the Alphabetic property. U+0661 (a decimal digit)
  // and U+00B2 (a superscript) are not Alphabetic and pass only through their number category.
  const std::vector<Case> cases = {
      {U' ', true, false},    {U'\t', true, false},   {0x0B, true, false},   {0x1C, false, false},
      {0x85, true, false},    {0xA0, true, false},    {0x1680, true, false}, {0x2000, true, false},
      {0x2028, true, false},  {0x202F, true, false},  {0x3000, true, false}, {0xFEFF, false, false},
      {0x200B, false, false}, {U'a', false, true},    {U'Z', false, true},   {U'7', false, true},
      {U'_', false, false},   {0xE9, false, true},    {0x3B1, false, true},  {0x0661, false, true},
      {0x2167, false, true},  {0x00B2, false, true},  {0x4E00, false, true}, {0x0345, false, true},
      {0x1F600, false, false}, {U'-', false, false},
  };
  for (const Case& c : cases) {
    // The cast makes a failing row print its code point as a hexadecimal number.
    EXPECT_EQ(white_space(c.c), c.white) << std::hex << unsigned(c.c);
    EXPECT_EQ(alphanumeric(c.c), c.alnum) << std::hex << unsigned(c.c);
  }
}

// Characters that are lower case already or have no case, such as U+00DF and the digit 1, must
// come back unchanged.
TEST(Unicode, FullLowerCaseOfOneCharacter) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'A', "a"},
      {U'a', "a"},
      {0x130, "i\xCC\x87"},  // capital I with dot: two characters, not the Turkish mapping
      {U'I', "i"},
      {0x3A3, "\xCF\x83"},  // capital sigma alone is never final
      {0xC9, "\xC3\xA9"},
      {0x1E9E, "\xC3\x9F"},
      {0x10400, "\xF0\x90\x90\xA8"},  // outside the basic plane
      {0xDF, "\xC3\x9F"},
      {U'1', "1"},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(lower(c), want) << std::hex << unsigned(c);
}

TEST(Unicode, TrimsCutsAndCounts) {
  // The text starts with U+00A0, U+3000 and a space and ends with a tab and U+2028, so both ends
  // need several steps of different byte lengths. The space between a and b stays.
  EXPECT_EQ(trim("\xC2\xA0\xE3\x80\x80 a b\t\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim("\xEF\xBB\xBF" "a"), "\xEF\xBB\xBF" "a");  // U+FEFF is no white space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a \xC2\x85"), "  a");
  EXPECT_EQ(trim_end("a\xFF "), "a\xFF");
  EXPECT_EQ(trim(""), "");

  // The literals are split because a hex escape takes every hex digit after it: "\x01b" would be
  // one escape. U+200B is neither a control nor a bidirectional character, so it stays.
  EXPECT_EQ(without_controls("a\x01" "b\x7F" "c\xC2\x9F" "d\xE2\x80\x8E" "e\xE2\x81\xA9" "f\xE2\x80\x8B"),
            "abcdef\xE2\x80\x8B");
  EXPECT_EQ(without_controls("a\xFF" "b"), "a\xEF\xBF\xBD" "b");

  const std::string euro = "\xE2\x82\xAC";
  for (std::size_t limit = 0; limit <= 7; ++limit) {
    const std::string_view cut = cut_bytes("a" + euro + euro, limit);
    // The character boundaries lie at bytes 0, 1, 4 and 7. A limit of 5 or 6 falls inside the
    // second euro sign and gives 4.
    EXPECT_EQ(cut.size(), limit >= 7 ? 7u : limit >= 4 ? 4u : limit >= 1 ? 1u : 0u) << limit;
  }
  EXPECT_EQ(cut_chars("a" + euro + "b", 2), "a" + euro);
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(chars("a" + euro + "\xF0\x9F\x98\x80"), 3u);
  // The last character lies above U+FFFF and takes a surrogate pair: 1 + 1 + 2 = 4 units for three
  // characters.
  EXPECT_EQ(utf16_count("a" + euro + "\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf16_count("\xE2\x82" "A"), 2u);  // one U+FFFD for the broken sequence, then "A"

  // U+00A0 separates words like a plain space, and the double space after b gives no empty piece.
  EXPECT_EQ(words(" a\xC2\xA0" "b  c "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(words(" \t").empty());
}

TEST(Unicode, NextReadsIllFormedBytesAsOneReplacementPerSubpart) {
  // E2 82 and F0 9F 98 are sequences cut short, and C0 can never start a character. Each reads as
  // one U+FFFD, so seven bytes give four characters.
  const std::string s = "\xE2\x82" "A\xF0\x9F\x98" "\xC0";
  std::vector<char32_t> got;
  for (std::size_t at = 0; at < s.size(); at = next(s, at).end) got.push_back(next(s, at).c);
  EXPECT_EQ(got, (std::vector<char32_t>{replacement, U'A', replacement, replacement}));
}

}  // namespace
}  // namespace brelk::unicode
