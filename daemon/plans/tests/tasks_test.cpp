// The task list parser over small inline texts: kinds of lines, markers, numbers, titles,
// properties, nesting, groups, fences, conflicts and the two bounds.
#include "daemon/plans/tasks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/plans/keys.hpp"
#include "daemon/plans/tests/util.hpp"

namespace brelk::plans {
namespace {

// The only row of a one-line text, or none.
std::optional<Task> row_of(const std::string& line) {
  const Parsed p = parse(line);
  if (p.tasks.empty()) return std::nullopt;
  // EXPECT rather than ASSERT, because a fatal assertion returns void and this function has a
  // result.
  EXPECT_EQ(p.tasks.size(), 1u) << line;
  return p.tasks[0];
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Parse, WorkedExampleRowByRow) {
  const std::string text =
      "# Release\n"
      "\n"
      "## 1. Prepare\n"
      "- [x] 1.1 Write notes \xE2\x80\x94 merged 2025-03-04\n"
      "- [/] 1.2 [Tag build](notes.md) [REL-7](https://t/REL-7)\n"
      "  - [ ] 1.2a Sign it\n"
      "    - waits on: 1.1, 9.9\n"
      "  - [R] 1.2b Check\n"
      "    - in review: second look\n"
      "- [h] Unnumbered\n"
      "  - blocked: waiting on legal\n"
      "## 2. Ship\n"
      "- [-] 2.1 Old step\n";
  const Parsed p = parse(text);
  // Designated initialisers must follow the order in which Task declares its fields. A field left
  // out keeps its default, so "Sign it" names no marker for its empty box.
  const std::vector<Task> want = {
      {.title = "Prepare", .number = "1", .line = 3, .group = true, .heading = true,
       .marker = Marker::todo, .shown = Marker::doing},
      {.parent = 0, .title = "Write notes", .number = "1.1", .merged = "2025-03-04", .line = 4,
       .marker = Marker::done, .shown = Marker::done, .depth = 1},
      {.parent = 0, .title = "Tag build", .number = "1.2",
       .ticket = Ticket{"REL-7", "https://t/REL-7"}, .line = 5, .group = true,
       .marker = Marker::doing, .shown = Marker::doing, .depth = 1},
      {.parent = 2, .title = "Sign it", .waits_on = {"1.1", "9.9"}, .number = "1.2a", .line = 6,
       .depth = 2},
      {.parent = 2, .title = "Check", .number = "1.2b", .mark = "second look", .line = 8,
       .marker = Marker::review, .shown = Marker::review, .depth = 2},
      {.parent = 0, .title = "Unnumbered", .bullet = StateBullet{"blocked", "waiting on legal"},
       .line = 10, .marker = Marker::hold, .shown = Marker::hold, .depth = 1},
      {.title = "Ship", .number = "2", .line = 12, .group = true, .heading = true,
       .marker = Marker::todo, .shown = Marker::dropped},
      {.parent = 6, .title = "Old step", .number = "2.1", .line = 13, .marker = Marker::dropped,
       .shown = Marker::dropped, .depth = 1},
  };
  ASSERT_EQ(p.tasks.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(p.tasks[i], want[i]) << "row " << i;
  // Six checkbox lines; the two heading rows are not counted as tasks.
  EXPECT_EQ(p.total, 6u);
  EXPECT_FALSE(p.problem);
  EXPECT_TRUE(notices(p).empty());
  // Row 3 waits on 1.1, which exists, and on 9.9, which does not; one missing number is enough for
  // the flag.
  const auto flags = flags_all(p);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(flags[i], i == 3 ? std::vector{RowFlag::waits_on_missing} : std::vector<RowFlag>{})
        << "row " << i;
    EXPECT_TRUE(notes(p.tasks[i]).empty());
  }
  // The leaves are 1.1, 1.2a, 1.2b and the unnumbered task, and of these 1.1 is done. 1.2 is left
  // out as a parent and 2.1 as dropped.
  EXPECT_EQ(count(p), (Counts{1, 4}));
}

// A task line needs a bullet with a space right after it, a box holding one character, and a blank
// or the end of the line after the box. That character may take several bytes, as \xC3\xA9 does. A
// control or direction character is stored in `unknown_marker` as U+FFFD.
TEST(Parse, SingleLines) {
  struct Case {
    std::string line;
    bool task;
    Marker marker = Marker::todo;
    std::optional<std::string> number = {};
    std::string title = {};
    std::optional<std::string> unknown = {};
  };
  const std::vector<Case> cases = {
      {"* [X] Ship it", true, Marker::done, {}, "Ship it"},
      {"- [ ]", true, Marker::todo, {}, ""},
      {"- [x]done", false},
      {"-\t[x] a", false},
      {"+ [ ] 2b Try", true, Marker::todo, "2b", "Try"},
      {"- [ ] [WIP] tidy", true, Marker::todo, {}, "[WIP] tidy"},
      {"- [ ] [Docs](docs.md) and more", true, Marker::todo, {}, "Docs and more"},
      {"1. [ ] x", false},
      {"-  \t [ ] spaced", true, Marker::todo, {}, "spaced"},
      {"- [] x", false},
      {"- [ab] x", false},
      {"   - [ ] indented", true, Marker::todo, {}, "indented"},
      // Every glyph of the table, capitals folded, and unknown ones kept as written.
      {"- [/] a", true, Marker::doing, {}, "a"},
      {"- [h] a", true, Marker::hold, {}, "a"},
      {"- [H] a", true, Marker::hold, {}, "a"},
      {"- [r] a", true, Marker::review, {}, "a"},
      {"- [x] a", true, Marker::done, {}, "a"},
      {"- [>] a", true, Marker::deferred, {}, "a"},
      {"- [-] a", true, Marker::dropped, {}, "a"},
      {"- [?] a", true, Marker::fog, {}, "a"},
      {"- [~] a", true, Marker::todo, {}, "a", "[~]"},
      {"- [Q] a", true, Marker::todo, {}, "a", "[Q]"},
      {"- [\xC3\xA9] a", true, Marker::todo, {}, "a", "[\xC3\xA9]"},
      {"- [\x07] a", true, Marker::todo, {}, "a", "[\xEF\xBF\xBD]"},
      {"- [\xE2\x80\xAE] a", true, Marker::todo, {}, "a", "[\xEF\xBF\xBD]"},
      // Numbers in front of the title.
      {"- [ ] 1.2a. Title", true, Marker::todo, "1.2a", "Title"},
      {"- [ ] 12.3.4 Deep", true, Marker::todo, "12.3.4", "Deep"},
      {"- [ ] 1ab Title", true, Marker::todo, {}, "1ab Title"},
      {"- [ ] 1A Title", true, Marker::todo, {}, "1A Title"},
      {"- [ ] 3\xC2\xA0Wide", true, Marker::todo, "3", "Wide"},
  };
  for (const Case& c : cases) {
    const auto row = row_of(c.line);
    ASSERT_EQ(row.has_value(), c.task) << c.line;
    // A refused line has no row to compare, so its case fills in just the first two fields.
    if (!row) continue;
    EXPECT_EQ(row->marker, c.marker) << c.line;
    EXPECT_EQ(row->shown, c.marker) << c.line;
    EXPECT_EQ(row->number, c.number) << c.line;
    EXPECT_EQ(row->title, c.title) << c.line;
    EXPECT_EQ(row->unknown_marker, c.unknown) << c.line;
  }
  const auto odd = row_of("- [~] 4 Odd");
  EXPECT_EQ(notes(*odd),
            std::vector<std::string>{"The marker [~] is unknown, so the task shows as not started."});
}

// A number is made of ASCII digit groups joined by single dots, then at most one lowercase letter,
// then at most one dot, which is dropped: "1.2a." gives "1.2a", while "1.." has one dot too many.
TEST(NumberOf, AcceptedAndRefused) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1", "1"},         {"1.", "1"},        {"1.2", "1.2"}, {"12.3.4", "12.3.4"},
      {"3b", "3b"},       {"1.2a.", "1.2a"},  {"", {}},       {".", {}},
      {"a1", {}},         {"1..2", {}},       {"1.a", {}},    {"1ab", {}},
      {"1A", {}},         {"1.2.", "1.2"},    {"1..", {}},    {"+1", {}},
      {"\xD9\xA1", {}},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(number_of(word), want) << word;
  // The rest comes back trimmed on both sides; when the first word is no number, the whole trimmed
  // text is the rest.
  EXPECT_EQ(split_number("  7.1 \t rest  "), (std::pair<std::optional<std::string>, std::string_view>{"7.1", "rest"}));
  EXPECT_EQ(split_number(" x 1 "), (std::pair<std::optional<std::string>, std::string_view>{std::nullopt, "x 1"}));
}

// Literals are split after a hex escape, as in "a\x07" "b", because the escape would otherwise
// take in the hex digits that follow it, such as b.
TEST(Parse, TitlesLinksTicketsAndMergeDates) {
  const std::string dash = " \xE2\x80\x94 merged ";
  struct Case {
    std::string raw;
    std::string title;
    std::optional<std::string> merged = {};
    std::optional<Ticket> ticket = {};
  };
  // One merge date is taken, from the end, so an earlier one stays in the title. Month 13 and day
  // 32 are refused; the day limit of 31 does not depend on the month. A ticket is a bracket that
  // follows a leading link, with 1 to 100 characters, not bytes: 101 letters stay in the title.
  // Its link is optional, and text after the ticket is dropped.
  const std::vector<Case> cases = {
      {"Ship" + dash + "2024-05-02", "Ship", "2024-05-02"},
      {"Ship  " + dash + " 2024-05-02  ", "Ship", "2024-05-02"},
      {"Ship" + dash + "2024-13-01", "Ship" + dash + "2024-13-01"},
      {"Ship" + dash + "2024-02-32", "Ship" + dash + "2024-02-32"},
      {"Ship" + dash + "2024-02-30", "Ship", "2024-02-30"},
      {"Ship" + dash + "0999-01-01", "Ship" + dash + "0999-01-01"},
      {"Ship" + dash + "2024-+1-05", "Ship", "2024-+1-05"},
      {"Ship" + dash + "2024-1-05", "Ship" + dash + "2024-1-05"},
      {"A" + dash + "2020-01-01" + dash + "2021-02-03", "A" + dash + "2020-01-01", "2021-02-03"},
      {"Ship - merged 2024-05-02", "Ship - merged 2024-05-02"},
      {"[A](b) [", "A ["},
      {"[A](b) [X]", "A", {}, Ticket{"X", {}}},
      {"[A](b) []", "A []"},
      {"[A](b) [X] ( u ) tail", "A", {}, Ticket{"X", "u"}},
      {"[A](b) [X]()", "A", {}, Ticket{"X", {}}},
      {"[A](b) [X] (u", "A", {}, Ticket{"X", {}}},
      {"[A](b) [" + repeat("\xC3\xA9", 100) + "]", "A", {}, Ticket{repeat("\xC3\xA9", 100), {}}},
      {"[A](b) [" + repeat("t", 101) + "]", "A [" + repeat("t", 101) + "]"},
      {"[A](b", "[A](b"},
      {"[A] (b)", "[A] (b)"},
      {"[Tag](x.md) and [REL-1](u)", "Tag and [REL-1](u)"},
      {"[L](x) [T-1](u)" + dash + "2024-01-31", "L", "2024-01-31", Ticket{"T-1", "u"}},
      {"a\x07" "b\xE2\x80\xAE" "c\xC2\x85" "d\xE2\x81\xA6" "e\xD8\x9C" "f", "abcdef"},
  };
  for (const Case& c : cases) {
    // The "1 " in front shows that the number is taken off before the title is read; otherwise no
    // link could stand at the front.
    const auto row = row_of("- [ ] 1 " + c.raw);
    ASSERT_TRUE(row) << c.raw;
    EXPECT_EQ(row->title, c.title) << c.raw;
    EXPECT_EQ(row->merged, c.merged) << c.raw;
    EXPECT_EQ(row->ticket, c.ticket) << c.raw;
    EXPECT_EQ(row->number, "1") << c.raw;
  }
}

TEST(Parse, TitleCutEndsOnACharacterBoundary) {
  // 4,095 bytes and a two-byte character: the cut falls inside it and steps back before it.
  const auto row = row_of("- [ ] " + repeat("a", 4095) + "\xC3\xA9" + "tail");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, repeat("a", 4095));
  EXPECT_TRUE(row->cut);
  const auto fits = row_of("- [ ] " + repeat("a", 4094) + "\xC3\xA9");
  // 4,094 + 2 bytes fill the bound of 4,096 exactly, so nothing is cut.
  EXPECT_EQ(fits->title.size(), 4096u);
  EXPECT_FALSE(fits->cut);
  // Removed characters do not count against the bound.
  EXPECT_FALSE(row_of("- [ ] " + repeat("a", 4096) + repeat("\x07", 10))->cut);
  // The identity has its own bound of 512 bytes with the same step back: 511 + 3 bytes go over it
  // and leave 511, while 509 + 3 fit.
  EXPECT_EQ(identity_text(*row), repeat("a", 512));
  EXPECT_EQ(cut_identity(repeat("a", 511) + "\xE2\x82\xAC"), repeat("a", 511));
  EXPECT_EQ(cut_identity(repeat("a", 509) + "\xE2\x82\xAC"), repeat("a", 509) + "\xE2\x82\xAC");
}

