// Hidden agents: the lenient reading and the exact body of "agents-hidden:<project>", its
// writes through the hub into a real state.db, the 2,000 limit, check_ended, the guard list,
// the cleared marks and the restore of records of another epoch.
#include "daemon/agents/hub/hidden.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "store/record.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
using K = store::Record::Kind;

// No input makes the parse fail. An element of the wrong type is dropped alone, as "x" is from
// [1,"x",2], while a field of the wrong type leaves only that field at its default. Fractions are
// not taken as integers, not even 1.0 for the epoch.
TEST(HiddenBody, ParseIsLenient) {
  struct Case {
    std::string body;
    Hidden want;
  };
  Hidden one_two;
  one_two.archived = {1, 2};
  // Wanted by two cases: an epoch of 2^64 - 1 and a list number too large for 64 bits are both
  // dropped, while -3 beside them is kept and the epoch stays unset.
  Hidden big_epoch;
  big_epoch.deleted = {-3};
  Hidden cleared;
  cleared.cleared["abc"] = json::Value(true);
  cleared.epoch = 7;
  std::vector<Case> cases = {
      {R"({"archived":[1,"x",2]})", one_two},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"archived":{"a":1},"deleted":"3","cleared":[1],"epoch":"5"})", {}},
      {R"({"archived":[1.5,true,null],"epoch":1.0})", {}},
      {R"({"deleted":[-3],"epoch":18446744073709551615})", big_epoch},
      {R"({"deleted":[-3,99999999999999999999]})", big_epoch},
      {R"({"cleared":{"abc":true},"epoch":7})", cleared},
  };
  for (auto& c : cases) EXPECT_EQ(Hidden::parse(c.body), c.want) << c.body;
}

TEST(HiddenBody, TheBodyHasItsFourKeysInOrder) {
  EXPECT_EQ(Hidden{}.body(), R"({"archived":[],"cleared":{},"deleted":[],"epoch":null})");
  Hidden h;
  // The numbers are deliberately out of order: the body keeps the order of the list and does not
  // sort it.
  h.archived = {3, 1};
  h.deleted = {2};
  h.cleared["t1"] = json::Value(1);
  h.epoch = 4;
  EXPECT_EQ(h.body(), R"({"archived":[3,1],"cleared":{"t1":1},"deleted":[2],"epoch":4})");
  EXPECT_EQ(Hidden::parse(h.body()), h);
}

// The body as it stands in the database, not the hub's copy in memory. A failed read and a missing
// record both come back as nullopt.
std::optional<std::string> stored(Rig& rig, ProjectId p) {
  auto r = rig.hub->store()->read(store::Record::of_project(K::AgentsHidden, p.value));
  return r ? *r : std::nullopt;
}

TEST(HiddenAgents, ArchiveIsASetAndTheBodyCarriesTheStoreEpoch) {
  Rig rig;
  rig.add(5, 'a', AgentState::ended);
  auto epoch = hidden_epoch(*rig.hub);
  ASSERT_TRUE(epoch);
  // The result has three outcomes: true when the list changed, false when there was nothing to
  // change, and an error when the change was refused or not written.
  ASSERT_EQ(hidden_change(*rig.hub, 5, HiddenList::archived, true), true);
  auto body = stored(rig, ProjectId{1});
  // The test never passes an epoch to the change; the write adds the store's own.
  EXPECT_EQ(body, R"({"archived":[5],"cleared":{},"deleted":[],"epoch":)" + std::to_string(*epoch) + "}");
  EXPECT_TRUE(rig.table().find(5)->archived);
  // Archiving again changes and writes nothing.
  EXPECT_EQ(hidden_change(*rig.hub, 5, HiddenList::archived, true), false);
  EXPECT_EQ(stored(rig, ProjectId{1}), body);
  // A body read from disk with repeats: unarchive removes every one.
  Hidden repeats;
  // Committed directly, because hidden_change would not add 5 a second time.
  repeats.archived = {5, 5, 6};
  ASSERT_TRUE(hidden_commit(*rig.hub, ProjectId{1}, repeats));
  EXPECT_EQ(hidden_change(*rig.hub, 5, HiddenList::archived, false), true);
  // No agent 6 was ever added to the rig, yet its number stays: a change touches only the number
  // it was asked about.
  EXPECT_EQ(Hidden::parse(*stored(rig, ProjectId{1})).archived, (std::vector<std::int64_t>{6}));
  EXPECT_FALSE(rig.table().find(5)->archived);
  EXPECT_EQ(hidden_change(*rig.hub, 99, HiddenList::deleted, true).error().message,
            "the project has no such agent");
}

