// An agent's start, revive, end and the loss of its terminal, on a hub with a fake clock, a fake
// wall clock, a real state.db and a fake terminal service.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/agents/hub/hidden.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "store/sqlite.hpp"
#include "store/table_tx.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

// Two well-formed conversation ids that differ, so a test can tell a kept conversation from a
// replaced one.
const std::string kUuid = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
const std::string kUuid2 = "1a2b3c4d-0000-4bd6-9b0a-6c8f1f0f3d11";

// Each test gets its own rig. Most checks come in pairs: the record in the hub's table, then the
// row in the store, since a change has to reach both.
struct Life : ::testing::Test {
  Rig rig;
  ProjectId project = rig.project();
  FolderId folder = *FolderId::from_str(std::string(32, 'a'));

  // Both terminals are known to the service and have not ended, so agents can be made in them. No
  // other letter is registered, which is what makes 'z' an unknown terminal below.
  void SetUp() override {
    rig.terms->terminals[tid('a')] = TerminalFacts{project, folder, "", false};
    rig.terms->terminals[tid('b')] = TerminalFacts{project, folder, "", false};
  }
  // Reads the stored row in a short transaction that closes before the test goes on. The agent
  // must have a row: value() throws on an empty result.
  store::AgentRow row(std::int64_t id) {
    store::TableTx tx(*rig.hub->store());
    return store::agent(tx, id)->value();
  }
};

TEST_F(Life, ANewAgentGetsARowAndKeepsOnlyAValidConversation) {
  // An invalid conversation id is dropped and does not stop the agent from being made; its working
  // folder is still stored.
  auto id = agent_make(*rig.hub, tid('a'), "claude", "not a uuid", {std::nullopt, "/w/src"});
  ASSERT_TRUE(id);
  auto* l = rig.table().find(*id);
  EXPECT_EQ(l->state, AgentState::unknown);
  EXPECT_EQ(l->terminal, tid('a'));
  EXPECT_FALSE(l->conversation);
  // The fake wall clock counts nanoseconds, while the agent's times are whole seconds.
  EXPECT_EQ(l->started_at, 1'700'000'000u);
  auto r = row(*id);
  EXPECT_FALSE(r.conversation);
  EXPECT_EQ(r.cwd, "/w/src");
  EXPECT_EQ(r.terminal, tid('a'));
  EXPECT_EQ(r.name, "claude");
  // Being in the changed set is what gets the agent sent at the next payload.
  EXPECT_TRUE(rig.table().changed.contains(*id));

  auto second = agent_make(*rig.hub, tid('b'), "claude", kUuid, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(rig.table().find(*second)->conversation, kUuid);
  EXPECT_EQ(row(*second).conversation, kUuid);
  // A terminal the hub does not hold makes no agent.
  EXPECT_FALSE(agent_make(*rig.hub, tid('z'), "claude", kUuid, {}));
}

TEST_F(Life, ANoteIssuedToTheTerminalNamesTheAgent) {
  // The note waits under the terminal, and the next agent made there takes its name. Such a name
  // counts as chosen, so renamed is set in memory and in the row.
  rig.table().note_issued("Refactor fork", tid('a'), rig.t);
  auto id = agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  ASSERT_TRUE(id);
  EXPECT_EQ(rig.table().find(*id)->name, "Refactor fork");
  EXPECT_TRUE(rig.table().find(*id)->renamed);
  EXPECT_EQ(row(*id).name, "Refactor fork");
  EXPECT_TRUE(row(*id).renamed);
  // A note is used up by the agent it names.
  EXPECT_TRUE(rig.table().notes.empty());
  // A note older than 60 s names nothing.
  rig.table().note_issued("Old", tid('b'), rig.t);
  // The bound is exclusive: at exactly 60 s the note is already too old, and the agent falls back
  // to its harness's name.
  rig.t += 60s;
  auto other = agent_make(*rig.hub, tid('b'), "claude", kUuid2, {});
  EXPECT_EQ(rig.table().find(*other)->name, "claude");
}

TEST_F(Life, AReviveInsideSixtySecondsKeepsTheNumberAndAfterItANewRowIsMade) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  auto* l = rig.table().find(id);
  // These fields get values other than their defaults so that the revive below has something to
  // reset.
  l->model = "opus";
  l->tasks.shells = 2;
  l->working = AgentActivity{activity::Tool{"Edit"}};
  l->state = AgentState::working;
  agent_end(*rig.hub, id);
  EXPECT_EQ(row(id).ended_at, 1'700'000'000);
  // The resume's shell started in terminal b; a resume names nothing.
  agents_resume_started(*rig.hub, {1, 9}, tid('b'), id, "claude --resume x");
  EXPECT_TRUE(rig.table().notes.empty());
  // The resume moves the ended agent from terminal a to b at once, in memory and in the store,
  // before a hook arrives from there.
  EXPECT_EQ(rig.table().find(id)->terminal, tid('b'));
  EXPECT_EQ(row(id).terminal, tid('b'));
  // The clock has not moved since the end and the resume, so both are 59 s old here: the last
  // whole second in which the number is kept.
  rig.t += 59s;
  auto again = agent_make(*rig.hub, tid('b'), "claude", kUuid2, {});
  ASSERT_EQ(again, id);
  l = rig.table().find(id);
  // A revived agent starts afresh: what belonged to the earlier run is cleared, and so is the end
  // time.
  EXPECT_EQ(l->state, AgentState::unknown);
  EXPECT_FALSE(l->model);
  EXPECT_EQ(l->tasks, AgentTasks{});
  EXPECT_FALSE(l->working);
  EXPECT_FALSE(l->ended_at);
  // The conversation that the new process reports replaces the stored one.
  EXPECT_EQ(l->conversation, kUuid2);
  EXPECT_FALSE(row(id).ended_at);
  EXPECT_EQ(row(id).conversation, kUuid2);

  agent_end(*rig.hub, id);
  agents_resume_started(*rig.hub, {1, 10}, tid('b'), id, "claude --resume y");
  // The same steps as before, one second later: at exactly 60 s the agent is not revived and a new
  // row is made.
  rig.t += 60s;
  auto fresh = agent_make(*rig.hub, tid('b'), "claude", kUuid2, {});
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, id);
}

TEST_F(Life, AForkStartReservesItsNameAndNamesTheAgentItStarts) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  // The ask waits under the same pair, {2, 5}, that the start reports below. That match is what
  // tells a fork from a plain resume, which names nothing.
  rig.st().fork_asks[{2, 5}] = ForkAsk{"claude fork", id, project};
  agents_resume_started(*rig.hub, {2, 5}, tid('b'), id, "claude --resume x --fork-session");
  // The ask is used up and its name is held in fork_names.
  EXPECT_EQ(rig.st().fork_names.names(rig.t), (std::vector<std::string>{"claude fork"}));
  EXPECT_TRUE(rig.st().fork_asks.empty());
  // The forked conversation's first hook in terminal b: a new agent (the source still runs).
  auto forked = agent_make(*rig.hub, tid('b'), "claude", kUuid2, {});
  ASSERT_TRUE(forked);
  EXPECT_NE(*forked, id);
  EXPECT_EQ(rig.table().find(*forked)->name, "claude fork");
}

