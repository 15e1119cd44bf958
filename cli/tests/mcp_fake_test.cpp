// Tool calls against the fake agent.sock: one row per way the daemon can fail to answer, with
// the text the agent reads and the code logged; and the bytes the daemon side receives.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "cli/mcp.hpp"
#include "cli/tests/run.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hello.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::mcp {
namespace {

using namespace clitest;

// These tests run Server::call_tool in this process while FakeSock plays the daemon from a list of
// step strings. The fixture gives each test its own home folder, which the server and the fake
// must share to meet, and fixed variables that come back in the expected call body: /work/p as the
// start, T9 as the terminal and v for BM_KEY. HOME is looked at when a call is made, not when the
// Server is built, as the last test shows by changing it in between.
struct McpFake : ::testing::Test {
  Home home;
  EnvGuard env;
  void SetUp() override {
    env.set("HOME", home.path.string());
    env.set("CLAUDE_PROJECT_DIR", "/work/p");
    env.set("BRELK_TERMINAL_ID", "T9");
    env.set("BM_KEY", "v");
  }
  std::string text_of(const json::Value& result) { return result["content"][0]["text"]; }
};

// Several rows share the code E5 and differ only in this reason, so comparing the text tells apart
// what the code cannot.
std::string e5(const std::string& reason) { return agent_text::fill("E5", {{"reason", reason}}); }

TEST_F(McpFake, OutcomeTable) {
  const Frame hello = Hello::agent().to_frame();
  Hello two = Hello::agent();
  two.protocol = 2;
  // The build differs from the current one so that the E4 text shows which side is which: the
  // daemon's build has to appear as app_version and this program's own as server_version.
  two.build = BuildId::of("abcdef012345", 42);
  const std::string e4 = agent_text::fill(
      "E4", {{"server_version", BuildId::current().text()}, {"app_version", "abcdef012345 42"},
             {"server_name", "brelk"}});
  // A header that announces one byte more than the largest body.
  const std::string too_big = std::string("\x01\x00\x00\x01\x02", 5);
  // Only the header is written, with no body behind it. The row that sends it wants the "failed"
  // reason rather than "ended", so the announced size itself must be refused.
  std::ofstream(home.path / "too-big.bin", std::ios::binary) << too_big;

  // These steps take the exchange through the hello and the call, then stop, so a row that uses
  // them alone sees the connection end with no answer.
  const std::vector<std::string> answered = {"read", send_step(home.path, "h", {hello}), "read"};
  auto then = [&](std::vector<std::string> more) {
    // Working on a copy keeps the shared steps unchanged for the other rows.
    std::vector<std::string> steps = answered;
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  struct Case {
    std::string mode;
    std::vector<std::string> steps;  // empty: no socket at all
    std::string tool;
    std::string code;
    std::string text;
  };
  const std::string fill_e1 = agent_text::fill("E1", {});
  const std::string fill_e2 = agent_text::fill("E2", {});
  const std::string fill_e23 = agent_text::fill("E23", {});
  const std::string fill_e29 = agent_text::fill("E29", {});
  const std::string fill_e30 = agent_text::fill("E30", {});
  const std::string ended = e5("the connection to Brelk ended");
  const std::string invalid = e5("the answer of Brelk is not valid");
  const std::string failed = e5("the answer of Brelk failed");
  // Until a valid hello has arrived, these rows give E1, E2 or E4. After the call has gone out,
  // the same failure gives a different code by tool: a closed connection is E23 for
  // create_comments, E29 for claim_tasks, E30 for publish_threads and E5 for list_threads. Timing
  // matters too, since list_threads gets E5 when the connection ends but E2 when the answer is
  // late.
  const std::vector<Case> cases = {
      {"no socket", {}, "list_threads", "E1", fill_e1},
      {"stale socket", {"--stale"}, "create_comments", "E1", fill_e1},
      {"full backlog", {"--full"}, "create_comments", "E2", fill_e2},
      {"silent", {"drain"}, "create_comments", "E2", fill_e2},
      {"first frame not a hello", {"read", send_step(home.path, "c", {Frame{"{}", Kind::Control}})},
       "create_comments", "E2", fill_e2},
      {"hello that does not read", {"read", send_step(home.path, "b", {Frame{"{}", Kind::Hello}})},
       "create_comments", "E2", fill_e2},
      {"other protocol", {"read", send_step(home.path, "2", {two.to_frame()}), "drain"}, "create_comments",
       "E4", e4},
      {"closed after the call", answered, "create_comments", "E23", fill_e23},
      {"closed after the call", answered, "claim_tasks", "E29", fill_e29},
      {"closed after the call", answered, "attach_pull_request", "E29", fill_e29},
      {"closed after the call", answered, "publish_threads", "E30", fill_e30},
      {"closed after the call", answered, "get_threads", "E5", ended},
      {"closed after the call", answered, "list_threads", "E5", ended},
      {"late answer", then({"sleep=2", send_step(home.path, "l", {ToolAnswer::result("x", false).to_frame()})}),
       "update_threads", "E23", fill_e23},
      {"late answer", then({"sleep=2"}), "list_threads", "E2", fill_e2},
      {"late answer", then({"sleep=2"}), "claim_tasks", "E29", fill_e29},
      {"err answer", then({send_step(home.path, "e", {ToolAnswer::failure("Brelk is closing").to_frame()})}),
       "lsp", "E5", e5("Brelk is closing")},
      {"answer of the wrong shape", then({send_step(home.path, "w", {Frame{R"({"ok":{}})", Kind::Control}})}),
       "get_threads", "E5", invalid},
      {"answer of the wrong shape", then({send_step(home.path, "w2", {Frame{"[1]", Kind::Control}})}),
       "merge_threads", "E23", fill_e23},
      {"answer frame too large", then({"send=" + (home.path / "too-big.bin").string()}), "list_threads",
       "E5", failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " / " + c.tool);
    std::optional<FakeSock> fake;
    // A row without steps leaves the optional empty, so nothing listens. Otherwise the fake lives
    // for one iteration and is gone before the next row sets up its own in the same home folder.
    if (!c.steps.empty()) fake.emplace(home.path, c.steps);
    // The 1000ms limit keeps the silent rows short, and the sleep=2 step is there to outlast it.
    Server server(Named{"claude", {}}, 1000ms);
    const auto [result, code] = server.call_tool(json::Value{{"name", c.tool}});
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text_of(result), c.text);
    EXPECT_EQ(result["isError"], true);
  }
}

TEST_F(McpFake, AnswersPassThroughAndTheCallIsByteExact) {
  const Frame hello = Hello::agent().to_frame();
  // The daemon's error flag has to pass through unchanged, and even a true one leaves the code
  // empty: an answer that reports an error is still an answer.
  for (const bool is_error : {false, true}) {
    FakeSock fake(home.path, {"read", send_step(home.path, "h", {hello}), "read",
                              send_step(home.path, "a", {ToolAnswer::result("{\"threads\":[]}", is_error).to_frame()})});
    // Only variables named here are forwarded, which is why BM_KEY appears in the call's env.
    Server server(Named{"codex", {"BM_KEY"}});
    const auto params =
        json::parse(R"({"name":"list_threads","arguments":{"turn":"agent"},"_meta":{"progressToken":1}})");
    const auto [result, code] = server.call_tool(*params);
    EXPECT_EQ(code, std::nullopt);
    // The daemon's text is itself JSON but stays a string, so its quotes come out escaped instead
    // of becoming nested objects.
    EXPECT_EQ(json::dump(result),
              R"({"content":[{"text":"{\"threads\":[]}","type":"text"}],"isError":)" +
                  std::string(is_error ? "true" : "false") + "}");
    auto got = fake.received(1);
    ASSERT_TRUE(got);
    const auto frames = frames_of(*got);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], hello);
    EXPECT_EQ(frames[1].kind, Kind::Control);
    // The body is compared as raw text because its field order is fixed and not alphabetical:
    // "req" comes before "arguments". The request's _meta travels inside the caller as "meta".
    EXPECT_EQ(frames[1].body,
              R"({"req":"tool.call","tool":"list_threads","arguments":{"turn":"agent"},"caller":{)"
              R"("terminal":"T9","start":{"given":"/work/p","real":"/work/p"},"from":"project_dir",)"
              R"("harness":"codex","meta":{"progressToken":1},"env":[["BM_KEY","v"]]}})");
    // The exact bytes must also be readable by the protocol's own parser, which ties this text to
    // what the receiving side accepts.
    EXPECT_TRUE(AgentRequest::from_body(frames[1].body));
  }
}

TEST_F(McpFake, NoDataFolderOrNoRoomForTheSocket) {
  Server server(Named{});
  env.set("HOME", "");
  auto [none, code] = server.call_tool(json::Value{{"name", "list_threads"}});
  EXPECT_EQ(code, "E19");
  EXPECT_EQ(text_of(none), agent_text::fill("E19", {}));
  // A Unix socket address has room for only about a hundred bytes of path (108 on Linux). This
  // home folder takes 101, leaving too little for the socket beneath it, and the call gives E2
  // instead of E19.
  env.set("HOME", "/" + std::string(100, 'h'));
  auto [longer, code2] = server.call_tool(json::Value{{"name", "list_threads"}});
  EXPECT_EQ(code2, "E2");
}

}  // namespace
}  // namespace brelk::mcp