TEST(HiddenAgents, AFullListRefusesTheNextNumberAndLeavesTheBodyAsItWas) {
  Rig rig;
  rig.add(5000, 'a', AgentState::ended);
  Hidden full;
  // Fills the list to exactly 2,000 numbers, none of them an agent of this rig, so the limit
  // counts entries and not known agents. Agent 5000 would be the 2,001st.
  for (std::int64_t i = 1; i <= 2000; ++i) full.deleted.push_back(i);
  ASSERT_TRUE(hidden_commit(*rig.hub, ProjectId{1}, full));
  auto before = stored(rig, ProjectId{1});
  auto refused = hidden_change(*rig.hub, 5000, HiddenList::deleted, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, "unavailable");
  EXPECT_EQ(refused.error().message, "Brelk keeps 2,000 deleted agents at most.");
  EXPECT_EQ(stored(rig, ProjectId{1}), before);
  // A refusal must leave the flag in memory alone as well, or the table and the stored body would
  // disagree.
  EXPECT_FALSE(rig.table().find(5000)->deleted);
  // The other list has room.
  EXPECT_EQ(hidden_change(*rig.hub, 5000, HiddenList::archived, true), true);
}

TEST(HiddenAgents, ACommitWithTheStoreClosedIsAnError) {
  // This rig runs with its store closed, so neither the epoch can be read nor a body written.
  Rig rig(false);
  rig.add(1, 'a', AgentState::ended);
  auto epoch = hidden_epoch(*rig.hub);
  ASSERT_FALSE(epoch);
  EXPECT_EQ(epoch.error().kind, "error");
  EXPECT_EQ(epoch.error().message, "the store is closed");
  EXPECT_FALSE(hidden_change(*rig.hub, 1, HiddenList::archived, true));
  // The flag must not be set when the write fails; otherwise the agent would look archived until
  // the next restart and then come back.
  EXPECT_FALSE(rig.table().find(1)->archived);
}

TEST(HiddenAgents, CheckEnded) {
  Rig rig;
  rig.add(1, 'a', AgentState::working);
  // Agent 2 has a resume that started 5 s ago, and agent 4 below an ask made 14 s ago. Each is a
  // second kind of "starting" with its own time limit.
  rig.add(2, 'b', AgentState::ended).resume_started = rig.t - 5s;
  rig.add(3, 'c', AgentState::ended);
  rig.add(4, 'd', AgentState::ended);
  rig.table().ask(tid('d'), 4, "line", rig.t - 14s);
  struct Case {
    std::int64_t agent;
    // Whether a starting resume counts as a refusal. Agent 2 passes with false and is refused with
    // true, while agent 1 is refused even with false because it has not ended.
    bool starting;
    std::optional<std::string> want;
  } cases[] = {
      {9, false, "the project has no such agent"},
      {1, false, "the agent has not ended"},
      {2, false, std::nullopt},
      {2, true, "A resume of this agent is starting."},
      {3, true, std::nullopt},
      {4, true, "A resume of this agent is starting."},
  };
  for (auto& c : cases) {
    auto got = check_ended(*rig.hub, c.agent, c.starting);
    // Success becomes nullopt and an error its message, so a single comparison covers both
    // outcomes.
    EXPECT_EQ(got ? std::nullopt : std::optional(got.error().message), c.want) << c.agent;
  }
  rig.t += 1s;  // the ask is 15 s old now, the resume 6 s
  // An ask stops counting at exactly 15 s.
  EXPECT_TRUE(check_ended(*rig.hub, 4, true));
  rig.t += 54s;  // the resume is 60 s old
  // 5 + 1 + 54 = 60 s since the resume started, and at exactly 60 s it no longer blocks.
  EXPECT_TRUE(check_ended(*rig.hub, 2, true));
}

