// The claim_tasks tool on a hub with a real state.db and real spec folders: a claim attaches
// the plan's spec and holds the task, the same claim again is unchanged, each refusal names its
// item, a slow check fails its items within the budget, and a check beyond the four in flight
// fails at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "daemon/holds/claim.hpp"
#include "daemon/holds/tests/rig.hpp"
#include "daemon/projects/queue.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"
#include "store/table_tx.hpp"

namespace brelk {
// Failures show the result as the agent reads it.
inline void PrintTo(const ClaimResult& r, std::ostream* os) { *os << record::to_text(r); }
}  // namespace brelk

namespace brelk::daemon::holds::test {
namespace {

using tools::ToolError;

// Each test gets a fresh git project "api" in the folder r, its agent ada, and a spec add-x that
// exists on disk but is not attached yet. A test sends a call with start(), passes the check
// threads' messages to the hub with finish(), and reads the items back with result().
struct Claims : ::testing::Test {
  Rig rig;
  projects::Checks checks;
  std::int64_t project = 0;
  FolderId folder;
  std::int64_t ada = 0;
  fs::path root;
  std::string plan;

  void SetUp() override {
    // The hub takes its check slots from this fixture's object, so a test can use up the slots
    // itself and read in_flight(). It has to be set before the first claim call.
    specs_hub::state_of(*rig.hub).seams.checks = [this](Hub&) { return &checks; };
    std::tie(project, folder) = rig.project("api", "r", true);
    ada = rig.agent(project, "ada");
    root = rig.tree / "r";
    // Each line serves a test: an open numbered task, a done one, one with another marker, one
    // without a number, two sharing the number 2, and a heading that is no task. Changing a line
    // changes what the refusal cases below expect.
    rig.tree.put("r/openspec/changes/add-x/tasks.md",
                 "- [ ] 1.1 one\n- [x] 1.2 done\n- [>] 1.3 later\n- [ ] plain words\n- [ ] 2 first\n- [ ] 2 second\n"
                 "## Group\n");
    plan = (root / "openspec/changes/add-x/tasks.md").string();
  }

