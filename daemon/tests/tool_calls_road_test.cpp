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
  const char* claim = ::getenv("BRELK_SENDER_CLAIM");  // the start folder the calls name
  const std::string claimed = claim ? claim : start;
  std::ofstream out(::getenv("BRELK_SENDER_OUT"));
  out << sent_tool_call(sock, "lsp", diagnostics, claimed, kConv) << "\n"
      << sent_tool_call(sock, "lsp", diagnostics, claimed, "7c9e6679-7425-40de-944b-e07fc1f90ae7") << "\n";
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
                  std::optional<std::string> cwd = std::nullopt) {
    ToolCall c;
    c.tool = tool;
    c.arguments = std::move(arguments);
    c.caller.start = StartWire{start, start};
    fs::current_path(cwd.value_or(start));  // by default the caller works where it says it started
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

// The project of a caller that is no known agent is where it really works: a start folder it
// names counts only when it is that folder, links resolved, never a folder below it.
TEST_F(ToolCalls, TheProjectIsWhereTheCallerWorksNotWhereItClaims) {
  fs::create_directories(work.path / "q");
  const std::string theirs = fs::canonical(work.path / "q").string();
  auto opened = w->ask("project.open", json::Value{{"path", theirs}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  fs::create_directory_symlink(theirs, work.path / "q-link");
  const std::string ours = root.string();
  const std::string link = (work.path / "q-link").string();
  auto diagnosed = [](const std::string& name) {
    return ToolAnswer::result(R"({"diagnostics":[],"project":")" + name + R"("})", false);
  };
  auto e3 = [](const std::string& folder) { return ToolAnswer::result(agent_text::fill("E3", {{"folder", folder}}), true); };
  struct Case {
    std::string what, cwd, claim;
    ToolAnswer answer;
  } cases[] = {
      {"in A claiming B", ours, theirs, diagnosed(root.filename().string())},
      {"in the root claiming B", "/", theirs, e3("/")},
      {"above both claiming B", work.path.string(), theirs, e3(work.path.string())},
      {"in A claiming A", ours, ours, diagnosed(root.filename().string())},
      {"in A's folder below claiming A", (root / "src").string(), ours, diagnosed(root.filename().string())},
      {"in B through a link claiming A", link, ours, diagnosed("q")},
      {"in B through a link claiming the link", link, link, diagnosed("q")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body(call("lsp", json::Value{{"action", "diagnostics"}}, c.claim, c.cwd)), body(c.answer)) << c.what;
  }
}

TEST_F(ToolCalls, AKnownAgentsCallFindsItsProjectFromAnywhere) {
  // This program again, named claude: its child sends the session's hook frame, then tool calls
  // from a folder no project holds that name another project's folder as their start. The agent
  // is known by its conversation and its process.
  fs::create_directories(work.path / "q");
  auto opened = w->ask("project.open", json::Value{{"path", fs::canonical(work.path / "q").string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  const fs::path out = work.path / "answers";
  ::setenv("BRELK_SENDER_SOCK", daemon->agent_sock().c_str(), 1);
  ::setenv("BRELK_SENDER_ROOT", root.c_str(), 1);
  ::setenv("BRELK_SENDER_START", work.path.c_str(), 1);
  ::setenv("BRELK_SENDER_CLAIM", fs::canonical(work.path / "q").c_str(), 1);
  ::setenv("BRELK_SENDER_OUT", out.c_str(), 1);
  const auto ran = run_as_claude();
  for (auto v : {"BRELK_SENDER_SOCK", "BRELK_SENDER_ROOT", "BRELK_SENDER_START", "BRELK_SENDER_CLAIM", "BRELK_SENDER_OUT"}) {
    ::unsetenv(v);
  }
  ASSERT_TRUE(ran);
  std::ifstream in(out);
  std::string mine, other;
  std::getline(in, mine);
  std::getline(in, other);
  EXPECT_EQ(mine, body(ToolAnswer::result(R"({"diagnostics":[],"project":")" + root.filename().string() + R"("})", false)));
  // Another conversation id is no agent: where it works decides, and no project holds it.
  EXPECT_EQ(other, body(ToolAnswer::result(agent_text::fill("E3", {{"folder", work.path.string()}}), true)));
}

}  // namespace
}  // namespace brelk::e2e
