// Targets of the window's task requests, waiting starts, hands and the paths an agent holds.
#include "daemon/agents/hub/transport.hpp"
#include "daemon/core/intake.hpp"
#include "daemon/holds/tests/rig.hpp"

namespace brelk::daemon::holds::test {
namespace {

using control::ErrorCode;

// Checks how a request's project, spec, number and text are resolved to one task line, and what
// becomes of the holds made on it: waiting starts that expire or get bound, hand messages that are
// sent or dropped, and the paths an agent holds. Most tests build on this plan, which has a line
// for each outcome: open tasks, a closed one, two identical lines and a parent with open and
// closed children. Time moves only when a test moves the rig's clock, and messages go to a fake
// sender.
constexpr const char* kTasks =
    "- [ ] 1. one\n"
    "- [x] 2. two\n"
    "- [ ] 3. dup\n"
    "- [ ] 3. dup\n"
    "- [ ] 4. parent\n"
    "  - [ ] 4.1 kid\n"
    "  - [ ] 4.2 other\n"
    "  - [x] 4.3 closed\n";

// A plain struct rather than a fixture, so that the tests here can use it as a local and Hands can
// hold it as a member. Its constructor leaves the plan attached and read once.
struct Scene {
  Rig rig;
  std::int64_t project = 0;
  std::int64_t spec = 0;
  Scene() {
    project = rig.project("p", "w/app", true).first;
    rig.tree.put("w/app/openspec/changes/x/tasks.md", kTasks);
    spec = rig.attach(project, "w/app/openspec/changes/x");
  }
};

TEST(Targets, SpecHeldPairTakesSignedDecimalIdsOfTheProjectsHeldLinks) {
  Scene s;
  auto other = s.rig.project("q", "w/other", false).first;
  s.rig.tree.put("w/other/openspec/changes/y/tasks.md", "- [ ] 1. one\n");
  auto foreign = s.rig.attach(other, "w/other/openspec/changes/y");
  s.rig.tree.put("w/app/openspec/changes/z/tasks.md", "- [ ] 1. one\n");
  // This link belonged to the right project, and is detached below so that only its being held no
  // longer tells it from a good one.
  auto detached = s.rig.attach(s.project, "w/app/openspec/changes/z");
  {
    store::TableTx tx(*s.rig.hub->store());
    ASSERT_TRUE(store::spec_detach(tx, detached));
    ASSERT_TRUE(tx.commit());
  }
  const auto id = std::to_string(s.spec);
  // The text is read as a whole signed number. For an id of 1, "+1" finds the link, "-1" is a
  // number no link has, and "1x" or " 1" is no number at all. Ids of foreign and detached links
  // parse well but are not held by this project.
  const std::vector<std::pair<std::string, bool>> cases = {
      {id, true},         {"+" + id, true},  {"-" + id, false}, {"", false},
      {"+", false},       {"-", false},      {id + "x", false}, {" " + id, false},
      {"99999", false},   {std::to_string(foreign), false},     {std::to_string(detached), false},
  };
  for (const auto& [text, found] : cases) {
    auto got = spec_held_pair(*s.rig.hub, s.project, text);
    EXPECT_EQ(got.has_value(), found) << "'" << text << "'";
    if (got) {
      EXPECT_EQ(got->id, s.spec);
    }
  }
}

TEST(Targets, RefusalsInTheirOrder) {
  Scene s;
  auto archived = s.rig.project("gone", "w/gone", false).first;
  {
    store::TableTx tx(*s.rig.hub->store());
    ASSERT_TRUE(store::set_project_state(tx, archived, store::ProjectState::Archived));
    ASSERT_TRUE(tx.commit());
  }
  // A plan not read yet, and one read as archived.
  s.rig.tree.put("w/app/openspec/changes/unread/tasks.md", "- [ ] 1. one\n");
  // Attached through the hub instead of the rig, because the rig's attach would run the first
  // read.
  specs_hub::AttachSpec unread;
  unread.project = s.project;
  unread.target = s.rig.tree / "w/app/openspec/changes/unread";
  auto u = specs_hub::spec_attach_commit(*s.rig.hub, unread);
  ASSERT_TRUE(u);
  // Drops the queued first read. It must go before the next attach, which runs whatever is queued
  // and would make this plan a read one.
  s.rig.jobs.clear();
  s.rig.tree.put("w/app/openspec/changes/old/tasks.md", "- [ ] 1. one\n");
  auto old = s.rig.attach(s.project, "w/app/openspec/changes/old");
  fs::create_directories(s.rig.tree / "w/app/openspec/changes/archive");
  // The change is attached in its old place first and then moved into the archive folder; the read
  // that follows finds it there and marks the link as archived.
  fs::rename(s.rig.tree / "w/app/openspec/changes/old", s.rig.tree / "w/app/openspec/changes/archive/2024-01-01-old");
  s.rig.read(old);

  const auto spec = std::to_string(s.spec);
  // The number is optional because a line of tasks.md need not have one.
  struct Case {
    std::int64_t project;
    std::string spec;
    std::optional<std::string> number;
    std::string text;
    ErrorCode code;
    std::string message;
  };
  // The checks run from the outside in: project, spec, read state, archive, then the task line.
  // The first two rows name a spec their project does not hold, so they also show that the project
  // is judged before the spec. Number and text must both fit: "9" with the right text finds
  // nothing, and a missing number does not stand for any number.
  const std::vector<Case> cases = {
      {999, spec, "1", "one", ErrorCode::not_found, "Session not found."},
      {archived, spec, "1", "one", ErrorCode::not_found, "The session ended."},
      {s.project, "x", "1", "one", ErrorCode::not_found, "The session holds no such spec."},
      {s.project, std::to_string(u->link.id), "1", "one", ErrorCode::unavailable, "Brelk has not read the spec yet."},
      {s.project, std::to_string(old), "1", "one", ErrorCode::not_allowed, "The spec is archived."},
      {s.project, spec, "9", "one", ErrorCode::gone, "No line of tasks.md matches this task."},
      {s.project, spec, std::nullopt, "one", ErrorCode::gone, "No line of tasks.md matches this task."},
      {s.project, spec, "3", "dup", ErrorCode::not_allowed, "Two lines of tasks.md have this number and text."},
      {s.project, spec, "2", "two", ErrorCode::not_allowed, "The task is closed."},
  };
  for (const auto& c : cases) {
    auto got = task_target(*s.rig.hub, c.project, c.spec, c.number, c.text);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error(), (Refusal{c.code, c.message}));
  }
  // The same arguments as in the first rows, with only the project put right, are accepted.
  auto ok = task_target(*s.rig.hub, s.project, spec, "1", "one");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->link.id, s.spec);
  EXPECT_EQ(ok->title, "one");
  // This variant takes no task, yet it still refuses a project that ended.
  EXPECT_FALSE(task_target_any(*s.rig.hub, archived, spec));
  EXPECT_TRUE(task_target_any(*s.rig.hub, s.project, spec));
}

