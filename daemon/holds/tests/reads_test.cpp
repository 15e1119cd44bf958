// What reads of a plan do to holds and records, on a fake clock with real spec reads of real
// git repositories (and of folders outside git) whose tasks.md the tests edit.
#include "daemon/holds/tests/rig.hpp"

namespace brelk::daemon::holds::test {
namespace {

constexpr const char* kSpec = "w/app/openspec/changes/x";

// One project with one agent and one attached spec of two open tasks. Tests edit tasks.md with
// write(), then call rig.read() for a read now or rig.pass() to move the clock and let timers run.
struct Scene {
  Rig rig;
  std::int64_t project = 0;
  std::int64_t agent = 0;
  std::int64_t spec = 0;
  std::string tasks_path;

  // The file has to exist before the spec is attached. With `repo` false the folder is outside
  // git, where closes need no confirmation.
  explicit Scene(bool repo = true, const std::string& tasks = "- [ ] 1. one\n- [ ] 2. two\n") {
    project = rig.project("p", "w/app", repo).first;
    agent = rig.agent(project, "ada");
    tasks_path = std::string(kSpec) + "/tasks.md";
    write(tasks);
    spec = rig.attach(project, kSpec);
  }
  void write(const std::string& text) { rig.tree.put(tasks_path, text); }
  // A hold taken and its base seen by one read.
  std::int64_t held(const std::string& number, const std::string& text) {
    // The read after taking the hold stores its base: whether the task was open on that branch.
    // Later reads close a hold only against an open base, so a test that skips this read would see
    // no close.
    auto id = rig.hold(project, spec, number, text, agent);
    rig.read(spec);
    return id;
  }
  // While this file exists, reads treat git as busy and confirm nothing.
  fs::path lock() const { return rig.tree / "w/app/.git/index.lock"; }
};

TEST(Close, DoneTaskClosesOnlyAfterItsConfirmingRead) {
  Scene s;
  const auto h = s.held("1", "one");
  // True means the task was seen open on main, which is what lets a later done state close the
  // hold.
  EXPECT_EQ(s.rig.m().bases.at({h, "main"}), true);
  (void)s.rig.changed();
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  EXPECT_TRUE(s.rig.m().holds.contains(h)) << "the first sighting only starts a confirmation";
  ASSERT_TRUE(s.rig.m().pending_close.contains(s.spec));
  EXPECT_EQ(s.rig.m().pending_close.at(s.spec).holds, std::vector<std::int64_t>{h});
  // Stops one millisecond short of the 500 ms delay, so the next step shows that the timer fires
  // exactly when it is due.
  s.rig.pass(499ms);
  EXPECT_TRUE(s.rig.m().holds.contains(h));
  s.rig.pass(1ms);  // the timer forces a read that confirms
  EXPECT_FALSE(s.rig.m().holds.contains(h));
  EXPECT_FALSE(s.rig.m().pending_close.contains(s.spec));
  ASSERT_EQ(s.rig.m().records.size(), 1u);
  const auto& r = s.rig.m().records[0];
  // The record carries the agent's name and harness itself, next to the agent's id.
  EXPECT_EQ(std::tie(r.number, r.text, r.name, r.harness), std::tie("1", "one", "ada", "claude"));
  EXPECT_EQ(r.agent, s.agent);
  EXPECT_EQ(s.rig.changed(), std::vector<std::int64_t>{s.project});
}

TEST(Close, TwoAgentsOnOneDoneTaskCloseTogetherWithOneRecord) {
  Scene s;
  const auto bea = s.rig.agent(s.project, "bea");
  const auto first = s.rig.hold(s.project, s.spec, "1", "one", s.agent);
  const auto second = s.rig.hold(s.project, s.spec, "1", "one", bea);
  // One read gives both holds their base, so the done task is news to both and one confirmation
  // closes them.
  s.rig.read(s.spec);
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  s.rig.pass(500ms);
  EXPECT_FALSE(s.rig.m().holds.contains(first));
  EXPECT_FALSE(s.rig.m().holds.contains(second));
  std::vector<std::string> names;
  for (const auto& r : s.rig.m().records) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ada", "bea"})) << "one record naming both holders";
}

TEST(Close, BacksOffWhileGitIsBusyThenGivesUp) {
  Scene s;
  const auto h = s.held("1", "one");
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  const auto started = s.rig.m().pending_close.at(s.spec).started;
  // The lock appears after the first sighting and before the timer, so the confirming read is the
  // first to find git busy.
  s.rig.tree.put("w/app/.git/index.lock", "");
  s.rig.pass(500ms);
  std::vector<std::chrono::milliseconds> gaps;
  // The entry is looked up again each round, because a pass can erase it and a kept pointer would
  // dangle. The loop ends when the confirmation is given up.
  while (auto* p = [&]() -> PendingClose* {
           auto it = s.rig.m().pending_close.find(s.spec);
           return it == s.rig.m().pending_close.end() ? nullptr : &it->second;
         }()) {
    // However long the next gap would be, no retry is planned later than 60 seconds after the
    // start.
    EXPECT_LE(p->due, started + 60s);
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(p->due - s.rig.t));
    s.rig.pass(p->due - s.rig.t);
    // Stops the test if the confirmation is never given up.
    ASSERT_LT(gaps.size(), 30u);
  }
  ASSERT_GE(gaps.size(), 6u);
  // After the first locked read the wait starts at 500 ms and doubles up to 8 s, where it stays.
  // The retries therefore come 1, 2, 4, 8, 16 and 24 seconds after the start.
  EXPECT_EQ(std::vector(gaps.begin(), gaps.begin() + 6),
            (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms}));
  EXPECT_TRUE(s.rig.m().holds.contains(h)) << "a busy git never closes";
  EXPECT_TRUE(s.rig.m().records.empty());
  // Git is free again: a later read starts over and closes.
  fs::remove(s.lock());
  s.rig.read(s.spec);
  s.rig.pass(500ms);
  EXPECT_FALSE(s.rig.m().holds.contains(h));
  EXPECT_EQ(s.rig.m().records.size(), 1u);
}

