// Authorship windows and the author rule on timelines around one change.
#include <gtest/gtest.h>

#include "daemon/tools/windows.hpp"

namespace brelk::daemon::tools {
namespace {

// Times are nanosecond counts; the cases place their reports and windows relative to this one
// instant.
constexpr std::uint64_t T = 1'700'000'000 * kSecond;  // the change
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t s = kSecond;

Author agent(std::int64_t id) { return {Author::Kind::agent, id}; }
const Author you{Author::Kind::you, 0};
const Author nobody{Author::Kind::unattributed, 0};

// Reports are asked first, up to 2 s after the change: one agent wins, two make it unattributed,
// and windows, shells and live agents no longer matter. Without a report a single window decides,
// unless a user shell is also present. With neither, a live agent leaves the change unattributed,
// and otherwise it is yours.
TEST(AuthorWindows, DecideAuthorOnTimelines) {
  struct Case {
    const char* what;
    std::vector<Report> reports;
    std::vector<Window> windows;
    std::size_t shells = 0, agents = 0;
    Author want;
  };
  auto rep = [](std::int64_t a, std::uint64_t at) { return Report{a, "/f", "x", at}; };
  auto win = [](std::int64_t a, std::uint64_t start, std::optional<std::uint64_t> end) {
    return Window{a, "t", "/f", "x", start, end, false};
  };
  // Both ends of a window have some play: a start up to 0.2 s late counts, 0.3 s does not, and an
  // end at T itself still counts. An open window lapses with age, after 2 h for an agent and 30
  // min for an outside key; at exactly 2 h it holds, one nanosecond more and it does not.
  std::vector<Case> cases = {
      {"one report just before", {rep(1, T - 1 * s)}, {}, 0, 0, agent(1)},
      {"one report 1.9 s after", {rep(1, T + 1900 * ms)}, {}, 0, 0, agent(1)},
      {"a report at 2.1 s no longer counts", {rep(1, T + 2100 * ms)}, {}, 0, 0, you},
      {"a report at 2.1 s, a window decides", {rep(1, T + 2100 * ms)}, {win(2, T - s, std::nullopt)}, 0, 0, agent(2)},
      {"two agents report", {rep(1, T), rep(2, T + s)}, {}, 0, 0, nobody},
      {"one agent reports twice", {rep(3, T - s), rep(3, T + s)}, {}, 0, 0, agent(3)},
      {"a report beats a window of another agent", {rep(1, T)}, {win(2, T - s, std::nullopt)}, 1, 1, agent(1)},
      {"a window starting 0.1 s after", {}, {win(4, T + 100 * ms, std::nullopt)}, 0, 0, agent(4)},
      {"a window starting 0.2 s after", {}, {win(4, T + 200 * ms, std::nullopt)}, 0, 0, agent(4)},
      {"a window starting 0.3 s after", {}, {win(4, T + 300 * ms, std::nullopt)}, 0, 0, you},
      {"a window that ended at the change", {}, {win(4, T - s, T)}, 0, 0, agent(4)},
      {"a window that ended before", {}, {win(4, T - s, T - 1)}, 0, 0, you},
      {"two windows", {}, {win(4, T - s, std::nullopt), win(5, T, std::nullopt)}, 0, 0, nobody},
      {"a window and a user shell", {}, {win(4, T - s, std::nullopt)}, 1, 0, nobody},
      {"nothing, a live agent in the folder", {}, {}, 0, 1, nobody},
      {"nothing, a user shell only", {}, {}, 1, 0, you},
      {"an agent window past 2 h", {}, {win(6, T - 2 * 3600 * s - 1, std::nullopt)}, 0, 0, you},
      {"an agent window at 2 h", {}, {win(6, T - 2 * 3600 * s, std::nullopt)}, 0, 0, agent(6)},
      {"an outside window past 30 min", {}, {win(kOutsideKeys, T - 1800 * s - 1, std::nullopt)}, 0, 0, you},
      {"an outside window inside 30 min", {}, {win(kOutsideKeys, T - 1700 * s, std::nullopt)}, 0, 0,
       agent(kOutsideKeys)},
  };
  for (auto& c : cases) EXPECT_EQ(decide_author(T, c.reports, c.windows, c.shells, c.agents), c.want) << c.what;
}

TEST(AuthorWindows, TheRecordFeedsTheRule) {
  Windows w;
  w.start(1, "tool-a", "/f", "x", T - s);
  w.start(1, "tool-a", "/f", "x", T - 500 * ms);  // the same call again: one window
  w.start(2, "tool-b", "/g", "y", T - s);
  ASSERT_EQ(w.windows_in("/f", T).size(), 1u);
  EXPECT_TRUE(w.holds("/f", T));
  EXPECT_EQ(decide_author(T, w.reports_at("/f", "x", T), w.windows_in("/f", T), 0, 0), agent(1));

  // The end lies 0.1 s before the change, so the window no longer covers T and, with no reports
  // passed, the result is you.
  w.finish(1, "tool-a", T - 100 * ms);
  EXPECT_FALSE(w.holds("/f", T));
  EXPECT_EQ(decide_author(T, {}, w.windows_in("/f", T), 0, 0), you);

  // A report of agent 3 decides; a second reporter makes it unattributed.
  w.report(3, "/f", "x", T + s);
  EXPECT_EQ(decide_author(T, w.reports_at("/f", "x", T), w.windows_in("/f", T), 0, 0), agent(3));
  // Recorded second but timed earlier than the report of agent 3, so it comes first in the list.
  w.report(2, "/f", "x", T);
  auto reports = w.reports_at("/f", "x", T);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].agent, 2);  // by time
  EXPECT_EQ(decide_author(T, reports, {}, 0, 0), nobody);
  EXPECT_TRUE(w.reports_at("/f", "other", T).empty());

