// Recaps and triage facts on a hub with a test wall clock: who is asked when the project comes
// due, the ask that waits for an agent to come to rest, the switch in the settings record, the
// due times restored from the stored marks, the record_recap tool, and the agents' triage facts.
#include <gtest/gtest.h>

#include "daemon/agents/hub/state.hpp"
#include "daemon/brief/hub/recap.hpp"
#include "daemon/brief/hub/tests/rig.hpp"
#include "daemon/brief/hub/triage.hpp"
#include "daemon/core/intake.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "protocol/agent_request.hpp"
#include "store/tables_specs.hpp"

namespace brelk::daemon::brief_hub {
namespace {

using namespace std::chrono_literals;

// Swaps the hub's outgoing send for a recorder, so a test reads in `typed` what would have reached
// an agent's socket. While `fail` holds a text, a send returns it as its error and records
// nothing.
struct Recaps : ::testing::Test {
  test::Rig rig;
  std::vector<std::pair<std::string, std::string>> typed;  // (socket path, text)
  std::optional<std::string> fail;

  void SetUp() override {
    // An empty result means delivered. The transport must be a socket, since std::get throws on
    // another alternative.
    agents::state(*rig.hub).send = [this](const harness::Transport& t, std::string_view text,
                                          std::optional<agents::Landing>, const HubSender&) -> std::optional<std::string> {
      if (fail) return fail;
      typed.emplace_back(std::get<harness::SocketTransport>(t).path, std::string(text));
      return std::nullopt;
    };
  }
  // The contexts filled by agent() are reached through static calls, not through the rig, so they
  // would outlive it and leak into the next test.
  void TearDown() override { Contexts::clear(); }

