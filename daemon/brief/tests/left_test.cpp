#include "daemon/brief/left.hpp"

#include <gtest/gtest.h>

#include "daemon/brief/tests/facts.hpp"

namespace brelk::brief::left {
namespace {

using namespace facts;
using words::to;

input::AgentIn said(std::string id, std::string title, std::optional<std::string> spec) {
  input::AgentIn a = agent(std::move(id), std::move(title), AgentState::working);
  a.said = "Done with " + a.id;
  a.spec = std::move(spec);
  return a;
}

Line said_line(const input::AgentIn& a, std::optional<std::string> label) {
  return words::line(LineKind::said, *a.said).who(a.title).spec(label).to(to(Tab::agents, a.id)).done();
}

TEST(BriefLeft, AskedRecapAndSaidPerDepth) {
  input::Input in;
  input::AgentIn a = agent("a1", "Claude 1", AgentState::working);
  a.asked = "Add a cache";
  a.said = "I added it.";
  a.recap = input::Recap{"Caching", "  Wrote\nthe cache ", "", "Tests\tnext"};  // nothing left
  a.recap_new = true;
  input::AgentIn old_recap = said("a2", "Codex", std::nullopt);
  old_recap.recap = input::Recap{"x", "y", "z", "w"};  // not new: the said line shows
  in.agents = {a, old_recap, agent("a3", "Quiet", AgentState::idle)};

  const auto recap = [&](RecapPart part, std::string text) {
    return words::line(LineKind::recap, std::move(text)).part(part).who("Claude 1").to(to(Tab::agents, "a1")).done();
  };
  const Line asked =
      words::line(LineKind::asked, "Add a cache").who("Claude 1").to(to(Tab::agents, "a1")).done();
  EXPECT_EQ(section(in, 1)->lines,
            (std::vector<Line>{asked, recap(RecapPart::done, "Wrote the cache"),
                               recap(RecapPart::next, "Tests next"),
                               said_line(old_recap, std::nullopt)}));

  in.agents[0].recap->left = "The docs";
  for (int depth : {2, 3}) {  // a new recap gives its left part only, and no said line
    EXPECT_EQ(section(in, depth)->lines,
              (std::vector<Line>{asked, recap(RecapPart::left, "The docs")})) << depth;
  }
  in.agents = {old_recap};
  EXPECT_EQ(section(in, 2), std::nullopt);
}

TEST(BriefLeft, AtMostThreeFlyingSpecsWithLabels) {
  input::Input in;
  in.specs = {spec("s1", "One", true), spec("s2", "Two", true), spec("off", "Off", false),
              spec("s3", "Three", true), spec("s4", "Four", true), spec("s5", "Five", true)};
  // In the order of the facts: an agent on no spec, one on a spec not flying, agents on the
  // fifth, first, fourth and third flying specs. Only said lines: at depth 2 they give no line
  // but still take their spec's place.
  const std::vector<input::AgentIn> agents = {
      said("n", "None", std::nullopt), said("o", "Off", "off"),  said("e", "Fifth", "s5"),
      said("f", "First", "s1"),        said("g", "Fourth", "s4"), said("h", "Third", "s3"),
      said("i", "First again", "s1")};
  in.agents = agents;
  const auto s = section(in, 1);
  ASSERT_TRUE(s);
  // Sorted by spec position: s1 (f, i), s3 (h), s4 (g); s5 is the fourth spec met: skipped.
  EXPECT_EQ(s->lines,
            (std::vector<Line>{said_line(agents[3], "One"), said_line(agents[6], "One"),
                               said_line(agents[5], "Three"), said_line(agents[4], "Four"),
                               said_line(agents[0], std::nullopt), said_line(agents[1], std::nullopt)}));
  EXPECT_EQ(s->more, 1u);

  // At depth 2 the said lines go, yet their specs keep their places: the agent asked on the
  // fifth spec stays out, the one on no spec is shown.
  input::AgentIn on_fifth = agent("z", "On five", AgentState::working);
  on_fifth.asked = "Five it";
  on_fifth.spec = "s5";
  input::AgentIn on_none = agent("y", "On none", AgentState::working);
  on_none.asked = "Anything";
  in.agents.insert(in.agents.begin(), {on_fifth, on_none});
  const auto counted = section(in, 2);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->lines, std::vector<Line>{words::line(LineKind::asked, "Anything")
                                                  .who("On none")
                                                  .to(to(Tab::agents, "y"))
                                                  .done()});
  EXPECT_EQ(counted->more, 1u);

  in.specs = {spec("s1", "One", true)};  // one spec flying: no labels
  in.agents = {agents[3]};
  EXPECT_EQ(section(in, 1)->lines, std::vector<Line>{said_line(agents[3], std::nullopt)});
  EXPECT_EQ(section(in, 1)->more, 0u);
}

TEST(BriefLeft, UnsentCommentsAndTerminalsAtDepthOne) {
  input::Input in;
  in.unsent = 1;
  in.terminals = {terminal("shell", "ls", 0), terminal("build", "make", 2),
                  terminal("idle", std::nullopt, 0)};
  const std::vector<Line> lines = {
      words::line(LineKind::count, "1 comment not sent").to(to(Tab::threads)).done(),
      item("ls").notes({"in shell", "exit 0"}).done(),
      words::line(LineKind::broken, "make").notes({"in build", "exit 2"}).done()};
  EXPECT_EQ(section(in, 1)->lines, lines);
  in.unsent = 4;
  EXPECT_EQ(section(in, 1)->lines.front().text, "4 comments not sent");
  EXPECT_EQ(section(in, 2), std::nullopt);
  EXPECT_EQ(section(input::Input{}, 1), std::nullopt);
}

TEST(BriefNext, FirstThreeNextTasks) {
  input::Input in;
  for (int k = 1; k <= 6; ++k) {
    auto s = spec("s" + std::to_string(k), "Spec " + std::to_string(k), k != 2);
    s.next = input::TaskRef{"Task of " + s.id, std::to_string(k) + ".1"};
    in.specs.push_back(s);
  }
  in.specs[2].next.reset();  // s3 flies without a next task
  const auto n = next(in);
  ASSERT_TRUE(n);
  const auto line = [](std::string id, std::string title, std::string number) {
    return item("Task of " + id).quiet(number).spec(title).to(to(Tab::tasks, id)).done();
  };
  EXPECT_EQ(n->lines, (std::vector<Line>{line("s1", "Spec 1", "1.1"), line("s4", "Spec 4", "4.1"),
                                         line("s5", "Spec 5", "5.1")}));
  EXPECT_EQ(n->more, 1u);

  // One spec with a next task, a second flying without one: labels still, as two fly.
  in.specs = {in.specs[0], in.specs[2]};
  EXPECT_EQ(next(in)->lines, std::vector<Line>{line("s1", "Spec 1", "1.1")});
  in.specs.pop_back();
  EXPECT_EQ(next(in)->lines.front().spec, std::nullopt);
  in.specs[0].in_flight = false;
  EXPECT_EQ(next(in), std::nullopt);
}

}  // namespace
}  // namespace brelk::brief::left