TEST(Targets, SubTasksMustBeOpenUnheldAndBelow) {
  Scene s;
  auto target = task_target(*s.rig.hub, s.project, std::to_string(s.spec), "4", "parent");
  ASSERT_TRUE(target);
  // Repeated names are merged, so a window that sends a sub-task twice does not get two holds for
  // it.
  auto twice = subtree_targets(*s.rig.hub, *target, {{"4.1", "kid"}, {"4.1", "kid"}});
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->size(), 1u) << "a sub-task named twice is one target";
  EXPECT_EQ((*twice)[0].number, std::optional<std::string>("4.1"));
  const std::string refusal = "A sub-task is not open, is held by a live agent, or is not below the task.";
  EXPECT_EQ(subtree_targets(*s.rig.hub, *target, {{"4.3", "closed"}}).error().text, refusal);
  // Task 1 is open and unheld, so only its place outside task 4 can refuse it.
  EXPECT_EQ(subtree_targets(*s.rig.hub, *target, {{"1", "one"}}).error().text, refusal);
  auto agent = s.rig.agent(s.project, "ada");
  s.rig.hold(s.project, s.spec, "4.2", "other", agent);
  // 4.1 alone was accepted above; the held 4.2 beside it turns down both, so no part of a request
  // is carried out.
  auto held = subtree_targets(*s.rig.hub, *target, {{"4.1", "kid"}, {"4.2", "other"}});
  ASSERT_FALSE(held) << "one held sub-task refuses the whole request";
  EXPECT_EQ(held.error(), (Refusal{ErrorCode::not_allowed, refusal}));
}

