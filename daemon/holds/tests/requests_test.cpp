// "task.holds" and "task.clear" against real spec reads, their replies read back through the
// records the window reads them with.
#include "daemon/holds/requests.hpp"
#include "daemon/holds/tests/rig.hpp"
#include "daemon/core/intake.hpp"
#include "protocol/record.hpp"

namespace brelk::daemon::holds::test {
namespace {

using control::ErrorCode;

// Calls the task request handlers straight on a hub and checks three things after each call: the
// decoded reply, the rows left in the mirror and the "holds.changed" events sent to the window.
// The fixture gives every test a project in a git repository, two live agents and a plan that has
// been read once. Plan reads run only when the rig is told to, so a test edits tasks.md and then
// reads it by hand. Looking at the events also empties the window's outbox, so a test drains it
// just before the step whose events it counts.
struct Requests : ::testing::Test {
  Rig rig;
  std::int64_t project = 0, agent = 0, bea = 0, spec = 0;
  void SetUp() override {
    project = rig.project("p", "w/app", true).first;
    agent = rig.agent(project, "ada");
    bea = rig.agent(project, "bea");
    // The file must be there before the attach, which runs the first read at once. Tasks 1 and 2
    // are open and 3 is closed.
    rig.tree.put("w/app/openspec/changes/x/tasks.md", "- [ ] 1. one\n- [ ] 2. two\n- [x] 3. three\n");
    spec = rig.attach(project, "w/app/openspec/changes/x");
  }
  // Goes through the reply's value rather than the mirror, so a field that does not survive the
  // record shows up here. A value that does not decode fails the test and yields an empty list.
  Holds holds() {
    auto reply = task_holds(*rig.hub, 1, project);
    EXPECT_TRUE(reply.is_ok());
    auto value = record::from_value<Holds>(*reply.value());
    EXPECT_TRUE(value);
    return value ? *value : Holds{};
  }
  // With `who` set the request is about holds; without it, about the done records of the task.
  control::Reply clear(std::string spec_text, std::string number, std::string text, std::optional<std::uint64_t> who) {
    return task_clear(*rig.hub, 2, TaskClear{ProjectId{project}, std::move(spec_text), std::move(number), std::move(text), who});
  }
};

TEST_F(Requests, HoldsListShownBeforeHiddenWithTheirLines) {
  auto later = rig.hold(project, spec, "1", "one", agent);
  auto hidden = rig.hold(project, spec, "3", "three", bea);  // closed at its first read: hidden
  // This first read takes the base of both holds. Task 3 is already closed in it, so its hold is
  // hidden and marked done, while the hold of the open task 1 stays shown.
  rig.read(spec);
  auto h = holds();
  ASSERT_EQ(h.holds.size(), 2u);
  EXPECT_EQ(h.holds[0].id, static_cast<std::uint64_t>(later));
  EXPECT_FALSE(h.holds[0].hidden);
  EXPECT_TRUE(h.holds[0].matched);
  EXPECT_EQ(h.holds[0].title, std::optional<std::string>("one"));
  EXPECT_EQ(h.holds[1].id, static_cast<std::uint64_t>(hidden));
  EXPECT_TRUE(h.holds[1].hidden);
  EXPECT_EQ(h.holds[1].marker, std::optional<Marker>(Marker::done));
  // The store is asked after the reply with no write between, so both must give the same revision.
  const auto pair = store::holds_rev(*rig.hub->store());
  ASSERT_TRUE(pair);
  EXPECT_EQ(h.rev, static_cast<std::uint64_t>(pair->second));
  // The reply's keys are sorted and the absent ones are left out.
  const auto text = task_holds(*rig.hub, 1, project).value()->dump();
  // Neither hold was handed over by a message, so there is no delivery state to write.
  EXPECT_EQ(text.find("\"delivery\""), std::string::npos);
  // A missing "epoch" fails here too: find then gives npos, the largest value, which is less than
  // nothing.
  EXPECT_LT(text.find("\"epoch\""), text.find("\"holds\""));
}

TEST_F(Requests, ClearByARenumberedTaskTakesEveryHoldOfIt) {
  rig.hold(project, spec, "1", "one", agent);
  rig.hold(project, spec, "1", "one", bea);
  auto other = rig.hold(project, spec, "2", "two", agent);
  // Task 1 becomes 7 with its text unchanged, so the stored holds and the file now disagree on the
  // number.
  rig.tree.put("w/app/openspec/changes/x/tasks.md", "- [ ] 7. one\n- [ ] 2. two\n- [x] 3. three\n");
  rig.read(spec);  // the first read of these holds only takes their bases: they still store "1"
  (void)rig.changed();
  // The window asks with the number it sees, 7, and the holds stored as "1" must still be found.
  // Naming bea does not narrow the request: ada's hold of the task goes as well.
  auto r = clear(std::to_string(spec), "7", "one", static_cast<std::uint64_t>(bea));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(rig.m().holds.size(), 1u);
  EXPECT_TRUE(rig.m().holds.contains(other));
  // Two holds went, yet the project is announced once.
  EXPECT_EQ(rig.changed(), std::vector<std::int64_t>{project});
}

TEST_F(Requests, ClearOfNothingAndRefusals) {
  (void)rig.changed();
  EXPECT_TRUE(clear(std::to_string(spec), "2", "two", 1).is_ok());
  EXPECT_TRUE(clear(std::to_string(spec), "2", "two", std::nullopt).is_ok());
  EXPECT_TRUE(rig.changed().empty()) << "nothing cleared, nothing announced";
  auto other = rig.project("q", "w/q", false).first;
  rig.tree.put("w/q/openspec/changes/y/tasks.md", "- [ ] 1. one\n");
  auto foreign = rig.attach(other, "w/q/openspec/changes/y");
  // Text that is no number, a real spec of another project and an id without a link get one and
  // the same answer.
  for (const auto& s : {std::string("x"), std::string(""), std::to_string(foreign), std::string("99999")}) {
    auto r = clear(s, "1", "one", 1);
    ASSERT_FALSE(r.is_ok()) << s;
    EXPECT_EQ(r.error()->message, "The session holds no such spec.") << s;
    EXPECT_EQ(r.error()->code, ErrorCode::not_found);
  }
  // The spec id is a good one, but the project is looked up first, so the answer is about the
  // session.
  auto gone = task_clear(*rig.hub, 2, TaskClear{ProjectId{999}, std::to_string(spec), "1", "one", 1});
  EXPECT_EQ(gone.error()->message, "Session not found.");
}

TEST_F(Requests, ClearOfRecordsDropsTheDoneRecord) {
  rig.hold(project, spec, "2", "two", agent);
  // The hold needs a base with the task still open. The later close is then a change seen under
  // the hold, which leaves a done record.
  rig.read(spec);
  rig.tree.put("w/app/openspec/changes/x/tasks.md", "- [ ] 1. one\n- [x] 2. two\n- [x] 3. three\n");
  rig.read(spec);
  // Lets the plan's timers fall due and runs the reads they cause before the records are counted.
  rig.pass(500ms);
  ASSERT_EQ(rig.m().records.size(), 1u);
  ASSERT_EQ(holds().records.size(), 1u);
  EXPECT_EQ(holds().records[0].spec, std::to_string(spec));
  (void)rig.changed();
  ASSERT_TRUE(clear(std::to_string(spec), "2", "two", std::nullopt).is_ok());
  EXPECT_TRUE(rig.m().records.empty());
  EXPECT_EQ(rig.changed(), std::vector<std::int64_t>{project});
}

std::string err_of(const control::Reply& r) { return r.error() ? r.error()->message : "ok"; }

TEST_F(Requests, HandMovesTheTaskToItsAgentAndDeliversTheMessage) {
  auto& agents_st = agents::state(*rig.hub);
  auto& l = agents_st.table.live.at(agent);
  l.state = AgentState::idle;
  l.conversation = "0b0b0b0b-1111-2222-3333-444444444444";
  Contexts::absorb("claude", *l.conversation, {{"socket", "/tmp/none.sock"}, {"token", "t"}});
  std::vector<std::string> sent;
  // Stands in for the harness: it keeps the text and returns no error, which counts as sent.
  agents_st.send = [&](const harness::Transport&, std::string_view m, std::optional<agents::Landing>, const HubSender&) {
    sent.emplace_back(m);
    return std::optional<std::string>();
  };
  rig.hold(project, spec, "1", "one", bea);
  // A start still waiting for its agent: it has a terminal but no agent yet, and the hand must
  // replace it too.
  rig.hold(project, spec, "1", "one", std::nullopt, terminal_id(4));
  const TaskHand hand{ProjectId{project}, std::to_string(spec), "1", "one", static_cast<std::uint64_t>(agent)};
  auto r = task_hand(*rig.hub, 5, hand);
  ASSERT_TRUE(r.is_ok()) << err_of(r);
  EXPECT_EQ(record::from_value<HandReply>(*r.value())->delivery, Delivery::sent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with("Brelk: ")) << sent[0];
  ASSERT_EQ(rig.m().holds.size(), 1u) << "the other holder and the waiting start are gone";
  // A copy, since the second hand below replaces what the mirror holds and the two times are
  // compared.
  const auto first = rig.m().holds.begin()->second;
  EXPECT_EQ(first.agent, agent);
  EXPECT_EQ(first.how, store::HoldHow::Hand);
  EXPECT_EQ(rig.m().deliveries.at(first.id), Delivery::sent);
  // Hold times come from this clock; if it stood still, the second time could not be greater.
  rig.wall += 10;
  ASSERT_TRUE(task_hand(*rig.hub, 6, hand).is_ok());
  ASSERT_EQ(rig.m().holds.size(), 1u);
  EXPECT_GT(rig.m().holds.begin()->second.at, first.at) << "handed again: a new time";
  // Refusals: no route, an ended agent, an agent of another project.
  agents_st.table.live.at(bea).conversation.reset();
  EXPECT_EQ(err_of(task_hand(*rig.hub, 7, TaskHand{ProjectId{project}, std::to_string(spec), "2", "two",
                                                    static_cast<std::uint64_t>(bea)})),
            "Brelk has no route for a message to this agent.");
  l.state = AgentState::ended;
  EXPECT_EQ(err_of(task_hand(*rig.hub, 8, hand)), "The agent has ended.");
  auto other = rig.project("q", "w/q", false).first;
  auto stranger = rig.agent(other, "cy");
  EXPECT_EQ(err_of(task_hand(*rig.hub, 9, TaskHand{ProjectId{project}, std::to_string(spec), "1", "one",
                                                    static_cast<std::uint64_t>(stranger)})),
            "The agent is not in this session.");
  // 2^63 is one more than a signed 64-bit id can carry. It must be refused like a stranger, not
  // wrapped to a negative id.
  EXPECT_EQ(err_of(task_hand(*rig.hub, 9, TaskHand{ProjectId{project}, std::to_string(spec), "1", "one",
                                                    std::uint64_t{1} << 63})),
            "The agent is not in this session.");
  // The contexts are static and outlive the rig, so the route set above would reach later tests.
  Contexts::clear();
}

TEST_F(Requests, AssignTwiceIsUnchangedAndArchivedAgentsAreRefused) {
  auto assign = [&](std::int64_t who) {
    return task_assign(*rig.hub, 3, TaskAssign{ProjectId{project}, std::to_string(spec), "2", "two",
                                               static_cast<std::uint64_t>(who)});
  };
  auto result = [](const control::Reply& r) { return record::from_value<AssignReply>(*r.value())->result; };
  auto first = assign(agent);
  ASSERT_TRUE(first.is_ok()) << err_of(first);
  EXPECT_EQ(result(first), AssignResult::ok);
  // Unlike a second hand, a second assign to the same agent reports that nothing changed.
  EXPECT_EQ(result(assign(agent)), AssignResult::unchanged);
  agents::state(*rig.hub).table.live.at(bea).state = AgentState::ended;
  EXPECT_EQ(result(assign(bea)), AssignResult::ok) << "an ended agent may still be assigned";
  // Assigning adds a holder beside the first, where a hand replaces the others.
  EXPECT_EQ(rig.m().holds.size(), 2u) << "two holders";
  auto cy = rig.agent(project, "cy");
  // Archived is a flag apart from the state: cy is still working here and is refused all the same.
  agents::state(*rig.hub).table.live.at(cy).archived = true;
  EXPECT_EQ(err_of(assign(cy)), "The agent is archived.");
  EXPECT_EQ(err_of(task_assign(*rig.hub, 4, TaskAssign{ProjectId{project}, std::to_string(spec), "3", "three",
                                                       static_cast<std::uint64_t>(agent)})),
            "The task is closed.");
}

}  // namespace
}  // namespace brelk::daemon::holds::test
