// The caller of a tool call on a hub: a claimed terminal kept only with its shell among the
// caller's ancestors, an agent found by its conversation only when its process is the caller's,
// and the refusals of the road (bad arguments, no project).
#include "daemon/agents/hub/calls.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

const std::string kConv = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Calls : ::testing::Test {
  Rig rig;
  void terminal(char c, std::uint32_t shell) {
    TerminalSeen s;
    s.terminal = tid(c);
    s.running = true;
    s.shell_pid = shell;
    rig.terms->seen.push_back(s);
    rig.terms->terminals[tid(c)] = TerminalFacts{};
  }
  Caller caller(std::optional<char> t, std::optional<std::string> harness = std::nullopt) {
    Caller c;
    if (t) c.terminal = tid(*t).text();
    c.harness = std::move(harness);
    c.start = StartWire{"/nowhere", "/nowhere"};
    return c;
  }
};

TEST_F(Calls, AClaimedTerminalNeedsItsShellAmongTheAncestors) {
  terminal('a', 4'190'001);
  struct Case {
    std::optional<char> claimed;
    std::vector<std::uint32_t> ancestors;
    bool kept;
  } cases[] = {
      {'a', {10, 4'190'001, 1}, true},
      {'a', {10, 11, 1}, false},   // another process's terminal
      {'b', {10, 4'190'001}, false},  // a terminal the daemon does not have
  };
  for (const auto& c : cases) {
    auto call = caller(c.claimed);
    drop_foreign_terminal(*rig.hub, call, c.ancestors);
    EXPECT_EQ(call.terminal.has_value(), c.kept) << *c.claimed;
  }
  auto junk = caller(std::nullopt);
  junk.terminal = "not a terminal id";
  drop_foreign_terminal(*rig.hub, junk, {1});
  EXPECT_FALSE(junk.terminal);
}

TEST_F(Calls, AConversationTakesItsAgentOnlyFromItsOwnProcess) {
  terminal('a', 4'190'001);
  auto& l = rig.add(5, 'a', AgentState::working);
  l.conversation = kConv;
  l.pid = 4'190'002;
  rig.add(6, std::nullopt, AgentState::working).conversation = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  auto c = caller(std::nullopt, "claude");
  c.env = {{"CLAUDE_CODE_SESSION_ID", kConv}};
  EXPECT_EQ(caller_agent(*rig.hub, c, {20, 4'190'002, 4'190'001}), 5);
  EXPECT_EQ(caller_agent(*rig.hub, c, {20, 4'190'001}), 5);  // the terminal's shell
  EXPECT_EQ(caller_agent(*rig.hub, c, {20, 21}), std::nullopt);  // a claimed id alone
  // Without a harness, the terminal's shown agent.
  EXPECT_EQ(caller_agent(*rig.hub, caller('a'), {}), 5);
  EXPECT_EQ(caller_agent(*rig.hub, caller(std::nullopt), {}), std::nullopt);
}

// The folder a caller names as its start counts only when it is the folder where the calling
// process, or its agent's harness process, really works; otherwise the call is taken from the
// caller's own folder.
TEST_F(Calls, AStartFolderCountsOnlyWhenItIsTheCallersOwnFolder) {
  terminal('a', 4'190'001);
  auto& l = rig.add(5, 'a', AgentState::working);
  l.pid = 4'190'002;
  const std::string unread =
      tools::ToolError("E5").text("reason", "the working folder of the calling process cannot be read").render();
  struct Case {
    std::string what;
    std::string start;
    std::vector<std::string> cwds;  // of the ancestors {20, 4'190'002}
    std::optional<std::int64_t> agent;
    std::string answer;  // the folder taken, or the refusal
  } cases[] = {
      {"its own folder", "/w/app", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"its own folder with a trailing slash", "/w/app/", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"below it", "/w/app/src", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"another project", "/w/other", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"from the root", "/w/other", {"/", ""}, std::nullopt, "/"},
      {"a name that climbs out", "/w/app/../other", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"a folder with the same beginning", "/w/application", {"/w/app", ""}, std::nullopt, "/w/app"},
      {"the agent's harness works there", "/w/app", {"/tmp", "/w/app"}, 5, "/w/app"},
      {"the agent's harness, the caller's folder unread", "/w/app", {"", "/w/app"}, 5, "/w/app"},
      {"a parent that is not the agent's", "/w/app", {"/tmp", "/w/app"}, std::nullopt, "/tmp"},
      {"no folder read", "/w/app", {}, std::nullopt, unread},
      {"the caller's folder unread", "/w/app", {"", "/w/app"}, std::nullopt, unread},
      {"a relative start", "w/app", {"/w"}, std::nullopt,
       tools::ToolError("E5").text("reason", "the start folder \"w/app\" is not an absolute path").render()},
  };
  for (const auto& c : cases) {
    auto call = caller(std::nullopt);
    call.start = StartWire{c.start, c.start};
    auto got = real_start(*rig.hub, call, c.agent, {20, 4'190'002}, c.cwds);
    EXPECT_EQ(got ? *got : got.error().render(), c.answer) << c.what;
  }
}

TEST_F(Calls, TheRoadRefusesBadArgumentsAndCallersWithoutProject) {
  auto ask = [&](std::string tool) {
    auto [reply, waiter] = oneshot<ToolAnswer>();
    msg::Ask m{std::move(reply), ToolCall{std::move(tool), json::Value::object(), caller(std::nullopt)}, {1},
               rig.t, {"/nowhere"}};
    tool_call(*rig.hub, m);
    auto got = waiter.wait_for(std::chrono::seconds(1));
    return got ? *got : ToolAnswer::failure("no answer");
  };
  EXPECT_EQ(ask("list_threads"), ToolAnswer::result(agent_text::fill("E3", {{"folder", "/nowhere"}}), true));
  auto bad = ask("no_such_tool");
  ASSERT_TRUE(std::holds_alternative<ToolResult>(bad.form));
  EXPECT_TRUE(std::get<ToolResult>(bad.form).is_error);
  EXPECT_NE(std::get<ToolResult>(bad.form).text.find("no_such_tool"), std::string::npos);
}

TEST_F(Calls, WhileTheDaemonStopsEveryCallIsAFailureNotAResult) {
  rig.hub->begin_stop(StopCause::request);
  auto [reply, waiter] = oneshot<ToolAnswer>();
  msg::Ask m{std::move(reply), ToolCall{"no_such_tool", json::Value::object(), caller(std::nullopt)}, {1}, rig.t,
             {"/nowhere"}};
  tool_call(*rig.hub, m);
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(1)), ToolAnswer::failure("Brelk is closing"));
}

}  // namespace
}  // namespace brelk::daemon::agents
