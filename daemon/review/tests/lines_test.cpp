// Splitting texts into lines, the line hashes and their index.
#include "daemon/review/lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/text.hpp"

namespace brelk::review {
namespace {

// Views the hash as raw bytes to print it. A hash has 16 bytes, which give the 32 digits used in
// the tables.
std::string hex(const Hash& h) {
  return text::hex(std::string_view(reinterpret_cast<const char*>(h.data()), h.size()));
}

// Lines are numbered from 1 up to and including count().
std::vector<std::string> all_lines(const Lines& lines) {
  std::vector<std::string> out;
  for (std::uint32_t n = 1; n <= lines.count(); ++n) out.emplace_back(*lines.text(n));
  return out;
}

TEST(Lines, SplitsAtEveryKindOfLineEnd) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // LF, CR and CR LF each end a line, and what follows the last break is a line too, even if
  // empty. So an empty text has one line, and "\n\r\n\r" is LF, CR LF, CR: three breaks and four
  // empty lines.
  const std::vector<Case> cases = {
      {"", {""}},
      {"a\n", {"a", ""}},
      {"a\r\rb", {"a", "", "b"}},
      {"x\r\ny\rz\n", {"x", "y", "z", ""}},
      {"\n\r\n\r", {"", "", "", ""}},
      {"a\n\rb", {"a", "", "b"}},                          // LF then CR: two breaks
      {"a\xFF\xFE\n", {"a\xEF\xBF\xBD\xEF\xBF\xBD", ""}},  // one U+FFFD per bad byte
      {"a\xE2\x82z", {"a\xEF\xBF\xBDz"}},                  // a cut sequence is one U+FFFD
      {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
      {"  x\t\r\n", {"  x\t", ""}},  // raw text keeps its blanks
  };
  for (const Case& c : cases) {
    const Lines lines(c.bytes);
    EXPECT_EQ(all_lines(lines), c.lines) << text::quoted(c.bytes);
    EXPECT_EQ(lines.hashes().size(), lines.count());
    // Numbers outside 1 to count() give no text instead of a failure.
    EXPECT_FALSE(lines.text(0));
    EXPECT_FALSE(lines.text(lines.count() + 1));
  }
}

// The expected values are the first 32 hex digits of `printf ... | sha256sum`.
TEST(Lines, HashesTheNormalFormOfEachLine) {
  struct Case {
    std::string bytes;
    std::uint32_t line;
    std::string sha256sum;
  };
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb924";
  const std::string foo = "2c26b46b68ffc68ff99b453c1d304134";
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // without the split, the f of foo would be read as part of the escape.
  const std::vector<Case> cases = {
      {"", 1, empty},
      {" \t \n", 1, empty},
      {"foo", 1, foo},
      {"  foo\t\r\n", 1, foo},
      {"\xEF\xBB\xBF foo", 1, foo},  // the mark on line 1 is dropped
      {"x\n\xEF\xBB\xBF"
       "foo",
       2, "857d0a404e89f3dae3bd73082006517d"},  // on line 2 it stays
      {"x\r\ny\rz", 1, "2d711642b726b04401627ca9fbac32f5"},
      {"x\r\ny\rz", 2, "a1fce4363854ff888cff4b8e7875d600"},
      {"x\r\ny\rz", 3, "594e519ae499312b29433b7dd8a97ff0"},
      {" foo  bar ", 1, "8772b2c0e588634dc2eff80d91fa385f"},   // inner blanks stay
      {"foo\xC2\xA0", 1, "9a846f1e98dce20abd24f78fd3e5e24c"},  // no-break space is not trimmed
      {"a\xFF"
       "b",
       1, "05087813392efc16fe8ff448920c6328"},  // hashed after U+FFFD
      {"a\xFE"
       "b",
       1, "05087813392efc16fe8ff448920c6328"},
      {"\xEF\xBB\xBF", 1, empty},
  };
  for (const Case& c : cases) {
    const Lines lines(c.bytes);
    // Stops the test here, as reading an absent hash on the next line would be undefined.
    ASSERT_TRUE(lines.hash_of(c.line)) << text::quoted(c.bytes);
    EXPECT_EQ(hex(*lines.hash_of(c.line)), c.sha256sum)
        << text::quoted(c.bytes) << " line " << c.line;
  }
  // hash takes the text as it is, so trimming is up to the caller; hash_of has already done it.
  EXPECT_EQ(hex(line::hash("")), empty);
  EXPECT_EQ(hex(line::hash(" foo")), "ca052d1d7e0a2f787f4ef9937840dcf9")
      << "hash itself does not trim";
}

TEST(Lines, IndexGivesAscendingLinesOfAHash) {
  const Lines lines("  foo\t\nbar\n\nfoo\n \nfoo");
  const auto foo = lines.lines_with(line::hash("foo"));
  EXPECT_EQ(std::vector<std::uint32_t>(foo.begin(), foo.end()),
            (std::vector<std::uint32_t>{1, 4, 6}));
  const auto blank = lines.lines_with(line::hash(""));
  EXPECT_EQ(std::vector<std::uint32_t>(blank.begin(), blank.end()),
            (std::vector<std::uint32_t>{3, 5}));
  EXPECT_TRUE(lines.lines_with(line::hash("baz")).empty());

  const Lines empty("");
  EXPECT_EQ(empty.count(), 1u);
  ASSERT_EQ(empty.lines_with(line::hash("")).size(), 1u);
  EXPECT_EQ(empty.lines_with(line::hash(""))[0], 1u);
}

TEST(Lines, RangeDropsTheMarkOfLineOneOnlyAndSkipsMissingLines) {
  const Lines lines(
      "\xEF\xBB\xBF  a \nb\n\xEF\xBB\xBF"
      "c");
  EXPECT_EQ(*lines.text(1), "\xEF\xBB\xBF  a ");
  EXPECT_EQ(lines.range(0, 2), (std::vector<std::string_view>{"  a ", "b"}));
  EXPECT_EQ(lines.range(2, 99), (std::vector<std::string_view>{"b",
                                                               "\xEF\xBB\xBF"
                                                               "c"}));
  // A reversed range and one that starts past the end are both empty.
  EXPECT_TRUE(lines.range(3, 2).empty());
  EXPECT_TRUE(lines.range(4, 9).empty());
}

TEST(LineForm, TrimsOnlySpaceTabAndCarriageReturn) {
  EXPECT_EQ(line::form(" \t\r x y \r\t "), "x y");
  EXPECT_EQ(line::form("\v x \f"), "\v x \f");
  EXPECT_EQ(line::line_form(1, "\xEF\xBB\xBF  x"), "x");
  EXPECT_EQ(line::line_form(2, "\xEF\xBB\xBF  x"), "\xEF\xBB\xBF  x");
}

TEST(Lines, HugeLineAndManyLines) {
  const std::string huge(1'000'000, 'q');
  const Lines one(huge);
  EXPECT_EQ(one.count(), 1u);
  EXPECT_EQ(one.text(1)->size(), huge.size());

  std::string many;
  for (int i = 0; i < 10'000; ++i) many += (i % 2 ? "same\n" : std::to_string(i) + "\n");
  const Lines lines(many);
  EXPECT_EQ(lines.count(), 10'001u);
  const auto same = lines.lines_with(line::hash("same"));
  ASSERT_EQ(same.size(), 5000u);
  EXPECT_EQ(same.front(), 2u);
  EXPECT_EQ(same.back(), 10'000u);
  EXPECT_TRUE(std::is_sorted(same.begin(), same.end()));
}

}  // namespace
}  // namespace brelk::review
