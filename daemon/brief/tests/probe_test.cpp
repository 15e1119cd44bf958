// Whole briefs: facts as JSON into brief-probe, the brief read back from its output with the
// wire record's reader.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/brief/tests/facts.hpp"
#include "protocol/brief.hpp"
#include "protocol/record.hpp"

namespace brelk::brief {
namespace {

using namespace facts;
using words::to;

// The status is -1 unless the child exits normally, so a failed start or a death by signal equals
// neither 0 nor 1, the two codes the tests expect.
struct Ran {
  int status = -1;
  std::string out;
};

// Writes the facts to a file, lets a shell run the program with that file as its input, and
// collects standard output until end of file. The program's standard error is thrown away, so only
// the output and the exit code reach the tests.
Ran probe(const std::string& facts_json) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // input. Calls within one process share the directory, which works because each call waits for
  // its child before removing it.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("brief-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "facts.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it. A named stream would need an explicit close here, or the
  // program could read a cut-off input.
  std::ofstream(input) << facts_json;
  const std::string command = std::string(BRIEF_PROBE_BIN) + " < " + input.string() + " 2>/dev/null";
  Ran run;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  // pclose waits for the child and returns a wait status, not the exit code, so the code has to be
  // taken out with the macros.
  const int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::filesystem::remove_all(dir);
  return run;
}

// Uses EXPECT because a gtest ASSERT returns without a value and so can't stand in a function that
// returns a Brief. When reading fails, the caller gets an empty Brief and goes on, so callers
// check the section count with ASSERT before they index.
Brief brief_of(const std::string& facts_json) {
  const Ran run = probe(facts_json);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.ends_with('\n'));
  auto b = record::from_text<Brief>(run.out);
  EXPECT_TRUE(b) << run.out << (b ? "" : b.error().message);
  return b ? *b : Brief{};
}

TEST(BriefProbe, AwayForDaysWithAReadmeAndCommits) {
  const Brief b = brief_of(R"({
    "now": 1000000, "last_look": 800000,
    "readme": "# Tool\n\n[![ci](b.svg)](x)\n\nA tool for people.\n",
    "repositories": ["api"],
    "commits": {"list": [{"id": "abc1234", "summary": "Fix the cache"},
                         {"id": "def5678", "summary": "Add a flag"}], "total": 3},
    "previous": {"threads": [{"id": "t1", "state": "open", "turn": "agent"}]},
    "current": {"threads": [{"id": "t1", "state": "open", "turn": "you"}]},
    "threads": [{"id": "t1", "title": "Rename", "your_turn": true}]
  })");
  // Times are in seconds: 1000000 - 800000 is 200000, a little over two days.
  EXPECT_EQ(b.band, Band::days);
  EXPECT_EQ(b.away, 200000);
  ASSERT_GE(b.sections.size(), 2u);
  WhatItIsSection what;
  what.quotes = {{"A tool for people.", "README.md", std::nullopt}};
  EXPECT_EQ(b.sections.front(), Section{what});
  SinceSection since;
  // The commit line counts the stated total of 3, not the two commits listed. The thread counts as
  // changed because its turn went from agent to you while its state stayed open.
  since.lines = {words::line(LineKind::count, "3 commits").to(to(Tab::files)).done(),
                 words::line(LineKind::count, "1 thread changed").to(to(Tab::threads)).done()};
  EXPECT_EQ(b.sections.back(), Section{since});
}

// Names each section by its index in the variant, so kNames must follow the order of the variant's
// alternatives. A reordered variant would give wrong names, and a new alternative needs a new
// entry.
std::vector<std::string> kinds_of(const Brief& b) {
  static const char* const kNames[] = {"what-it-is", "now", "left", "since", "next"};
  std::vector<std::string> out;
  for (const auto& s : b.sections) out.push_back(kNames[s.value.index()]);
  return out;
}

// Something for every section; "last_look" is put in front per band.
constexpr const char* kBusy = R"(
    "now": 10000000,
    "agents": [{"id": "a1", "title": "Claude 1", "state": "waiting", "asked": "Add a cache",
                "spec": "s1", "recap": {"about": "Caching reads", "left": "The docs"},
                "recap_at": 9990000, "recap_new": true},
               {"id": "a2", "title": "Codex", "state": "working", "said": "Tests pass."}],
    "task_waits": [{"row": "r1", "title": "Write docs", "number": "1.2"},
                   {"row": "r2", "title": "Ship it", "blocked": true}],
    "pulls": [{"key": "k1", "title": "Cache reads", "number": "#3", "state": "merged",
               "merged_at": 9000000}],
    "specs": [{"id": "s1", "title": "Caching", "in_flight": true, "done": 1, "total": 3,
               "next": {"text": "Write docs", "number": "1.2"}}],
    "repositories": ["api"],
    "previous": {"pulls": [{"key": "k1", "state": "open", "checks": "passing", "merge": "clean"}]},
    "current": {"pulls": [{"key": "k1", "state": "merged", "checks": "passing", "merge": "clean"}]}
  })";