TEST(HiddenAgents, TheGuardListAtItsTwoBounds) {
  Rig rig;
  // With false as the last argument nothing is put on the list.
  agents_guard(*rig.hub, tid('a'), 1, false);
  EXPECT_TRUE(rig.st().guard.empty());
  // Fills the list with the values 0 to 255, all stamped with the same time, so that the next one
  // tests the size bound and not the age.
  for (std::uint32_t v = 0; v < kGuardEntries; ++v) agents_guard(*rig.hub, tid('a'), v, true);
  EXPECT_TRUE(guard_holds(*rig.hub, tid('a'), 0));
  agents_guard(*rig.hub, tid('a'), 256, true);  // the 257th pushes out the oldest
  EXPECT_EQ(rig.st().guard.size(), kGuardEntries);
  EXPECT_FALSE(guard_holds(*rig.hub, tid('a'), 0));
  EXPECT_TRUE(guard_holds(*rig.hub, tid('a'), 1));
  rig.t += 599s;
  EXPECT_TRUE(guard_holds(*rig.hub, tid('a'), 256));
  rig.t += 1s;
  // An entry holds at 599 s and no longer at exactly 600 s.
  EXPECT_FALSE(guard_holds(*rig.hub, tid('a'), 256));
  agents_guard(*rig.hub, tid('b'), 7, true);  // entries 600 s old go first
  // With the size bound alone 256 entries would be left; a single one shows that adding an entry
  // drops the expired ones.
  EXPECT_EQ(rig.st().guard.size(), 1u);
}