TEST(Parse, Properties) {
  const Parsed p = parse(
      "- [ ] 1 Task\n"
      "- waits on: 1\n"                // same indentation: ignored
      "  - waits on: 2, 3 x 4.1,,5.\n"  // pieces that are no number are dropped
      "  - blocked: : first\n"
      "  - blocked: second\n"
      "  * in review: one\n"
      "  * in review: two\x07\n"
      "  + staged: plus is no property\n"
      "  - Blocked: case matters\n"
      "  - executing now\n"
      "# Plain heading\n"
      "  - exploring: under a heading\n"
      "- [ ] 2 Other\n"
      "\t- in review:   \n"
      "\t- lifts when: " + repeat("\xE2\x80\xAE", 3) + "ok\n"
      "- [ ] 3 Marks\n"
      "  - in review: " + repeat("\xC3\xA9", 70) + "\n"
      "  - waits on: " + [] {
        // Numbers parted by spaces alone, five more than a task keeps; the lambda is called in
        // place to build them inside the text.
        std::string s;
        for (int i = 1; i <= 25; ++i) s += std::to_string(i) + " ";
        return s;
      }() + "\n");
  ASSERT_EQ(p.tasks.size(), 3u);
  const Task& a = p.tasks[0];
  EXPECT_EQ(a.waits_on, (std::vector<std::string>{"2", "3", "4.1", "5"}));
  // The first state bullet stays although a second one follows, and the extra colon in front of
  // its value is stripped.
  EXPECT_EQ(a.bullet, (StateBullet{"blocked", "first"}));
  // For "in review" the last line wins, unlike the state bullet, and the control character is
  // removed.
  EXPECT_EQ(a.mark, "two");
  const Task& b = p.tasks[1];
  EXPECT_FALSE(b.mark);
  EXPECT_EQ(b.bullet, (StateBullet{"lifts when", "ok"}));
  const Task& c = p.tasks[2];
  // Cut at 60 characters, not bytes: the 70 two-byte characters shrink to 120 bytes.
  EXPECT_EQ(c.mark, repeat("\xC3\xA9", 60));
  ASSERT_EQ(c.waits_on.size(), 20u);
  EXPECT_EQ(c.waits_on.back(), "20");
  // The first task waits on 2 and 3, which exist, and on 4.1 and 5, which do not; the third misses
  // 4 to 20. The flag appears once however many numbers are missing.
  EXPECT_EQ(flags_all(p), (std::vector<std::vector<RowFlag>>{{RowFlag::waits_on_missing}, {}, {RowFlag::waits_on_missing}}));

  // "executing" without a colon is a state of its own.
  EXPECT_EQ(parse("- [ ] x\n  - executing now\n").tasks[0].bullet, (StateBullet{"executing", "now"}));
}

