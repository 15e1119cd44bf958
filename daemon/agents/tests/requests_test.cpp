// The window's agent requests on a hub with a real store: the list order and its cap, renames,
// resumes and forks refused, conversation.open's focus and confirm, archives of live agents,
// deletes, and the conversation id.
#include "daemon/agents/hub/requests.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/plug.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "protocol/control_agent.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
using control::Name;
namespace q = control::req;

// Drives the agents' window requests end to end: a test fills the hub's agent table, sends a
// control request over the rig's window connection, and checks the reply along with the table, the
// store row or the fake terminal service. Refusals are compared as one string of message and code,
// so a check pins both at once. Agents are either put straight into the table or, for the renames,
// archives and deletes that succeed, given a store row as well. Reading a reply empties the
// window's outbox, so events queued by then are lost to later checks.
const std::string kConv = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The requests here go through the hub's handle, so the core plugs alone are not enough and the
// agents' own are added to them.
Plugs plugged() {
  Plugs p = Plugs::core();
  plug(p);
  return p;
}

struct Requests : ::testing::Test {
  Rig rig{true, plugged()};
  std::uint64_t next = 1;

  // Sends as connection 1, the one the rig connected, so the reply lands in the rig's outbox. With
  // no reply the test is marked as failed and a default reply is returned, so that an empty list
  // is not read.
  template <class B>
  control::Reply ask(Name name, B body) {
    control::Request r;
    r.id = next++;
    r.req = control::Req{name, std::move(body)};
    rig.hub->handle(msg::Request{1, std::move(r)});
    auto replies = rig.replies();
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? control::Reply{} : replies.back();
  }
  // Gives "ok" for a success, otherwise the message with its code in brackets if it has one, such
  // as "the agent has not ended (invalid)".
  static std::string err(const control::Reply& r) {
    auto* e = std::get_if<control::ReplyError>(&r.result);
    return e ? e->message + (e->code ? " (" + std::string(control::as_str(*e->code)) + ")" : "") : "ok";
  }
  // The store picks the agent's id, so callers read it from the returned entry. State and terminal
  // are set in the table only, after the row is made.
  Live& stored(std::int64_t id, AgentState s, std::optional<char> terminal = std::nullopt) {
    store::NewAgent row{"claude", "claude", rig.project().value, 0, std::nullopt, std::nullopt};
    auto made = store::agent_insert(*rig.hub->store(), row);
    EXPECT_TRUE(made);
    Live l = Live::from_row(*made);
    l.id = made->id;
    l.state = s;
    if (terminal) l.terminal = tid(*terminal);
    (void)id;
    return rig.table().live[l.id] = std::move(l);
  }
};

TEST_F(Requests, TheListPutsLiveAgentsFirstAndKeeps500) {
  const ProjectId p{1};
  for (std::int64_t n = 1; n <= 600; ++n) {
    // Odd numbers are idle and even ones ended, 300 of each, so the cap of 500 keeps the live ones
    // whole and cuts the ended ones to 200.
    auto& l = rig.add(n, std::nullopt, n % 2 ? AgentState::idle : AgentState::ended);
    l.project = p;
    // End times repeat after 300 numbers: agents 2 and 302 both get 1014, so the tie rule of
    // higher id first is exercised.
    if (l.state == AgentState::ended) l.ended_at = static_cast<std::uint64_t>(1000 + (n * 7) % 300);
  }
  // Both extra agents are working and have the highest numbers, so they would head the list if
  // deleted agents or other projects were let in.
  rig.add(601, std::nullopt, AgentState::working).deleted = true;
  rig.add(602, std::nullopt, AgentState::working).project = ProjectId{2};
  auto order = list_order(*rig.hub, p);
  ASSERT_EQ(order.size(), 500u);
  EXPECT_EQ(order[0], 599);  // live, highest number first
  EXPECT_EQ(order[299], 1);
  for (std::size_t i = 300; i + 1 < order.size(); ++i) {
    const auto& a = *rig.table().find(order[i]);
    const auto& b = *rig.table().find(order[i + 1]);
    ASSERT_EQ(a.state, AgentState::ended);
    ASSERT_TRUE(*a.ended_at > *b.ended_at || (*a.ended_at == *b.ended_at && a.id > b.id)) << i;
  }
  EXPECT_EQ(std::count(order.begin(), order.end(), 601), 0);
  EXPECT_EQ(std::count(order.begin(), order.end(), 602), 0);
  // A project the daemon does not hold.
  EXPECT_EQ(err(ask(Name::AgentList, q::AgentList{ProjectId{77}})), "the daemon has no project 77 (not-found)");
}

