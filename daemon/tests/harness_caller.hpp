#pragma once
// A harness's side of run/agent.sock, as the tests play it: this test program run again under
// the name "claude", whose child (what a harness's hook and tool server are) sends the
// session's start and then tool calls as the tool server sends them.
//
//   run_as_claude()                  the test side: runs this program as "claude", waits for it
//   fork_as_harness()                the "claude" side: the parent waits for its child and exits
//                                    with the child's status; returns in the child
//   sent_session_start(sock, c, cwd) the SessionStart hook frame of conversation c begun in cwd
//   sent_tool_call(sock, tool, arguments, start, c, wait)
//                                    one tool call of conversation c from folder start; the
//                                    answer's body, or why there is none
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/hook.hpp"
#include "protocol/tool_messages.hpp"

namespace brelk::e2e {

inline ::testing::AssertionResult run_as_claude() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    char name[] = "claude";
    char* argv[] = {name, nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  if (pid < 0) return ::testing::AssertionFailure() << "no fork";
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return ::testing::AssertionFailure() << "no wait";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << status;
  return ::testing::AssertionSuccess();
}

inline void fork_as_harness() {
  const pid_t child = ::fork();
  if (child != 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
}

inline bool sent_session_start(const fs::path& sock, const std::string& conv, const std::string& cwd) {
  HookFrame f;
  f.harness = "claude";
  f.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", conv}, {"cwd", cwd}, {"source", "startup"}};
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  f.at = static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
  Peer p = connect_to(sock);
  return p.send(hello_frame()) && p.send(f.to_frame()) && p.closed();
}

inline std::string sent_tool_call(const fs::path& sock, const std::string& tool, const json::Value& arguments,
                                  const std::string& start, const std::string& conv,
                                  std::chrono::milliseconds wait = std::chrono::seconds(10)) {
  ToolCall c;
  c.tool = tool;
  c.arguments = arguments;
  c.caller.start = StartWire{start, start};
  c.caller.harness = "claude";
  c.caller.env = {{"CLAUDE_CODE_SESSION_ID", conv}};
  Peer p = connect_to(sock);
  if (!p.send(hello_frame()) || !p.send(AgentRequest{c}.to_frame()) || !p.read()) return "no hello";
  auto answer = p.read(wait);
  if (!answer) return "no answer";
  auto read = ToolAnswer::from_body(answer->body);
  return read ? read->to_body() : "unreadable";
}

}  // namespace brelk::e2e