TEST(Parse, NestingStopsAtDepthFive) {
  std::string text;
  // Indents grow by two columns from 0 to 14, so t6 and t7 would be at depths 6 and 7 without the
  // limit; they stay at 5 and hang on t4.
  for (int i = 0; i < 8; ++i) text += std::string(2 * i, ' ') + "- [ ] t" + std::to_string(i) + "\n";
  text += "- [ ] back\n";
  const Parsed p = parse(text);
  ASSERT_EQ(p.tasks.size(), 9u);
  const std::vector<int> depth = {0, 1, 2, 3, 4, 5, 5, 5, 0};
  const std::vector<std::optional<std::size_t>> parent = {{}, 0, 1, 2, 3, 4, 4, 4, {}};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(p.tasks[i].depth, depth[i]) << i;
    EXPECT_EQ(p.tasks[i].parent, parent[i]) << i;
    // t0 to t4 have children; t5 has none, as t6 and t7 became its siblings.
    EXPECT_EQ(p.tasks[i].group, i <= 4) << i;
  }
  // Under a group heading the heading is the first ancestor.
  const Parsed g = parse("## 1. G\n- [ ] a\n  - [ ] b\n    - [ ] c\n      - [ ] d\n        - [ ] e\n          - [ ] f\n");
  // The heading takes depth 0, so a to e stand at 1 to 5, and f joins e under d, which is row 4.
  EXPECT_EQ(g.tasks.back().depth, 5);
  EXPECT_EQ(g.tasks.back().parent, 4u);
  // A shallower line than its sibling's parent closes the deeper ones.
  const Parsed s = parse("- [ ] a\n    - [ ] b\n  - [ ] c\n");
  // c at column 2 closes b at column 4, but a at column 0 stays open and becomes the parent of c.
  EXPECT_EQ(s.tasks[2].parent, 0u);
}