  // The scope holds one folder row and starts at the project root, so a relative plan resolves
  // under r unless a test adjusts the scope. An empty agent stands for a caller that is no agent.
  ToolUse use_of(std::vector<tools::ClaimTaskItem> items, std::optional<std::int64_t> agent,
                 ReplySender<ToolAnswer> sender) {
    ToolUse use{OwnedScope{}, Caller{}, tools::Checked{tools::ClaimTasks{std::move(items)}}, std::move(sender),
                Clock::now(), {}};
    use.scope.agent = agent;
    use.scope.project = ProjectId{project};
    use.scope.project_name = "api";
    use.scope.rows.push_back(FolderRow{root.string(), std::nullopt, folder, ProjectId{project}});
    use.scope.start = StartFolder{root.string(), root.string(), 0};
    return use;
  }
  // The call runs on the test's own thread. A refusal that needs no check is already in the waiter
  // on return; other answers need finish() to handle the check's outcome. `adjust` sees the
  // finished default scope just before the call.
  ReplyWaiter<ToolAnswer> start(std::vector<tools::ClaimTaskItem> items, std::optional<std::int64_t> agent,
                                 const std::function<void(ToolUse&)>& adjust = {}) {
    auto [sender, waiter] = oneshot<ToolAnswer>();
    auto use = use_of(std::move(items), agent, std::move(sender));
    if (adjust) adjust(use);
    claim_tasks_call(*rig.hub, use);
    return std::move(waiter);
  }
  // Hands the hub what the check threads send until the call is answered.
  ToolAnswer finish(ReplyWaiter<ToolAnswer>& waiter) {
    for (int i = 0; i < 200; ++i) {
      // Polling before receiving matters: a call answered at once may send no message, and waiting
      // for one first would cost the full five seconds. The hub handles messages here on the test
      // thread, up to 200 of them, and five silent seconds end the wait as a failure.
      if (auto a = waiter.wait_for(std::chrono::seconds(0))) return *a;
      auto m = rig.ch.second.recv_for(5s);
      if (!m) break;
      rig.hub->handle(std::move(*m));
    }
    ADD_FAILURE() << "no answer";
    return ToolAnswer::failure("no answer");
  }
  // A form other than ToolResult is recorded as a failure and gives empty text, so the caller goes
  // on without reading a missing result.
  std::string text(const ToolAnswer& a, bool error = false) {
    const auto* r = std::get_if<ToolResult>(&a.form);
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->is_error, error) << r->text;
    return r->text;
  }
  // Refused items travel inside a successful result, so this expects is_error to be false. A
  // refusal of the whole call has to be read with text(a, true) instead.
  ClaimTasksResult result(const ToolAnswer& a) {
    auto parsed = record::from_text<ClaimTasksResult>(text(a));
    EXPECT_TRUE(parsed) << text(a);
    return parsed ? *parsed : ClaimTasksResult{};
  }
  // Reads the links from the store and not from the hub's memory, so the tests see what was really
  // written.
  std::vector<store::SpecLink> links() {
    store::TableTx tx(*rig.hub->store());
    auto l = store::spec_links(tx, project);
    EXPECT_TRUE(l);
    return l ? *l : std::vector<store::SpecLink>{};
  }
};

ClaimResult good(std::uint64_t index, std::string plan, std::string task, bool attached, bool unchanged) {
  ClaimResult r;
  r.index = index;
  r.ok = true;
  r.plan = std::move(plan);
  r.task = std::move(task);
  r.spec_attached = attached;
  r.unchanged = unchanged;
  return r;
}
// Renders the expected error through ToolError, and leaves plan, task and both flags at their
// defaults: a refused item carries its index and its error only.
ClaimResult bad(std::uint64_t index, const ToolError& e) {
  ClaimResult r;
  r.index = index;
  r.error = e.render();
  return r;
}

TEST_F(Claims, AClaimAttachesTheSpecHoldsTheTaskAndAgainIsUnchanged) {
  // The second item repeats the first within one call, and the third names the same plan by its
  // relative path. Only item 0 reports the attach, since the link exists by the time items 1 and 2
  // run.
  auto w = start({{plan, "1.1"}, {plan, "1.1"}, {"openspec/changes/add-x/tasks.md", "plain words"}}, ada);
  const auto answer = finish(w);
  // The exact text also pins what is left out: a false spec_attached or unchanged does not appear,
  // and the relative plan comes back as its absolute path.
  EXPECT_EQ(text(answer),
            "{\"failed\":0,\"project\":\"api\",\"results\":[{\"index\":0,\"ok\":true,\"plan\":\"" + plan +
                "\",\"task\":\"1.1\",\"spec_attached\":true},{\"index\":1,\"ok\":true,\"plan\":\"" + plan +
                "\",\"task\":\"1.1\",\"unchanged\":true},{\"index\":2,\"ok\":true,\"plan\":\"" + plan +
                "\",\"task\":\"plain words\"}]}");
  EXPECT_EQ(rig.changed(), std::vector<std::int64_t>{project}) << "one holds.changed for the call";

  const auto held = links();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].how, "call");
  EXPECT_EQ(held[0].agent, std::optional<std::int64_t>(ada));
  EXPECT_EQ(held[0].path, "openspec/changes/add-x");
  EXPECT_EQ(held[0].folder, std::optional<FolderId>(folder));
  std::vector<std::pair<std::string, std::string>> holds;
  for (const auto& [id, h] : rig.m().holds) {
    EXPECT_EQ(h.how, store::HoldHow::Claim);
    EXPECT_EQ(h.agent, std::optional<std::int64_t>(ada));
    holds.emplace_back(h.number, h.text);
  }
  // Three items leave two holds, as the repeat adds none. The line "1.1 one" splits into number
  // and text; a line without a number keeps an empty number and is claimed by its whole text.
  EXPECT_EQ(holds, (std::vector<std::pair<std::string, std::string>>{{"1.1", "one"}, {"", "plain words"}}));
  // The first read made for the claim is the link's: its branch, and its rows with ids of their
  // own that the link's next read finds again.
  EXPECT_EQ(held[0].branch, std::optional<std::string>("main"));
  // Looks the ids up anew on each call, so the same lambda compares the cached rows before and
  // after the link's own read.
  auto ids = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& t : specs_hub::state_of(*rig.hub).cache.at(held[0].id).cached.tasks) out.push_back(t.id);
    return out;
  };
  const auto first_ids = ids();
  ASSERT_GE(first_ids.size(), 6u);
  // The file has six checkbox lines, so at least six rows are expected. A set as large as the list
  // proves the ids distinct, and the count after it rules out the id 0.
  EXPECT_EQ(std::set<std::uint64_t>(first_ids.begin(), first_ids.end()).size(), first_ids.size());
  EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), 0u), 0);
  ASSERT_FALSE(rig.jobs.empty()) << "the attach submits the link's read";
  // The queued read runs only here. If it gave the rows new ids, whatever refers to a row by its
  // id would lose it.
  rig.run_jobs();
  EXPECT_EQ(ids(), first_ids);
  (void)rig.changed();

  // A second agent claims the same task: a hold of its own, nothing sent for an unchanged claim.
  const auto bea = rig.agent(project, "bea");
  auto second = start({{plan, "1.1"}}, bea);
  // The link is there already, so spec_attached is false, and ada's hold does not make bea's claim
  // unchanged: sameness is judged per agent. Two holds become three.
  EXPECT_EQ(result(finish(second)).results, std::vector<ClaimResult>{good(0, plan, "1.1", false, false)});
  EXPECT_EQ(rig.m().holds.size(), 3u);
  EXPECT_EQ(rig.changed(), std::vector<std::int64_t>{project});
  // changed() hands out what was sent since its last call, so after the check above an empty list
  // means this claim sent nothing.
  auto again = start({{plan, "1.1"}}, ada);
  EXPECT_EQ(result(finish(again)).results, std::vector<ClaimResult>{good(0, plan, "1.1", false, true)});
  EXPECT_TRUE(rig.changed().empty());
}

