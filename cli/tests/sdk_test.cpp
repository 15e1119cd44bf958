// A real MCP client, the TypeScript SDK pinned in cli/tests/sdk, starts `brelk mcp` over its
// stdio transport, initializes, lists the 13 tools and calls one against the fake agent.sock.
// The test command installs the SDK (npm ci in cli/tests/sdk); without it this test is skipped.
#include <gtest/gtest.h>

#include "cli/tests/mcp_session.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"

namespace brelk::clitest {
namespace {

const fs::path kSdk = fs::path(BRELK_SOURCE_DIR) / "cli/tests/sdk";

TEST(McpSdk, InitializeListAndCall) {
  if (!fs::exists(kSdk / "node_modules/@modelcontextprotocol/sdk")) {
    GTEST_SKIP() << "the MCP SDK is not installed: npm ci --prefix " << kSdk.string();
  }
  Home home;
  FakeSock fake(home.path, {"read", send_step(home.path, "h", {Hello::agent().to_frame()}), "read",
                            send_step(home.path, "a", {ToolAnswer::result("{\"threads\":[]}", false).to_frame()})});
  Spawn s;
  s.program = "/usr/bin/env";
  s.args = {"node", (kSdk / "client.mjs").string(), std::string(BRELK_BIN_DIR) + "/brelk",
            home.path.string(), "list_threads"};
  s.input = "";
  const Ran r = run(s);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  auto seen = json::parse(r.out);
  ASSERT_TRUE(seen) << r.out << r.err;
  EXPECT_EQ((*seen)["errors"], json::Value::array());
  // The SDK asks for its newest version; the server answers with the one it knows.
  EXPECT_EQ((*seen)["negotiated"], (*seen)["asked"] == "2024-11-05" ? "2024-11-05" : "2025-06-18");
  EXPECT_EQ((*seen)["server"], (json::Value{{"name", "brelk"}, {"version", BuildId::current().text()}}));
  EXPECT_EQ((*seen)["instructions"], 2236);
  EXPECT_EQ((*seen)["tools"].size(), 13u);
  EXPECT_EQ((*seen)["tools"][0], "list_threads");
  EXPECT_EQ((*seen)["result"], tool_result("{\"threads\":[]}", false));
  EXPECT_TRUE(fake.received(1));
}

}  // namespace
}  // namespace brelk::clitest
