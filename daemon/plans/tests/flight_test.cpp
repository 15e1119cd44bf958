// Flight summaries: titles and reasons of proposal texts, in-flight, next task, lead spec,
// shared initiative and open sub-tasks.
#include "daemon/plans/flight.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace brelk::plans {
namespace {

// The rows also fix which source wins. An empty heading in the proposal gives the fallback even
// though the task list has a heading, while a proposal without a level 1 heading lets the heading
// of the task list through.
TEST(Title, FromProposalTexts) {
  using O = std::optional<std::string_view>;
  struct Case {
    std::string name;
    O proposal;
    O tasks;
    std::string want;
  };
  // 118 letters and two of the three two-byte characters make 120 characters but 122 bytes, so
  // this row shows that the limit counts characters.
  const std::string long_heading = "# " + std::string(118, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9 end";
  const std::vector<Case> cases = {
      {"prefix", "# Change: Add login\n", {}, "Add login"},
      {"prefix in any case", "# CHANGE:Add login\n", {}, "Add login"},
      {"initiative prefix", "# initiative:   Q3 cleanup\n", {}, "Q3 cleanup"},
      {"prefix alone", "# Change:\n", {}, "fallback"},
      {"empty heading", "# \n", "# From tasks\n", "fallback"},
      {"emphasis and links", "# The **new** login [flow](docs/flow.md) ##\n", {}, "The new login flow"},
      {"code, tildes, controls", "# `a`\t~~b~~\xE2\x80\x8B c\xEF\xBB\xBF\xE2\x80\xAE d\n", {}, "a b c d"},
      {"unclosed link kept", "# [a](b and [c\n", {}, "[a](b and [c"},
      {"heading inside a fence", "```\n# Not this\n```\n# This\n", {}, "This"},
      {"no space after #", "#Tight\n## Two\n", "# Task list\n", "Task list"},
      {"reason when no heading", "## Why\n\n- Users cannot sign in. They must ask support.\n", {}, "Users cannot sign in."},
      {"no proposal, no heading", {}, "- [ ] a\n", "fallback"},
      {"nothing at all", {}, {}, "fallback"},
      {"proposal without anything", "text\n", {}, "fallback"},
      {"crlf", "# Change: Add\r\n", {}, "Add"},
      {"ill-formed bytes read as U+FFFD", "# a\xE2\x82" "b\xFF\n", {}, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"cut at 120 characters", long_heading, {}, std::string(118, 'a') + "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(title(c.proposal, c.tasks, "fallback"), c.want) << c.name;
}

TEST(Why, ReasonSentences) {
  // The reason is the first sentence below a heading that reads just "Why". The rows show that
  // wrapped lines are joined with a space, that the dot in "1.2" ends no sentence, and that fenced
  // text is passed over both as heading and as content.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"# T\n## Why\n\n- Users cannot sign in. They must ask support.\n", "Users cannot sign in."},
      {"## Why \nFirst line\ngoes on! More.\n\nNext paragraph.\n", "First line goes on!"},
      {"## Why\nNo stop at all\n## What\nx.\n", "No stop at all"},
      {"## Why\nVersion 1.2 is out. Yes.\n", "Version 1.2 is out."},
      {"```\n## Why\nFenced.\n```\n", std::nullopt},
      {"## Why this\nNot the section.\n", std::nullopt},
      {"## Why\n```\ncode.\n```\nAfter the fence.\n", "After the fence."},
      {"## Why\n\n\n", std::nullopt},
      {"## Why\n* **Bold** reason?\n", "Bold reason?"},
      {"## Why\n\xE2\x80\x8B\n", std::nullopt},  // cleans to nothing
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(why(text), want) << text;
  // why_sentence keeps the emphasis marks that why removes from the same text.
  EXPECT_EQ(why_sentence("## Why\n* **Bold** reason?\n"), "**Bold** reason?");
  EXPECT_EQ(first_heading("  # indented\n# Real one\n"), "Real one");
  EXPECT_EQ(first_heading("no heading\n"), std::nullopt);
}

// A pin, a held row, recent activity or a doing leaf each suffice for an open list. A finished
// list outranks them: the first row is pinned, held and active right now, and still not in flight.
TEST(InFlight, Table) {
  const Parsed all_done = parse("- [x] a\n- [x] b\n");
  const Parsed open = parse("- [x] a\n- [ ] b\n");
  const Parsed doing = parse("- [x] a\n- [/] b\n");
  const Parsed fog = parse("- [?] a\n");
  const Parsed grouped_doing = parse("- [/] parent\n  - [ ] child\n");
  const std::int64_t now = 1'000'000;
  struct Case {
    std::string name;
    const Parsed* parsed;
    Held held;
    std::optional<std::int64_t> pinned, active;
    bool want;
  };
  // The day is a half-open range in seconds: activity 86,399 seconds ago counts, 86,400 seconds
  // ago does not. In the last row, now minus the smallest int64 would overflow, which is undefined
  // for signed integers, so the age has to saturate and read as very old.
  const std::vector<Case> cases = {
      {"all leaves done, though pinned", &all_done, {0}, now, now, false},
      {"pinned", &open, {}, 5, {}, true},
      {"held", &open, {1}, {}, {}, true},
      {"active within a day", &open, {}, {}, now - 86'399, true},
      {"active a day ago", &open, {}, {}, now - 86'400, false},
      {"active in the future", &open, {}, {}, now + 10, true},
      {"a doing row", &doing, {}, {}, {}, true},
      {"nothing going on", &open, {}, {}, {}, false},
      {"only fog, quiet", &fog, {}, {}, {}, false},
      {"only fog, pinned", &fog, {}, 1, {}, true},
      {"a doing row with children does not count", &grouped_doing, {}, {}, {}, false},
      {"saturating", &open, {}, {}, std::numeric_limits<std::int64_t>::min(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_flight(*c.parsed, c.held, c.pinned, c.active, now), c.want) << c.name;
  }
  // The opposite extreme: the smallest now minus the largest active time would overflow downwards,
  // and must still read as activity in the future.
  EXPECT_TRUE(in_flight(open, {}, {}, std::numeric_limits<std::int64_t>::max(),
                        std::numeric_limits<std::int64_t>::min()));
}

TEST(NextTask, Table) {
  struct Case {
    std::string name;
    std::string text;
    Held held;
    std::optional<std::size_t> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}, {}},
      {"first doing", "- [ ] a\n- [/] b\n- [/] c\n", {}, 1},
      {"held doing skipped, first ready todo", "- [/] a\n- [ ] b\n", {0}, 1},
      {"all held doing, no todo", "- [/] a\n- [x] b\n", {0}, {}},
      {"waits on a task in review", "- [r] 1 a\n- [ ] 2 b\n  - waits on: 1\n", {}, {}},
      {"waits met by done and dropped", "- [x] 1 a\n- [-] 2 b\n- [ ] 3 c\n  - waits on: 1 2\n", {}, 2},
      {"waits on a missing number", "- [ ] 1 a\n  - waits on: 9\n- [ ] 2 b\n", {}, 1},
      {"first row of a repeated number decides", "- [ ] 2 c\n  - waits on: 1\n- [ ] 1 a\n- [x] 1 b\n", {}, 1},
      {"groups are skipped", "## 1. G\n- [/] 1.1 p\n  - [ ] 1.1.1 c\n", {}, 2},
      {"all leaf tasks done", "- [x] a\n- [x] b\n", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(next_task(parse(c.text), c.held), c.want) << c.name;
}

TEST(Lead, Table) {
  using C = LeadCandidate;
  struct Case {
    std::string name;
    std::vector<C> candidates;
    std::optional<std::int64_t> want;
  };
  // Going by the row names, a candidate reads as pin time, active time, id and in flight. A pin
  // beats any activity, the later time wins, and equal times fall to the larger id. Having no
  // active time ranks even below time 0.
  const std::vector<Case> cases = {
      {"none in flight", {{5, 5, 1, false}}, {}},
      {"pinned beats recently active", {{{}, 900, 1, true}, {10, 5, 2, true}}, 2},
      {"pinned later wins", {{20, {}, 1, true}, {10, {}, 2, true}}, 1},
      {"same pin time: the larger id", {{10, {}, 3, true}, {10, {}, 2, true}}, 3},
      {"pinned but not in flight is passed over", {{99, {}, 1, false}, {{}, 5, 2, true}}, 2},
      {"active later wins", {{{}, 5, 9, true}, {{}, 7, 1, true}}, 1},
      {"absent active time is the smallest", {{{}, {}, 9, true}, {{}, 0, 1, true}}, 1},
      {"no times: the larger id", {{{}, {}, 3, true}, {{}, {}, 8, true}, {{}, {}, 5, true}}, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(lead(c.candidates), c.want) << c.name;
}

TEST(SharedInitiative, Table) {
  // Each entry lists the child specs, then the initiative's own id, then its order.
  const std::vector<Parent> parents = {
      {{1, 2, 3}, 10, 5},
      {{1, 2}, 11, 1},
      {{1, 2}, 12, 1},
      {{4}, 13, 0},
  };
  struct Case {
    std::string name;
    std::vector<std::int64_t> specs;
    std::optional<std::int64_t> want;
  };
  // For specs 1 and 2, initiatives 10, 11 and 12 all cover both; order 1 beats 5, and then id 11
  // beats 12. Initiative 13 may be among the specs itself, but only together with one of its
  // children.
  const std::vector<Case> cases = {
      {"covered by one", {1, 3}, 10},
      {"ties: smaller order, then smaller id", {1, 2}, 11},
      {"the initiative itself with a child", {13, 4}, 13},
      {"only the initiative itself", {13}, {}},
      {"not covered", {1, 4}, {}},
      {"nothing given", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_initiative(parents, c.specs), c.want) << c.name;
  // The count of covered specs decides before the order.
  EXPECT_EQ(shared_initiative({{{1}, 30, 0}, {{1, 30}, 31, 9}}, {1, 30}), 31);
  // Two identical entries tie on every key, and the answer is still their common id.
  EXPECT_EQ(shared_initiative({{{1}, 20, 0}, {{1}, 20, 0}}, {1}), 20);
}

TEST(OpenSubtasks, BelowARow) {
  // The numbers at the line ends are row indices, with the group heading as row 0; the checks
  // below use them.
  const Parsed p = parse(
      "## 1. G\n"           // 0
      "- [ ] 1.1 a\n"       // 1
      "  - [ ] 1.1.1 b\n"   // 2
      "    - [/] 1.1.2 c\n" // 3
      "  - [x] 1.1.3 d\n"   // 4
      "  - [>] 1.1.4 e\n"   // 5
      "  - [h] 1.1.5 f\n"   // 6
      "- [ ] 1.2 g\n");     // 7
  // Row 3 is a grandchild, so the search goes below direct children. Rows 4 and 5 do not count as
  // open, row 6 does.
  EXPECT_EQ(open_subtasks(p, 1, {}), (std::vector<std::size_t>{2, 3, 6}));
  // Holding row 3 takes it out of the result and leaves its parent, row 2, in.
  EXPECT_EQ(open_subtasks(p, 1, {3}), (std::vector<std::size_t>{2, 6}));
  // Starting from the heading, row 1 is listed as well, although it has children of its own.
  EXPECT_EQ(open_subtasks(p, 0, {}), (std::vector<std::size_t>{1, 2, 3, 6, 7}));
  EXPECT_TRUE(open_subtasks(p, 7, {}).empty());
  // An index past the end gives an empty list, not an error.
  EXPECT_TRUE(open_subtasks(p, 99, {}).empty());
}

}  // namespace
}  // namespace brelk::plans
