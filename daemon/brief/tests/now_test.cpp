/*
 * Checks the parts of a brief that tell how the project stands now. One project, `busy`, is read
 * at all three depths: depth 1 fixes the detailed lines, depth 2 the counted ones, and depth 3 is
 * compared with the start of depth 2. `now::summary` is also tested by itself, on lines built by
 * hand, for wording and targets that `busy` does not reach. The last test holds facts that must
 * give no part at all.
 */
#include "daemon/brief/now.hpp"

#include <gtest/gtest.h>

#include "daemon/brief/tests/facts.hpp"

namespace brelk::brief::now {
namespace {

using namespace facts;
using words::to;

// A project with something in every part.
input::Input busy() {
  input::Input in;
  // The two waiting agents show up twice, under what waits and under what is in flight; the ended
  // one shows up nowhere.
  in.agents = {agent("a1", "Claude 1", AgentState::waiting), agent("a2", "Codex", AgentState::working),
               agent("a3", "Gone", AgentState::ended), agent("a4", "Agy", AgentState::waiting)};
  in.agents[1].hold = input::Hold{"Add the cache", "2.1"};
  in.threads = {{"t1", "Rename", true}, {"t2", "Later", false}};
  in.missing = {"web"};
  in.task_waits = {{"r1", "Write docs", "3.1", false}, {"r2", "Ship it", std::nullopt, true}};
  // Covers the states used here: the two that need work go to the broken part, the open and the
  // ready one to the rest, and the merged and closed ones give no line.
  in.pulls = {pull("k1", "Fix CI", PullState::needs_work, "#7"),
              pull("k2", "Bump", PullState::needs_work), pull("k3", "Open one", PullState::open, "#9"),
              pull("k4", "Ready one", PullState::ready), pull("k5", "Done", PullState::merged),
              pull("k6", "Shut", PullState::closed)};
  in.pulls[0].failing = "build";
  // Only the first gives a line: the second exited with 0, and the third has a nonzero exit but no
  // command to name.
  in.terminals = {terminal("shell", "make test", 2), terminal("build", "ls", 0),
                  terminal("idle", std::nullopt, 1)};
  in.branch = "main";
  in.changed_files = 1;
  in.ahead = 3;
  in.specs = {spec("s1", "Caching", true, 2, 5), spec("s2", "Quiet", false, 1, 1),
              spec("s3", "Auth", true, 0, 4)};
  return in;
}

// Null when no part has the kind. The result points into `parts`, so callers keep that vector in a
// variable of their own.
const Part* part_of(const std::vector<Part>& parts, PartKind kind) {
  for (const auto& p : parts) {
    if (p.kind == kind) return &p;
  }
  return nullptr;
}

TEST(BriefNow, DetailAtDepthOne) {
  const auto parts = now::parts(busy(), 1);
  std::vector<PartKind> kinds;
  for (const auto& p : parts) kinds.push_back(p.kind);
  // The parts have a fixed order, which the tests below rely on when they pick parts by index.
  EXPECT_EQ(kinds, (std::vector<PartKind>{PartKind::waits, PartKind::broken, PartKind::flight,
                                          PartKind::code, PartKind::plan, PartKind::rest}));
  EXPECT_EQ(part_of(parts, PartKind::waits)->lines,
            (std::vector<Line>{
                // Agents come first, then threads on the developer's turn, missing folders and
                // waiting tasks. The thread "Later" is not on that turn and is left out.
                item("Claude 1").notes({"waits for you"}).to(to(Tab::agents, "a1")).done(),
                item("Agy").notes({"waits for you"}).to(to(Tab::agents, "a4")).done(),
                item("Rename").notes({"on your turn"}).to(to(Tab::threads, "t1")).done(),
                item("web").notes({"is missing"}).done(),  // no target
                item("Write docs").quiet("3.1").notes({"in review"}).to(to(Tab::tasks, "r1")).done(),
                item("Ship it").notes({"blocked"}).to(to(Tab::tasks, "r2")).done()}));
  const auto broken = [](std::string text) { return words::line(LineKind::broken, std::move(text)); };
  EXPECT_EQ(part_of(parts, PartKind::broken)->lines,
            (std::vector<Line>{
                // With a failing check known, the note names it; without one it falls back to
                // "needs work".
                broken("Fix CI").quiet("#7").notes({"CI failed: build"}).to(to(Tab::prs, "k1")).done(),
                broken("Bump").notes({"needs work"}).to(to(Tab::prs, "k2")).done(),
                broken("make test").notes({"in shell", "exit 2"}).done()}));
  EXPECT_EQ(part_of(parts, PartKind::flight)->lines,
            (std::vector<Line>{
                // The held task adds its number as the quiet part and its title as a note ahead of
                // the state.
                item("Claude 1").notes({"waits for you"}).to(to(Tab::agents, "a1")).done(),
                item("Codex").quiet("2.1").notes({"on Add the cache", "working"}).to(to(Tab::agents, "a2")).done(),
                item("Agy").notes({"waits for you"}).to(to(Tab::agents, "a4")).done()}));
  EXPECT_EQ(part_of(parts, PartKind::code)->lines,
            (std::vector<Line>{
                item("main").notes({"1 file", "3 commits not pushed"}).to(to(Tab::files)).done()}));
  EXPECT_EQ(part_of(parts, PartKind::plan)->lines,
            (std::vector<Line>{
                // Just the specs in flight are listed, so s2 is missing although its one task is
                // done.
                item("Caching").quiet("s1").notes({"2 of 5 tasks done"}).to(to(Tab::tasks, "s1")).done(),
                item("Auth").quiet("s3").notes({"0 of 4 tasks done"}).to(to(Tab::tasks, "s3")).done()}));
  EXPECT_EQ(part_of(parts, PartKind::rest)->lines,
            (std::vector<Line>{item("Open one").quiet("#9").notes({"open"}).to(to(Tab::prs, "k3")).done(),
                               item("Ready one").notes({"ready"}).to(to(Tab::prs, "k4")).done()}));
}

TEST(BriefNow, CountsAtDepthTwo) {
  const auto parts = now::parts(busy(), 2);
  ASSERT_EQ(parts.size(), 6u);
  // The six waiting lines fold into one: agents a1 and a4, thread t1, tasks r1 and r2, and the
  // folder web. Folders are named last here, though they come before tasks in the detail. The
  // target is that of the first detailed line.
  EXPECT_EQ(parts[0].lines,
            std::vector<Line>{item("2 agents wait for you \u00B7 1 thread on your turn \u00B7 "
                                   "2 tasks wait \u00B7 1 folder missing")
                                  .to(to(Tab::agents, "a1"))
                                  .done()});
  EXPECT_EQ(parts[1].lines, std::vector<Line>{words::line(LineKind::broken,
                                                          "2 pull requests needs work \u00B7 1 command failed")
                                                  .to(to(Tab::prs, "k1"))
                                                  .done()});
  // The three are a1, a2 and a4; a waiting agent counts as live.
  EXPECT_EQ(parts[2].lines,
            std::vector<Line>{item("3 agents live").to(to(Tab::agents, "a1")).done()});
  EXPECT_EQ(parts[3].lines, now::parts(busy(), 1)[3].lines);  // code stays as it is
  EXPECT_EQ(parts[4].lines,
            std::vector<Line>{item("2 specs in flight").to(to(Tab::tasks, "s1")).done()});
  EXPECT_EQ(parts[5].lines,
            std::vector<Line>{item("2 pull requests open").to(to(Tab::prs, "k3")).done()});
}

TEST(BriefNow, DepthThreeKeepsWhoWaitsWhatIsBrokenAndWhoIsAtWork) {
  const auto parts = now::parts(busy(), 3);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].kind, PartKind::waits);
  EXPECT_EQ(parts[1].kind, PartKind::broken);
  EXPECT_EQ(parts[2].kind, PartKind::flight);
  const auto counted = now::parts(busy(), 2);
  // Depth 3 must equal the first three parts of depth 2, lines included, so a change to the
  // counted wording holds for both depths.
  EXPECT_EQ(parts, (std::vector<Part>(counted.begin(), counted.begin() + 3)));
}

