/*
 * Checks the snapshot that one look leaves for the next: its JSON text, its size limits and the
 * comparison of two of them. write() and read() must agree exactly, and the reader refuses a whole
 * text over one bad field. Snapshot::limited shortens the lists and marks that it did so.
 * since::changes then takes an old and a new snapshot and sorts the differences into threads, pull
 * requests, merges, finished specs and ended agents.
 */
#include "daemon/brief/snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace brelk::brief {
namespace {

// Fills every list, so the round trip covers each record type. The second task's marker is two
// bytes long but one character, which the reader must accept.
Snapshot sample() {
  Snapshot s;
  s.heads = {{"f1", "abc"}};
  s.tasks = {{"s1", "1.1", "x"}, {"s1", "1.2", "\u00E9"}};
  s.threads = {{"t1", "open", "you"}};
  s.pulls = {{"p1", "open", "passing", "clean"}};
  s.agents = {{"a1", "working"}};
  return s;
}

TEST(BriefSnapshot, WritesCompactlyInDeclaredOrderAndReadsBack) {
  const Snapshot s = sample();
  const std::string text = write(s);
  EXPECT_EQ(text,
            R"({"heads":[{"folder":"f1","head":"abc"}],"tasks":[{"spec":"s1","number":"1.1",)"
            R"("marker":"x"},{"spec":"s1","number":"1.2","marker":"é"}],"threads":[{"id":"t1",)"
            R"("state":"open","turn":"you"}],"pulls":[{"key":"p1","state":"open",)"
            R"("checks":"passing","merge":"clean"}],"agents":[{"id":"a1","state":"working"}],)"
            R"("cut":false})");
  EXPECT_EQ(read(text), s);
  // The lists and the cut flag may all be absent and take their defaults, unlike the fields inside
  // an element, which are required.
  EXPECT_EQ(read("{}"), Snapshot{});
  // Keys the records do not have are skipped wherever they stand.
  EXPECT_EQ(read(R"({"later":[1],"heads":[{"folder":"f1","x":{},"head":"abc"}],"cut":true})"),
            (Snapshot{{{"f1", "abc"}}, {}, {}, {}, {}, true}));
}

TEST(BriefSnapshot, StrictReaderRefusesTheWholeText) {
  struct Case {
    std::string text;
    std::string says;  // a piece of the failure text
  };
  // A marker must be exactly one character, so both "xy" and the empty string are refused. The
  // last text breaks off inside a list; its empty `says` is found in any message, so that case
  // checks only that reading fails.
  const Case cases[] = {
      {R"({"cut":true,"cut":false})", "duplicate field `cut`"},
      {R"({"threads":[{"id":"t","state":"s","turn":"you","turn":"agent"}]})",
       "duplicate field `turn`"},
      {R"({"threads":[{"id":"t","state":"open"}]})", "missing field `turn`"},
      {R"([])", "struct Snapshot"},
      {R"({"heads":[["f","h"]]})", "struct Head"},
      {R"({"tasks":[7]})", "struct TaskMark"},
      {R"({"threads":["t"]})", "struct ThreadFact"},
      {R"({"pulls":[null]})", "struct PullFact"},
      {R"({"agents":[true]})", "struct AgentFact"},
      {R"({"heads":{}})", "invalid type"},
      {R"({"cut":null})", "invalid type: null"},
      {R"({"agents":[{"id":"a","state":3}]})", "invalid type: integer `3`"},
      {R"({"tasks":[{"spec":"s","number":"1","marker":"xy"}]})", "expected a character"},
      {R"({"tasks":[{"spec":"s","number":"1","marker":""}]})", "expected a character"},
      {R"({"heads":[)", ""},
  };
  for (const auto& c : cases) {
    const auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << c.text << ": " << r.error().message;
  }
}

TEST(BriefSnapshot, LimitedKeepsTheFirstElementsAndMarksTheCut) {
  Snapshot s;
  s.heads.resize(21);
  // Index 19 is the last head within the limit of 20, so finding it at the back shows that the
  // front of the list was kept.
  s.heads[19].folder = "twentieth";
  s.tasks.resize(500);
  Snapshot l = Snapshot::limited(s);
  EXPECT_EQ(l.heads.size(), 20u);
  EXPECT_EQ(l.heads.back().folder, "twentieth");
  EXPECT_EQ(l.tasks.size(), 500u);
  EXPECT_TRUE(l.cut);

  Snapshot within;
  // These sizes are the limits themselves: reaching one is no cut, going one past it is.
  within.tasks.resize(500);
  within.threads.resize(200);
  within.pulls.resize(50);
  within.agents.resize(50);
  EXPECT_FALSE(Snapshot::limited(within).cut);
  within.cut = true;  // a cut stays a cut
  EXPECT_TRUE(Snapshot::limited(within).cut);
  // Each function takes one list a single element past its limit. The unary plus turns the lambdas
  // into plain function pointers, without which they would have different types and couldn't share
  // a list.
  for (auto grow : {+[](Snapshot& x) { x.threads.resize(201); },
                    +[](Snapshot& x) { x.pulls.resize(51); },
                    +[](Snapshot& x) { x.agents.resize(51); },
                    +[](Snapshot& x) { x.tasks.resize(501); }}) {
    Snapshot x;
    grow(x);
    const Snapshot y = Snapshot::limited(x);
    EXPECT_TRUE(y.cut);
    EXPECT_LE(y.tasks.size() + y.threads.size() + y.pulls.size() + y.agents.size(), 500u);
  }
}

TEST(BriefSince, DoneSpecs) {
  const std::vector<TaskMark> marks = {{"a", "1", "x"}, {"a", "2", "-"}, {"b", "1", "x"},
                                       {"b", "2", " "}, {"c", "1", "x"}};
  // A spec is done when all its marks are x or -. a has one of each and passes, while the blank
  // mark of b's second task holds it back.
  EXPECT_EQ(since::done_specs(marks), (std::set<std::string>{"a", "c"}));
  EXPECT_TRUE(since::done_specs({}).empty());
}

TEST(BriefSince, Changes) {
  Snapshot old;
  old.threads = {{"t1", "open", "agent"}, {"t2", "open", "you"}, {"t3", "open", "agent"},
                 {"t3", "resolved", "you"}};  // a repeated id: the last counts
  old.pulls = {{"p1", "open", "pending", "clean"}, {"p2", "merged", "passing", "clean"},
               {"p3", "open", "passing", "clean"}, {"p4", "open", "passing", "clean"}};
  old.tasks = {{"s1", "1", "x"}, {"s1", "2", " "}, {"s2", "1", "x"}, {"s4", "1", " "}};
  old.agents = {{"a1", "working"}, {"a2", "ended"}, {"a3", "idle"}, {"a4", "done"}};

  Snapshot now;
  // t3 equals its last old entry and so is unchanged, though it differs from the first. t4 has no
  // old entry and counts as a change.
  now.threads = {{"t1", "open", "you"}, {"t2", "open", "you"}, {"t3", "resolved", "you"},
                 {"t4", "open", "agent"}};
  // p5 stands before p4 here to show that the changed pull requests come in the order of the new
  // snapshot. p3 is the same in both and drops out.
  now.pulls = {{"p1", "merged", "passing", "clean"}, {"p2", "merged", "failing", "clean"},
               {"p3", "open", "passing", "clean"}, {"p5", "merged", "passing", "clean"},
               {"p4", "open", "passing", "dirty"}};
  now.tasks = {{"s1", "1", "x"}, {"s1", "2", "x"}, {"s2", "1", "x"}, {"s3", "1", "x"},
               {"s4", "1", "-"}};
  now.agents = {{"a3", "ended"}, {"a4", "done"}};

  const since::Changes c = since::changes(old, now);
  EXPECT_EQ(c.threads, (std::vector<ThreadFact>{{"t1", "open", "you"}, {"t4", "open", "agent"}}));
  EXPECT_EQ(c.pulls, (std::vector<PullFact>{{"p1", "merged", "passing", "clean"},
                                            {"p2", "merged", "failing", "clean"},
                                            {"p5", "merged", "passing", "clean"},
                                            {"p4", "open", "passing", "dirty"}}));
  // p2 was merged before; p5 is new and merged already.
  EXPECT_EQ(c.merged, (std::vector<std::string>{"p1", "p5"}));
  // s2 was done before, s3 is new: neither became done.
  EXPECT_EQ(c.done, (std::vector<std::string>{"s1", "s4"}));
  // a1 is gone, a2 had ended before, a3 ended now.
  EXPECT_EQ(c.ended, (std::vector<std::string>{"a1", "a3"}));

  // Comparing a snapshot with itself gives nothing, even though it holds merged pull requests,
  // done specs and an ended agent: only the step into such a state counts.
  EXPECT_EQ(since::changes(now, now), since::Changes{});
}

}  // namespace
}  // namespace brelk::brief
