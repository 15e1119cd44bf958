// Tool calls through run/agent.sock of the real daemon, sent as the MCP server sends them: a call
// from a folder no project holds, a call from a project's folder, and bad arguments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_caller.hpp"

namespace brelk::e2e {
namespace {

const std::string kConv = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Run as "claude" by the test below: its child sends the session's start, then lsp calls from
// the start folder it is given, one answer a line.
const int kSender = [] {
  const char* sock = ::getenv("BRELK_SENDER_SOCK");
  if (!sock) return 0;
  const std::string start = ::getenv("BRELK_SENDER_START");
  if (::chdir(start.c_str()) != 0) ::_exit(4);  // the harness works where its calls start
  fork_as_harness();
  if (!sent_session_start(sock, kConv, ::getenv("BRELK_SENDER_ROOT"))) ::_exit(3);
  const json::Value diagnostics{{"action", "diagnostics"}};
  std::ofstream out(::getenv("BRELK_SENDER_OUT"));
  out << sent_tool_call(sock, "lsp", diagnostics, start, kConv) << "\n"
      << sent_tool_call(sock, "lsp", diagnostics, start, "7c9e6679-7425-40de-944b-e07fc1f90ae7") << "\n";
  out.close();
  ::_exit(0);
}();

struct ToolCalls : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p" / "src");
    open(work.path / "p", "no-git");
  }
  // The answer to one call, read by the protocol's reader.
  // The body of an answer, for readable comparisons.
  static std::string body(const ToolAnswer& a) { return a.to_body(); }
  ToolAnswer call(const std::string& tool, json::Value arguments, const std::string& start,
                  std::optional<std::string> harness = std::nullopt, EnvPairs env = {}) {
    ToolCall c;
    c.tool = tool;
    c.arguments = std::move(arguments);
    c.caller.start = StartWire{start, start};
    c.caller.harness = std::move(harness);
    c.caller.env = std::move(env);
    fs::current_path(start);  // the caller works where it says it started
    Peer p = connect_to(daemon->agent_sock());
    EXPECT_TRUE(p.send(hello_frame()));
    EXPECT_TRUE(p.send(AgentRequest{c}.to_frame()));
    auto hello = p.read();
    EXPECT_TRUE(hello);
    auto answer = p.read();
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    if (!answer) return ToolAnswer::failure("no answer");
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    return read ? *read : ToolAnswer::failure("unreadable");
  }
};

TEST_F(ToolCalls, TheProjectComesFromTheStartFolder) {
  const std::string outside = work.path.string();  // above the project's folder
  EXPECT_EQ(call("list_threads", json::Value::object(), outside),
            ToolAnswer::result(agent_text::fill("E3", {{"folder", outside}}), true));
  // From a folder below the project's folder: the project is found, and the lsp tool answers
  // with its name (no language server runs, so nothing is diagnosed).
  const json::Value diagnostics{{"action", "diagnostics"}};
  EXPECT_EQ(call("lsp", diagnostics, (root / "src").string()),
            ToolAnswer::result(R"({"diagnostics":[],"project":")" + root.filename().string() + R"("})", false));
  EXPECT_EQ(call("lsp", json::Value{{"action", "hover"}, {"path", "/etc/passwd"}, {"line", 1}, {"column", 1}},
                 (root / "src").string()),
            ToolAnswer::result(agent_text::fill("I1", {{"path", "/etc/passwd"},
                                                       {"project", root.filename().string()},
                                                       {"folders", std::vector<std::string>{root.string()}}}),
                               true));
  // Bad arguments are refused before any project is looked for.
  auto bad = call("no_such_tool", json::Value::object(), outside);
  auto* result = std::get_if<ToolResult>(&bad.form);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_error);
  EXPECT_NE(result->text.find("Brelk has no tool \"no_such_tool\""), std::string::npos) << result->text;
}

TEST_F(ToolCalls, AKnownAgentsCallFindsItsProjectFromAnywhere) {
  // This program again, named claude: its child sends the session's hook frame, then tool calls
  // from a folder no project holds. The agent is known by its conversation and its process.
  const fs::path out = work.path / "answers";
  ::setenv("BRELK_SENDER_SOCK", daemon->agent_sock().c_str(), 1);
  ::setenv("BRELK_SENDER_ROOT", root.c_str(), 1);
  ::setenv("BRELK_SENDER_START", work.path.c_str(), 1);
  ::setenv("BRELK_SENDER_OUT", out.c_str(), 1);
  const auto ran = run_as_claude();
  for (auto v : {"BRELK_SENDER_SOCK", "BRELK_SENDER_ROOT", "BRELK_SENDER_START", "BRELK_SENDER_OUT"}) ::unsetenv(v);
  ASSERT_TRUE(ran);
  std::ifstream in(out);
  std::string mine, other;
  std::getline(in, mine);
  std::getline(in, other);
  EXPECT_EQ(mine, body(ToolAnswer::result(R"({"diagnostics":[],"project":")" + root.filename().string() + R"("})", false)));
  // Another conversation id is no agent: the start folder decides, and no project holds it.
  EXPECT_EQ(other, body(ToolAnswer::result(agent_text::fill("E3", {{"folder", work.path.string()}}), true)));
}

}  // namespace
}  // namespace brelk::e2e
