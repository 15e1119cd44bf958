/*
 * Checks the lines that tell what changed since the last look, at each level of detail. section()
 * compares the previous snapshot with the current one and takes titles and numbers from the facts
 * records, falling back to ids where no record exists. Depth 1 lists single changes, depth 2 gives
 * counts, depth 3 names outcomes only, and depth 0 gives nothing. Most tests start from the same
 * changed() input and set the commits they need.
 */
#include "daemon/brief/since_lines.hpp"

#include <gtest/gtest.h>

#include "daemon/brief/tests/facts.hpp"

namespace brelk::brief::since_lines {
namespace {

using namespace facts;
using words::to;

// The listed commits and the total are set apart, since a history can hold more commits than the
// list carries. Ids run c0, c1 and so on, with matching summaries.
input::Commits commits(std::size_t listed, std::uint64_t total, bool more = false,
                       bool broken = false) {
  input::Commits c;
  for (std::size_t k = 0; k < listed; ++k) {
    c.list.push_back({"c" + std::to_string(k), "change " + std::to_string(k)});
  }
  c.total = total;
  c.more = more;
  c.broken = broken;
  return c;
}

// Two threads and two pull requests changed, one pull request merged, a spec done, an agent
// ended; each known or not to the facts record.
input::Input changed() {
  input::Input in;
  in.previous = Snapshot{};
  in.previous->threads = {{"t1", "open", "agent"}};
  in.previous->pulls = {{"k1", "open", "pending", "clean"}};
  in.previous->tasks = {{"s1", "1", " "}, {"s2", "1", " "}};
  // The current agents stay empty, so both a1 and a9 count as ended by being gone. a9 has no facts
  // record and tests the fallback to the id.
  in.previous->agents = {{"a1", "working"}, {"a9", "idle"}};
  in.current.threads = {{"t1", "open", "you"}, {"t2", "resolved", "agent"}};
  in.current.pulls = {{"k1", "merged", "passing", "clean"}, {"k2", "open", "failing", "dirty"}};
  // Both x and - close a task, so s1 and s2 each become done.
  in.current.tasks = {{"s1", "1", "x"}, {"s2", "1", "-"}};
  in.threads = {{"t1", "Rename the flag", true}};
  in.pulls = {pull("k1", "Cache reads", PullState::merged, "#12")};
  in.specs = {spec("s1", "Caching", false)};
  in.agents = {agent("a1", "Claude 1", AgentState::ended)};
  return in;
}

TEST(BriefSinceLines, NoneWithoutAPreviousSnapshotOrChange) {
  input::Input in = changed();
  // Without a previous snapshot there is nothing to compare with, which differs from an empty
  // snapshot, against which everything current is new.
  in.previous.reset();
  EXPECT_EQ(section(in, 1), std::nullopt);
  in.previous = in.current;  // nothing changed, no commits
  for (int depth : {1, 2, 3}) EXPECT_EQ(section(in, depth), std::nullopt) << depth;
  EXPECT_EQ(section(changed(), 0), std::nullopt);
}

TEST(BriefSinceLines, DetailAtDepthOne) {
  input::Input in = changed();
  in.commits = commits(20, 35);
  const auto s = section(in, 1);
  ASSERT_TRUE(s);
  // Twenty commits, one line for the 35 - 20 = 15 not listed, two threads and two pull requests.
  // The finished spec and the ended agents get no line at this depth.
  ASSERT_EQ(s->lines.size(), 20u + 1 + 2 + 2);
  EXPECT_EQ(s->lines[0],
            words::line(LineKind::commit, "change 0").quiet("c0").to(to(Tab::files)).done());
  EXPECT_EQ(s->lines[20],
            words::line(LineKind::count, "+15 more commits").to(to(Tab::files)).done());
  EXPECT_EQ(s->lines[21],
            item("Rename the flag").notes({"open, your turn"}).to(to(Tab::threads, "t1")).done());
  // t2 has no facts record, so the word "thread" is put before its id; the pull request k2 below
  // shows its bare key.
  EXPECT_EQ(s->lines[22], item("thread t2")
                              .notes({"resolved, the agent's turn"})
                              .to(to(Tab::threads, "t2"))
                              .done());
  EXPECT_EQ(s->lines[23], item("Cache reads")
                              .quiet("#12")
                              .notes({"merged", "checks passing"})
                              .to(to(Tab::prs, "k1"))
                              .done());
  // The notes tell the state and the checks; the merge value "dirty" isn't shown.
  EXPECT_EQ(s->lines[24],
            item("k2").notes({"open", "checks failing"}).to(to(Tab::prs, "k2")).done());

  in.commits = commits(3, 3);  // all listed: no count line
  EXPECT_EQ(section(in, 1)->lines.size(), 3u + 2 + 2);
}

TEST(BriefSinceLines, CountsAtDepthTwo) {
  struct Case {
    input::Commits commits;
    std::string first;
  };
  // The total is counted, not the list: 20 listed of 200 gives 200. The `more` flag puts the plus
  // sign in front, and a single commit takes the singular.
  const Case cases[] = {
      {commits(20, 200, true), "+200 commits"},
      {commits(1, 1), "1 commit"},
      {commits(2, 2), "2 commits"},
  };
  for (const auto& c : cases) {
    input::Input in = changed();
    in.commits = c.commits;
    const auto s = section(in, 2);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->lines,
              (std::vector<Line>{
                  words::line(LineKind::count, c.first).to(to(Tab::files)).done(),
                  words::line(LineKind::count, "2 threads changed").to(to(Tab::threads)).done(),
                  words::line(LineKind::count, "2 pull requests changed").to(to(Tab::prs)).done()}))
        << c.first;
  }
  input::Input one;
  // The empty previous snapshot makes the one thread and the one pull request new, and new items
  // count as changed.
  one.previous = Snapshot{};
  one.current.threads = {{"t", "open", "you"}};
  one.current.pulls = {{"k", "open", "", ""}};
  one.commits = commits(0, 0);  // no commit: no count line
  EXPECT_EQ(section(one, 2)->lines,
            (std::vector<Line>{
                words::line(LineKind::count, "1 thread changed").to(to(Tab::threads)).done(),
                words::line(LineKind::count, "1 pull request changed").to(to(Tab::prs)).done()}));
}

TEST(BriefSinceLines, ABrokenHistorySaysSoInsteadOfCommits) {
  const Line changed_line =
      words::line(LineKind::note, "The history changed").to(to(Tab::files)).done();
  input::Input in;
  in.previous = Snapshot{};
  // Five commits are listed on purpose: the broken flag must replace them with the single note at
  // both depths, not add to them.
  in.commits = commits(5, 5, false, true);
  EXPECT_EQ(section(in, 1)->lines, std::vector<Line>{changed_line});
  EXPECT_EQ(section(in, 2)->lines, std::vector<Line>{changed_line});
  EXPECT_EQ(section(in, 3), std::nullopt);  // a long absence speaks of outcomes only
}

TEST(BriefSinceLines, OutcomesAtDepthThree) {
  input::Input in = changed();
  in.commits = commits(4, 4);
  const auto s = section(in, 3);
  ASSERT_TRUE(s);
  // Outcomes come in a fixed order: merged pull requests, done specs, ended agents. The four
  // commits, the open threads and the open pull request k2 leave no trace, and the merged one
  // loses its note on checks.
  EXPECT_EQ(s->lines,
            (std::vector<Line>{
                item("Cache reads").quiet("#12").notes({"merged"}).to(to(Tab::prs, "k1")).done(),
                item("Caching").notes({"all done"}).to(to(Tab::tasks, "s1")).done(),
                item("s2").notes({"all done"}).to(to(Tab::tasks, "s2")).done(),
                item("Claude 1").notes({"ended"}).to(to(Tab::agents, "a1")).done(),
                item("a9").notes({"ended"}).to(to(Tab::agents, "a9")).done()}));
}

}  // namespace
}  // namespace brelk::brief::since_lines