// A heading becomes a row when its number ends in a dot and a task follows before the next
// heading; "## 3. A" above a task also numbered 3 gives none. For `shown`, dropped children are
// set aside unless all are dropped. If the rest agree, their marker is shown, otherwise doing:
// done and dropped give done, fog and hold give doing.
TEST(Parse, GroupHeadings) {
  struct Case {
    std::string text;
    std::size_t headings;
    Marker shown = Marker::todo;
  };
  const std::vector<Case> cases = {
      {"## 1. A\n- [-] x\n- [-] y\n", 1, Marker::dropped},
      {"## 1. A\n- [x] x\n- [-] y\n", 1, Marker::done},
      {"## 1. A\n- [h] x\n- [h] y\n", 1, Marker::hold},
      {"## 1. A\n- [ ] x\n- [x] y\n", 1, Marker::doing},
      {"## 1. A\n- [ ] x\n- [ ] y\n", 1, Marker::todo},
      {"## 1. A\n- [?] x\n- [h] y\n", 1, Marker::doing},
      {"## 1. A\n- [ ] x\n- [~] y\n", 1, Marker::todo},
      {"## 1. A\n- [/] x\n  - [x] y\n", 1, Marker::doing},  // only direct children count
      {"## 1. A\nprose\n## 2. B\n", 0},
      {"## 3. A\n- [ ] 3. x\n", 0},
      {"## 1 A\n- [ ] x\n", 0},
      {"## Setup\n- [ ] x\n", 0},
      {"## 1. A\n  - blocked: b\n- [ ] x\n", 1},  // properties are passed over
      {"    ## 1. A\n- [ ] x\n", 0},                 // four columns: no heading
      {"####### 1. A\n- [ ] x\n", 0},
      {"##1. A\n- [ ] x\n", 0},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    std::size_t headings = 0;
    for (const Task& t : p.tasks) headings += t.heading;
    EXPECT_EQ(headings, c.headings) << c.text;
    if (c.headings == 1) {
      EXPECT_EQ(p.tasks[0].shown, c.shown) << c.text;
      EXPECT_TRUE(p.tasks[0].group);
      EXPECT_EQ(p.tasks[1].parent, 0u);
    } else if (!p.tasks.empty()) {
      EXPECT_FALSE(p.tasks[0].parent) << c.text;
    }
  }
  // A heading ends the current task: its properties no longer apply.
  EXPECT_FALSE(parse("- [ ] x\n# H\n  - blocked: b\n").tasks[0].bullet);
}

