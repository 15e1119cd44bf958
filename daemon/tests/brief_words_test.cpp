// The words of an agent's conversation in its brief: the first prompt of the developer read
// from the harness's own conversation file (Claude Code's layout below HOME), with the login
// shell a stand-in script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/brief.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Writes a short conversation file below the test's HOME, announces a session of the same id by a
// hook frame, and looks for the developer's prompt in the brief. The id kA is what ties the two
// together: it names the file and stands in the frame as "session_id". The file is written before
// the frame is sent, so it is complete by the time the daemon hears of the session.
const std::string kA = "16fd2706-8baf-433b-82eb-8c7fada847da";

struct Words : ProjectTest {
  void SetUp() override {
    ::setenv("SHELL", BRELK_FAKE_SHELL, 1);
    // SHELL is set first, so that whatever the base set-up starts inherits it.
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p");
    open(work.path / "p", "no-git");
  }
  void TearDown() override {
    // The variable is dropped only after the base has cleaned up, and dropped at all so that later
    // tests in this process don't see it.
    ProjectTest::TearDown();
    ::unsetenv("SHELL");
  }
};

TEST_F(Words, TheFirstPromptOfTheConversationFileShowsInTheBrief) {
  const auto dir = home.path / ".claude/projects/-p";
  fs::create_directories(dir);
  // The first user entry holds only a command marker and must be passed over; the second is the
  // prompt expected below, compared as a whole text.
  std::ofstream(dir / (kA + ".jsonl"))
      << R"({"type":"user","message":{"content":"<command-name>clear</command-name>"}})" "\n"
      << R"({"type":"user","message":{"content":"Make the parser keep comments"}})" "\n"
      << R"({"type":"assistant","message":{"content":[{"type":"text","text":"The parser keeps them now."}]}})" "\n";
  // The agent, outside the terminals, in the project's folder.
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  HookFrame f;
  f.harness = "claude";
  f.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kA}, {"cwd", root.string()},
                        {"source", "startup"}};
  f.at = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
  // No terminal or parent is set in the frame: it goes through a relay that works in the project's
  // folder.
  HarnessRelay harness(daemon->agent_sock(), work.path / "harness.sock", root);
  send_hook(harness.sock, f);
  // The brief is asked for only once the agent is listed, since its words depend on the agent
  // being known.
  ASSERT_TRUE(w->event("agents.changed", [&](const json::Value& e) { return !e.at("agents").empty(); }));

  json::Value b = json::Value::object();
  b["project"] = project;
  auto r = w->ask("brief.get", b, 15s);
  auto read = record::from_value<brief::Brief>(r.value("ok", json::Value()));
  ASSERT_TRUE(read) << r.dump();
  bool asked = false;
  const json::Value v = record::to_value(*read);
  for (const auto& s : v["sections"])
    if (s.value("section", "") == "left")
      for (const auto& l : s["lines"])
        if (l.value("kind", "") == "asked" && l.value("text", "") == "Make the parser keep comments") asked = true;
  EXPECT_TRUE(asked) << r.dump() << daemon->log();
}

}  // namespace
}  // namespace brelk::e2e