TEST_F(Life, ThePayloadKeepsTheRecordsKeyOrderAndLeavesOutEmptyFields) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  auto a = agent_object(*rig.hub, id);
  ASSERT_TRUE(a);
  auto text = record::to_text(*a);
  // The whole text is compared, so key order counts. Fields such as last_prompt and activity are
  // left out when empty, while ended_at and the resume's reason are written as null.
  EXPECT_EQ(text, "{\"id\":" + std::to_string(id) + ",\"project\":" + std::to_string(project.value) +
                      ",\"terminal\":\"" + tid('a').text() +
                      "\",\"harness\":\"claude\",\"name\":\"claude\",\"renamed\":false,\"state\":\"unknown\","
                      "\"unseen\":false,\"rested\":false,\"folder\":\"" + folder.text() +
                      "\",\"started_at\":1700000000,\"active_at\":1700000000,\"ended_at\":null,"
                      "\"resume\":{\"can\":false,\"reason\":null},\"fork\":{\"can\":true},\"copy_id\":true,"
                      "\"archived\":false,\"deleted\":false}");
  auto* l = rig.table().find(id);
  l->state = AgentState::working;
  l->working = AgentActivity{activity::Tool{"Edit"}};
  l->last_prompt = "fix it";
  l->model = "opus";
  // Only shells is set, and the payload's tasks object then holds that one key.
  l->tasks.shells = 1;
  l->subagents = {"s1"};
  // One subagent is known by name but the floor is 3, so the payload says 3.
  l->subagent_floor = 3;
  // Nanoseconds are cut to seconds, not rounded: 1'700'000'123.9 s goes out as 1700000123.
  l->active_ns = 1'700'000'123'900'000'000;
  auto busy = record::to_text(*agent_object(*rig.hub, id));
  EXPECT_NE(busy.find("\"active_at\":1700000123,\"last_prompt\":\"fix it\",\"subagents\":3,\"activity\":{"
                      "\"kind\":\"tool\",\"name\":\"Edit\"},\"tasks\":{\"shells\":1},\"model\":\"opus\""),
            std::string::npos)
      << busy;
  // The same agent could be forked while its state was unknown; a running turn refuses it and
  // gives the reason.
  EXPECT_NE(busy.find("\"fork\":{\"can\":false,\"reason\":\"The agent is in a turn.\"}"), std::string::npos);
  // A deleted agent goes out as an ended tombstone.
  l->deleted = true;
  // The record still says working and holds an activity, so both results come from the deleted
  // flag alone.
  auto gone = *agent_object(*rig.hub, id);
  EXPECT_EQ(gone.state, AgentState::ended);
  EXPECT_FALSE(gone.activity);
  EXPECT_FALSE(agent_object(*rig.hub, 999));
}