TEST(Close, ReopenedTaskTakesOnlyItsOwnHoldOffTheConfirmation) {
  Scene s;
  const auto one = s.held("1", "one");
  // The second hold needs a read of its own while task 2 is still open, or its base would be
  // missing when the task is done.
  const auto two = s.rig.hold(s.project, s.spec, "2", "two", s.agent);
  s.rig.read(s.spec);
  s.write("- [x] 1. one\n- [x] 2. two\n");
  s.rig.read(s.spec);
  EXPECT_EQ(s.rig.m().pending_close.at(s.spec).holds, (std::vector<std::int64_t>{one, two}));
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  // The confirmation goes on for the first hold, and only the reopened one leaves the list.
  EXPECT_EQ(s.rig.m().pending_close.at(s.spec).holds, std::vector<std::int64_t>{one});
  s.rig.pass(500ms);
  EXPECT_FALSE(s.rig.m().holds.contains(one));
  EXPECT_TRUE(s.rig.m().holds.contains(two));
  // Alone, a reopened task cancels the confirmation altogether.
  s.write("- [x] 1. one\n- [x] 2. two\n");
  s.rig.read(s.spec);
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  EXPECT_FALSE(s.rig.m().pending_close.contains(s.spec));
  // Well past the 500 ms delay, to show that no timer is left that could close the hold.
  s.rig.pass(2s);
  EXPECT_TRUE(s.rig.m().holds.contains(two));
}