TEST_F(Claims, ACallerThatIsNoLiveAgentOfTheProjectGetsOnlyTheRefusal) {
  const auto other = rig.project("web", "w", false).first;
  const auto stranger = rig.agent(other, "cy");
  const auto ended = rig.agent(project, "dee", AgentState::ended);
  const auto refusal = ToolError("E55").text("project", "api").render();
  // Four ways to be no live agent of "api": no agent at all, an agent of the project "web", an
  // ended agent, and an id that was never added.
  for (std::optional<std::int64_t> caller : {std::optional<std::int64_t>(), std::optional(stranger),
                                             std::optional(ended), std::optional<std::int64_t>(9999)}) {
    auto w = start({{plan, "1.1"}}, caller);
    // The refusal is the whole answer and is marked as an error; there is no list of items,
    // although the item itself would be valid.
    EXPECT_EQ(text(finish(w), true), refusal) << (caller ? *caller : -1);
  }
  EXPECT_TRUE(links().empty());
  EXPECT_TRUE(rig.m().holds.empty());
}

TEST_F(Claims, EachRefusedItemNamesItsOwnFailureAndTheOthersStillRun) {
  rig.tree.put("r/notes/readme.md", "x\n");
  rig.tree.put("r/openspec/changes/archive/2024-01-02-old/tasks.md", "- [ ] 1 old\n");
  rig.tree.put("elsewhere/openspec/changes/real/tasks.md", "- [ ] 1 real\n");
  // The link lies inside the project folder but leads to a real plan outside it. The path looks
  // fine as text, so only resolving it shows where it ends.
  fs::create_symlink(rig.tree / "elsewhere/openspec", root / "linked");
  const std::string archived = (root / "openspec/changes/archive/2024-01-02-old/tasks.md").string();
  const std::string linked = (root / "linked/changes/real/tasks.md").string();
  const std::string folder_path = (root / "openspec/changes/add-x").string();
  struct Case {
    tools::ClaimTaskItem item;
    ToolError error;
  };
  // A task matches by its full number or its full text. "9" fits nothing, "1.1 one" joins the two,
  // and "Group" is a heading, so all three get the same error. "2" fits two lines and is refused
  // as ambiguous, with neither line picked. The path cases use the task "1", but their plans fail
  // before a task could matter.
  const std::vector<Case> cases{
      {{plan, "9"}, ToolError("I24").text("task", "9").text("plan", plan)},
      {{plan, "1.1 one"}, ToolError("I24").text("task", "1.1 one").text("plan", plan)},
      {{plan, "Group"}, ToolError("I24").text("task", "Group").text("plan", plan)},
      {{plan, "2"}, ToolError("I27").text("task", "2").text("plan", plan)},
      {{plan, "1.2"}, ToolError("I25").text("task", "1.2").text("plan", plan).text("marker", "[x]")},
      {{plan, "1.3"}, ToolError("I25").text("task", "1.3").text("plan", plan).text("marker", "[>]")},
      {{"nope/tasks.md", "1"}, ToolError("I2").list("tried", std::vector<std::string>{(root / "nope/tasks.md").string()})},
      {{(root / "notes/readme.md").string(), "1"}, ToolError("I23").text("plan", (root / "notes/readme.md").string())},
      {{folder_path, "1"}, ToolError("I3").text("path", folder_path)},
      {{archived, "1"}, ToolError("I26").text("plan", archived)},
      {{linked, "1"}, ToolError("I29").text("plan", linked)},
      {{(root / ".git/tasks.md").string(), "1"}, ToolError("I31")},
      {{"../../../../../../../../etc/tasks.md\x01", "1"}, ToolError("I31")},
  };
  std::vector<tools::ClaimTaskItem> items;
  std::vector<ClaimResult> expected;
  for (const auto& c : cases) {
    // The size before the push is the item's index, so each expected result keeps the position of
    // its item in the call.
    expected.push_back(bad(items.size(), c.error));
    items.push_back(c.item);
  }
  // The valid item comes last, at index 13, after 13 refused ones. Its success shows that no
  // refusal ends the call, and its spec_attached that none of the earlier items attached the spec.
  items.push_back({plan, "1.1"});
  expected.push_back(good(items.size() - 1, plan, "1.1", true, false));
  auto w = start(items, ada);
  const auto r = result(finish(w));
  EXPECT_EQ(r.failed, cases.size());
  ASSERT_EQ(r.results.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.results[i], expected[i]) << i;
  EXPECT_EQ(rig.m().holds.size(), 1u);
}

