// The text pattern: compiling queries (literal, regex, whole word, case), their refusals with
// their positions, and scanning lines and texts (windows, excerpts, ranges, context, cap).
#include "daemon/search/pattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::search {
namespace {

Pattern make(std::string_view q, bool cs = false, bool ww = false, bool re = false) {
  auto p = Pattern::compile(q, cs, ww, re);
  EXPECT_TRUE(p.has_value()) << q << ": " << (p ? "" : p.error().message);
  return std::move(*p);
}

std::vector<Range> ranges_of(const Pattern& p, std::string_view line) {
  auto h = p.hit(line, 1);
  return h ? h->ranges : std::vector<Range>{};
}

TEST(PatternCompile, Refusals) {
  struct Case {
    std::string query;
    bool regex;
    std::string message;
    std::optional<std::uint32_t> at;
  };
  const std::vector<Case> cases = {
      {std::string(257, 'a'), false, "the query is over 256 bytes", std::nullopt},
      {"a\tb", false, "the query holds a control character", std::nullopt},
      {"a\xC2\x85" "b", false, "the query holds a control character", std::nullopt},
      {"ab(cd", true, "unclosed group", 2},
      // The position counts UTF-16 units: "é" is one, the emoji two.
      {"\xC3\xA9\xF0\x9F\x98\x80(x", true, "unclosed group", 3},
      {"a)b", true, "unopened group", 1},
      {"x(?=y)", true, "look-around, including look-ahead and look-behind, is not supported", 1},
      {"(?<!y)x", true, "look-around, including look-ahead and look-behind, is not supported", 0},
      {"(a)\\1", true, "backreferences are not supported", 3},
      {"[abc", true, "unclosed character class", 0},
      {"*a", true, "repetition operator missing expression", 0},
      {"a|+", true, "repetition operator missing expression", 2},
      {"a{3,1}", true, "invalid repetition count range, the start must be <= the end", 1},
      {"a{2", true, "unclosed counted repetition", 1},
      {"[z-a]", true, "invalid character class range, the start must be <= the end", 1},
      {"ab\\", true, "incomplete escape sequence, reached end of pattern prematurely", 2},
      {"\\q", true, "unrecognized escape sequence", 0},
      {"(?y)", true, "unrecognized flag", 2},
      {std::string(65, '(') + "a" + std::string(65, ')'), true,
       "exceed the maximum number of nested parentheses/brackets (64)", std::nullopt},
  };
  for (const Case& c : cases) {
    auto p = Pattern::compile(c.query, false, false, c.regex);
    ASSERT_FALSE(p.has_value()) << c.query;
    EXPECT_EQ(p.error().field, "query") << c.query;
    EXPECT_EQ(p.error().message, c.message) << c.query;
    EXPECT_EQ(p.error().at, c.at) << c.query;
  }
}

TEST(PatternCompile, LimitsThatPass) {
  EXPECT_TRUE(Pattern::compile(std::string(256, 'a'), false, false, false));
  EXPECT_TRUE(Pattern::compile(std::string(64, '(') + "a" + std::string(64, ')'), false, false, true));
  // What the front end refuses as a regex is plain text without regex.
  for (std::string q : {"ab(cd", "x(?=y)", "a)b", "[abc"}) {
    const auto p = make(q);
    EXPECT_EQ(ranges_of(p, "--" + q + "--"), (std::vector<Range>{{2, 2 + std::uint32_t(q.size())}})) << q;
  }
}

TEST(PatternCompile, EngineRefusalsAreInvalidWithoutPosition) {
  // Accepted by the front end, refused by the engine: its own message, no position.
  auto p = Pattern::compile("a{2000}", false, false, true);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().field, "query");
  EXPECT_FALSE(p.error().at.has_value());
  EXPECT_FALSE(p.error().message.empty());
  // A program past the size limit.
  auto big = Pattern::compile("\\pL{1000}", false, false, true);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().message, "the pattern is too large");
}

