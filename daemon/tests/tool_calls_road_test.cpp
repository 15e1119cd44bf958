// Tool calls through run/agent.sock of the real daemon, sent as the MCP server sends them: a call
// from a folder no project holds, a call from a project's folder, and bad arguments.
#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {
namespace {

struct ToolCalls : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p" / "src");
    open(work.path / "p", "no-git");
  }
  // The answer to one call, read by the protocol's reader.
  ToolAnswer call(const std::string& tool, json::Value arguments, const std::string& start) {
    ToolCall c;
    c.tool = tool;
    c.arguments = std::move(arguments);
    c.caller.start = StartWire{start, start};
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
  // From a folder below the project's folder: the project is found, and the tool is not built yet.
  EXPECT_EQ(call("list_threads", json::Value::object(), (root / "src").string()),
            ToolAnswer::result("Brelk does not do this yet.", true));
  EXPECT_TRUE(daemon->wait_log("the tool list_threads is not built yet"));
  // Bad arguments are refused before any project is looked for.
  auto bad = call("no_such_tool", json::Value::object(), outside);
  auto* result = std::get_if<ToolResult>(&bad.form);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_error);
  EXPECT_NE(result->text.find("Brelk has no tool \"no_such_tool\""), std::string::npos) << result->text;
}

}  // namespace
}  // namespace brelk::e2e