TEST(BriefProbe, SectionsInTheOrderOfEachBand) {
  struct Case {
    std::string last_look;
    Band band;
    std::vector<std::string> kinds;
  };
  // With now at 10000000 the absences are 10000 seconds (under three hours), 200000 (over two
  // days) and 9000000 (about 104 days); no last look at all gives the fresh band. Weeks differ
  // from days in that what was left comes before what is going on now.
  const Case cases[] = {
      {"", Band::fresh, {"now", "left", "since", "next"}},
      {R"("last_look": 9990000,)", Band::hours, {"now", "left", "since", "next"}},
      {R"("last_look": 9800000,)", Band::days, {"what-it-is", "now", "left", "since", "next"}},
      {R"("last_look": 1000000,)", Band::weeks, {"what-it-is", "left", "now", "since", "next"}},
  };
  for (const auto& c : cases) {
    // kBusy has the closing brace but no opening one, so that a last look, with its own trailing
    // comma, can be put in between.
    const Brief b = brief_of("{" + c.last_look + kBusy);
    EXPECT_EQ(b.band, c.band);
    EXPECT_EQ(kinds_of(b), c.kinds) << c.last_look;
  }
}

TEST(BriefProbe, AwayForDaysTasksWaitAndNoFolderIsMissing) {
  const Brief b = brief_of(std::string("{\"last_look\": 9800000,") + kBusy);
  ASSERT_EQ(b.sections.size(), 5u);
  const auto& now = std::get<NowSection>(b.sections[1].value);
  ASSERT_FALSE(now.parts.empty());
  // Both task waits count, the blocked one too, while only a1 is in the waiting state. The joined
  // line links to that agent.
  EXPECT_EQ(now.parts[0],
            (Part{PartKind::waits,
                  {item("1 agent waits for you \u00B7 2 tasks wait").to(to(Tab::agents, "a1")).done()}}));
  const auto& left = std::get<LeftSection>(b.sections[2].value);
  EXPECT_EQ(left.lines.size(), 2u);  // asked and the recap's left part; no said line
  EXPECT_EQ(std::get<SinceSection>(b.sections[3].value).lines,
            std::vector<Line>{words::line(LineKind::count, "1 pull request changed")
                                  .to(to(Tab::prs))
                                  .done()});
  // The next step comes from the spec in flight, and its link carries the spec's id s1 rather than
  // the task number.
  EXPECT_EQ(std::get<NextSection>(b.sections[4].value).lines,
            std::vector<Line>{item("Write docs").quiet("1.2").to(to(Tab::tasks, "s1")).done()});
}

TEST(BriefProbe, AwayForWeeks) {
  const Brief b = brief_of(std::string("{\"last_look\": 1000000,") + kBusy);
  ASSERT_EQ(b.sections.size(), 5u);
  const auto& what = std::get<WhatItIsSection>(b.sections[0].value);
  EXPECT_EQ(what.quotes, (std::vector<Quote>{{"Caching reads", "Claude 1", Target{Tab::agents, "a1"}}}));
  ASSERT_EQ(what.lines.size(), 3u);
  // 10000000 - 9000000 is 1000000 seconds, or 11.57 days, and the age is rounded down.
  EXPECT_EQ(what.lines[2].notes, std::vector<std::string>{"merged 11 days ago"});
  const auto& now = std::get<NowSection>(b.sections[2].value);
  ASSERT_EQ(now.parts.size(), 2u);  // waits and flight; no plan part after weeks
  // Waiting a1 and working a2 both count as live.
  EXPECT_EQ(now.parts[1].lines,
            std::vector<Line>{item("2 agents live").to(to(Tab::agents, "a1")).done()});
  EXPECT_EQ(std::get<SinceSection>(b.sections[3].value).lines,
            std::vector<Line>{
                item("Cache reads").quiet("#3").notes({"merged"}).to(to(Tab::prs, "k1")).done()});
}

// Checks the exact bytes: without a last look no away time is written, while the empty section
// list still is.
TEST(BriefProbe, NoFactsGiveAnEmptyFreshBrief) {
  const Ran run = probe(R"({"now": 5})");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"band\":\"fresh\",\"sections\":[]}\n");
}

TEST(BriefProbe, FactsThatDoNotReadAreRefused) {
  for (const char* bad : {"", "{}", R"({"now": 1, "now": 2})", R"({"now": 1, "agents": [{"id": "a"}]})",
                          R"({"now": 1, "previous": {"cut": 1}})"}) {
    const Ran run = probe(bad);
    // Exactly 1 is expected, since a shell that can't find or run the program returns 127 or 126,
    // which must not pass as a refusal.
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.out, "") << bad;
  }
}

}  // namespace
}  // namespace brelk::brief