TEST_F(Life, StoreFailuresAreLoggedAndMemoryGoesOn) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  // Every later write of the tables fails.
  ASSERT_TRUE(rig.hub->store()->raw_connection()->exec("PRAGMA query_only = ON"));
  // With query_only set, SQLite refuses writes on this connection but still reads. The end is
  // applied in memory and the failed write is only logged.
  agent_end(*rig.hub, id);
  EXPECT_EQ(rig.table().find(id)->state, AgentState::ended);
  EXPECT_NE(rig.log().find("agent " + std::to_string(id) + ": the end is not written: "), std::string::npos);
  agents_terminal_gone(*rig.hub, tid('a'));
  EXPECT_FALSE(rig.table().find(id)->terminal);
  EXPECT_NE(rig.log().find("agent " + std::to_string(id) + ": the terminal column is not cleared: "),
            std::string::npos);
  // Making an agent is stricter than ending one: without a written row there is no agent.
  EXPECT_FALSE(agent_make(*rig.hub, tid('b'), "claude", kUuid, {}));
  EXPECT_NE(rig.log().find("the agent row is not written: "), std::string::npos);
}

TEST_F(Life, EndingTwiceChangesNothingTheSecondTime) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {std::uint32_t{4242}, std::nullopt});
  agent_end(*rig.hub, id);
  // Sending the payload empties the changed set, so an entry found there later could only come
  // from the second end.
  payload_due(*rig.hub, rig.t);
  ASSERT_EQ(rig.payloads().size(), 1u);
  auto ended = row(id);
  // The clocks move on so that a second end that rewrote the time would show as 1'700'000'005.
  rig.wall += 5'000'000'000;
  rig.t += 1s;
  agent_end(*rig.hub, id);
  EXPECT_TRUE(rig.table().changed.empty());
  EXPECT_EQ(row(id), ended);
  EXPECT_EQ(rig.table().ended.size(), 1u);
  EXPECT_EQ(rig.table().find(id)->ended_at, 1'700'000'000u);
}

TEST_F(Life, ClosingATerminalEndsItsAgentsAndClearsTheTerminalOfEveryAgentThatNamesIt) {
  auto live1 = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  auto live2 = *agent_make(*rig.hub, tid('a'), "codex", std::nullopt, {});
  auto old = *agent_make(*rig.hub, tid('a'), "claude", kUuid2, {});
  agent_end(*rig.hub, old);
  // This agent has the conversation of the ended one but gets a number of its own in terminal b;
  // the checks below expect the two in different states.
  auto elsewhere = *agent_make(*rig.hub, tid('b'), "claude", kUuid2, {});
  // Making the agents marked them as changed. After this, the set holds only what the loss of the
  // terminal marks, including the agent that had already ended.
  rig.table().changed.clear();
  agents_terminal_gone(*rig.hub, tid('a'));
  for (auto id : {live1, live2, old}) {
    EXPECT_EQ(rig.table().find(id)->state, AgentState::ended) << id;
    EXPECT_FALSE(rig.table().find(id)->terminal) << id;
    EXPECT_FALSE(row(id).terminal) << id;
    EXPECT_TRUE(rig.table().changed.contains(id)) << id;
  }
  EXPECT_TRUE(row(live1).ended_at);
  EXPECT_EQ(rig.table().find(elsewhere)->state, AgentState::unknown);
  EXPECT_EQ(row(elsewhere).terminal, tid('b'));
}