TEST_F(Claims, ARelativePlanOutsideTheCallersFoldersIsLookedForUnderEachFolder) {
  const fs::path other = rig.tree / "s";
  rig.tree.put("s/openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n");
  // The second folder is a plain directory outside git. It needs a row in the store as well as one
  // in the call's scope, which from() adds below.
  store::NewFolder f;
  f.id = *FolderId::from_str(std::string(30, '0') + "42");
  f.role = store::FolderRole::Attached;
  f.path = other.string();
  {
    // The inner block ends the transaction before the first claim, and the commit makes the folder
    // visible to the hub's own transactions.
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(store::add_folder(tx, project, f));
    ASSERT_TRUE(tx.commit());
  }
  const std::string rel = "openspec/changes/add-x/tasks.md";
  const fs::path away = rig.tree / "away";
  // `start` is captured by value because the returned function runs later, inside start(), when
  // from() has already returned.
  auto from = [&](const fs::path& start) {
    return [&, start](ToolUse& use) {
      use.scope.rows.push_back(FolderRow{other.string(), std::nullopt, f.id, ProjectId{project}});
      use.scope.start = StartFolder{start.string(), start.string(), 0};
    };
  };
  // The folder "away" is in neither project folder. The first path is then found under both
  // folders, which is an error listing the two matches. The second is found nowhere, and its error
  // lists all three places in the order tried, with the start folder first.
  auto w = start({{rel, "1.1"}, {"nope/tasks.md", "1"}}, ada, from(away));
  EXPECT_EQ(result(finish(w)).results,
            (std::vector<ClaimResult>{
                bad(0, ToolError("I19").text("rel", rel).list("tried", std::vector<std::string>{
                                                                          (root / rel).string(), (other / rel).string()})),
                bad(1, ToolError("I2").list("tried", std::vector<std::string>{(away / "nope/tasks.md").string(),
                                                                              (root / "nope/tasks.md").string(),
                                                                              (other / "nope/tasks.md").string()}))}));
  // From inside the second folder the same path is that folder's plan, attached under it.
  auto inside = start({{rel, "1.1"}}, ada, from(other));
  // Starting inside the second folder settles the same path without a conflict: the plan found
  // from the start folder wins, although r has one by that name too.
  EXPECT_EQ(result(finish(inside)).results,
            std::vector<ClaimResult>{good(0, (other / rel).string(), "1.1", true, false)});
  const auto held = links();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].folder, std::optional<FolderId>(f.id));
  EXPECT_EQ(held[0].path, "openspec/changes/add-x");
  EXPECT_EQ(held[0].branch, std::nullopt) << "a folder outside git has no branch";
}

