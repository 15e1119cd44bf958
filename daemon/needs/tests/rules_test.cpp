// The needs rules over small snapshots: one per group, band and wait rule, and the order of the
// list within `needs` and within the other groups.
#include "daemon/needs/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::needs {
namespace {

constexpr std::uint64_t kDay = 86'400'000;       // milliseconds
constexpr std::uint64_t kNow = 1'700'000'000'000;  // milliseconds

ProjectId pid(std::int64_t n) { return ProjectId{n}; }

// made_at is 100 seconds, so an agent seen later than that decides active_at. Left as it is, the
// project is active and has no entries, which derives to quiet.
ProjectIn project(std::int64_t id, ProjectState state = ProjectState::active) {
  ProjectIn p;
  p.id = pid(id);
  p.name = "p" + std::to_string(id);
  p.state = state;
  p.made_at = 100;
  return p;
}

// `since` is in milliseconds and `seen` in seconds, hence the division: a since of 500'000 gives a
// seen of 500. By default the agent belongs to project 1, the one that the case table uses.
AgentIn agent(std::uint64_t id, AgentState phase, std::uint64_t since = kNow, std::int64_t of = 1) {
  AgentIn a;
  a.id = id;
  a.project = pid(of);
  a.phase = phase;
  a.since = since;
  a.seen = since / 1000;
  return a;
}

Wait agent_wait(std::uint64_t id, std::uint64_t since) { return Wait{project_wait::Agent{id, since}}; }

// Each case changes a snapshot that holds only project 1 and states the group, band and wait it
// must give. The loop at the end also checks the count, which follows from the group.
TEST(Derive, GroupsBandsAndWaits) {
  struct Case {
    std::string name;
    Snapshot snapshot;
    Group group;
    std::optional<BandState> band;
    // A case that leaves this out expects no wait at all, so the snoozed, working and attention
    // cases also prove that none is made up.
    std::optional<Wait> wait = {};
  };
  const auto with = [](auto change) {
    Snapshot s;
    s.projects = {project(1)};
    change(s);
    return s;
  };
  // derive tests only whether the time is set and compares it with no clock, so any value snoozes.
  const auto snoozed = [](Snapshot& s) { s.projects[0].snoozed_until = 5; };
  // The oldest time, five days back, belongs to the unsent comment and not to a thread. A wait
  // that looked at threads alone would give three days and fail.
  const ReviewIn review{77, pid(1), {kNow - 3 * kDay, kNow - kDay}, {kNow - 5 * kDay}};
  using G = Group;
  using B = BandState;
  const std::vector<Case> cases = {
      {"no agents", with([](Snapshot&) {}), G::quiet, B::quiet},
      {"making, even at work",
       with([](Snapshot& s) {
         // The working agent and the full pair would give `working` and `blocked` in an active
         // project; making must win over both.
         s.projects[0].state = ProjectState::making;
         s.agents = {agent(1, AgentState::working)};
         s.block_pairs = {{pid(1), true, true}};
       }),
       G::quiet, std::nullopt},
      {"snoozed with a waiting agent",
       with([&](Snapshot& s) {
         // The agent does wait, but a wait is filled only in the group `needs`, so the expected
         // wait stays empty.
         snoozed(s);
         s.agents = {agent(1, AgentState::waits)};
       }),
       G::snoozed, B::quiet},
      {"snoozed and blocked",
       with([&](Snapshot& s) {
         snoozed(s);
         s.agents = {agent(1, AgentState::idle)};
         // Without the snooze this flag would give the band `blocked`.
         s.agents[0].blocked = true;
       }),
       G::snoozed, B::quiet},
      {"a working agent", with([](Snapshot& s) { s.agents = {agent(1, AgentState::working)}; }),
       G::working, B::at_work},
      {"a busy idle agent",
       with([](Snapshot& s) {
         s.agents = {agent(1, AgentState::idle)};
         s.agents[0].busy = true;
       }),
       G::working, B::at_work},
      {"the project busy without agents", with([](Snapshot& s) { s.projects[0].busy = true; }),
       G::working, B::at_work},
      {"a waiting agent",
       with([](Snapshot& s) { s.agents = {agent(4, AgentState::waits, kNow - 9)}; }), G::needs,
       B::needs_you, agent_wait(4, kNow - 9)},
      {"two waiting agents: the earliest, ties to the smaller id",
       with([](Snapshot& s) {
         // Agent 2 has the smallest id but a later time, so time is compared first. Agents 6 and 3
         // then tie, and 3 wins although it is listed second.
         s.agents = {agent(6, AgentState::waits, kNow - 50), agent(3, AgentState::waits, kNow - 50),
                     agent(2, AgentState::waits, kNow - 10)};
       }),
       G::needs, B::needs_you, agent_wait(3, kNow - 50)},
      {"an attention item alone", with([](Snapshot& s) { s.attention = {{pid(1), kNow}}; }),
       G::needs, B::needs_you},
      {"task lines that wait",
       with([](Snapshot& s) { s.task_waits = {{pid(1), kNow - 1, 0}, {pid(1), kNow - 7, 3}}; }),
       G::needs, B::needs_you, Wait{project_wait::Tasks{3, kNow - 7}}},
      {"a task wait of 0 lines is none", with([](Snapshot& s) { s.task_waits = {{pid(1), kNow, 0}}; }),
       G::quiet, B::quiet},
      {"review work, no one at work",
       with([&](Snapshot& s) { s.reviews = {review}; }), G::needs, B::needs_you,
       Wait{project_wait::Review{77, 2, 1, kNow - 5 * kDay}}},
      {"review work, an agent at work",
       with([&](Snapshot& s) {
         // Somebody at work holds the review back: the group is `working`, and no review wait is
         // reported.
         s.reviews = {review};
         s.agents = {agent(1, AgentState::working)};
       }),
       G::working, B::at_work},
      {"review work at work, but called",
       with([&](Snapshot& s) {
         s.reviews = {review};
         s.agents = {agent(1, AgentState::working)};
         // The attention item alone moves the project from `working` to `needs`. The wait still
         // names the review, since an attention item is not a kind of wait.
         s.attention = {{pid(1), kNow}};
       }),
       G::needs, B::needs_you, Wait{project_wait::Review{77, 2, 1, kNow - 5 * kDay}}},
      {"empty reviews are no review work",
       with([](Snapshot& s) {
         // A review entry without times must count as absent; otherwise the project would land in
         // `needs`.
         s.reviews = {{5, pid(1), {}, {}}};
         s.agents = {agent(1, AgentState::ended)};
       }),
       G::quiet, B::quiet},
      {"the earliest review gives the wait",
       with([](Snapshot& s) {
         // Review 6 is listed second but is 2 ms older than review 5. The wait's counts, 0 and 2,
         // come from that review alone and are not sums over both.
         s.reviews = {{5, pid(1), {kNow}, {}}, {6, pid(1), {}, {kNow - 2, kNow - 1}}};
       }),
       G::needs, B::needs_you, Wait{project_wait::Review{6, 0, 2, kNow - 2}}},
      {"agent wait before review and tasks",
       with([&](Snapshot& s) {
         s.reviews = {review};
         // A since of 1 makes the task wait by far the oldest, so the agent wins by kind and not
         // by time.
         s.task_waits = {{pid(1), 1, 2}};
         s.agents = {agent(8, AgentState::waits, kNow)};
       }),
       G::needs, B::needs_you, agent_wait(8, kNow)},
      {"review before tasks",
       with([&](Snapshot& s) {
         s.reviews = {review};
         s.task_waits = {{pid(1), 1, 2}};
       }),
       G::needs, B::needs_you, Wait{project_wait::Review{77, 2, 1, kNow - 5 * kDay}}},
      {"background tasks of an idle agent",
       with([](Snapshot& s) {
         // Agent 2 alone would give `done`; the background flag of agent 1 outranks it.
         s.agents = {agent(1, AgentState::idle), agent(2, AgentState::done)};
         s.agents[0].background = true;
       }),
       G::background, B::quiet},
      {"an idle agent that finished",
       with([](Snapshot& s) {
         s.agents = {agent(1, AgentState::idle)};
         s.agents[0].finished = true;
       }),
       G::done, B::done},
      {"a done agent", with([](Snapshot& s) { s.agents = {agent(1, AgentState::ended), agent(2, AgentState::done)}; }),
       G::done, B::done},
      {"an idle agent", with([](Snapshot& s) { s.agents = {agent(1, AgentState::idle)}; }), G::idle,
       B::quiet},
      {"an agent in an unknown state", with([](Snapshot& s) { s.agents = {agent(1, AgentState::unknown)}; }),
       G::idle, B::quiet},
      {"only an ended agent", with([](Snapshot& s) { s.agents = {agent(1, AgentState::ended)}; }),
       G::quiet, B::quiet},
      {"a gate with a count",
       with([](Snapshot& s) {
         // The group stays `working` while the band turns to `blocked`, which shows that the two
         // are decided separately.
         s.agents = {agent(1, AgentState::working)};
         s.block_counts = {{pid(1), 2, true, false, false}};
       }),
       G::working, B::blocked},
      {"a gate without a count but its second flag",
       with([](Snapshot& s) { s.block_counts = {{pid(1), 0, true, false, true}}; }), G::quiet,
       B::blocked},
      {"a count without a gate", with([](Snapshot& s) { s.block_counts = {{pid(1), 5, false, true, true}}; }),
       G::quiet, B::quiet},
      {"a pair with both flags", with([](Snapshot& s) { s.block_pairs = {{pid(1), true, true}}; }),
       G::quiet, B::blocked},
      {"a pair with one flag", with([](Snapshot& s) { s.block_pairs = {{pid(1), true, false}}; }),
       G::quiet, B::quiet},
      {"a blocked agent",
       with([](Snapshot& s) {
         // Being blocked takes the band from `needs_you`, but the group and the agent wait remain.
         s.agents = {agent(1, AgentState::waits)};
         s.agents[0].blocked = true;
       }),
       G::needs, B::blocked, agent_wait(1, kNow)},
      {"entries of another project change nothing",
       with([](Snapshot& s) {
         // Project 2 is not in the snapshot, so its agent, attention item and pair must neither
         // add a project nor leak into project 1.
         s.agents = {agent(1, AgentState::waits, kNow, 2)};
         s.attention = {{pid(2), kNow}};
         s.block_pairs = {{pid(2), true, true}};
       }),
       G::quiet, B::quiet},
  };
  for (const Case& c : cases) {
    const Needs n = rules::derive(c.snapshot);
    // ASSERT leaves the test here, before projects[0] would be read from an empty list.
    ASSERT_EQ(n.projects.size(), 1u) << c.name;
    const Project& p = n.projects[0];
    EXPECT_EQ(p.group, c.group) << c.name;
    EXPECT_EQ(p.wait, c.wait) << c.name;
    EXPECT_EQ(n.count, c.group == Group::needs ? 1u : 0u) << c.name;
    if (c.band) {
      EXPECT_EQ(n.bands, (std::vector<Band>{{pid(1), *c.band}})) << c.name;
    } else {
      EXPECT_TRUE(n.bands.empty()) << c.name;
    }
  }
}

// Checks the fields that are copied or summed, and that archived projects and their agents
// disappear.
TEST(Derive, CopiedAndSummedFields) {
  Snapshot s;
  ProjectIn in = project(3);
  in.made_at = 1000;
  in.ready = 2;
  in.unfinished = true;
  in.pulls = {11, 12};
  in.snoozed_until = std::nullopt;
  s.projects = {in, project(9, ProjectState::archived)};
  // Agent 5 is seen at 2000 seconds, above the made_at of 1000, and agent 6 at 500, below it.
  // Agent 7 belongs to the archived project, so its later time must not show.
  s.agents = {agent(5, AgentState::idle, 2'000'000, 3), agent(6, AgentState::idle, 500'000, 3),
              agent(7, AgentState::waits, 9'000'000, 9)};
  // Threads add up over both reviews to 2 + 1 = 3, and unsent comments to 1 + 0 = 1.
  s.reviews = {{1, pid(3), {1, 2}, {3}}, {2, pid(3), {4}, {}}};
  // The first entry with lines gives 4; a sum would give 10 and the last entry 6.
  s.task_waits = {{pid(3), 1, 0}, {pid(3), 2, 4}, {pid(3), 3, 6}};
  const Needs n = rules::derive(s);
  ASSERT_EQ(n.projects.size(), 1u);  // the archived project is left out everywhere
  const Project& p = n.projects[0];
  EXPECT_EQ(p.id, pid(3));
  EXPECT_EQ(p.name, "p3");
  EXPECT_EQ(p.made_at, 1000u);
  EXPECT_EQ(p.active_at, 2000u);  // the latest `seen` beats made_at
  EXPECT_EQ(p.agents, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(p.threads, 3u);
  EXPECT_EQ(p.unsent, 1u);
  EXPECT_EQ(p.task_waits, 4u);
  EXPECT_EQ(p.ready, 2u);
  EXPECT_TRUE(p.unfinished);
  EXPECT_EQ(p.pulls, (std::vector<std::uint64_t>{11, 12}));
  EXPECT_EQ(n.bands.size(), 1u);

  // With nothing but archived projects the result is empty, and the waiting agent does not raise
  // the count.
  Snapshot archived;
  archived.projects = {project(1, ProjectState::archived), project(2, ProjectState::archived)};
  archived.agents = {agent(1, AgentState::waits)};
  const Needs none = rules::derive(archived);
  EXPECT_TRUE(none.projects.empty());
  EXPECT_TRUE(none.bands.empty());
  EXPECT_EQ(none.count, 0u);
}

std::vector<std::int64_t> order(const Needs& n) {
  std::vector<std::int64_t> out;
  for (const Project& p : n.projects) out.push_back(p.id.value);
  return out;
}

TEST(Derive, OrderWithinNeeds) {
  Snapshot s;
  s.projects = {project(1), project(2), project(3), project(4), project(5)};
  // 2: a review wait of last week; 3: an attention item of yesterday; 4: an agent waiting ten
  // days; 5: an agent waiting ten days too (the larger id goes after 4); 1: an attention item
  // of today beside an older agent wait (the attention time decides).
  s.reviews = {{1, pid(2), {kNow - 7 * kDay}, {}}};
  // The keys of the called projects are kNow - kDay for 3 and kNow - 1 for 1, the earlier of its
  // two items, so 3 leads.
  s.attention = {{pid(3), kNow - kDay}, {pid(1), kNow}, {pid(1), kNow - 1}};
  s.agents = {agent(1, AgentState::waits, kNow - 10 * kDay, 4), agent(2, AgentState::waits, kNow - 10 * kDay, 5),
              agent(3, AgentState::waits, kNow - 30 * kDay, 1)};
  const Needs n = rules::derive(s);
  EXPECT_EQ(order(n), (std::vector<std::int64_t>{3, 1, 4, 5, 2}));
  EXPECT_EQ(n.count, 5u);
  ASSERT_EQ(n.bands.size(), 5u);
  // All five projects are active and so have a band, which lets the two lists be compared index by
  // index.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(n.bands[i].project, n.projects[i].id);
}

// Covers the order of the groups themselves and, among the idle projects, latest activity first.
TEST(Derive, OrderAcrossAndWithinOtherGroups) {
  Snapshot s;
  ProjectIn making = project(10, ProjectState::making);
  ProjectIn snoozed = project(11);
  snoozed.snoozed_until = 1;
  s.projects = {project(1), project(2), project(3), making, snoozed, project(4), project(5)};
  // 1, 2 and 3 idle: 2 and 3 active at the same time (the larger id first), 1 earlier.
  s.agents = {agent(1, AgentState::idle, 500'000, 1), agent(2, AgentState::idle, 900'000, 2),
              agent(3, AgentState::idle, 900'000, 3), agent(4, AgentState::working, 0, 4),
              agent(5, AgentState::waits, kNow, 5)};
  // The idle projects are active at 500, 900 and 900 seconds, so 3 and 2 tie and the larger id
  // leads.
  const Needs n = rules::derive(s);
  // needs (5), working (4), idle (3, 2, 1), quiet (10), snoozed (11).
  EXPECT_EQ(order(n), (std::vector<std::int64_t>{5, 4, 3, 2, 1, 10, 11}));
  // Project 10 is in the project list but not among the bands, so the two lists must be matched by
  // id and not by index.
  std::vector<std::int64_t> banded;
  for (const Band& b : n.bands) banded.push_back(b.project.value);
  EXPECT_EQ(banded, (std::vector<std::int64_t>{5, 4, 3, 2, 1, 11}));  // a making project has none
  EXPECT_EQ(n.count, 1u);
}

}  // namespace
}  // namespace brelk::needs
