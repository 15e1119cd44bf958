// `brelk mcp claude` driven over its standard streams one JSON line at a time, as a harness
// does: with no daemon, and against the fake agent.sock.
#include <gtest/gtest.h>

#include "cli/tests/mcp_session.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::clitest {
namespace {

// Each test runs the command as a child with its own home folder and checks the JSON it writes
// back. session carries out a whole exchange and returns the call's result; the last test writes
// its one line by hand because it has to time the answer. A failed tool call arrives as a result
// with isError set, not as a JSON-RPC error.
TEST(McpE2e, WithNoDaemon) {
  Home home;
  const json::Value result = session(home.path, json::Value{{"name", "create_comments"}});
  EXPECT_EQ(result, tool_result(agent_text::fill("E1", {}), true));
}

TEST(McpE2e, AgainstTheFakeSocket) {
  Home home;
  FakeSock fake(home.path, {"read", send_step(home.path, "h", {Hello::agent().to_frame()}), "read",
                            send_step(home.path, "a", {ToolAnswer::result("done", false).to_frame()})});
  const json::Value result =
      session(home.path, json::Value{{"name", "attach_folder"}, {"arguments", {{"folder", "/x"}}}});
  EXPECT_EQ(result, tool_result("done", false));
  auto got = fake.received(1);
  ASSERT_TRUE(got);
  const auto frames = frames_of(*got);
  ASSERT_EQ(frames.size(), 2u);
  // The child sends its own hello first, so the call is the second frame.
  auto request = AgentRequest::from_body(frames[1].body);
  ASSERT_TRUE(request) << request.error().message;
  const auto& call = std::get<ToolCall>(request->value);
  EXPECT_EQ(call.tool, "attach_folder");
  EXPECT_EQ(call.arguments, (json::Value{{"folder", "/x"}}));
  EXPECT_EQ(call.caller.harness, "claude");
}

TEST(McpE2e, ASilentDaemonIsGivenUpAfterTenSeconds) {
  Home home;
  FakeSock fake(home.path, {"drain"});
  Spawn s;
  s.args = {"mcp", "claude"};
  s.set = {{"HOME", home.path.string()}};
  Child child(s);
  const auto start = std::chrono::steady_clock::now();
  child.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_threads"}})" "\n");
  // This wait must be longer than the child's own limit, or the test would give up first.
  auto line = child.line(30s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(line);
  auto reply = json::parse(*line);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["result"], tool_result(agent_text::fill("E2", {}), true));
  EXPECT_GE(took, 10s);
  // The three seconds above the limit leave room for starting the process.
  EXPECT_LT(took, 13s);
  child.close_input();
  const Ran end = child.wait();
  // A failed call does not fail the server: closing its input still ends it with status 0.
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "brelk mcp: tools/call: E2\n");
}

}  // namespace
}  // namespace brelk::clitest