TEST(PatternMatch, Lines) {
  struct Case {
    std::string query;
    bool case_sensitive, whole_word, regex;
    std::string line;
    std::vector<Range> ranges;
  };
  const std::vector<Case> cases = {
      {"a.b", false, false, false, "axb a.b", {{4, 7}}},  // meta characters literal
      {"foo|bar", false, true, true, "a bar b", {{2, 5}}},
      {"foo|bar", false, true, true, "foobar2", {}},
      {"foo|bar", false, true, false, "x foo|bar y foo", {{2, 9}}},
      {"foo|bar", false, true, false, "xfoo|bar", {}},
      {"\xC3\xA4" "b", false, false, false, "\xC3\x84" "B", {{0, 2}}},  // äb matches ÄB
      {"\xC3\xA4" "b", true, false, false, "\xC3\x84" "B", {}},
      {"word", false, true, false, "\xC3\xA9word word", {{6, 10}}},  // é is a word character
      {"^ab", false, false, true, "ab ab", {{0, 2}}},
      {"ab$", false, false, true, "ab ab", {{3, 5}}},
      {"\\d+", false, false, true, "x \xD9\xA3\xD9\xA4 9", {{2, 4}, {5, 6}}},  // Arabic-Indic digits
      // Empty matches move on one character; none at the excerpt start or right after a match.
      {"x*", false, false, true, "axxab", {{1, 3}, {4, 4}}},
      {"(?<n>b)", false, false, true, "abc", {{1, 2}}},
      {"\\u00e9", false, false, true, "caf\xC3\xA9", {{3, 4}}},
      {"\xF0\x9F\x98\x80", false, false, false, "a\xF0\x9F\x98\x80" "b", {{1, 3}}},
  };
  for (const Case& c : cases) {
    const auto p = make(c.query, c.case_sensitive, c.whole_word, c.regex);
    EXPECT_EQ(ranges_of(p, c.line), c.ranges) << c.query << " in " << c.line;
  }
}

TEST(PatternMatch, WholeWordSearchesAgainPastAFailedBoundary) {
  const auto p = make("ab", false, true, false);
  EXPECT_EQ(ranges_of(p, "xab ab abx ab"), (std::vector<Range>{{4, 6}, {11, 13}}));
}

