// Hook frames through run/agent.sock of the real daemon, sent as the hook command sends them (and
// once by the real hook command typed into a daemon terminal): agents made, named, kept from
// repeats, frames far ahead dropped, and a conversation outside the terminals.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/agent.hpp"
#include "protocol/frame.hpp"
#include "protocol/hook.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOutside = "16fd2706-8baf-433b-82eb-8c7fada847da";

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

struct HookIntake : ProjectTest {
  void SetUp() override {
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p");
    open(work.path / "p", "no-git");
  }

  HookFrame frame(json::Value input, std::uint64_t at, bool in_terminal = true) {
    HookFrame f;
    f.harness = "claude";
    f.input = std::move(input);
    f.at = at;
    if (in_terminal) {
      f.terminal = terminal;
      f.parent = shell;
    }
    return f;
  }
  // Sends one hook frame as the hook command does, from a child of the harness stand-in: the
  // one in the terminal for a frame of the terminal, else one started in `root`.
  void send(const HookFrame& f) {
    if (f.terminal) return send_hook(terminal_relay(*this), f);
    if (!outside) outside.emplace(daemon->agent_sock(), work.path / "outside.sock", root);
    send_hook(outside->sock, f);
  }
  std::optional<HarnessRelay> outside;
  json::Value prompt(const std::string& conversation, const std::string& text) {
    return json::Value{{"hook_event_name", "UserPromptSubmit"}, {"session_id", conversation},
                       {"cwd", root.string()}, {"prompt", text}};
  }

  // The agents of the next "agents.changed" event that `match` accepts, read by their record.
  std::optional<Agent> agent_where(const std::function<bool(const Agent&)>& match,
                                   std::chrono::milliseconds limit = 10s) {
    return e2e::agent_where(*w, match, limit);
  }
};

TEST_F(HookIntake, TheHookCommandInATerminalMakesItsAgentAndPromptsMoveIt) {
  open_terminal();
  // The real hook command, typed into the terminal: the shell is its parent.
  const std::string start = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kA},
                                        {"cwd", root.string()}, {"source", "startup"}}
                                .dump();
  type("printf '%s' '" + start + "' | '" + (daemon->data() / "bin/brelk").string() + "' hook claude\n");
  auto made = agent_where([&](const Agent& a) { return a.terminal && a.terminal->text() == terminal; });
  ASSERT_TRUE(made) << daemon->log();
  EXPECT_EQ(made->harness, "claude");
  EXPECT_EQ(made->name, "claude");
  EXPECT_FALSE(made->outside);
  const auto id = made->id;

  // A prompt of the daemon's own does not name the agent; the user's first prompt does.
  auto t = now_ns();
  send(frame(prompt(kA, "<task-notification>"), t));
  const HookFrame first = frame(prompt(kA, "Fix the login bug"), t + 1);
  send(first);
  auto named = agent_where([&](const Agent& a) { return a.id == id && a.name != "claude"; });
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Fix the login bug");
  EXPECT_EQ(named->state, AgentState::working);

  // The same frame delivered again changes nothing: the last prompt stays the later one.
  send(frame(prompt(kA, "Then the tests"), t + 2));
  send(first);
  send(frame(json::Value{{"hook_event_name", "Stop"}, {"session_id", kA}, {"cwd", root.string()}}, t + 3));
  auto done = agent_where([&](const Agent& a) { return a.id == id && a.state == AgentState::done; });
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->last_prompt);
  EXPECT_EQ(done->last_prompt->reveal(), "Then the tests");
  EXPECT_EQ(done->name, "Fix the login bug");

  // A frame more than 300 s ahead is dropped; one inside the bound is taken.
  send(frame(prompt(kA, "From the future"), now_ns() + 400'000'000'000ull));
  EXPECT_TRUE(daemon->wait_log("a hook event with a time in the future is dropped (1 dropped so far)"));
  send(frame(prompt(kA, "A little ahead"), now_ns() + 200'000'000'000ull));
  auto ahead = agent_where([&](const Agent& a) { return a.id == id && a.last_prompt && a.last_prompt->reveal() == "A little ahead"; });
  ASSERT_TRUE(ahead);

  // Another conversation of the terminal's harness is a second agent of the terminal.
  send(frame(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kB}, {"cwd", root.string()},
                         {"source", "startup"}},
             now_ns()));
  auto second = agent_where([&](const Agent& a) { return a.id != id && a.terminal && a.terminal->text() == terminal; });
  ASSERT_TRUE(second);
}

TEST_F(HookIntake, AConversationOutsideTheTerminalsGetsAnOutsideRowWithItsFolder) {
  fs::create_directories(root / "sub");
  send(frame(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kOutside},
                         {"cwd", (root / "sub").string()}, {"source", "startup"}},
             now_ns(), false));
  auto outside = agent_where([&](const Agent& a) { return a.outside; });
  ASSERT_TRUE(outside) << daemon->log();
  EXPECT_EQ(outside->terminal, std::nullopt);
  ASSERT_TRUE(outside->folder);
  EXPECT_EQ(outside->folder->text(), folder);
  EXPECT_EQ(outside->project.value, project.get<std::int64_t>());

  // Its session's end ends it whole: the end's time is shown and stored.
  send(frame(json::Value{{"hook_event_name", "SessionEnd"}, {"session_id", kOutside},
                         {"cwd", (root / "sub").string()}, {"reason", "logout"}},
             now_ns(), false));
  auto ended = agent_where([&](const Agent& a) { return a.id == outside->id && a.state == AgentState::ended; });
  ASSERT_TRUE(ended) << daemon->log();
  EXPECT_TRUE(ended->ended_at.has_value());
  EXPECT_NE(sql(daemon->data() / "state.db",
                "SELECT ended_at IS NOT NULL FROM agent WHERE id = " + std::to_string(outside->id)),
            "0");
}

TEST_F(HookIntake, AHookFrameInTheArrayFormIsReadLikeItsObject) {
  fs::create_directories(root / "sub");
  // The fields by position, as the frame's table orders them: harness, word, input, terminal,
  // env, parent, at.
  const json::Value input{{"hook_event_name", "SessionStart"}, {"session_id", kOutside},
                          {"cwd", (root / "sub").string()}, {"source", "startup"}};
  const json::Value positional =
      json::Value::array({"hook.event", "claude", nullptr, input, nullptr, json::Value::array(), nullptr, now_ns()});
  outside.emplace(daemon->agent_sock(), work.path / "outside.sock", root);
  Peer p = connect_to(outside->sock);
  ASSERT_TRUE(p.send(hello_frame()));
  ASSERT_TRUE(p.send(control(json::dump(positional))));
  EXPECT_TRUE(p.closed());
  auto outside = agent_where([&](const Agent& a) { return a.outside; });
  ASSERT_TRUE(outside) << daemon->log();
  ASSERT_TRUE(outside->folder);
  EXPECT_EQ(outside->folder->text(), folder);
  EXPECT_EQ(daemon->log().find("serves only"), std::string::npos) << daemon->log();
}

}  // namespace
}  // namespace brelk::e2e