TEST(Waiting, StartsExpireAfterTheirTimeAndBoundOnesNever) {
  Scene s;
  // Both starts begin waiting at the same clock time, which makes the bind the only difference
  // between them when the time is up.
  auto waiting = s.rig.hold(s.project, s.spec, "1", "one", std::nullopt, terminal_id(1));
  auto bound = s.rig.hold(s.project, s.spec, "4", "parent", std::nullopt, terminal_id(2));
  auto agent = s.rig.agent(s.project, "ada");
  // Binding finds the hold by its terminal, gives it the agent and ends its waiting.
  holds_bind_start(*s.rig.hub, terminal_id(2), agent);
  EXPECT_EQ(s.rig.m().holds.at(bound).agent, agent);
  (void)s.rig.changed();
  // The limit is 120 seconds and includes its last one: at 119 the start stays, at 119 + 1 it
  // goes.
  s.rig.t += 119s;
  holds_expire(*s.rig.hub);
  EXPECT_TRUE(s.rig.m().holds.contains(waiting));
  s.rig.t += 1s;
  holds_expire(*s.rig.hub);
  EXPECT_FALSE(s.rig.m().holds.contains(waiting));
  EXPECT_EQ(s.rig.changed(), std::vector<std::int64_t>{s.project}) << "one event";
  // By now 720 seconds have passed, six times the limit, and the bound hold is untouched.
  s.rig.t += 600s;
  holds_expire(*s.rig.hub);
  EXPECT_TRUE(s.rig.m().holds.contains(bound));
  EXPECT_TRUE(s.rig.changed().empty());
  // The mirror is built anew from state.db here, so an agent set only in memory would be lost.
  s.rig.restart();
  EXPECT_EQ(s.rig.m().holds.at(bound).agent, agent) << "the bind reached the store";
}

TEST(Waiting, AGoneTerminalEndsItsStarts) {
  Scene s;
  auto h = s.rig.hold(s.project, s.spec, "1", "one", std::nullopt, terminal_id(1));
  holds_end_waiting_of_terminal(*s.rig.hub, terminal_id(1));
  EXPECT_FALSE(s.rig.m().holds.contains(h));
  // The waiting entry must go with its hold, or it would name a hold that no longer exists.
  EXPECT_TRUE(s.rig.m().waiting.empty());
}

struct Hands : ::testing::Test {
  Scene s;
  std::int64_t agent = 0;
  std::int64_t hold = 0;
  std::vector<std::string> sent;
  // What the fake sender answers: nothing means the message went out, a text is the reason it did
  // not. Tests change it between calls.
  std::optional<std::string> fail;
  void SetUp() override {
    agent = s.rig.agent(s.project, "ada", AgentState::idle);
    auto& l = agents::state(*s.rig.hub).table.live.at(agent);
    l.conversation = "0b0b0b0b-1111-2222-3333-444444444444";
    // The route to the agent is looked up by harness and conversation, so this must use the same
    // id as the live agent.
    Contexts::absorb("claude", *l.conversation, {{"socket", "/tmp/none.sock"}, {"token", "t"}});
    agents::state(*s.rig.hub).send = [this](const harness::Transport&, std::string_view message,
                                            std::optional<agents::Landing>, const HubSender&) {
      sent.emplace_back(message);
      return fail;
    };
    hold = s.rig.hold(s.project, s.spec, "1", "one", agent);
  }
  // The contexts are shared by the whole process; left in place, they would give later tests a
  // route.
  void TearDown() override { Contexts::clear(); }
};

