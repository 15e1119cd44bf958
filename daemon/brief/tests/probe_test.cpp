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

struct Ran {
  int status = -1;
  std::string out;
};

Ran probe(const std::string& facts_json) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("brief-probe-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto input = dir / "facts.json";
  std::ofstream(input) << facts_json;
  const std::string command = std::string(BRIEF_PROBE_BIN) + " < " + input.string() + " 2>/dev/null";
  Ran run;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  const int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::filesystem::remove_all(dir);
  return run;
}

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
  EXPECT_EQ(b.band, Band::days);
  EXPECT_EQ(b.away, 200000);
  ASSERT_GE(b.sections.size(), 2u);
  WhatItIsSection what;
  what.quotes = {{"A tool for people.", "README.md", std::nullopt}};
  EXPECT_EQ(b.sections.front(), Section{what});
  SinceSection since;
  since.lines = {words::line(LineKind::count, "3 commits").to(to(Tab::files)).done(),
                 words::line(LineKind::count, "1 thread changed").to(to(Tab::threads)).done()};
  EXPECT_EQ(b.sections.back(), Section{since});
}

TEST(BriefProbe, NoFactsGiveAnEmptyFreshBrief) {
  const Ran run = probe(R"({"now": 5})");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "{\"band\":\"fresh\",\"sections\":[]}\n");
}

TEST(BriefProbe, FactsThatDoNotReadAreRefused) {
  for (const char* bad : {"", "{}", R"({"now": 1, "now": 2})", R"({"now": 1, "agents": [{"id": "a"}]})",
                          R"({"now": 1, "previous": {"cut": 1}})"}) {
    const Ran run = probe(bad);
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.out, "") << bad;
  }
}

}  // namespace
}  // namespace brelk::brief
