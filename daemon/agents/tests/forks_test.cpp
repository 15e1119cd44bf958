// Fork rules: the name a fork takes, reserved names, which harnesses fork, fork_of's answers and
// the typed command lines.
#include "daemon/agents/forks.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "harness/registry.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

// The cases show a bound of 80 characters on the whole name, suffix included: ninety letters are
// cut to 75 before " fork" (5) and to 73 before " fork 2" (7). An existing " fork" or " fork N"
// ending is taken off first, so "Refactor fork 2" gives "Refactor fork" again when that is free.
// "afork" and "x fork 12a" have no such ending and are kept whole.
TEST(Forks, ForkName) {
  std::string ninety(90, 'a');
  std::string long_base;
  // The expected cut is 75 characters, which is 150 bytes here; a cut counted in bytes would keep
  // only half as many letters.
  for (int i = 0; i < 90; ++i) long_base += "ä";  // 2 bytes each: the bound counts characters
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string want;
  } cases[] = {
      {"Refactor", {}, "Refactor fork"},
      {"Refactor", {"Refactor fork"}, "Refactor fork 2"},
      {"Refactor", {"Refactor fork", "Refactor fork 2"}, "Refactor fork 3"},
      {"Refactor fork 2", {}, "Refactor fork"},
      {"Refactor fork 2", {"Refactor fork", "Refactor fork 2"}, "Refactor fork 3"},
      {"Refactor fork", {"Refactor fork"}, "Refactor fork 2"},
      {"afork", {}, "afork fork"},
      {"x fork 12a", {}, "x fork 12a fork"},
      {"x fork ", {}, "x fork"},
      {"x fork ", {"x fork"}, "x fork 2"},
      {"trailing  \t", {}, "trailing fork"},
      {ninety, {}, std::string(75, 'a') + " fork"},
      {ninety, {std::string(75, 'a') + " fork"}, std::string(73, 'a') + " fork 2"},
      {std::string(74, 'a') + " b", {}, std::string(74, 'a') + " fork"},  // the stem's blank goes
      {long_base, {}, long_base.substr(0, 150) + " fork"},
  };
  for (auto& c : cases) {
    auto got = fork_name(c.name, [&](std::string_view n) { return c.taken.contains(std::string(n)); });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(Forks, AReservedNameIsFreeAgainAfterSixtySeconds) {
  // The time is passed into each call, so the sixty seconds go by without waiting.
  auto t = Clock::time_point{} + 1000h;
  ForkNames names;
  names.insert(tid('a'), "Refactor fork", t);
  names.insert(tid('b'), "Other fork", t + 10s);
  // This replaces both the name and the time of the entry for b, which now runs until t + 80 s.
  names.insert(tid('b'), "Other fork 2", t + 20s);  // one entry per terminal
  EXPECT_EQ(names.names(t + 59s), (std::vector<std::string>{"Refactor fork", "Other fork 2"}));
  // The reservation made at t is already gone at exactly 60 s, while the one renewed at t + 20 s
  // still holds.
  EXPECT_EQ(names.names(t + 60s), (std::vector<std::string>{"Other fork 2"}));
  EXPECT_EQ(names.take(tid('b'), t + 61s), "Other fork 2");
  // Taking a name removes its entry, so a second take finds nothing although its time is not over.
  EXPECT_EQ(names.take(tid('b'), t + 61s), std::nullopt);
}

TEST(Forks, RegistryPerHarness) {
  const std::string uuid = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
  // Compares only the sizes, so a harness added to one registry and not to the other fails here.
  EXPECT_EQ(registry::all().size(), harness::registry::all().size());
  EXPECT_TRUE(registry::forks("claude"));
  EXPECT_FALSE(registry::forks("opencode"));
  EXPECT_FALSE(registry::forks("nope"));
  EXPECT_TRUE(registry::fits("claude", uuid));
  EXPECT_FALSE(registry::fits("claude", "not-a-uuid"));
  EXPECT_FALSE(registry::fits("nope", uuid));
  EXPECT_EQ(registry::fork_line("claude", uuid), "'claude' '--resume' '" + uuid + "' '--fork-session'");
  // An id that does not fit gives no line at all, so its text never gets into a typed command.
  EXPECT_EQ(registry::fork_line("claude", "bad id"), std::nullopt);
  EXPECT_EQ(registry::fork_line("opencode", "ses_abc"), std::nullopt);
  auto resume = registry::resume_line("claude", uuid);
  ASSERT_TRUE(resume);
  EXPECT_NE(resume->find(uuid), std::string::npos);
  EXPECT_EQ(registry::resume_line("nope", uuid), std::nullopt);
}

TEST(Forks, TakenNamesAreTheProjectsAgentsTheReservationsAndTheForksInFlight) {
  Rig rig;
  rig.add(1, 'a').name = "claude";
  rig.add(2, 'a').name = "claude fork";
  auto& gone = rig.add(3, 'a');
  gone.name = "claude fork 2";
  gone.deleted = true;  // a deleted agent's name is free
  rig.add(4, 'b').project = ProjectId{2};
  rig.table().find(4)->name = "claude fork 3";  // another project's
  // "claude fork" is taken by agent 2, and agent 3 no longer counts, so 2 is the first free
  // number.
  EXPECT_EQ(fork_name_for(*rig.hub, ProjectId{1}, "claude"), "claude fork 2");
  rig.st().fork_names.insert(tid('c'), "claude fork 2", rig.t);
  // The reservation now holds 2. Number 3 is free here because only an agent of project 2 has it.
  EXPECT_EQ(fork_name_for(*rig.hub, ProjectId{1}, "claude"), "claude fork 3");
  // A fork still being asked for holds its name too, which moves the answer on to 4.
  rig.st().fork_asks[{1, 1}] = ForkAsk{"claude fork 3", 1, ProjectId{1}};
  EXPECT_EQ(fork_name_for(*rig.hub, ProjectId{1}, "claude"), "claude fork 4");
  rig.t += 60s;  // the reservation is over
  // The ask still holds 3, but the lowest free number wins, so the answer goes back to 2 and not
  // on to 4.
  EXPECT_EQ(fork_name_for(*rig.hub, ProjectId{1}, "claude"), "claude fork 2");
}

TEST(Forks, ForkOf) {
  Live l;
  l.harness = "claude";
  l.conversation = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
  l.state = AgentState::idle;
  EXPECT_EQ(fork_of(l), Resume::yes());
  l.state = AgentState::working;
  EXPECT_EQ(fork_of(l), Resume::no(std::string(kInTurn)));
  l.state = AgentState::waits;
  EXPECT_EQ(fork_of(l), Resume::no(std::string(kInTurn)));
  l.state = AgentState::ended;
  EXPECT_EQ(fork_of(l), Resume::yes());
  l.conversation = "nope";
  // An id that does not fit the harness gets the same answer as a missing one.
  EXPECT_EQ(fork_of(l), Resume::no("The harness gave no conversation."));
  l.deleted = true;
  // The conversation is still the bad one, so this also shows that deletion is looked at before
  // it: the result is no answer at all, not a refusal with a reason.
  EXPECT_EQ(fork_of(l), std::nullopt);
  l.deleted = false;
  l.harness = "opencode";
  // A harness that cannot fork likewise gives no answer, even with an id that would otherwise be
  // refused.
  EXPECT_EQ(fork_of(l), std::nullopt);
}

}  // namespace
}  // namespace brelk::daemon::agents