  // stop closes every window of the agent; close_foreground leaves its background ones.
  w.start(5, "fg", "/h", "a", T);
  w.start(5, "bg", "/h", "b", T, true);
  w.close_foreground(5, T + s);
  EXPECT_TRUE(w.holds("/h", T + 2 * s));
  w.stop(5, T + 2 * s);
  EXPECT_FALSE(w.holds("/h", T + 3 * s));

  // Outside writers: one key per process and folder, counted from 2^62.
  auto a = w.outside_agent(77, "/f");
  EXPECT_EQ(a, kOutsideKeys);
  EXPECT_EQ(w.outside_agent(77, "/f"), a);
  EXPECT_EQ(w.outside_agent(77, "/g"), kOutsideKeys + 1);
  // This window keeps the key for /f alive through the next prune; the key for /g has none and is
  // dropped.
  w.start(a, "", "/f", "x", T);

  // Pruning drops reports past 30 s, closed windows with them, and keys without windows.
  w.prune(T + 40 * s);
  // At T + 40 s the reports, from T and T + 1 s, are over 30 s old. The windows left are the open
  // ones of agent 2 and of the outside key.
  EXPECT_TRUE(w.all_reports().empty());
  EXPECT_EQ(w.outside_keys(), 1u);
  for (const auto& win : w.all_windows()) EXPECT_FALSE(win.end) << win.agent << " " << win.tool;
  // Past 30 min the outside window and its key go; the agent window stays until its 2 h.
  w.prune(T + 31 * 60 * s);
  ASSERT_EQ(w.all_windows().size(), 1u);
  EXPECT_EQ(w.all_windows()[0].agent, 2);
  EXPECT_EQ(w.outside_keys(), 0u);
  w.prune(T + 2 * 3600 * s - s);  // its start was T - 1 s
  EXPECT_EQ(w.all_windows().size(), 1u);
  // At the prune before, the window was exactly 2 h old and stayed; one nanosecond more drops it.
  w.prune(T + 2 * 3600 * s - s + 1);
  EXPECT_TRUE(w.all_windows().empty());
}

}  // namespace
}  // namespace brelk::daemon::tools
