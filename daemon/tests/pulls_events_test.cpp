// An agent's gh command, told by its hook frames through run/agent.sock: the end of "gh pr
// create" makes its checkout's branch read again, and the pull request found there is the
// agent's to look after.
#include <time.h>

#include "daemon/tests/harness_relay.hpp"
#include "daemon/tests/pulls_fixture.hpp"
#include "protocol/agent.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Every frame that hook() builds carries this one session id, so the start and the later tool
// calls belong to the same conversation.
const std::string kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Wall clock time in nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The seconds are
// cast before the multiplication so that it runs in 64 unsigned bits.
std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

struct PullsEvents : PullsTest {
  void send(json::Value input) {
    HookFrame f;
    f.harness = "claude";
    f.input = std::move(input);
    f.at = now_ns();
    f.terminal = terminal;
    f.parent = shell;
    send_hook(terminal_relay(*this), f);
  }
  json::Value hook(const std::string& name, json::Value more = json::Value::object()) {
    json::Value v{{"hook_event_name", name}, {"session_id", kConversation}, {"cwd", root.string()}};
    // Keys of `more` are written last, so one with the same name replaces the default above.
    for (auto it = more.begin(); it != more.end(); ++it) v[it.key()] = it.value();
    return v;
  }
  std::optional<Agent> agent_of_terminal() {
    std::optional<Agent> found;
    // The predicate fills `found` as it runs; an event without an agent on this terminal is passed
    // over, and the result stays empty if none matches in time.
    w->event("agents.changed", [&](const json::Value& e) {
      for (const auto& v : e.at("agents")) {
        auto a = record::from_value<Agent>(v);
        if (a && a->terminal && a->terminal->text() == terminal) found = *a;
      }
      return found.has_value();
    });
    return found;
  }
};

TEST_F(PullsEvents, TheEndOfAnAgentsCreateCommandReadsItsBranchAndMakesItTheSteward) {
  fake_gh();
  answer("pr list *--head=work *", "list", "[]");
  open(repo(), "branch");
  ASSERT_GE(wait_args(0, "pr", "list"), 0) << daemon->log();
  open_terminal();
  send(hook("SessionStart", {{"source", "startup"}}));
  auto agent = agent_of_terminal();
  ASSERT_TRUE(agent) << daemon->log();

  set("list", R"([{"number":8,"title":"New","state":"OPEN","head":"work","base":"main","created":"2030-01-01T00:00:00Z"}])");
  // Calls are numbered from 0, so the count so far is the number of the next one: after a single
  // call, the wait below starts at call 1 and can't match the earlier read.
  const int before = calls();
  send(hook("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "call-1"},
                           {"tool_input", {{"command", "git push && gh pr create --fill"}}}}));
  // A command that is not gh's makes nothing due.
  send(hook("PreToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "call-2"}, {"tool_input", {{"command", "ls"}}}}));
  // The end frames carry no command, only the id of their call. The unrelated call ends first,
  // while the create command is still open.
  send(hook("PostToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "call-2"}}));
  send(hook("PostToolUse", {{"tool_name", "Bash"}, {"tool_use_id", "call-1"}}));
  ASSERT_GE(wait_args(before, "pr", "list", 40s), 0) << call_list() << daemon->log();

  json::Value b = json::Value::object();
  b["project"] = project;
  json::Value p;
  // The wait above ends once gh has recorded its arguments, which can be before the daemon has
  // stored the answer; hence up to 50 tries, 100 ms apart.
  for (int i = 0; i < 50; ++i) {
    auto l = w->ask("pull.list", b);
    if (!l["ok"]["folders"][0]["pulls"].empty()) {
      p = l["ok"]["folders"][0]["pulls"][0];
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  // Still null when every try found an empty list.
  ASSERT_TRUE(p.is_object()) << daemon->log();
  EXPECT_EQ(p.value("key", ""), "octo/demo#8");
  ASSERT_TRUE(p.contains("steward")) << p.dump();
  // The window gets the agent's id as text, so the number is converted before comparing.
  EXPECT_EQ(p["steward"].value("id", ""), std::to_string(agent->id));
  EXPECT_EQ(p["steward"].value("harness", ""), "claude");
}

}  // namespace
}  // namespace brelk::e2e
