// The mirror's bounds and its keeping of timers and states across a reload.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "daemon/holds/mirror.hpp"

namespace brelk::daemon::holds {
namespace {

// Pads the number to 32 hex digits, so 10 becomes 31 zeros or fewer digits of padding ending in
// "a", and different numbers give different terminals.
TerminalId term(int n) { return *TerminalId::from_str(fmt::format("{:032x}", n)); }

// `n` holds of project 1; the first `terminals` of them are starts on distinct terminals, the
// rest belong to agent 7.
Mirror with_holds(std::uint32_t n, std::uint32_t terminals = 0) {
  // Ids run from 1 to n without gaps, and a hold has either a terminal or an agent, never both.
  // The tests rely on the fixed ids, on spec 5 and on agent 7.
  Mirror m;
  for (std::uint32_t i = 1; i <= n; ++i) {
    HoldRow h;
    h.id = i;
    h.project = 1;
    h.spec = 5;
    if (i <= terminals) h.terminal = term(static_cast<int>(i));
    else h.agent = 7;
    m.holds.emplace(h.id, h);
  }
  return m;
}

// Each limit is tried one below and exactly at it: 19 and 20, 99 and 100, 999 and 1000, 9999 and
// 10000. A hit reports the count together with the bound, and the `hidden` predicate decides which
// holds count as shown.
TEST(Bounds, AtAndPastEachBound) {
  const auto none = [](std::int64_t) { return false; };
  const auto all = [](std::int64_t) { return true; };
  struct Case {
    const char* what;
    Mirror m;
    std::optional<std::int64_t> agent;
    bool start;
    std::function<bool(std::int64_t)> hidden;
    std::optional<BoundHit> want;
  };
  std::vector<Case> cases;
  cases.push_back({"19 waiting terminals take a start", with_holds(19, 19), std::nullopt, true, none, std::nullopt});
  cases.push_back({"20 refuse it", with_holds(20, 20), std::nullopt, true, none, BoundHit{20, HoldBound::WaitingStarts}});
  cases.push_back({"20 do not bound what is no start", with_holds(20, 20), std::nullopt, false, none, std::nullopt});
  {
    // 19 terminals holding 40 tasks are 19 waiting starts.
    Mirror m = with_holds(40, 0);
    // The ids 1 to 40 modulo 19 give the values 0 to 18, so 40 holds share 19 terminals, one below
    // the limit. Counting holds instead would refuse the start.
    for (auto& [id, h] : m.holds) {
      h.agent.reset();
      h.terminal = term(static_cast<int>(id % 19));
    }
    cases.push_back({"terminals, not holds, count", m, std::nullopt, true, none, std::nullopt});
  }
  cases.push_back({"99 of the agent", with_holds(99), 7, false, none, std::nullopt});
  cases.push_back({"100 of the agent", with_holds(100), 7, false, none, BoundHit{100, HoldBound::Agent}});
  cases.push_back({"100 hidden ones do not count", with_holds(100), 7, false, all, std::nullopt});
  cases.push_back({"no agent, no agent bound", with_holds(100), std::nullopt, false, none, std::nullopt});
  cases.push_back({"another agent", with_holds(100), 8, false, none, std::nullopt});
  cases.push_back({"999 shown", with_holds(999), std::nullopt, false, none, std::nullopt});
  // No agent is given here; with agent 7 the agent's limit of 100 would also be exceeded and the
  // case would not show this bound alone.
  cases.push_back({"1000 shown", with_holds(1000), std::nullopt, false, none, BoundHit{1000, HoldBound::Shown}});
  cases.push_back({"9999 hidden", with_holds(9999), std::nullopt, false, all, std::nullopt});
  // Hidden holds escape the agent and shown bounds but still count towards the cap.
  cases.push_back({"10000 hidden hit the cap", with_holds(10000), 7, false, all, BoundHit{10000, HoldBound::HardCap}});
  cases.push_back({"the cap before the agent", with_holds(10000), 7, false, none, BoundHit{10000, HoldBound::HardCap}});
  for (const auto& c : cases) {
    EXPECT_EQ(c.m.check_bounds(1, c.agent, c.start, c.hidden), c.want) << c.what;
    // Another project's holds never bound this one.
    EXPECT_EQ(c.m.check_bounds(2, c.agent, c.start, c.hidden), std::nullopt) << c.what;
  }
  EXPECT_STREQ(bound_text(HoldBound::Shown), "The session reached the limit of 1,000 shown holds.");
  EXPECT_STREQ(bound_text(HoldBound::WaitingStarts), "The session reached the limit of 20 waiting starts.");
}

TEST(Mirror, ReloadKeepsStatesOfSurvivingHolds) {
  Mirror old = with_holds(3);
  old.waiting[1] = Waiting{4, HoldClock::time_point{} + std::chrono::seconds(9)};
  old.waiting[3] = Waiting{};
  old.deliveries[2] = Delivery::waits;
  old.deliveries[3] = Delivery::sent;
  // Keyed by spec 5, with hold 1 in its list. Both are still there after the reload, so the
  // running confirmation is kept.
  old.pending_close[5] = PendingClose{"main", {1}, {}, {}, {}, 5, 0, false};
  Mirror fresh = with_holds(2);
  fresh.rev = 40;
  // Holds and revision come from the fresh mirror, the states from the old one. Hold 3 is missing
  // in the fresh mirror, so its waiting entry and its delivery go.
  Mirror m = std::move(old).reloaded(std::move(fresh));
  EXPECT_EQ(m.rev, 40u);
  ASSERT_EQ(m.waiting.size(), 1u);
  EXPECT_EQ(m.waiting.at(1).title, 4u);
  EXPECT_EQ(m.deliveries, (std::map<std::int64_t, Delivery>{{2, Delivery::waits}}));
  EXPECT_TRUE(m.pending_close.contains(5));
}

TEST(Mirror, DropsCountRevisionAndNameProjectsOnce) {
  Mirror m = with_holds(3);
  // Puts one hold in another project, so the removals below can show which projects they name.
  m.holds[3].project = 9;
  m.bases[{1, "main"}] = true;
  m.bases[{2, "main"}] = false;
  m.deliveries[1] = Delivery::sent;
  m.pending_close[5] = PendingClose{};
  // Holds 1 and 2 go, yet project 1 is named once. Hold 3 also belongs to agent 7 but stays,
  // because its project is the one passed as the second argument.
  EXPECT_EQ(m.remove_agent_holds(7, 9), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(m.holds.size(), 1u);
  EXPECT_TRUE(m.bases.empty());
  EXPECT_TRUE(m.deliveries.empty());
  const auto rev = m.rev;
  // A plan without holds still loses its confirmation and counts the revision.
  EXPECT_TRUE(m.remove_spec_holds(6).empty());
  // The revision moves although no hold went.
  EXPECT_EQ(m.rev, rev + 1);
  EXPECT_EQ(m.remove_spec_holds(5), (std::vector<std::int64_t>{9}));
  EXPECT_FALSE(m.pending_close.contains(5));
  EXPECT_TRUE(m.holds.empty());
}

}  // namespace
}  // namespace brelk::daemon::holds
