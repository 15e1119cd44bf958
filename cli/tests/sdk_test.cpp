// A real MCP client, the TypeScript SDK pinned in cli/tests/sdk, starts `brelk mcp` over its
// stdio transport, initializes, lists the 13 tools and calls one against the fake agent.sock.
// The test command installs the SDK (npm ci in cli/tests/sdk); without it this test is skipped.
// The same folder holds the real Claude Code command: it adds `brelk mcp` as Brelk's setup does
// and connects to it for its health check.
#include <gtest/gtest.h>

#include <fstream>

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

TEST(ClaudeSmoke, TheRealCommandAddsBrelksEntryAndConnectsToIt) {
  const fs::path claude = kSdk / "node_modules/.bin/claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "Claude Code is not installed: npm ci --prefix " << kSdk.string();
  Home home;
  fs::create_directories(home.path / "work");
  // The folder is one the user trusts, as after the first start there: the health check skips
  // the servers of a folder that is not.
  json::Value config = json::Value::object();
  config["projects"][(home.path / "work").string()]["hasTrustDialogAccepted"] = true;
  std::ofstream(home.path / ".claude.json") << config.dump();
  auto claude_run = [&](std::vector<std::string> args) {
    Spawn s;
    s.program = claude.string();
    s.args = std::move(args);
    // Offline: no update check, no reports.
    s.set = {{"HOME", home.path.string()}, {"DISABLE_AUTOUPDATER", "1"},
             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}};
    s.input = "";
    s.cwd = home.path / "work";
    return run(s);
  };
  const std::string brelk = std::string(BRELK_BIN_DIR) + "/brelk";
  // The entry Brelk's setup adds for Claude Code.
  auto added = claude_run({"mcp", "add", "--scope", "user", "brelk", "--", brelk, "mcp", "claude", "--env",
                           "CLAUDE_CODE_SESSION_ID"});
  ASSERT_EQ(added.status, 0) << added.out << added.err;
  // What Brelk's setup reads to call the entry current.
  auto got = claude_run({"mcp", "get", "brelk"});
  ASSERT_EQ(got.status, 0) << got.out << got.err;
  EXPECT_NE(got.out.find(brelk), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("CLAUDE_CODE_SESSION_ID"), std::string::npos) << got.out;
  // The health check starts `brelk mcp` and initializes it over stdio.
  auto listed = claude_run({"mcp", "list"});
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  const auto line = listed.out.find("brelk:");
  ASSERT_NE(line, std::string::npos) << listed.out << listed.err;
  const auto end = listed.out.find('\n', line);
  EXPECT_NE(listed.out.substr(line, end - line).find("Connected"), std::string::npos) << listed.out;
}

}  // namespace
}  // namespace brelk::clitest
