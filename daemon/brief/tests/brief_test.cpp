/*
 * Checks the frame of a brief and its section on what the project is. The frame tests feed pairs
 * of times through `brief` and `age`, including pairs whose difference does not fit in 64 bits.
 * The section tests share one project, `weeks_away`, whose entries are picked so that some must be
 * left out, and ask for it at depths 2 and 3. The last test goes back through `brief` to check
 * when the section appears at all.
 */
#include "daemon/brief/brief.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "daemon/brief/tests/facts.hpp"

namespace brelk::brief {
namespace {

using namespace facts;
using words::to;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BriefFrame, BandAndAway) {
  struct Case {
    std::optional<std::int64_t> last_look;
    std::int64_t now;
    Band band;
    std::optional<std::int64_t> away;
  };
  // The pairs sit on both sides of each band's edge: 3599 seconds is still fresh, 3600 is hours. A
  // last look after now counts as zero seconds away, and the widest span, from `kMin` to `kMax`,
  // is held at `kMax` instead of overflowing.
  const Case cases[] = {
      {std::nullopt, 1000, Band::fresh, std::nullopt},
      {0, 3599, Band::fresh, 3599},
      {0, 3600, Band::hours, 3600},
      {0, 86399, Band::hours, 86399},
      {0, 86400, Band::days, 86400},
      {0, 604799, Band::days, 604799},
      {0, 604800, Band::weeks, 604800},
      {5000, 10, Band::fresh, 0},  // a last look after now
      {kMin, kMax, Band::weeks, kMax},
      {kMax, kMin, Band::fresh, 0},
  };
  for (const auto& c : cases) {
    input::Input in;
    in.last_look = c.last_look;
    in.now = c.now;
    const Brief b = brief(in);
    EXPECT_EQ(b.band, c.band) << c.now;
    EXPECT_EQ(b.away, c.away) << c.now;
    EXPECT_TRUE(b.sections.empty());
  }
  EXPECT_EQ(depth_of(Band::fresh), 1);
  EXPECT_EQ(depth_of(Band::hours), 1);
  EXPECT_EQ(depth_of(Band::days), 2);
  EXPECT_EQ(depth_of(Band::weeks), 3);
}

TEST(BriefFrame, AgePhrases) {
  struct Case {
    std::int64_t ago;
    std::string phrase;
  };
  // Whole units are rounded down, so 3599 seconds is 59 minutes and 90000 is 1 day. Below two
  // minutes the phrase stays at 1, also for a time ahead of now; the unit word is plural even for
  // 1.
  const Case cases[] = {
      {0, "1 minutes ago"},      {30, "1 minutes ago"},     {119, "1 minutes ago"},
      {120, "2 minutes ago"},    {3599, "59 minutes ago"},  {3600, "1 hours ago"},
      {7200, "2 hours ago"},     {86399, "23 hours ago"},   {86400, "1 days ago"},
      {90000, "1 days ago"},     {-500, "1 minutes ago"},  // ahead of now
  };
  for (const auto& c : cases) EXPECT_EQ(age(1'000'000, 1'000'000 - c.ago), c.phrase) << c.ago;
  // The true difference is larger than an `std::int64_t` holds, so the expected days come from the
  // capped value.
  EXPECT_EQ(age(kMax, kMin), fmt::format("{} days ago", kMax / 86400));
  EXPECT_EQ(age(kMin, kMax), "1 minutes ago");
}

input::Input weeks_away() {
  input::Input in;
  in.now = 10'000'000;
  in.last_look = in.now - 30 * 86400;
  in.repositories = {"api", "web"};
  in.specs = {spec("s1", "Caching", true, 2, 5), spec("s2", "Idle", false),
              spec("s3", "Auth", true, 0, 3)};
  in.pulls = {pull("k1", "Older", PullState::merged, "#1"),
              pull("k2", "Tie first", PullState::merged, "#2"),
              pull("k3", "Tie later", PullState::merged),
              pull("k4", "No time", PullState::merged, "#4"), pull("k5", "Open", PullState::open)};
  // k2 and k3 merged at the same moment, and the later in the list is expected to win. k4 is
  // merged but has no time, so it is not chosen.
  in.pulls[0].merged_at = in.now - 90000;
  in.pulls[1].merged_at = in.now - 7200;
  in.pulls[2].merged_at = in.now - 7200;
  in.pulls[4].merged_at = in.now;  // not merged: never chosen
  in.readme = "# Tool\n\nA tool for people.";
  in.proposal = "Add a cache.";
  return in;
}

// s2 is not in flight and gives no line. k3 has no number, so its line has no quiet part.
TEST(BriefWhatItIs, AtDepthThreeQuotesAndLines) {
  const auto s = what_it_is(weeks_away(), 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->quotes, (std::vector<Quote>{{"Add a cache.", "proposal.md", std::nullopt},
                                           {"A tool for people.", "README.md", std::nullopt}}));
  EXPECT_EQ(s->lines,
            (std::vector<Line>{
                item("api \u00B7 web").notes({"2 repositories"}).to(to(Tab::files)).done(),
                item("Caching").quiet("s1").notes({"2 of 5 tasks done"}).to(to(Tab::tasks, "s1")).done(),
                item("Auth").quiet("s3").notes({"0 of 3 tasks done"}).to(to(Tab::tasks, "s3")).done(),
                item("Tie later").notes({"merged 2 hours ago"}).to(to(Tab::prs, "k3")).done()}));
}

// At depth 2 the README quote and all lines go. A project with just a repository therefore has no
// section at depth 2 but has one at depth 3.
TEST(BriefWhatItIs, AtDepthTwoQuotesOnly) {
  const auto s = what_it_is(weeks_away(), 2);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->quotes, (std::vector<Quote>{{"Add a cache.", "proposal.md", std::nullopt}}));
  EXPECT_TRUE(s->lines.empty());

  input::Input bare;
  bare.repositories = {"api"};
  EXPECT_EQ(what_it_is(bare, 2), std::nullopt);
  const auto one = what_it_is(bare, 3);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->lines[0].notes, std::vector<std::string>{"1 repository"});
  EXPECT_EQ(what_it_is(input::Input{}, 3), std::nullopt);
}

TEST(BriefFrame, WhatItIsOnlyAfterDaysAway) {
  input::Input in = weeks_away();
  in.last_look = in.now - 7200;  // hours
  for (const auto& s : brief(in).sections) {
    EXPECT_FALSE(std::holds_alternative<WhatItIsSection>(s.value));
  }
  // Two days away falls in the days band, which has depth 2; the section must then come first in
  // the brief.
  in.last_look = in.now - 2 * 86400;
  const Brief b = brief(in);
  ASSERT_FALSE(b.sections.empty());
  EXPECT_TRUE(std::holds_alternative<WhatItIsSection>(b.sections.front().value));
}

}  // namespace
}  // namespace brelk::brief