TEST(HiddenAgents, PruneClearedAndReviveWritten) {
  Rig rig;
  rig.add(1, 'a', AgentState::ended);
  rig.add(2, 'a', AgentState::ended);
  Hidden h;
  // The mark belongs to the terminal, which both agents name, so it has to outlast the first of
  // them.
  h.cleared[tid('a').text()] = json::Value(true);
  h.deleted = {1};
  ASSERT_TRUE(hidden_commit(*rig.hub, ProjectId{1}, h));
  // Agent 2 still names the terminal and is not deleted: the mark stays.
  prune_cleared(*rig.hub, ProjectId{1}, 1);
  EXPECT_TRUE(Hidden::parse(*stored(rig, ProjectId{1})).cleared.contains(tid('a').text()));
  // Now both agents that name the terminal are deleted, and the prune after this may drop its
  // mark.
  ASSERT_TRUE(hidden_change(*rig.hub, 2, HiddenList::deleted, true));
  prune_cleared(*rig.hub, ProjectId{1}, 2);
  EXPECT_TRUE(Hidden::parse(*stored(rig, ProjectId{1})).cleared.empty());

  // A revive takes the agent off both lists and clears its terminal's mark.
  h = Hidden::parse(*stored(rig, ProjectId{1}));
  // Built on the stored body, which already lists 1 and 2 as deleted, so agent 2 is now on both
  // lists.
  h.archived = {2};
  h.cleared[tid('a').text()] = json::Value(true);
  ASSERT_TRUE(hidden_commit(*rig.hub, ProjectId{1}, h));
  ASSERT_TRUE(agent_revive_written(*rig.hub, 2));
  auto after = Hidden::parse(*stored(rig, ProjectId{1}));
  EXPECT_TRUE(after.archived.empty());
  // Only agent 2 is taken off; agent 1 stays deleted although it names the same terminal.
  EXPECT_EQ(after.deleted, (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(after.cleared.empty());
  EXPECT_EQ(agent_revive_written(*rig.hub, 77).error(), "the agent is unknown");
}

TEST(HiddenAgents, RestoreAppliesOnlyRecordsOfTheCurrentEpoch) {
  Rig rig;
  auto epoch = *hidden_epoch(*rig.hub);
  auto* store = rig.hub->store();
  ASSERT_EQ(rig.project("one"), ProjectId{1});
  ASSERT_EQ(rig.project("two"), ProjectId{2});
  // The rows go straight into the database, as if left by an earlier run. The ids are checked
  // because the bodies below refer to agents 1 and 2 by number.
  ASSERT_EQ(store::agent_insert(*store, {"claude", "a", 1, 0, std::nullopt, std::nullopt})->id, 1);
  ASSERT_EQ(store::agent_insert(*store, {"claude", "b", 2, 0, std::nullopt, std::nullopt})->id, 2);
  Hidden now_body;
  now_body.archived = {1};
  now_body.epoch = epoch;
  Hidden old_body;
  old_body.deleted = {2};
  // Any epoch other than the current one makes the record stale; one more is the simplest.
  old_body.epoch = epoch + 1;
  // Written through the store and not through the hub, so that the stale epoch reaches the disk
  // unchanged and the hub's memory knows nothing of either body.
  ASSERT_TRUE(store->write(store::Record::of_project(K::AgentsHidden, 1), now_body.body()));
  ASSERT_TRUE(store->write(store::Record::of_project(K::AgentsHidden, 2), old_body.body()));
  // The agents are restored before the hidden lists, whose flags are then expected on the agents
  // in the table.
  restore_agents(*rig.hub);
  restore_hidden(*rig.hub);
  ASSERT_EQ(rig.table().live.size(), 2u);
  EXPECT_TRUE(rig.table().find(1)->archived);
  EXPECT_EQ(rig.table().find(1)->state, AgentState::ended);
  EXPECT_FALSE(rig.table().find(2)->deleted);
  // The stale body is not kept in memory either, so its numbers cannot slip into a later write of
  // project 2.
  EXPECT_FALSE(rig.st().hidden.contains(ProjectId{2}));
  EXPECT_NE(rig.log().find("project 2: the hidden agents of epoch"), std::string::npos);
  // The next write of project 2 replaces the stale record.
  ASSERT_TRUE(hidden_change(*rig.hub, 2, HiddenList::archived, true));
  auto replaced = Hidden::parse(*stored(rig, ProjectId{2}));
  // The old deletion of agent 2 is not merged in: the new body starts empty and holds only the
  // archived change.
  EXPECT_TRUE(replaced.deleted.empty());
  EXPECT_EQ(replaced.epoch, epoch);
}

TEST(HiddenAgents, AStubIsEndedWithNoResume) {
  Live l;
  l.id = 9;
  l.project = ProjectId{3};
  l.harness = "codex";
  l.name = "n";
  l.renamed = true;
  l.started_at = 10;
  l.ended_at = 20;
  // Set to working on purpose: the stub must report ended whatever state the agent was left in.
  l.state = AgentState::working;
  l.deleted = true;
  auto a = stub_object(l);
  EXPECT_EQ(a.id, 9u);
  EXPECT_EQ(a.state, AgentState::ended);
  // The resume is refused without a reason, unlike a refusal that carries a text.
  EXPECT_EQ(a.resume, Resume::no(std::nullopt));
  EXPECT_FALSE(a.activity);
  // The active time comes from started_at (10), not from ended_at (20).
  EXPECT_EQ(a.active_at, 10u);
  EXPECT_TRUE(a.deleted);
}

}  // namespace
}  // namespace brelk::daemon::agents
