// The refresh schedule: intervals by outcome and focus, forced due times, the shared pauses with
// their probes, back-offs per failure class, the cap on due targets. Times are handed in.
#include "daemon/pulls/schedule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelk::pulls::schedule {
namespace {

using S = Schedule<std::string>;
using Keys = std::vector<std::string>;

constexpr Time T0 = 1000;
const auto no_mark = [](const std::string&) { return false; };
constexpr auto cls = [](Class c) { return static_cast<std::uint8_t>(c); };

S make(const Keys& keys) {
  S s;
  s.sync(keys);
  s.set_active(true, T0);
  return s;
}

// Runs one read of `k` from `start` to `end`.
void read(S& s, const std::string& k, Time start, Time end, bool failed, std::uint8_t value) {
  s.start(k, start);
  s.done(k, end, failed, value);
}

Time due_at(const S& s, const std::string& k, Time now, bool focused) { return s.entry(k)->due_at(now, focused); }

TEST(Schedule, IntervalsByOutcomeAndFocus) {
  S s = make({"a"});
  EXPECT_EQ(due_at(s, "a", T0, true), 0u);  // never read: due at once
  EXPECT_EQ(s.due(T0, true, no_mark), Keys{"a"});

  read(s, "a", T0, T0 + 100, false, 0);  // no pull request
  EXPECT_EQ(due_at(s, "a", T0 + 200, true), T0 + 100 + 300000);
  EXPECT_EQ(due_at(s, "a", T0 + 200, false), T0 + 100 + 300000);

  read(s, "a", T0 + 400000, T0 + 400100, false, 1);  // open
  EXPECT_EQ(due_at(s, "a", T0 + 400200, true), T0 + 400100 + 60000);
  EXPECT_EQ(due_at(s, "a", T0 + 400200, false), T0 + 400100 + 300000);

  // Merged two minutes after it was last seen open: the open interval holds until open at + 10
  // minutes, then 15 minutes.
  const Time open_at = T0 + 400100, merged_end = open_at + 120000;
  read(s, "a", merged_end - 100, merged_end, false, 2);
  EXPECT_EQ(due_at(s, "a", merged_end + 1, true), merged_end + 60000);
  EXPECT_EQ(due_at(s, "a", open_at + 599999, true), merged_end + 60000);
  EXPECT_EQ(due_at(s, "a", open_at + 600000, true), merged_end + 900000);
  EXPECT_EQ(s.next_wake(merged_end + 1, true), merged_end + 60000);
}

TEST(Schedule, ForcedDueWaitsForTheGapAfterAStart) {
  S s = make({"a"});
  s.start("a", 10000);
  s.make_due("a", 15000);
  EXPECT_EQ(s.due(15000, true, no_mark), Keys{});  // running
  s.done("a", 20000, false, 1);
  EXPECT_EQ(due_at(s, "a", 20000, true), 10000 + 15000);
  EXPECT_EQ(s.due(24999, true, no_mark), Keys{});
  EXPECT_EQ(s.due(25000, true, no_mark), Keys{"a"});
}

TEST(Schedule, UnknownMergeabilityGivesTwoQuickRereads) {
  S s = make({"a"});
  Time t = 100000;
  for (int i = 0; i < 3; ++i) {
    read(s, "a", t - 20000, t, false, 1);
    s.unknown("a", t);
    EXPECT_EQ(due_at(s, "a", t, true), i < 2 ? t + 15000 : t + 60000) << "call " << i + 1;
    t += 100000;
  }
}

TEST(Schedule, OfflinePausesGrowAndASuccessResetsThem) {
  S s = make({"a", "b"});
  Time t = 10000;
  for (Time pause : {60000, 120000, 240000, 300000, 300000}) {
    read(s, "a", t, t, true, cls(Class::offline));
    EXPECT_EQ(s.pause(), Class::offline);
    EXPECT_EQ(s.due(t + pause - 1, true, no_mark), Keys{});
    EXPECT_EQ(s.next_wake(t + 1, true), t + pause);
    // a itself is due again 60000 after its failed read, b since always.
    EXPECT_EQ(s.due(t + pause, true, no_mark), (Keys{"b", "a"}));
    t += pause;
  }
  read(s, "b", t, t, false, 0);
  EXPECT_EQ(s.pause(), std::nullopt);
  EXPECT_EQ(s.offline_count(), 0u);
  read(s, "a", t + 1, t + 1, true, cls(Class::offline));
  EXPECT_EQ(s.resume_at(), t + 1 + 60000);
  // Focus clears the pause and makes every target due, each 15000 after its last start.
  s.focus_gained(t + 2);
  EXPECT_EQ(s.pause(), std::nullopt);
  EXPECT_EQ(s.due(t + 15000, true, no_mark), Keys{"b"});
  EXPECT_EQ(s.due(t + 15001, true, no_mark), (Keys{"b", "a"}));
}

TEST(Schedule, LoginPauseProbesOneTargetAtATime) {
  S s = make({"a", "b", "c"});
  read(s, "b", 2000, 2000, false, 0);  // b read earliest among those done
  read(s, "c", 3000, 3000, false, 0);
  const Time T = 5000;
  read(s, "a", T, T, true, cls(Class::gh_login));
  EXPECT_EQ(s.pause(), Class::gh_login);
  EXPECT_EQ(s.due(T + 599999, true, no_mark), Keys{});
  EXPECT_EQ(s.next_wake(T, true), T + 600000);
  EXPECT_EQ(s.due(T + 600000, true, no_mark), Keys{"b"});
  s.start("b", T + 600000);
  EXPECT_EQ(s.retry_at(), T + 1200000);
  EXPECT_EQ(s.due(T + 600001, true, no_mark), Keys{});
  s.done("b", T + 600500, true, cls(Class::gh_missing));
  EXPECT_EQ(s.pause(), Class::gh_missing);
  s.focus_gained(T + 700000);
  EXPECT_EQ(s.retry_at(), T + 710000);
  EXPECT_EQ(s.pause(), Class::gh_missing);
  // A never-read target goes first; after a success everything is free again.
  s.sync({"new", "a", "b", "c"});
  EXPECT_EQ(s.due(T + 710000, true, no_mark), Keys{"new"});
  read(s, "new", T + 710000, T + 710001, false, 0);
  EXPECT_EQ(s.pause(), std::nullopt);
  // By due time: a 60000 after its failed read, c 300000 after its empty one, b forced by focus.
  EXPECT_EQ(s.due(T + 710001, true, no_mark), (Keys{"a", "c", "b"}));
}

TEST(Schedule, RateLimitPausesFifteenMinutes) {
  S s = make({"a", "b"});
  read(s, "a", 2000, 2000, true, cls(Class::rate_limit));
  EXPECT_EQ(s.due(2000 + 899999, true, no_mark), Keys{});
  EXPECT_EQ(s.next_wake(3000, true), 2000 + 900000);
  EXPECT_EQ(s.due(2000 + 900000, true, no_mark), (Keys{"b", "a"}));
}

TEST(Schedule, TargetBackOffs) {
  S s = make({"a", "b"});
  read(s, "a", 2000, 2000, true, cls(Class::not_found));
  EXPECT_EQ(s.due(2001, true, no_mark), Keys{"b"});  // no shared pause
  EXPECT_EQ(due_at(s, "a", 2001, true), 2000 + 900000);

  Time t = 1000000;
  for (Time back : {300000, 300000, 900000, 900000}) {
    read(s, "b", t, t, true, cls(Class::error));
    EXPECT_EQ(due_at(s, "b", t, true), t + back);
    t += back;
  }
  read(s, "b", t, t, true, 77);  // an unknown class counts as "error"
  EXPECT_EQ(s.entry("b")->failures, 5u);
  read(s, "b", t + 1, t + 1, false, 1);
  EXPECT_EQ(s.entry("b")->failures, 0u);
  EXPECT_EQ(due_at(s, "b", t + 2, true), t + 1 + 60000);
}

TEST(Schedule, NeutralCompletionKeepsPauseAndBackOff) {
  S s = make({"a", "repo"});
  read(s, "repo", 2000, 2000, true, cls(Class::error));
  read(s, "a", 3000, 3000, true, cls(Class::gh_login));
  s.start("repo", 603000);
  s.done_neutral("repo", 603000, Outcome::none);
  EXPECT_EQ(s.pause(), Class::gh_login);
  EXPECT_EQ(s.entry("repo")->failures, 1u);
  EXPECT_FALSE(s.entry("repo")->running);
  EXPECT_EQ(due_at(s, "repo", 603000, true), 603000 + 300000);
}

TEST(Schedule, AtMostThirtyDueEarliestFirstUnmarkedFirst) {
  Keys keys;
  for (int i = 0; i < 40; ++i) keys.push_back("t" + std::to_string(i));
  S s = make(keys);
  // All read empty at 2000 (due at 302000); t30 to t39 are then made due at 250000.
  for (const auto& k : keys) read(s, k, 2000, 2000, false, 0);
  for (int i = 30; i < 40; ++i) s.make_due(keys[i], 250000);
  const auto marked = [](const std::string& k) { return k == "t31" || k == "t32"; };
  const Keys got = s.due(500000, true, marked);
  ASSERT_EQ(got.size(), kMaxDue);
  // t30..t39 come first (earlier due time), unmarked before marked, then t0..t19.
  Keys want = {"t30", "t33", "t34", "t35", "t36", "t37", "t38", "t39", "t31", "t32"};
  for (int i = 0; i < 20; ++i) want.push_back("t" + std::to_string(i));
  EXPECT_EQ(got, want);
}

TEST(Schedule, SyncDoneOfAGoneTargetAndInactivity) {
  S s = make({"a", "b", "a"});
  EXPECT_EQ(s.order(), (Keys{"a", "b"}));
  read(s, "a", 2000, 2000, false, 1);
  s.sync({"b", "a", "c"});
  EXPECT_EQ(s.order(), (Keys{"b", "a", "c"}));
  EXPECT_EQ(s.entry("a")->outcome, Outcome::open);
  EXPECT_EQ(due_at(s, "c", 2000, true), 0u);  // new: due at once
  s.sync({"b"});
  EXPECT_EQ(s.entry("a"), nullptr);
  s.done("a", 3000, true, cls(Class::rate_limit));
  EXPECT_EQ(s.pause(), std::nullopt);

  s.set_active(false, 4000);
  EXPECT_EQ(s.due(4000, true, no_mark), Keys{});
  EXPECT_EQ(s.next_wake(4000, true), std::nullopt);
  s.start("b", 5000);
  s.set_active(true, 6000);
  EXPECT_EQ(s.next_wake(6000, true), std::nullopt);  // the only target is running
}

TEST(Schedule, SaturatesAtNever) {
  EXPECT_EQ(add(kNever - 5, 10), kNever);
  S s = make({"a"});
  read(s, "a", kNever - 10, kNever - 10, true, cls(Class::rate_limit));
  EXPECT_EQ(s.resume_at(), kNever);
  EXPECT_EQ(s.next_wake(kNever - 9, true), kNever);
}

}  // namespace
}  // namespace brelk::pulls::schedule