TEST_F(Claims, AnAttachedPlanWithChangesNotReadYetIsReadAgainFirst) {
  const auto spec = rig.attach(project, "r/openspec/changes/add-x");
  auto& due = specs_hub::state_of(*rig.hub).due;
  rig.tree.put("r/openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n- [ ] 1.4 added\n");
  // Task 1.4 is only in the rewritten file, so a claim judged on rows from before the edit could
  // not find it. The mark tells the claim that the file has to be read again.
  due.mark(spec, rig.t);
  auto w = start({{plan, "1.4"}}, ada);
  EXPECT_EQ(result(finish(w)).results, std::vector<ClaimResult>{good(0, plan, "1.4", false, false)});
  EXPECT_FALSE(due.marked(spec)) << "the claim's read took the mark";

  // A read again that cannot run gives the mark back, so the schedule still reads the change.
  rig.tree.put("r/openspec/changes/add-x/tasks.md", "- [ ] 1.1 one\n- [ ] 1.4 added\n- [ ] 1.5 newer\n");
  due.mark(spec, rig.t);
  std::vector<projects::CheckSlot> taken;
  // With all four slots taken the claim cannot read, so it answers at once and finish() is not
  // needed.
  for (int i = 0; i < 4; ++i) taken.push_back(*checks.take());
  auto busy = start({{plan, "1.5"}}, ada);
  auto answer = busy.wait_for(std::chrono::seconds(0));
  ASSERT_TRUE(answer);
  EXPECT_EQ(result(*answer).results, std::vector<ClaimResult>{bad(0, ToolError("I17").text("path", plan))});
  EXPECT_TRUE(due.marked(spec));
  // Destroying the slots gives them back, and the same claim then succeeds on a fresh read.
  taken.clear();
  auto again = start({{plan, "1.5"}}, ada);
  EXPECT_EQ(result(finish(again)).results, std::vector<ClaimResult>{good(0, plan, "1.5", false, false)});
}

