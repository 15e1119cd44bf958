#include "daemon/brief/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelk::brief::text {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += s;
  return out;
}

struct PlainCase {
  std::string in;
  std::string out;
};

TEST(BriefText, PlainMakesOneCleanLine) {
  const PlainCase cases[] = {
      {"  a\tb\n\nc  ", "a b c"},
      {"\x01\x02\x1f\x7f", ""},
      {"ab\u200Bcd", "abcd"},                        // zero-width space joins the words
      {"a\u00A0b\u3000c\u2028d\u0085e", "a b c d e"},  // white space beyond ASCII
      {"x\u202Ey\u2066z\uFEFF", "xyz"},              // direction marks, byte order mark
      {"a \u200B b", "a b"},                         // a removed character between spaces
      {"\xC2\x9F" "caf\u00E9\r\n", "caf\u00E9"},     // a C1 control removed, a multi-byte letter kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plain(c.in), c.out) << c.in;
}

struct CutCase {
  std::string in;
  std::size_t n;
  std::string out;
};

TEST(BriefText, CutCountsCharactersAndEndsWithTheEllipsis) {
  const CutCase cases[] = {
      {"abcde", 5, "abcde"},             // exactly n: unchanged
      {"abcdef", 5, "abcd\u2026"},       // n + 1: n - 1 and the ellipsis
      {"abc defg", 5, "abc\u2026"},      // the blank before the cut point goes
      {"ab\u3000\u00A0cdef", 5, "ab\u2026"},
      {"abc", 0, "\u2026"},              // n = 0: the ellipsis alone
      {"", 0, ""},
      {"\u00E9\u00E9\u00E9\u00E9", 4, "\u00E9\u00E9\u00E9\u00E9"},  // 8 bytes, 4 characters
      {"\u00E9\U0001F600\u00E9\u00E9\u00E9", 3, "\u00E9\U0001F600\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.in, c.n), c.out) << c.in << " " << c.n;
  EXPECT_EQ(length(cut(repeat("\u00E9", 300), 240)), 240u);
}

TEST(BriefText, AnIllFormedSequenceCountsAsOneCharacter) {
  EXPECT_EQ(length("a\xE2\x82z"), 3u);  // a truncated three-byte character, then z
  EXPECT_EQ(cut("a\xFF\xFE" "bcd", 3), "a\xFF\u2026");
  // plain makes each one U+FFFD: kept as bytes, the pieces around the removed NUL would join
  // into a byte order mark.
  EXPECT_EQ(plain(std::string("a\xEF\xBB\0\xBF", 5)), "a\uFFFD\uFFFD");
}

TEST(BriefText, LinesAndParagraphs) {
  EXPECT_EQ(first_line("\n   \n  hello\r\nworld"), std::optional<std::string_view>("  hello"));
  EXPECT_EQ(first_line(" \r\n\t\n"), std::nullopt);
  EXPECT_EQ(first_line("last\r"), std::optional<std::string_view>("last\r"));  // no "\n" after
  EXPECT_EQ(first_paragraph("\n\nfirst\nsecond\n\nthird"), "first\nsecond");
  EXPECT_EQ(first_paragraph("a\r\nb\r\n \r\nc"), "a\nb");
  EXPECT_EQ(first_paragraph("\n \n"), "");
}

TEST(BriefText, PromptAnswerRecap) {
  EXPECT_EQ(prompt("\n   \n  hello\r\nworld"), "hello");
  EXPECT_EQ(prompt("\n \t\n"), std::nullopt);
  EXPECT_EQ(prompt("\u200B\u200C\n"), std::nullopt);  // a line with nothing left once plain
  EXPECT_EQ(prompt(repeat("a", 81)), repeat("a", 79) + "\u2026");
  EXPECT_EQ(answer("\n\nfirst\nsecond\n\nthird"), "first second");
  EXPECT_EQ(answer("\n\n"), std::nullopt);
  EXPECT_EQ(answer(repeat("b  ", 200)), repeat("b ", 119) + "b\u2026");
  EXPECT_EQ(recap(repeat("c", 300)), repeat("c", 240));  // no ellipsis
  EXPECT_EQ(recap(repeat("c", 239) + " dd"), repeat("c", 239));
}

}  // namespace
}  // namespace brelk::brief::text
