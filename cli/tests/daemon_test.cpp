// `brelk` against the real daemon: a hook event reaches the daemon's intake, and the bin/brelk
// link that the daemon keeps runs this very program, of the daemon's build.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/tests/mcp_session.hpp"
#include "cli/tests/run.hpp"
#include "daemon/tests/fixture.hpp"
#include "protocol/hello.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct CliDaemon : DaemonTest {
  void SetUp() override {
    // The daemon links bin/brelk to the brelk beside its own program.
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
    DaemonTest::SetUp();
  }
};

TEST_F(CliDaemon, AHookEventReachesTheIntake) {
  clitest::Spawn s;
  s.args = {"hook", "claude", "--reply", "fallback"};
  s.set = {{"HOME", home.path.string()}};
  s.input = R"({"hook_event_name":"Stop","session_id":"0f8fad5b-d9cb-469f-a165-70867728950e","cwd":"/tmp"})";
  const clitest::Ran r = clitest::run(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "fallback\n");
  // Run outside the daemon's terminals, in a folder of no project: no agent row is made for it.
  EXPECT_TRUE(daemon->wait_log(
      "the agent row of a conversation outside Brelk is not written: no project holds its folder"));
}

TEST_F(CliDaemon, TheLinkedToolIsOfTheDaemonsBuild) {
  const fs::path link = daemon->data() / "bin/brelk";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), install.dir.path / "brelk");

  clitest::Spawn s;
  s.program = link.string();
  s.args = {"--version"};
  const clitest::Ran r = clitest::run(s);
  EXPECT_EQ(r.status, 0);

  // The build that the daemon says in its hello on agent.sock.
  Peer agent = connect_to(daemon->agent_sock());
  ASSERT_TRUE(agent.send(hello_frame()));
  auto frame = agent.read();
  ASSERT_TRUE(frame) << frame.error().message;
  ASSERT_EQ(frame->kind, Kind::Hello);
  auto hello = Hello::from_body(frame->body);
  ASSERT_TRUE(hello) << hello.error().message;
  EXPECT_EQ(r.out, "brelk " + hello->build.text() + "\n");
}

TEST_F(CliDaemon, AToolCallComesBackAsTheDaemonAnswered) {
  // The call starts in no project's folder: the daemon's refusal comes back as the tool's result.
  const json::Value result = clitest::session(home.path, json::Value{{"name", "list_threads"}});
  EXPECT_EQ(result.value("isError", false), true) << result.dump();
  ASSERT_TRUE(result.contains("content")) << result.dump();
  EXPECT_TRUE(result["content"][0].value("text", "").starts_with("No active Brelk project holds the folder"))
      << result.dump();
}

struct CliProject : ProjectTest {
  void SetUp() override {
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
    ProjectTest::SetUp();
  }
};

// A thread tool that reads a file on the folder's worker is answered, and what it wrote is
// listed: the daemon hands the worker's read back to the call that is waiting for it.
TEST_F(CliProject, ACreatedThreadIsAnsweredAndListed) {
  fs::create_directories(work.path / "p");
  std::ofstream(work.path / "p/a.txt") << "int a;\nint b;\n";
  open(work.path / "p", "no-git");
  const std::vector<std::pair<std::string, std::string>> env{{"CLAUDE_PROJECT_DIR", root.string()}};
  const json::Value created = clitest::session(
      home.path,
      json::Value{{"name", "create_threads"},
                  {"arguments",
                   {{"threads", {{{"path", "a.txt"}, {"start_line", 2}, {"start_text", "int b;"}, {"body", "why b?"}}}}}}},
      env, root);
  ASSERT_EQ(created.value("isError", true), false) << created.dump();
  const json::Value listed = clitest::session(home.path, json::Value{{"name", "list_threads"}}, env, root);
  ASSERT_EQ(listed.value("isError", true), false) << listed.dump();
  auto threads = json::parse(listed["content"][0].value("text", ""));
  ASSERT_TRUE(threads) << listed.dump();
  ASSERT_EQ((*threads)["threads"].size(), 1u) << threads->dump();
  EXPECT_EQ((*threads)["threads"][0]["start_text"], "int b;");
  EXPECT_EQ((*threads)["threads"][0]["first"]["body"], "why b?");
}

}  // namespace
}  // namespace brelk::e2e
