// The agent table on a hub with a fake clock: the 100 ms payload throttle and the wait it gives
// the hub loop, the seen-key window, the expiry of asks and resumes, the terminal lookups, and
// the terminals' "seen" and title calls.
#include "daemon/agents/tests/rig.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

TEST(AgentTable, TwoChangesInsideTheGapGiveOnePayloadNowAndOneAfterIt) {
  Rig rig;
  rig.add(7, 'a');
  rig.table().mark_changed(7);
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), Clock::duration::zero());
  payload_due(*rig.hub, rig.t);
  auto first = rig.payloads();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, 7u);
  EXPECT_FALSE(rig.table().unsent.contains(7));
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), std::nullopt);

  rig.t += 30ms;
  rig.table().find(7)->name = "renamed";
  rig.table().mark_changed(7);
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), 70ms);
  payload_due(*rig.hub, rig.t);
  EXPECT_TRUE(rig.payloads().empty());
  EXPECT_TRUE(rig.table().unsent.contains(7));

  rig.t += 69ms;
  payload_due(*rig.hub, rig.t);
  EXPECT_TRUE(rig.payloads().empty());
  rig.t += 1ms;
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), Clock::duration::zero());
  payload_due(*rig.hub, rig.t);
  auto second = rig.payloads();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].name, "renamed");
}

TEST(AgentTable, PayloadsOfTwoProjectsGoInOneEventEach) {
  Rig rig;
  rig.add(1, 'a');
  rig.add(2, 'b').project = ProjectId{2};
  rig.add(3, 'c');
  for (auto id : {1, 2, 3}) rig.table().mark_changed(id);
  payload_due(*rig.hub, rig.t);
  auto events = rig.events();
  ASSERT_EQ(events.size(), 2u);
  auto& one = std::get<control::ev::AgentsChanged>(events[0].value);
  EXPECT_EQ(one.project, ProjectId{1});
  ASSERT_EQ(one.agents.size(), 2u);
  EXPECT_EQ(std::get<control::ev::AgentsChanged>(events[1].value).agents.at(0).id, 2u);
}

TEST(AgentTable, TheSeenWindowPushesOutItsOldestKey) {
  Agents table;
  for (std::uint64_t k = 1; k <= kSeenKeys; ++k) EXPECT_TRUE(table.first_time(k));
  EXPECT_FALSE(table.first_time(1));
  EXPECT_TRUE(table.first_time(kSeenKeys + 1));  // 1 goes out
  EXPECT_FALSE(table.first_time(2));
  EXPECT_TRUE(table.first_time(1));
  EXPECT_EQ(table.seen.size(), kSeenKeys);
}

TEST(AgentTable, AsksAndResumesExpireAtTheirBoundsAndMarkTheAgentChanged) {
  Rig rig;
  rig.add(4, 'a', AgentState::ended);
  rig.add(5, 'b', AgentState::ended).resume_started = rig.t;
  rig.table().ask(tid('a'), 4, "claude --resume x", rig.t);
  EXPECT_TRUE(rig.table().asked(4, rig.t));
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), 15s);

  rig.t += 15s - 1ms;
  payload_due(*rig.hub, rig.t);
  EXPECT_TRUE(rig.payloads().empty());
  rig.t += 1ms;
  payload_due(*rig.hub, rig.t);
  auto asked = rig.payloads();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, 4u);
  EXPECT_TRUE(rig.table().asks.empty());
  EXPECT_EQ(rig.table().resuming(tid('b'), rig.t), 5);

  rig.t += 45s;  // 60 s after the resume began
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), Clock::duration::zero());
  EXPECT_EQ(rig.table().resuming(tid('b'), rig.t), std::nullopt);
  payload_due(*rig.hub, rig.t);
  auto resumed = rig.payloads();
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].id, 5u);
  EXPECT_FALSE(rig.table().find(5)->resume_started);
  EXPECT_EQ(payload_wait(*rig.hub, rig.t), std::nullopt);
}

TEST(AgentTable, OfTerminalListsLiveAgentsNewestActivityFirst) {
  Agents table;
  auto put = [&](std::int64_t id, char t, AgentState s, std::uint64_t active) {
    Live l;
    l.id = id;
    l.terminal = tid(t);
    l.state = s;
    l.active_ns = active;
    table.live[id] = l;
  };
  put(1, 'a', AgentState::idle, 100);
  put(2, 'a', AgentState::working, 300);
  put(3, 'a', AgentState::ended, 900);
  put(4, 'a', AgentState::done, 100);
  put(5, 'b', AgentState::idle, 999);
  EXPECT_EQ(table.of_terminal(tid('a')), (std::vector<std::int64_t>{2, 4, 1}));
  EXPECT_TRUE(table.of_terminal(tid('c')).empty());
  // An ended agent's pid, and the ended list, recognise a late hook of a dead process.
  table.live[3].pid = 42;
  EXPECT_TRUE(table.ended_with(tid('a'), true, 42));
  EXPECT_FALSE(table.ended_with(tid('a'), false, 42));
  EXPECT_FALSE(table.ended_with(tid('b'), true, 42));
}

TEST(AgentTable, SeenRestsTheShownAgentElseTheNewest) {
  Rig rig;
  auto& older = rig.add(1, 'a', AgentState::done);
  older.unseen = true;
  auto& newer = rig.add(2, 'a', AgentState::done);
  newer.unseen = true;
  newer.active_ns = 5;
  agents_seen(*rig.hub, tid('a'));
  EXPECT_EQ(rig.table().find(2)->state, AgentState::idle);
  EXPECT_TRUE(rig.table().find(2)->rested);
  EXPECT_FALSE(rig.table().find(2)->unseen);
  EXPECT_TRUE(rig.table().find(1)->unseen);
  EXPECT_EQ(rig.table().changed, (std::set<std::int64_t>{2}));

  // The title names agent 1: it becomes the shown one, and "seen" now goes to it.
  rig.table().find(1)->name = "Fix the bug";
  agents_show(*rig.hub, tid('a'), "  Fix the bug\x07");
  EXPECT_EQ(rig.table().shown_of(tid('a')), std::pair(true, std::int64_t{1}));
  agents_seen(*rig.hub, tid('a'));
  EXPECT_EQ(rig.table().find(1)->state, AgentState::idle);
  payload_due(*rig.hub, rig.t);
  auto sent = rig.payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].shown);

  // Seen again changes nothing and marks nothing.
  rig.t += 1s;
  agents_seen(*rig.hub, tid('a'));
  EXPECT_TRUE(rig.table().changed.empty());
  // A title that names no agent removes the entry; the agent that lost it is sent again.
  agents_show(*rig.hub, tid('a'), "bash");
  EXPECT_EQ(rig.table().shown_of(tid('a')).first, false);
  EXPECT_EQ(rig.table().changed, (std::set<std::int64_t>{1}));
}

}  // namespace
}  // namespace brelk::daemon::agents