TEST_F(Hands, SentManualAndEnded) {
  EXPECT_EQ(hold_dispatch(*s.rig.hub, agent, hold, "Take task 1.\nmore"), Delivery::sent);
  EXPECT_EQ(sent, std::vector<std::string>{"Take task 1.\nmore"});
  fail = "the channel of the harness does not answer in time";
  // The sender's reason does not reach the caller; a failed send becomes manual, for the user to
  // pass on.
  EXPECT_EQ(hold_dispatch(*s.rig.hub, agent, hold, "again"), Delivery::manual);
  // No conversation, no transport: the user passes it on.
  agents::state(*s.rig.hub).table.live.at(agent).conversation.reset();
  EXPECT_EQ(hold_dispatch(*s.rig.hub, agent, hold, "x"), Delivery::manual);
  agents::state(*s.rig.hub).table.live.at(agent).state = AgentState::ended;
  EXPECT_EQ(hold_dispatch(*s.rig.hub, agent, hold, "x"), Delivery::ended);
  // An agent that is not in the table counts as ended, not as an error.
  EXPECT_EQ(hold_dispatch(*s.rig.hub, 4242, hold, "x"), Delivery::ended);
}

TEST_F(Hands, DeliveryStatesAreAnnouncedOnlyForHoldsThatAreThere) {
  (void)s.rig.changed();
  // 777 is no hold. It is skipped without spoiling the other one, and the project is announced
  // once.
  holds_delivered(*s.rig.hub, {hold, 777}, Delivery::sent);
  EXPECT_EQ(s.rig.m().deliveries.at(hold), Delivery::sent);
  EXPECT_EQ(s.rig.changed(), std::vector<std::int64_t>{s.project});
  holds_delivered(*s.rig.hub, {777}, Delivery::ended);
  EXPECT_TRUE(s.rig.changed().empty());
}

TEST_F(Hands, AClearedHoldLosesItsQueuedMessage) {
  auto& pending = agents::state(*s.rig.hub).pending;
  // The queue's owner does not decide what is dropped, the hold ids of each message do. The first
  // and third messages name the hold, while "thread" names none and stays.
  pending[agent].push_back(agents::PendingDelivery{"hand", {}, {hold}, 1});
  pending[agent].push_back(agents::PendingDelivery{"thread", {5}, {}, 2});
  auto other = s.rig.agent(s.project, "bea");
  pending[other].push_back(agents::PendingDelivery{"hand", {}, {hold}, 3});
  holds_gone_of_agent(*s.rig.hub, agent);
  EXPECT_FALSE(s.rig.m().holds.contains(hold));
  ASSERT_EQ(pending[agent].size(), 1u);
  EXPECT_EQ(pending[agent][0].text, "thread");
  // Asked with contains, since the index operator would itself create the empty queue.
  EXPECT_FALSE(pending.contains(other)) << "an emptied queue goes";
}

TEST(Held, PathsOfAnAgentAreTheFoldersOfItsSpecs) {
  Scene s;
  auto agent = s.rig.agent(s.project, "ada");
  s.rig.tree.put("w/app/plain/tasks.md", "- [ ] 1. one\n");
  // For a plain spec the target is the tasks.md file itself, not its folder.
  auto plain = s.rig.attach(s.project, "w/app/plain/tasks.md", SpecFormat::plain);
  EXPECT_TRUE(held_paths_of(*s.rig.hub, agent).empty());
  s.rig.hold(s.project, s.spec, "1", "one", agent);
  s.rig.hold(s.project, plain, "1", "one", agent);
  // A waiting start has no agent, so it must add nothing to ada's paths.
  s.rig.hold(s.project, s.spec, "4", "parent", std::nullopt, terminal_id(1));
  // The comparison includes the order. An openspec change gives its whole folder, a plain plan
  // just its file.
  EXPECT_EQ(held_paths_of(*s.rig.hub, agent),
            (std::vector<fs::path>{s.rig.tree / "w/app/openspec/changes/x", s.rig.tree / "w/app/plain/tasks.md"}));
}

}  // namespace
}  // namespace brelk::daemon::holds::test