TEST(Close, RenumberedTaskKeepsItsHold) {
  Scene s;
  const auto h = s.held("1", "one");
  // The hold follows its line by the text "one", as the number changed from 1 to 3 and another
  // line was added above it. Matching by number would lose the hold.
  s.write("- [ ] 0. zero\n- [ ] 3. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  ASSERT_TRUE(s.rig.m().holds.contains(h));
  EXPECT_EQ(s.rig.m().holds.at(h).number, "3");
  s.rig.restart();
  EXPECT_EQ(s.rig.m().holds.at(h).number, "3") << "the store has the new number";
}

TEST(Close, TaskDoneAtTheFirstReadGivesAClosedBaseAndAHiddenHold) {
  Scene s(true, "- [x] 1. one\n- [ ] 2. two\n");
  const auto h = s.held("1", "one");
  // The task was done before the hold's first read, so its done state is no change and never
  // starts a confirmation. The hold stays but counts as hidden.
  EXPECT_EQ(s.rig.m().bases.at({h, "main"}), false);
  s.rig.read(s.spec);
  s.rig.pass(2s);
  EXPECT_TRUE(s.rig.m().holds.contains(h));
  EXPECT_FALSE(s.rig.m().pending_close.contains(s.spec));
  EXPECT_TRUE(hidden_test(*s.rig.hub, s.project)(h));
}

TEST(Archive, InGitClosesSeenHoldsAfterConfirmation) {
  Scene s;
  const auto done = s.held("1", "one");
  const auto open = s.rig.hold(s.project, s.spec, "2", "two", s.agent);
  s.rig.read(s.spec);
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  fs::create_directories(s.rig.tree / "w/app/openspec/changes/archive");
  // The spec moves to a dated folder under archive, the place where reads look for it. No read ran
  // between ticking the task and the move, so the next read sees both changes at once.
  fs::rename(s.rig.tree / kSpec, s.rig.tree / "w/app/openspec/changes/archive/2024-01-01-x");
  s.rig.read(s.spec);
  EXPECT_TRUE(s.rig.m().holds.contains(done));
  s.rig.pass(500ms);
  // Archiving closes the open task's hold too, since its plan is finished, but only work seen as
  // done is recorded.
  EXPECT_FALSE(s.rig.m().holds.contains(done));
  EXPECT_FALSE(s.rig.m().holds.contains(open));
  ASSERT_EQ(s.rig.m().records.size(), 1u) << "only the done task leaves a record";
  EXPECT_EQ(s.rig.m().records[0].text, "one");
}

TEST(Archive, OutsideGitClosesAtOnce) {
  Scene s(false);
  const auto h = s.held("1", "one");
  fs::create_directories(s.rig.tree / "w/app/openspec/changes/archive");
  // The task is still open when the spec is archived, so its hold closes within this one read and
  // leaves no record.
  fs::rename(s.rig.tree / kSpec, s.rig.tree / "w/app/openspec/changes/archive/2024-01-01-x");
  s.rig.read(s.spec);
  EXPECT_FALSE(s.rig.m().holds.contains(h));
  EXPECT_TRUE(s.rig.m().records.empty());
}

TEST(Outside, SharedListClosesBothProjectsHoldsWithOneRecord) {
  Rig rig;
  auto p1 = rig.project("p1", "w/a", false).first;
  auto p2 = rig.project("p2", "w/b", false).first;
  auto a1 = rig.agent(p1, "ada");
  auto a2 = rig.agent(p2, "bea");
  // The list lies outside both project folders and each project attaches it by its own link, so
  // one file stands behind two specs.
  rig.tree.put("shared/tasks.md", "- [ ] 1. one\n");
  auto l1 = rig.attach(p1, "shared/tasks.md", SpecFormat::plain);
  auto l2 = rig.attach(p2, "shared/tasks.md", SpecFormat::plain);
  auto h1 = rig.hold(p1, l1, "1", "one", a1);
  auto h2 = rig.hold(p2, l2, "1", "one", a2);
  (void)rig.changed();
  rig.tree.put("shared/tasks.md", "- [x] 1. one\n");
  // Only the first project's link is read, yet the second project's hold closes with it, and both
  // projects are told of the change.
  rig.read(l1);
  EXPECT_FALSE(rig.m().holds.contains(h1));
  EXPECT_FALSE(rig.m().holds.contains(h2));
  // One record: one row per holder, in the order they took the task.
  ASSERT_EQ(rig.m().records.size(), 2u);
  std::vector<std::string> names;
  for (const auto& r : rig.m().records) {
    EXPECT_EQ(r.text, "one");
    names.push_back(r.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ada", "bea"}));
  auto changed = rig.changed();
  EXPECT_NE(std::find(changed.begin(), changed.end(), p1), changed.end());
  EXPECT_NE(std::find(changed.begin(), changed.end(), p2), changed.end());
}

// A record of task 1, made by closing its hold.
void recorded(Scene& s) {
  // Meant for a scene in git, where the 500 ms pass is needed to confirm the close.
  s.held("1", "one");
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  s.rig.pass(500ms);
  // A failed ASSERT leaves this helper only; the calling test would go on.
  ASSERT_EQ(s.rig.m().records.size(), 1u);
}

TEST(Records, RemovedLineIsClearedWhileAnotherTaskIsHeld) {
  Scene s;
  recorded(s);
  s.held("2", "two");
  // Task 1's line is gone while task 2 is open and held, so the same confirmation has to drop a
  // record without closing a hold.
  s.write("- [ ] 2. two\n");
  s.rig.read(s.spec);
  s.rig.read(s.spec);  // the other hold's open task must not cancel the drop
  EXPECT_EQ(s.rig.m().records.size(), 1u) << "the drop waits for its confirmation";
  s.rig.pass(500ms);
  EXPECT_TRUE(s.rig.m().records.empty());
}

TEST(Records, RemovedLineIsClearedAfterALockedRead) {
  Scene s;
  recorded(s);
  s.write("- [ ] 2. two\n");
  s.rig.read(s.spec);
  s.rig.tree.put("w/app/.git/index.lock", "");
  s.rig.pass(500ms);
  EXPECT_EQ(s.rig.m().records.size(), 1u);
  ASSERT_TRUE(s.rig.m().pending_close.contains(s.spec)) << "the locked read keeps what waits";
  fs::remove(s.lock());
  // Moves the clock exactly to the retry planned by the locked read. Git is free by then, so the
  // drop is confirmed.
  s.rig.pass(s.rig.m().pending_close.at(s.spec).due - s.rig.t);
  EXPECT_TRUE(s.rig.m().records.empty());
}

TEST(Records, FollowTheirLineAndOutsideGitGoAtOnce) {
  Scene s(false);
  s.held("1", "one");
  s.write("- [x] 1. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  ASSERT_EQ(s.rig.m().records.size(), 1u) << "outside git the close needs no confirmation";
  // The record finds its line by the text and takes over the number 4. Once the line is gone, the
  // next read drops the record with no wait.
  s.write("- [x] 4. one\n- [ ] 2. two\n");
  s.rig.read(s.spec);
  ASSERT_EQ(s.rig.m().records.size(), 1u);
  EXPECT_EQ(s.rig.m().records[0].number, "4");
  s.write("- [ ] 2. two\n");
  s.rig.read(s.spec);
  EXPECT_TRUE(s.rig.m().records.empty());
}

TEST(Mirror, AfterARestartHoldsWhatTheStoreHolds) {
  Scene s;
  // A hold with a terminal and no agent is a start still waiting for its agent; the restart has to
  // rebuild that state from the stored row.
  s.rig.hold(s.project, s.spec, "2", "two", std::nullopt, terminal_id(3));
  recorded(s);
  // Copies, because the restart replaces the mirror they are compared with.
  const auto holds = s.rig.m().holds;
  const auto bases = s.rig.m().bases;
  const auto records = s.rig.m().records;
  s.rig.restart();
  EXPECT_EQ(s.rig.m().holds, holds);
  EXPECT_EQ(s.rig.m().bases, bases);
  EXPECT_EQ(s.rig.m().records, records);
  EXPECT_EQ(s.rig.m().waiting.size(), 1u) << "the start waits again for its agent";
}

}  // namespace
}  // namespace brelk::daemon::holds::test