TEST(PatternMatch, LongLineExcerpt) {
  // 10,000 characters, the match at character 5,000: from 4,900, 400 units shown.
  std::string line(10'000, 'x');
  line.replace(5'000, 6, "needle");
  line.replace(5'297, 6, "NEEDLE");  // runs past the excerpt's end: cut there
  const auto p = make("needle");
  const auto h = p.hit(line, 7);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->line, 7u);
  EXPECT_EQ(h->from, 4'900u);
  EXPECT_EQ(h->text.size(), 400u);
  EXPECT_EQ(h->ranges, (std::vector<Range>{{100, 106}, {397, 400}}));

  const auto cut = make("x{5}nee", false, false, true);
  std::string edge(1'000, 'x');
  edge += "needle";
  const auto h2 = cut.hit(edge, 1);
  ASSERT_TRUE(h2);
  EXPECT_EQ(h2->from, 895u);
  EXPECT_EQ(h2->ranges, (std::vector<Range>{{100, 108}}));
}

TEST(PatternMatch, ExcerptNeverSplitsAPair) {
  // 300 emoji (600 units) then the match: the excerpt starts on a whole character.
  std::string line;
  for (int k = 0; k < 300; ++k) line += "\xF0\x9F\x98\x80";
  line += "z";
  const auto h = make("z").hit(line, 1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->from, 500u);
  EXPECT_EQ(h->ranges, (std::vector<Range>{{100, 101}}));
}

TEST(PatternMatch, MatchAcrossAWindowEdgeFoundOnce) {
  std::string line(200'000, '.');
  line.replace(65'530, 12, "abcdefghijkl");  // straddles byte 65,536
  const auto p = make("abcdefghijkl");
  auto stops = 0;
  auto r = p.hit_checked(line, 1, [&] { ++stops; return false; });
  ASSERT_TRUE(std::holds_alternative<Hit>(r));
  EXPECT_EQ(std::get<Hit>(r).ranges, (std::vector<Range>{{100, 112}}));
  EXPECT_EQ(std::get<Hit>(r).from, 65'430u);
  EXPECT_EQ(stops, 3);  // between the four windows
  EXPECT_TRUE(std::holds_alternative<Stopped>(p.hit_checked(line, 1, [] { return true; })));
}

TEST(PatternMatch, RangeCap) {
  std::string line;
  for (int k = 0; k < 40; ++k) line += "ab ";
  EXPECT_EQ(ranges_of(make("ab"), line).size(), 32u);
}

TEST(PatternMatch, ShownTextIsSanitized) {
  const auto h = make("x").hit("a\x01x\xE2\x80\xAE\t", 1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->text, "a\xEF\xBF\xBDx\xEF\xBF\xBD\t");
  EXPECT_EQ(h->ranges, (std::vector<Range>{{2, 3}}));
}

std::vector<std::uint32_t> numbers(const std::vector<ContextLine>& lines) {
  std::vector<std::uint32_t> out;
  for (const auto& l : lines) out.push_back(l.line);
  return out;
}

TEST(PatternScan, LinesAndLineEnds) {
  const auto p = make("", false, false, false);
  const auto s = p.scan("a\r\nb\r\n", 10, {});
  ASSERT_EQ(s.hits.size(), 2u);
  EXPECT_EQ(s.hits[0].text, "a");
  EXPECT_EQ(s.hits[1].text, "b");
  // A last line without a line feed keeps its carriage return (shown sanitized).
  const auto c = make("c").scan("a\nc\r", 10, {});
  ASSERT_EQ(c.hits.size(), 1u);
  EXPECT_EQ(c.hits[0].line, 2u);
  EXPECT_EQ(c.hits[0].text, "c\xEF\xBF\xBD");
  EXPECT_TRUE(make("x").scan("", 10, {}).hits.empty());
  // Invalid bytes read as U+FFFD, one per maximal ill-formed piece.
  const auto bad = make("z").scan("\xE2\x82z\n", 10, {});
  ASSERT_EQ(bad.hits.size(), 1u);
  EXPECT_EQ(bad.hits[0].text, "\xEF\xBF\xBDz");
  EXPECT_EQ(bad.hits[0].ranges, (std::vector<Range>{{1, 2}}));
}

TEST(PatternScan, ContextAndCap) {
  std::string text;
  for (int n = 1; n <= 12; ++n) text += (n == 5 || n == 6 || n == 11 ? "hit " : "line ") + std::to_string(n) + "\n";
  const auto p = make("hit");
  const auto capped = p.scan(text, 1, {});
  ASSERT_EQ(capped.hits.size(), 1u);
  EXPECT_EQ(capped.hits[0].line, 5u);
  EXPECT_TRUE(capped.capped);
  EXPECT_EQ(numbers(capped.context), (std::vector<std::uint32_t>{3, 4, 6, 7}));

  const auto all = p.scan(text, 10, {});
  EXPECT_FALSE(all.capped);
  ASSERT_EQ(all.hits.size(), 3u);
  EXPECT_EQ(numbers(all.context), (std::vector<std::uint32_t>{3, 4, 7, 8, 9, 10, 12}));
}

TEST(PatternScan, StopCheckEvery64KiB) {
  std::string text;
  for (int n = 0; n < 4'000; ++n) text += std::string(99, 'y') + "\n";  // 400,000 bytes
  int asked = 0;
  const auto s = make("q").scan(text, 10, [&] { return ++asked == 3; });
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(asked, 3);
}

TEST(PatternText, ContextTextCutsAt400Units) {
  std::string line(399, 'a');
  line += "\xF0\x9F\x98\x80";  // would be units 400 and 401
  EXPECT_EQ(context_text(line), std::string(399, 'a'));
  EXPECT_EQ(sanitize("\xE2\x81\xA6x\x7F"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
}

}  // namespace
}  // namespace brelk::search

namespace brelk::search {
namespace {

// Between hits a scan searches many lines at once; a pattern whose expression reads line ends
// ("\A\zx" never matches) scans line by line. Both give the same hits, numbers and context.
TEST(PatternScan, SkippingLinesBetweenHitsChangesNothing) {
  std::string text;
  unsigned seed = 7;
  for (int n = 0; n < 3'000; ++n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 16) % 100;
    if (r < 3) text += "a needle here";
    else if (r < 5) text += "needles are not whole words";
    else if (r < 6) text += std::string(70'000, 'z') + " needle";  // a line past the window size
    else text += "hay " + std::to_string(n);
    text += (r % 2) ? "\r\n" : "\n";
  }
  text += "needle at the end without a line feed";
  for (const bool whole : {false, true}) {
    for (const std::size_t cap : {std::size_t{5}, std::size_t{10'000}}) {
      const auto skipping = make("needle", false, whole, true).scan(text, cap, {});
      const auto by_line = make("needle|\\A\\zx", false, whole, true).scan(text, cap, {});
      EXPECT_GT(skipping.hits.size(), 2u);
      EXPECT_EQ(skipping, by_line) << "whole word " << whole << ", cap " << cap;
      // A case-sensitive literal is looked for without the engine between hits.
      EXPECT_EQ(make("needle", true, whole, false).scan(text, cap, {}),
                make("needle|\\A\\zx", true, whole, true).scan(text, cap, {}));
    }
  }
  // A text that is not UTF-8 is matched line by line on its repaired lines.
  const std::string broken = std::string(200, 'a') + "\xC3\xA9\n" + "ne\xFF" "dle\nend\n";
  const auto hits = make("ne.dle", false, false, true).scan(broken, 10, {}).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].line, 2u);
}

// The literal is looked for sixteen places at a time by its first and last bytes: a hit at every
// place of a block, at the end of a 64 KiB window and of the text, and places where only the two
// end bytes agree give what the engine finds line by line.
TEST(PatternScan, LiteralFoundAtEveryPlaceOfABlock) {
  for (const std::string needle : {"q", "qz", "q_z", "needle_literal", "needle_literal_that_is_longer_than_a_block"}) {
    const std::string decoy = needle.size() > 2 ? needle.front() + std::string(needle.size() - 2, '-') + needle.back() : "";
    for (std::size_t lead = 0; lead < 40; ++lead) {
      // The first line puts the hit at `lead` bytes into the text; decoys fill the lines around it.
      std::string text = std::string(lead, 'a') + needle + "\n" + decoy + " " + decoy + "\n";
      const auto by_line = make("(?:" + needle + ")|\\A\\zx", true, false, true);
      const auto literal = make(needle, true, false, false);
      EXPECT_EQ(literal.scan(text, 100, {}), by_line.scan(text, 100, {})) << needle << " at " << lead;
      // The hit as the last bytes of the text, with no line feed after it.
      const std::string at_end = decoy + "\n" + std::string(lead, 'b') + needle;
      const auto found = literal.scan(at_end, 100, {});
      EXPECT_EQ(found, by_line.scan(at_end, 100, {})) << needle << " at the end after " << lead;
      EXPECT_EQ(found.hits.size(), 1u) << needle << " at the end after " << lead;
    }
    // Hits on each side of the first window's end and on the last line of a large text.
    std::string large;
    std::uint32_t line = 0;
    std::vector<std::uint32_t> want;
    while (large.size() < 200'000) {
      ++line;
      const bool hit = (large.size() > 65'400 && large.size() < 65'700) || line % 997 == 0;
      large += hit ? "x " + needle + " y" : "filler " + decoy + " " + std::to_string(line);
      if (hit) want.push_back(line);
      large += "\n";
    }
    large += needle;
    want.push_back(line + 1);
    const auto scan = make(needle, true, false, false).scan(large, 10'000, {});
    std::vector<std::uint32_t> got;
    for (const auto& h : scan.hits) got.push_back(h.line);
    EXPECT_EQ(got, want) << needle;
    EXPECT_EQ(scan, make("(?:" + needle + ")|\\A\\zx", true, false, true).scan(large, 10'000, {})) << needle;
  }
}

}  // namespace
}  // namespace brelk::search

#include "daemon/search/regex_front.hpp"

namespace brelk::search {
namespace {

TEST(RegexFront, RequiredCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"needle_[0-9]+x", "needle_"},
      {"foo+bar", "foo"},        // the repeated o stays once, then the run ends
      {"colou?r", "colo"},       // an optional character leaves the run
      {"ab*cd", "cd"},
      {"a{0,2}bc", "bc"},
      {"xx{2,}y", "xx"},         // at least one: the x stays and ends the run
      {"[abc]def", "def"},
      {"\\d+px", "px"},
      {"\\.txt$", ".txt"},
      {"\\x{41}B\\u0043", "ABC"},
      {"caf\xC3\xA9?s", "caf"},  // a two-byte character leaves the run whole
      {"\xC3\xA9\xC3\xA9+", "\xC3\xA9\xC3\xA9"},
      {"a\\sbc", "bc"},
      {"x(abc)+y", "x"},         // nothing inside a group counts
      {"(?:long|other)z", "z"},
      {"a.b", "a"},
      {"^start", "start"},
      {"a|bcd", ""},             // a top-level alternation
      {"(?i)abc", ""},           // letters of either case
      {"ab(?i:c)", ""},
      {"(?x)a b", ""},
      {"(?s)abc", "abc"},
      {"[", ""},                 // an invalid query
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(regex_front::required(query), want) << query;
}

// A case-sensitive expression that requires some characters passes over the lines without them
// and matches each other line on its own; the same expression behind a top-level alternation
// that reads line ends is matched on every line. Both give the same hits, numbers and context.
TEST(PatternScan, RequiredCharactersChangeNothing) {
  const std::vector<std::string> lines = {
      "needle_42x at the start", "a Needle_1x in the middle", "needle_x", "the end needle_7x",
      "colour", "color", "colr", "neeedle", "xabcabcy", "xy", "a.b", "aXb", "caf\xC3\xA9s", "cafs",
      "start of it", "not the start", "x\tabc\ty",
      // Not UTF-8: lines are matched repaired, the bytes around a hit stay as they are.
      "\xE2\x82needle_3x", "needle_8x \xFF", "needle\xFF_4x", "colo\xC3r"};
  std::string text;
  unsigned seed = 11;
  for (int n = 0; n < 2'000; ++n) {
    seed = seed * 1103515245u + 12345u;
    const unsigned r = (seed >> 16) % 40;
    if (r < lines.size()) text += lines[r];
    else if (r == 39) text += std::string(70'000, 'z') + " needle_99x";  // past the window size
    else text += "hay " + std::to_string(n);
    text += (r % 2) ? "\r\n" : "\n";
  }
  text += "needle_5x without a line feed";
  const std::vector<std::string> queries = {"needle_[0-9]+x", "colou?r", "ne+dle", "x(abc)+y", "a\\.b",
                                            "caf\xC3\xA9?s", "^start", "start$", "[a-z]+_\\d+x$",
                                            "x\\tabc", "needle_\\d+x|colr"};
  for (const auto& q : queries) {
    for (const bool whole : {false, true}) {
      const auto fast = make(q, true, whole, true).scan(text, 10'000, {});
      const auto by_line = make("(?:" + q + ")|\\A\\zx", true, whole, true).scan(text, 10'000, {});
      EXPECT_EQ(fast, by_line) << q << ", whole word " << whole;
      if (!whole) {
        EXPECT_FALSE(fast.hits.empty()) << q;
      }
    }
  }
  for (const std::string q : {"needle_", "colour", "xabc"}) {
    EXPECT_EQ(make(q, true, false, false).scan(text, 10'000, {}),
              make("(?:" + q + ")|\\A\\zx", true, false, true).scan(text, 10'000, {}))
        << q;
  }
}

}  // namespace
}  // namespace brelk::search