TEST_F(Requests, RenameTrimsAndChecksTheName) {
  auto& l = stored(0, AgentState::idle);
  const auto id = static_cast<std::uint64_t>(l.id);
  EXPECT_EQ(err(ask(Name::AgentRename, q::AgentRename{id, " \t "})), std::string(kBadName) + " (invalid)");
  EXPECT_EQ(err(ask(Name::AgentRename, q::AgentRename{id, " " + std::string(513, 'n') + " "})),
            std::string(kBadName) + " (invalid)");
  EXPECT_EQ(err(ask(Name::AgentRename, q::AgentRename{999, "x"})), "the project has no such agent (not-found)");
  // The no-break space must be trimmed too, which a trim of ASCII blanks would miss.
  auto ok = ask(Name::AgentRename, q::AgentRename{id, "  \u00a0Reviewer  "});
  EXPECT_TRUE(ok.is_ok());
  EXPECT_TRUE(ok.value()->is_null());
  EXPECT_EQ(rig.table().find(l.id)->name, "Reviewer");
  // The new name has to be in the store row as well as in the table, or it would be lost with the
  // process.
  store::TableTx tx(*rig.hub->store());
  auto row = store::agent(tx, l.id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->name, "Reviewer");
  EXPECT_TRUE((*row)->renamed);
  EXPECT_TRUE(rig.table().changed.contains(l.id));
}

TEST_F(Requests, ResumeArchiveAndForkRefusals) {
  auto& live = rig.add(1, 'a', AgentState::working);
  live.conversation = kConv;
  // This agent is idle, so its fork is refused for the harness and not for a running turn, which
  // is agent 1's case.
  auto& codex = rig.add(2, 'b', AgentState::idle, "opencode");
  codex.conversation = "ses_1";
  EXPECT_EQ(err(ask(Name::AgentResume, q::AgentResume{1})), "the agent has not ended (invalid)");
  EXPECT_EQ(err(ask(Name::AgentResume, q::AgentResume{42})), "the project has no such agent (not-found)");
  EXPECT_EQ(err(ask(Name::AgentArchive, q::AgentArchive{1})), "the agent has not ended (invalid)");
  EXPECT_EQ(err(ask(Name::AgentDelete, q::AgentDelete{1})), "the agent has not ended (invalid)");
  EXPECT_EQ(err(ask(Name::AgentFork, q::AgentFork{2})), std::string(kNoFork) + " (unavailable)");
  EXPECT_EQ(err(ask(Name::AgentFork, q::AgentFork{1})), "The agent is in a turn. (unavailable)");
  EXPECT_TRUE(rig.terms->calls.empty());
  EXPECT_TRUE(rig.st().fork_asks.empty());
}