TEST(BriefNow, SummaryPhrasesForOneAndMore) {
  struct Case {
    std::string name;
    PartKind kind;
    std::vector<Line> lines;
    std::vector<Line> out;
  };
  // These lines repeat the notes and targets of the detailed parts, since `summary` is given a
  // kind and finished lines and no input. A change to the wording of a note in the detail needs
  // the same change here.
  const Line wait = item("A").notes({"waits for you"}).to(to(Tab::agents, "a")).done();
  const Line turn = item("T").notes({"on your turn"}).to(to(Tab::threads, "t")).done();
  const Line missing = item("web").notes({"is missing"}).done();
  const Line review = item("R").notes({"in review"}).to(to(Tab::tasks, "r")).done();
  const Line blocked = item("B").notes({"blocked"}).to(to(Tab::tasks, "b")).done();
  const Line command = words::line(LineKind::broken, "make").notes({"in shell", "exit 1"}).done();
  const Line plan = item("S").quiet("s").notes({"0 of 1 tasks done"}).to(to(Tab::tasks, "s")).done();
  // The target follows the first line given, even when a later one has a target: with a missing
  // folder in front, the result has none. A single plan line is kept as it is, while a single line
  // of the rest is still turned into a count. No lines in give no lines out.
  const Case cases[] = {
      {"one of each wait", PartKind::waits, {wait, turn, review, missing},
       {item("1 agent waits for you \u00B7 1 thread on your turn \u00B7 1 task waits \u00B7 "
              "1 folder missing")
            .to(to(Tab::agents, "a"))
            .done()}},
      {"tasks in review, no folder missing", PartKind::waits, {review, blocked},
       {item("2 tasks wait").to(to(Tab::tasks, "r")).done()}},
      {"missing folders lead: no target", PartKind::waits, {missing, missing, wait},
       {item("1 agent waits for you \u00B7 2 folders missing").done()}},
      {"only commands failed", PartKind::broken, {command, command},
       {words::line(LineKind::broken, "2 commands failed").done()}},
      {"one pull request", PartKind::broken,
       {words::line(LineKind::broken, "P").to(to(Tab::prs, "k")).done()},
       {words::line(LineKind::broken, "1 pull request needs work").to(to(Tab::prs, "k")).done()}},
      {"one agent live", PartKind::flight, {wait}, {item("1 agent live").to(to(Tab::agents, "a")).done()}},
      {"a single plan line stays", PartKind::plan, {plan}, {plan}},
      {"three plans", PartKind::plan, {plan, plan, plan},
       {item("3 specs in flight").to(to(Tab::tasks, "s")).done()}},
      {"one open", PartKind::rest, {item("P").to(to(Tab::prs, "k")).done()},
       {item("1 pull request open").to(to(Tab::prs, "k")).done()}},
      {"nothing", PartKind::waits, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(now::summary(c.kind, c.lines), c.out) << c.name;
}

// An empty input gives no parts, and neither does a project where everything is settled: a branch
// without changes or unpushed commits, an ended agent, a merged pull request, a command that
// succeeded, and a nonzero exit without a command.
TEST(BriefNow, EmptyAndQuietProjects) {
  EXPECT_TRUE(now::parts(input::Input{}, 1).empty());
  input::Input in;
  in.branch = "main";  // nothing changed, nothing to push
  in.agents = {agent("a", "Gone", AgentState::ended)};
  in.terminals = {terminal("shell", "ls", 0), terminal("shell", std::nullopt, 3)};
  in.pulls = {pull("k", "Merged", PullState::merged)};
  for (int depth : {1, 2, 3}) EXPECT_TRUE(now::parts(in, depth).empty()) << depth;
}

}  // namespace
}  // namespace brelk::brief::now