TEST_F(Claims, TheHoldAndSpecBoundsRefuseTheNewClaim) {
  // The agent holds 100 tasks of an attached spec already.
  std::string many;
  // One task more than the limit, so that "101" is an open task of the plan and the count of 100
  // holds is the only reason to refuse it.
  for (int i = 1; i <= 101; ++i) many += "- [ ] " + std::to_string(i) + " t" + std::to_string(i) + "\n";
  rig.tree.put("r/openspec/changes/many/tasks.md", many);
  const auto spec = rig.attach(project, "r/openspec/changes/many");
  for (int i = 1; i <= 100; ++i) rig.hold(project, spec, std::to_string(i), "t" + std::to_string(i), ada);
  const std::string many_plan = (root / "openspec/changes/many/tasks.md").string();
  auto w = start({{many_plan, "101"}}, ada);
  EXPECT_EQ(result(finish(w)).results,
            std::vector<ClaimResult>{bad(0, ToolError("I30").text("max", "100").text("scope", "you"))});

  // Twenty attached specs: the plan's spec cannot be attached, so nothing is held for it.
  for (int i = 0; i < 19; ++i) {
    // The spec "many" is the first link, so these 19 bring the project to exactly 20.
    rig.tree.put("r/openspec/changes/c" + std::to_string(i) + "/tasks.md", "- [ ] 1 x\n");
    rig.attach(project, "r/openspec/changes/c" + std::to_string(i));
  }
  // ada is at her own limit, so the claim comes from an agent without holds; otherwise the wrong
  // bound could refuse it.
  const auto bea = rig.agent(project, "bea");
  auto full = start({{plan, "1.1"}}, bea);
  EXPECT_EQ(result(finish(full)).results, std::vector<ClaimResult>{bad(0, ToolError("I28").text("plan", plan))});
  EXPECT_EQ(links().size(), 20u);
}

TEST_F(Claims, ASlowCheckFailsEveryItemWithinTheBudget) {
  std::atomic<bool> release{false};
  std::atomic<int> checking{0};
  // Stands in for the path check and keeps its thread busy until `release` is set, while
  // `checking` counts how many checks began.
  state(*rig.hub).claim_check = [&](std::string_view, const std::vector<fs::path>&, const fs::path&) {
    ++checking;
    while (!release) std::this_thread::sleep_for(1ms);
    return specs::paths::Checked(specs::paths::checked::NoSpec{});
  };
  auto w = start({{plan, "1.1"}, {"b/tasks.md", "2"}}, ada);
  while (checking < 1) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(w.wait_for(std::chrono::seconds(0)));
  // Only the rig's clock moves. run_waits() then finds the call's budget spent and answers both
  // items, though the check thread is still blocked.
  rig.t += 4s;
  specs_hub::run_waits(*rig.hub, rig.t);
  auto answer = w.wait_for(std::chrono::seconds(0));
  ASSERT_TRUE(answer);
  EXPECT_EQ(result(*answer).results,
            (std::vector<ClaimResult>{bad(0, ToolError("I17").text("path", plan)),
                                      bad(1, ToolError("I17").text("path", "b/tasks.md"))}));
  EXPECT_EQ(checking, 1) << "the spent budget runs no second check";
  // The check uses `release` and `checking` by reference, so its thread has to be let go and its
  // outcome received before the test returns.
  release = true;
  auto late = rig.ch.second.recv_for(5s);  // the late outcome is dropped
  ASSERT_TRUE(late);
  rig.hub->handle(std::move(*late));
  // Handling the late outcome gives the slot back, and it must not create a hold for a call that
  // was already answered.
  EXPECT_EQ(checks.in_flight(), 0);
  EXPECT_TRUE(rig.m().holds.empty());
}

TEST_F(Claims, ACheckBeyondTheFourInFlightFailsAtOnce) {
  std::vector<projects::CheckSlot> taken;
  // Taking the slots directly fills the limit without starting any thread, so the answer cannot
  // depend on timing.
  for (int i = 0; i < 4; ++i) taken.push_back(*checks.take());
  auto w = start({{plan, "1.1"}}, ada);
  auto answer = w.wait_for(std::chrono::seconds(0));
  ASSERT_TRUE(answer) << "answered without waiting";
  EXPECT_EQ(result(*answer).results, std::vector<ClaimResult>{bad(0, ToolError("I17").text("path", plan))});
  // Still four: the refused claim neither took a slot nor gave back one that was not its own.
  EXPECT_EQ(checks.in_flight(), 4);
  taken.clear();
  auto w2 = start({{plan, "1.1"}}, ada);
  EXPECT_EQ(result(finish(w2)).failed, 0u);
}

}  // namespace
}  // namespace brelk::daemon::holds::test