  // A live Claude Code agent of the project with a messaging socket.
  agents::Live& agent(std::int64_t id, ::brelk::AgentState st, bool worked) {
    agents::Live l;
    l.id = id;
    l.project = rig.project;
    l.harness = "claude";
    l.name = "agent " + std::to_string(id);
    // The id is padded to twelve digits, so agent 1 ends in 000000000001 and each id gets its own
    // conversation.
    l.conversation = fmt::format("0b7c2a5e-1111-4222-8333-{:012}", id);
    l.state = st;
    l.worked_since_recap = worked;
    // The socket path carries the id. It is the path the recorder notes, so "/s/2" in a result
    // means that agent 2 was asked.
    Contexts::absorb("claude", *l.conversation, {{"socket", "/s/" + std::to_string(id)}, {"token", "t"}});
    // Returns the table's own entry, not the local copy, so a change through the reference is seen
    // by the hub.
    return agents::state(*rig.hub).table.live[id] = l;
  }
  // The id must already be in the table, because the result of find is dereferenced unchecked.
  agents::Live& live(std::int64_t id) { return *agents::state(*rig.hub).table.find(id); }
  // Checks each recorded text against the prompt and empties the record, so the next call reports
  // just the asks made in between.
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    for (auto& [path, text] : typed) {
      EXPECT_EQ(text, kRecapPrompt);
      out.push_back(path);
    }
    typed.clear();
    return out;
  }
  // The touch schedules the recap at wall + kRecapAfter. Moving the wall clock there reaches that
  // moment, and advance(0s) runs the due work without moving the monotonic clock.
  void come_due() {
    rig.ask("project.touch", rig.project);
    (void)rig::frames(*rig.box);
    rig.wall += kRecapAfter;
    rig.advance(0s);
  }
};

TEST_F(Recaps, TheDueProjectsAgentsAreAskedByTheirState) {
  agent(1, ::brelk::AgentState::idle, true);      // worked, at rest: asked now
  agent(2, ::brelk::AgentState::working, true);   // asked when it comes to rest
  agent(3, ::brelk::AgentState::idle, false);     // no work since its recap: never
  agent(4, ::brelk::AgentState::waits, true);     // waits for the developer: skipped
  agent(5, ::brelk::AgentState::done, true);
  rig.ask("project.touch", rig.project);
  // One second short of the due time nothing may go out. The next second lands exactly on it, so
  // the limit itself counts as due.
  rig.wall += kRecapAfter - 1;
  rig.advance(0s);
  EXPECT_TRUE(asked().empty()) << "not before its hour";
  rig.wall += 1;
  rig.advance(0s);
  // Idle and done both count as at rest. Of the five agents only 1 and 5 are at rest with work
  // behind them.
  EXPECT_EQ(asked(), (std::vector<std::string>{"/s/1", "/s/5"}));
  // A delivered ask settles the work done so far; the failed one in the next test leaves this mark
  // set.
  EXPECT_FALSE(live(1).worked_since_recap);
  EXPECT_TRUE(live(2).recap_pending);
  EXPECT_FALSE(live(3).recap_pending);
  // The ask's own prompt is not taken for the developer's work.
  EXPECT_TRUE(agents::state(*rig.hub).table.was_injected(1, kRecapPrompt, rig.t));

  // Only the monotonic clock moves here. The wall clock still stands at the due time, and that
  // must not bring a second ask.
  rig.advance(1h);
  EXPECT_TRUE(asked().empty()) << "asked once";
  // The table still says working for agent 2. The hook is called by hand, and the pending mark is
  // what lets the ask go out.
  recap_hook(*rig.hub, 2, false);
  EXPECT_EQ(asked(), (std::vector<std::string>{"/s/2"})) << "at rest, the pending ask goes";
  EXPECT_FALSE(live(2).recap_pending);
  recap_hook(*rig.hub, 3, false);
  EXPECT_TRUE(asked().empty());
}

TEST_F(Recaps, AFailedAskIsLoggedAndNotRetriedAndATouchClearsPendingAsks) {
  agent(1, ::brelk::AgentState::idle, true);
  agent(2, ::brelk::AgentState::working, true);
  // Set before the project comes due, so the ask to agent 1 meets the error. Agent 2 is still
  // working, so nothing is sent to it and its ask just stays pending.
  fail = "the channel of the harness does not answer in time";
  come_due();
  EXPECT_NE(rig::the_log().text().find("agent 1: the ask for a recap is not delivered: the channel of the harness "
                                       "does not answer in time"),
            std::string::npos);
  EXPECT_TRUE(live(1).worked_since_recap) << "still owed";
  fail.reset();
  rig.advance(1h);
  EXPECT_TRUE(asked().empty()) << "not retried before the next due time";
  ASSERT_TRUE(live(2).recap_pending);
  // A touch drops an ask that has not gone out yet, so agent 2 would not be asked on coming to
  // rest.
  rig.ask("project.touch", rig.project);
  EXPECT_FALSE(live(2).recap_pending) << "the developer looked";
}

TEST_F(Recaps, TheSwitchOffStopsEveryAskAndTouchesScheduleNothing) {
  agent(1, ::brelk::AgentState::idle, true);
  agent(2, ::brelk::AgentState::working, true);
  come_due();
  (void)asked();
  ASSERT_TRUE(live(2).recap_pending);
  // Writing the settings record is enough to take effect: the pending ask of agent 2 is gone right
  // after, with no touch or clock step.
  ASSERT_TRUE(rig.hub->write_record(store::Record::of(store::Record::Kind::Settings), R"({"ask_recap":false})",
                                    std::nullopt));
  EXPECT_FALSE(recap_on(*rig.hub));
  EXPECT_FALSE(live(2).recap_pending);
  // The first ask cleared this mark. It is set again so that the silence below comes from the
  // switch and not from a lack of work.
  live(1).worked_since_recap = true;
  come_due();
  recap_hook(*rig.hub, 2, false);
  EXPECT_TRUE(asked().empty());
  EXPECT_TRUE(state(*rig.hub).recap_due.empty()) << "a touch schedules nothing";
  // A string is not the boolean false, so the switch reads as on again.
  ASSERT_TRUE(rig.hub->write_record(store::Record::of(store::Record::Kind::Settings), R"({"ask_recap":"no"})",
                                    std::nullopt));
  EXPECT_TRUE(recap_on(*rig.hub)) << "anything but false is on";
}

TEST_F(Recaps, DueTimesComeBackFromTheStoredMarks) {
  {
    // The inner block ends the transaction before the hub reads the store again.
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(store::brief_touch(tx, rig.project.value, 1000));
    ASSERT_TRUE(tx.commit());
  }
  // Emptied first, so that what is found afterwards can only come from the stored mark.
  state(*rig.hub).recap_due.clear();
  recap_restore(*rig.hub);
  // The due time is the stored mark plus kRecapAfter, kept as it is although the rig's wall clock,
  // at 1'800'000'000, is far past it.
  EXPECT_EQ(state(*rig.hub).recap_due, (std::map<ProjectId, std::int64_t>{{rig.project, 1000 + kRecapAfter}}));
}

// Runs the tool's handler directly and waits on the oneshot for its answer. With no answer within
// a second the test fails, and the caller gets a failure answer instead of a crash.
ToolAnswer call(Hub& hub, OwnedScope scope, tools::RecordRecap args) {
  auto [tx, rx] = oneshot<ToolAnswer>();
  ToolUse use{std::move(scope), {}, tools::Checked{std::move(args)}, std::move(tx), {}};
  record_recap_call(hub, use);
  auto got = rx.wait_for(1s);
  EXPECT_TRUE(got);
  return got ? *got : ToolAnswer::failure("none");
}

// Gives the text and the error flag. An answer of another form fails the test and counts as an
// error with empty text.
std::pair<std::string, bool> result(const ToolAnswer& a) {
  auto* r = std::get_if<ToolResult>(&a.form);
  EXPECT_TRUE(r);
  return r ? std::pair{r->text, r->is_error} : std::pair{std::string(), true};
}

TEST_F(Recaps, RecordRecapKeepsCleanTextsAndRefusesABlankAbout) {
  agent(1, ::brelk::AgentState::working, true);
  OwnedScope scope;
  scope.agent = 1;
  scope.project = rig.project;
  scope.project_name = "p";
  // Spaces, tabs and line breaks alone count as blank, and the refusal leaves the agent without a
  // recap.
  auto blank = result(call(*rig.hub, scope, {" \t\n ", std::nullopt, "done", "", ""}));
  EXPECT_TRUE(blank.second);
  EXPECT_EQ(blank.first,
            "\"about\" is empty, so Brelk keeps no recap. Say in one sentence what this project is about, then call "
            "this tool again.");
  EXPECT_FALSE(live(1).recap) << "nothing stored";

  // Cleaning turns the tab into a space and cuts the spec path down to the folder that holds
  // tasks.md.
  auto ok = result(call(*rig.hub, scope, {"A mail\tsorter.", std::string("./openspec/changes/x/tasks.md/"),
                                          "Wrote the parser.", "", "Tests."}));
  EXPECT_FALSE(ok.second);
  EXPECT_EQ(ok.first, R"({"project":"p","recorded":true})");
  ASSERT_TRUE(live(1).recap);
  EXPECT_EQ(live(1).recap->about, "A mail sorter.");
  EXPECT_EQ(live(1).recap->spec, "openspec/changes/x");
  EXPECT_EQ(live(1).recap->at, rig.wall);
  EXPECT_TRUE(live(1).recap_fresh);
  EXPECT_FALSE(live(1).worked_since_recap);

  // The scope names the right project, but no agent 99 is in the table, so valid texts are refused
  // too.
  scope.agent = 99;
  auto stranger = result(call(*rig.hub, scope, {"About.", std::nullopt, "", "", ""}));
  EXPECT_TRUE(stranger.second);
  EXPECT_NE(stranger.first.find("does not know you as an agent of your project \"p\""), std::string::npos);
}

TEST_F(Recaps, ASpecPathTouchesTheFlightOfThatSpec) {
  agent(1, ::brelk::AgentState::working, true);
  // Milliseconds made from the rig's wall seconds, so the specs' clock agrees with the rig.wall
  // compared at the end.
  specs_hub::state_of(*rig.hub).seams.wall_ms = [this] { return rig.wall * 1000; };
  std::int64_t link = 0, other = 0;
  {
    store::TableTx tx(*rig.hub->store());
    // The same id the rig gave to its one folder, so both specs belong to a folder the project
    // really has.
    const auto folder = *FolderId::from_str(std::string(31, '0') + "1");
    auto a = store::spec_attach(tx, {rig.project.value, folder, "openspec", "openspec/changes/x", "work", {}, false, 1}, 20);
    auto b = store::spec_attach(tx, {rig.project.value, folder, "openspec", "openspec/changes/y", "work", {}, false, 1}, 20);
    ASSERT_TRUE(a && a->link && b && b->link);
    link = a->link->id;
    other = b->link->id;
    ASSERT_TRUE(tx.commit());
  }
  OwnedScope scope;
  scope.agent = 1;
  scope.project = rig.project;
  scope.project_name = "p";
  // Blanks, the leading "./", the doubled slash, tasks.md and the last slash all have to go before
  // the path equals the attached "openspec/changes/x".
  auto ok = result(call(*rig.hub, scope, {"About.", std::string(" ./openspec/changes/x//tasks.md/ "), "Did.", "", ""}));
  ASSERT_FALSE(ok.second) << ok.first;
  store::TableTx tx(*rig.hub->store());
  auto flights = store::spec_flights(tx, rig.project.value);
  ASSERT_TRUE(flights);
  std::map<std::int64_t, std::optional<std::int64_t>> active;
  for (const auto& f : *flights) active[f.spec] = f.active_at;
  EXPECT_EQ(active[link], rig.wall) << "the named spec is touched";
  EXPECT_NE(active[other], rig.wall) << "no other";
}

// A path that is nothing but tasks.md cleans to an empty one, while the leading slash of an
// absolute path stays.
TEST(RecapSpecPath, CleaningTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"./openspec/changes/x/tasks.md/", "openspec/changes/x"},
      {"  plans/a//  ", "plans/a"},
      {"plans/a/tasks.md", "plans/a"},
      {"tasks.md", ""},
      {"/abs/spec/", "/abs/spec"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(clean_spec_path(in), out) << in;
}

TEST_F(Recaps, TriageFactsOfAgents) {
  auto& idle = agent(1, ::brelk::AgentState::idle, false);
  // Nanoseconds whose digits differ in each group, so a wrong division shows: the same value must
  // give 1'700'000'000'123 ms and 1'700'000'000 s.
  idle.active_ns = 1'700'000'000'123'456'789;
  idle.tasks.shells = 1;  // a background shell still runs
  idle.unseen = true;
  auto& busy = agent(2, ::brelk::AgentState::working, false);
  // A subagent is what sets `busy` in the facts; the working state alone does not.
  busy.subagents.insert("sub");
  agent(3, ::brelk::AgentState::ended, false);
  agent(4, ::brelk::AgentState::idle, false).archived = true;
  needs::Snapshot s;
  needs::ProjectIn p;
  // Without this project in the snapshot the agents would be skipped as belonging to an unknown
  // one.
  p.id = rig.project;
  s.projects.push_back(p);
  triage_facts(*rig.hub, s);
  ASSERT_EQ(s.agents.size(), 2u) << "live agents only, neither ended nor archived";
  const auto& a = s.agents[0];
  EXPECT_EQ(a.id, 1u);
  EXPECT_EQ(a.since, 1'700'000'000'123u) << "milliseconds";
  EXPECT_EQ(a.seen, 1'700'000'000u) << "seconds";
  EXPECT_TRUE(a.background);
  EXPECT_TRUE(a.finished);
  EXPECT_FALSE(a.blocked);
  EXPECT_TRUE(s.agents[1].busy);
  EXPECT_FALSE(s.agents[1].background);
  EXPECT_TRUE(s.block_counts.empty() && s.block_pairs.empty());
}

}  // namespace
}  // namespace brelk::daemon::brief_hub