// The first row with a number stays unmarked; a later one with the same number is marked, whatever
// its title. Rows without a number are not compared, so the second c stays unmarked.
TEST(Parse, RepeatedNumbers) {
  const Parsed p = parse("- [ ] 2.1 a\n- [ ] 2.1 b\n- [ ] c\n- [ ] c\n");
  EXPECT_FALSE(p.tasks[0].repeats_number);
  EXPECT_TRUE(p.tasks[1].repeats_number);
  EXPECT_FALSE(p.tasks[3].repeats_number);
  EXPECT_EQ(notes(p.tasks[1]), std::vector<std::string>{"Repeats number 2.1"});
  EXPECT_EQ(flags_all(p)[1], std::vector{RowFlag::repeats_number});
}

// A fence closes with the same character, at least as many of them, and no text after them: "~~~~"
// runs on past "~~~" and ends at "~~~~~". An unclosed fence hides the rest of the text. Four
// columns of indentation or just two backticks open none.
TEST(Parse, FencesAndLineEndings) {
  struct Case {
    std::string text;
    std::vector<std::string> titles;
  };
  const std::vector<Case> cases = {
      {"```\n- [ ] in\n```\n- [ ] out\n", {"out"}},
      {"~~~~\n~~~\n- [ ] in\n~~~~~\n- [ ] out\n", {"out"}},
      {"```js\n```js\n- [ ] in\n```\n- [ ] out\n", {"out"}},
      {"```\n- [ ] in\n~~~\n- [ ] still in\n", {}},
      {"    ```\n- [ ] a\n", {"a"}},
      {"``\n- [ ] a\n", {"a"}},
      {"- [ ] a\r\n- [ ] b\r\r\n", {"a", "b"}},
      {"\xEF\xBB\xBF- [ ] a\n", {"a"}},
      {"\xEF\xBB\xBF", {}},
      {"", {}},
      {"- [ ] last line without a feed", {"last line without a feed"}},
  };
  for (const Case& c : cases) {
    const Parsed p = parse(c.text);
    std::vector<std::string> titles;
    for (const Task& t : p.tasks) titles.push_back(t.title);
    EXPECT_EQ(titles, c.titles) << c.text;
    EXPECT_EQ(p.total, c.titles.size()) << c.text;
  }
  // The byte-order mark does not shift line numbers; blank and fenced lines count.
  EXPECT_EQ(parse("\xEF\xBB\xBF\n```\n```\n- [ ] a").tasks[0].line, 4u);
  EXPECT_EQ(parse("a\r\n\r\n- [ ] a").tasks[0].line, 3u);
}