TEST_F(Life, TheEndedPairsKeepTheirAgeAndCountBounds) {
  std::vector<std::int64_t> ids;
  // One end more than the list holds, each with its own pid from 100001 up. The last one pushes
  // out 100001, and 100002 becomes the oldest.
  for (std::uint32_t pid = 1; pid <= kEndedPairs + 1; ++pid) {
    Live& l = rig.add(100 + pid, 'a', AgentState::idle);
    l.pid = 100000 + pid;
    agent_end(*rig.hub, l.id);
    // The record forgets the process; only the list remembers it.
    rig.table().find(l.id)->pid.reset();
  }
  EXPECT_EQ(rig.table().ended.size(), kEndedPairs);
  EXPECT_FALSE(rig.table().ended_with(tid('a'), true, 100001));  // the oldest went
  EXPECT_TRUE(rig.table().ended_with(tid('a'), true, 100002));
  // Age is bounded too: at exactly 600 s the old pairs are dropped when the next end is recorded,
  // which leaves only the pair of that end.
  rig.t += 600s;
  Live& late = rig.add(9999, 'b', AgentState::idle);
  late.pid = 7;
  agent_end(*rig.hub, late.id);
  EXPECT_EQ(rig.table().ended.size(), 1u);  // pairs 600 s old went first
  EXPECT_FALSE(rig.table().ended_with(tid('a'), true, 100002));
}

TEST_F(Life, AStaleExitWatchIsIgnoredAndARealExitEndsTheAgent) {
  // A real child that only sleeps gives the exit watch a live process whose end the test controls.
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {static_cast<std::uint32_t>(child), std::nullopt});
  auto number = rig.table().find(id)->watch_number;
  // The number is unsigned, so it must be above zero for number - 1 below to name an earlier watch
  // and not wrap around.
  ASSERT_GT(number, 0u);
  // An exit counts only when it carries the agent's current watch number, so a late message from
  // an earlier watch cannot end an agent that still runs.
  on_exited(*rig.hub, msg::AgentExited{id, number - 1});
  EXPECT_NE(rig.table().find(id)->state, AgentState::ended);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::optional<ToHub> m;
  // Other messages on the channel are skipped. If nothing comes for 10 s the receive is empty, the
  // loop stops and the assertion below fails.
  while ((m = rig.ch.second.recv_for(10s)) && !std::holds_alternative<msg::AgentExited>(*m)) {
  }
  ASSERT_TRUE(m);
  auto exited = std::get<msg::AgentExited>(*m);
  EXPECT_EQ(exited.agent, id);
  EXPECT_EQ(exited.watch, number);
  // The watch only posts a message; the agent ends when the hub handles it.
  on_exited(*rig.hub, exited);
  EXPECT_EQ(rig.table().find(id)->state, AgentState::ended);
  EXPECT_TRUE(rig.table().ended_with(tid('a'), true, static_cast<std::uint32_t>(child)));
}

TEST_F(Life, ANewNameIsWrittenAndSentOnlyWhenItDiffers) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  rig.table().changed.clear();
  // This is the name the agent already has, so nothing is marked for sending.
  agent_named(*rig.hub, id, "claude");
  EXPECT_TRUE(rig.table().changed.empty());
  agent_named(*rig.hub, id, "Fix the login");
  EXPECT_TRUE(rig.table().changed.contains(id));
  EXPECT_TRUE(rig.table().find(id)->named);
  EXPECT_EQ(row(id).name, "Fix the login");
  EXPECT_FALSE(row(id).renamed);  // a name from the prompts is not the user's choice
  EXPECT_EQ(agent_project_of(*rig.hub, id), project);
  EXPECT_EQ(agent_project_of(*rig.hub, 999), std::nullopt);
}

TEST_F(Life, AnEndClosesTheAgentsAuthorshipWindowsAtItsTimeInNanoseconds) {
  auto id = *agent_make(*rig.hub, tid('a'), "claude", kUuid, {});
  rig.st().windows.start(id, "t1", "/w", "x", static_cast<std::uint64_t>(rig.wall - 1'000'000'000));
  // The extra 250 ms shows the precision: an end cut to whole seconds, as ended_at is, would not
  // equal the wall clock here.
  rig.wall += 250'000'000;
  agent_end(*rig.hub, id);
  ASSERT_EQ(rig.st().windows.all_windows().size(), 1u);
  EXPECT_EQ(rig.st().windows.all_windows()[0].end, static_cast<std::uint64_t>(rig.wall));
}

}  // namespace
}  // namespace brelk::daemon::agents