TEST_F(Requests, ConversationOpenFocusesOrAsksFirst) {
  // The service knows terminal 'a' only: agent 1 can be focused, while agent 2 names 'z' and gets
  // the question instead.
  rig.terms->terminals[tid('a')] = TerminalFacts{};
  rig.add(1, 'a', AgentState::working).conversation = kConv;
  rig.add(2, 'z', AgentState::working).conversation = kConv;  // its terminal is gone
  auto focus = ask(Name::ConversationOpen, q::ConversationOpen{1, false, false});
  ASSERT_TRUE(focus.is_ok());
  EXPECT_EQ(focus.value()->dump(), R"({"action":"focus","terminal":")" + tid('a').text() + R"("})");
  auto confirm = ask(Name::ConversationOpen, q::ConversationOpen{2, false, true});
  ASSERT_TRUE(confirm.is_ok());
  EXPECT_EQ(confirm.value()->dump(), R"({"action":"confirm"})");
  EXPECT_EQ(rig.table().find(2)->state, AgentState::working);
  EXPECT_TRUE(rig.terms->calls.empty());

  // Confirmed, with a message waiting and nothing to carry it: it turns manual, the request fails.
  auto& oc = rig.add(3, 'z', AgentState::working, "opencode");
  oc.conversation = "ses_1";
  // The queue is filled directly, so the delivery text is set by hand too; thread 31 links the
  // two.
  rig.st().pending[3].push_back(PendingDelivery{"review", {31}, {}, 1});
  rig.st().delivery[31] = std::string(kWaitsToSend);
  auto refused = ask(Name::ConversationOpen, q::ConversationOpen{3, true, true});
  EXPECT_NE(err(refused).find("(unavailable)"), std::string::npos) << err(refused);
  EXPECT_EQ(rig.st().delivery[31], kManual);
  EXPECT_EQ(rig.table().find(3)->state, AgentState::working);

  // A harness that delivers by a restart: the resume is refused (its folder is gone), so the
  // agent keeps running and its message stays queued.
  rig.st().pending[2].push_back(PendingDelivery{"review", {32}, {}, 2});
  rig.st().delivery[32] = std::string(kWaitsToSend);
  auto kept = ask(Name::ConversationOpen, q::ConversationOpen{2, true, true});
  // The agent was added without a folder, which is what makes this resume fail.
  EXPECT_EQ(err(kept), std::string(kFolderMissing) + " (unavailable)");
  EXPECT_EQ(rig.table().find(2)->state, AgentState::working);
  EXPECT_EQ(rig.st().pending[2].size(), 1u);
  EXPECT_EQ(rig.st().delivery[32], kWaitsToSend);
}

TEST_F(Requests, DeleteSendsOneStubAndReleasesHolds) {
  auto& l = stored(0, AgentState::ended, 'a');
  // The id is copied because the delete erases the table entry that l refers to.
  const auto id = l.id;
  std::vector<std::int64_t> released;
  rig.st().hold_calls.gone_of_agent = [&](Hub&, std::int64_t agent) { released.push_back(agent); };
  rig.events();
  auto ok = ask(Name::AgentDelete, q::AgentDelete{static_cast<std::uint64_t>(id)});
  EXPECT_TRUE(ok.is_ok()) << err(ok);
  EXPECT_EQ(ok.value()->dump(), "{}");
  EXPECT_EQ(rig.table().find(id), nullptr);
  EXPECT_EQ(released, std::vector<std::int64_t>{id});
  EXPECT_EQ(err(ask(Name::AgentDelete, q::AgentDelete{static_cast<std::uint64_t>(id)})),
            "the project has no such agent (not-found)");
}

TEST_F(Requests, ArchiveIsASetAndTheConversationNeedsItsPattern) {
  auto& l = stored(0, AgentState::ended);
  const auto id = static_cast<std::uint64_t>(l.id);
  // Archiving again succeeds but adds no second entry to the project's archived set.
  EXPECT_TRUE(ask(Name::AgentArchive, q::AgentArchive{id}).is_ok());
  EXPECT_TRUE(ask(Name::AgentArchive, q::AgentArchive{id}).is_ok());
  EXPECT_EQ(rig.st().hidden[l.project].archived.size(), 1u);
  EXPECT_TRUE(rig.table().find(l.id)->archived);
  EXPECT_TRUE(ask(Name::AgentUnarchive, q::AgentUnarchive{id}).is_ok());
  EXPECT_FALSE(rig.table().find(l.id)->archived);

  EXPECT_EQ(err(ask(Name::AgentConversation, q::AgentConversation{id})),
            "The harness gave no conversation. (unavailable)");
  // A value that fails the harness's pattern gets the same answer as no value, so it does not
  // reach the window as an id.
  rig.table().find(l.id)->conversation = "not-a-uuid";
  EXPECT_EQ(err(ask(Name::AgentConversation, q::AgentConversation{id})),
            "The harness gave no conversation. (unavailable)");
  rig.table().find(l.id)->conversation = kConv;
  auto ok = ask(Name::AgentConversation, q::AgentConversation{id});
  EXPECT_EQ(ok.value()->dump(), R"({"conversation":")" + kConv + R"("})");
}

}  // namespace
}  // namespace brelk::daemon::agents