// The mark is seven "<" at the very start of a line, and it counts inside a fence and after a
// byte-order mark too. The marks "=======" and ">>>>>>>" alone do not count.
TEST(Parse, MergeConflict) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"- [ ] a\n<<<<<<< HEAD\n- [ ] b\n", true},
      {"```\n<<<<<<< mine\n```\n", true},
      {"\xEF\xBB\xBF<<<<<<<", true},
      {"  <<<<<<< HEAD\n- [ ] a\n", false},
      {"<<<<<< HEAD\n- [ ] a\n", false},
      {"=======\n>>>>>>> theirs\n- [ ] a\n", false},
  };
  for (const auto& [text, conflict] : cases) {
    const Parsed p = parse(text);
    EXPECT_EQ(p.problem == ParseProblem::merge_conflict, conflict) << text;
    if (conflict) {
      // Not even the tasks before the mark survive, as "- [ ] a" in the first case shows.
      EXPECT_TRUE(p.tasks.empty());
      EXPECT_EQ(p.total, 0u);
      EXPECT_EQ(notices(p), std::vector<std::string>{"tasks.md has a merge conflict."});
    }
  }
}

TEST(Parse, SizeBoundOnTheRawBytes) {
  std::string text = "- [ ] a\n";
  // The filler forms one long second line that is no task, so the row count stays 1.
  text += std::string(kMaxFileBytes - text.size(), 'x');
  ASSERT_EQ(text.size(), kMaxFileBytes);
  EXPECT_EQ(parse(text).tasks.size(), 1u);
  text += 'x';
  const Parsed big = parse(text);
  EXPECT_EQ(big.problem, ParseProblem::too_large);
  EXPECT_TRUE(big.tasks.empty());
  EXPECT_EQ(notices(big), std::vector<std::string>{"tasks.md is too large."});
  // Invalid bytes grow threefold when decoded; the file still fits.
  std::string odd = "- [ ] \xFF" "b\n";
  // Filled to the bound exactly, so a check made after decoding would refuse this text.
  odd += std::string(kMaxFileBytes - odd.size(), '\xFF');
  const Parsed decoded = parse(odd);
  EXPECT_FALSE(decoded.problem);
  ASSERT_EQ(decoded.tasks.size(), 1u);
  EXPECT_EQ(decoded.tasks[0].title, "\xEF\xBF\xBD" "b");
}

TEST(Parse, RowBound) {
  std::string text;
  for (std::size_t i = 0; i < kMaxTaskRows; ++i) text += "- [ ] t\n";
  const Parsed exact = parse(text);
  EXPECT_EQ(exact.tasks.size(), kMaxTaskRows);
  EXPECT_TRUE(notices(exact).empty());
  // The task past the bound leaves the last row without a current task: its bullet is not
  // taken by the row above. Group headings still add rows.
  text += "- [ ] over\n  - blocked: not mine\n## 9. G\n- [ ] under\n";
  const Parsed over = parse(text);
  // The total counts on past the bound: 2,000 rows, then "over" and "under".
  EXPECT_EQ(over.total, 2002u);
  // 2,000 tasks and the heading; "under" gets no row although its heading does.
  ASSERT_EQ(over.tasks.size(), kMaxTaskRows + 1);
  EXPECT_FALSE(over.tasks[kMaxTaskRows - 1].bullet);
  EXPECT_TRUE(over.tasks.back().heading);
  EXPECT_EQ(notices(over), std::vector<std::string>{"Showing 2,000 of 2,002 tasks"});
}

// The first valid pointer line of a task wins: a keeps its spec and passes over the initiative,
// while b skips the invalid "a/b/c" and takes q3.
TEST(Parse, PointerLinesOnlyWhenAsked) {
  const std::string text =
      "- [ ] a\n"
      "  - spec: `team/add-login`\n"
      "  - initiative: other\n"
      "- [ ] b\n"
      "  - spec: a/b/c\n"
      "  * initiative: q3\n";
  const Parsed with = parse_with(text, true);
  ASSERT_EQ(with.tasks.size(), 2u);
  EXPECT_EQ(with.tasks[0].pointer, (Pointer{"add-login", "team", PointerKind::spec}));
  EXPECT_EQ(with.tasks[1].pointer, (Pointer{"q3", std::nullopt, PointerKind::initiative}));
  const Parsed without = parse(text);
  EXPECT_FALSE(without.tasks[0].pointer);
  EXPECT_FALSE(without.tasks[1].pointer);
}

// Digits are grouped in threes from the right, so 1234567 starts with a group of one. The last
// value is the largest a 64-bit unsigned integer holds.
TEST(GroupDigits, Commas) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {2500, "2,500"}, {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(group_digits(n), text);
}

}  // namespace
}  // namespace brelk::plans
