// The window's agent requests through run/ui.sock of the real daemon, on agents that hook frames
// on run/agent.sock made.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/agent.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_install.hpp"
#include "protocol/hook.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

// Drives a running daemon over the window's connection and checks its replies to agent and install
// requests. For the agent requests, a SessionStart hook frame sent through a relay first makes one
// agent, and the tests then address it by the id the daemon gave it. The install requests need no
// project: they are answered at once, and the outcome follows as an install.changed event, so
// those tests ask first and then wait for the event.
const std::string kConv = "16fd2706-8baf-433b-82eb-8c7fada847da";

// Wall-clock time in nanoseconds since the epoch, for the time stamp of a hook frame. The seconds
// are widened before the multiplication: 2 s and 5 ns give 2000000005.
std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

struct AgentRequests : ProjectTest {
  std::uint64_t agent = 0;
  // Empty until SetUp, because the relay needs the daemon's socket and the project's folder.
  std::optional<HarnessRelay> harness;  // the harness of the conversation outside the terminals

  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p");
    open(work.path / "p", "no-git");
    // A conversation that runs outside the daemon's terminals, in the project's folder.
    HookFrame f;
    f.harness = "claude";
    // The frame names no terminal, so the agent it makes is matched below by its outside flag.
    f.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kConv},
                          {"cwd", root.string()}, {"source", "startup"}};
    f.at = now_ns();
    harness.emplace(daemon->agent_sock(), work.path / "harness.sock", root);
    send_hook(harness->sock, f);
    auto made = agent_where([](const Agent& a) { return a.outside; });
    // Without an agent there is no id to read; a fatal failure here also keeps the test body from
    // running.
    ASSERT_TRUE(made) << daemon->log();
    agent = made->id;
  }

  std::optional<Agent> agent_where(const std::function<bool(const Agent&)>& match) {
    return e2e::agent_where(*w, match);
  }
  // Flattens a reply to one string for comparison: an err of "x" with the code "y" gives "x (y)",
  // and no code gives "x ()". A success keeps its whole reply after "ok ", so a failed comparison
  // shows what came back.
  std::string err(const json::Value& reply) {
    if (!reply.contains("err")) return "ok " + reply.dump();
    return reply["err"].get<std::string>() + " (" + reply.value("code", "") + ")";
  }
};

TEST_F(AgentRequests, ListRenameAndResumeAnswerAsTheWindowExpects) {
  EXPECT_EQ(err(w->ask("agent.list", json::Value{{"project", 9999}})), "the daemon has no project 9999 (not-found)");
  auto listed = w->ask("agent.list", json::Value{{"project", project}});
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  ASSERT_EQ(listed["ok"]["agents"].size(), 1u);
  EXPECT_EQ(listed["ok"]["agents"][0]["id"], agent);

  EXPECT_EQ(err(w->ask("agent.rename", json::Value{{"agent", 4242}, {"name", "x"}})),
            "the project has no such agent (not-found)");
  // Three spaces pass as a raw length but are empty after the trim; the 513 bytes below are one
  // over the limit.
  EXPECT_EQ(err(w->ask("agent.rename", json::Value{{"agent", agent}, {"name", "   "}})),
            "a name has 1 to 512 bytes after the trim (invalid)");
  EXPECT_EQ(err(w->ask("agent.rename", json::Value{{"agent", agent}, {"name", std::string(513, 'n')}})),
            "a name has 1 to 512 bytes after the trim (invalid)");
  auto renamed = w->ask("agent.rename", json::Value{{"agent", agent}, {"name", "  Reviewer "}});
  ASSERT_TRUE(renamed.contains("ok")) << renamed.dump();
  EXPECT_TRUE(renamed["ok"].is_null());
  // Matching on the renamed flag as well as the id keeps the agent's earlier state from satisfying
  // the lookup.
  auto shown = agent_where([&](const Agent& a) { return a.id == agent && a.renamed; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->name, "Reviewer");

  // Only a SessionStart was sent for this conversation, so the agent is still live and both resume
  // and archive are refused.
  EXPECT_EQ(err(w->ask("agent.resume", json::Value{{"agent", agent}})), "the agent has not ended (invalid)");
  EXPECT_EQ(err(w->ask("agent.resume", json::Value{{"agent", 4242}})), "the project has no such agent (not-found)");
  EXPECT_EQ(err(w->ask("agent.archive", json::Value{{"agent", agent}})), "the agent has not ended (invalid)");
}

TEST_F(AgentRequests, ForkAndResumeAnswerTheTerminalTheyOpened) {
  auto forked = w->ask("agent.fork", json::Value{{"agent", agent}});
  ASSERT_TRUE(forked.contains("ok")) << forked.dump();
  auto fork = record::from_value<control::ForkReply>(forked["ok"]);
  ASSERT_TRUE(fork) << forked.dump();
  // Comparing the whole object, not just the terminal, also fails on any extra key in the reply.
  EXPECT_EQ(forked["ok"], (json::Value{{"terminal", fork->terminal.text()}}));

  // The conversation ends; its resume opens a terminal of its own.
  HookFrame f;
  f.harness = "claude";
  f.input = json::Value{{"hook_event_name", "SessionEnd"}, {"session_id", kConv}, {"cwd", root.string()},
                        {"reason", "other"}};
  f.at = now_ns();
  send_hook(harness->sock, f);
  // The end has to be visible before the resume, which is refused for an agent that has not ended.
  ASSERT_TRUE(agent_where([&](const Agent& a) { return a.id == agent && a.state == AgentState::ended; }));
  auto resumed = w->ask("agent.resume", json::Value{{"agent", agent}});
  ASSERT_TRUE(resumed.contains("ok")) << resumed.dump();
  auto action = record::from_value<control::ConversationAction>(resumed["ok"]);
  ASSERT_TRUE(action) << resumed.dump();
  auto* r = std::get_if<control::Resumed>(&action->value);
  ASSERT_TRUE(r) << resumed.dump();
  EXPECT_EQ(resumed["ok"], (json::Value{{"action", "resume"}, {"terminal", r->terminal.text()}}));
  EXPECT_NE(r->terminal, fork->terminal);
  // A resume that was already answered still counts as under way, so asking again gives an error
  // and no second terminal.
  EXPECT_EQ(err(w->ask("agent.resume", json::Value{{"agent", agent}})), "A resume is under way. (unavailable)");
}

struct Setups : DaemonTest {};

TEST_F(Setups, RecordAnswersAtOnceAndOneChangeFollows) {
  Window w(install, daemon->ui_sock());
  auto unknown = w.ask("install.state", json::Value{{"harness", "nope"}});
  ASSERT_TRUE(unknown.contains("err")) << unknown.dump();
  EXPECT_EQ(unknown["err"], "Brelk does not know this harness");

  // With no harness named, the request falls to claude, as the reply shows.
  auto first = w.ask("install.record", json::Value::object());
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"], (json::Value{{"harness", "claude"}, {"installed", false}}));
  // Repeating the request for the same harness is accepted, yet the two answers lead to a single
  // change event. An add for another harness is refused as busy in the meantime.
  auto second = w.ask("install.record", json::Value{{"harness", "claude"}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  auto busy = w.ask("install.add", json::Value{{"harness", "codex"}});
  EXPECT_EQ(busy.value("code", ""), "busy") << busy.dump();

  auto changed = w.event("install.changed", [](const json::Value&) { return true; }, 40s);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["harness"], "claude");
  // One run only: no second change comes.
  EXPECT_FALSE(w.event("install.changed", [](const json::Value&) { return true; }, 1500ms));
}

// Set-up runs through the login shell the daemon finds, with a fake claude on its PATH.
struct HarnessSetup : DaemonTest {
  // Read when the fixture is constructed, before SetUp replaces the variable; the check avoids
  // building a string from a null pointer.
  std::string saved_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  // Kept optional so that TearDown can tell an unset SHELL from an empty one and unset it again.
  std::optional<std::string> saved_shell = ::getenv("SHELL") ? std::optional<std::string>(::getenv("SHELL")) : std::nullopt;
  std::optional<Window> w;

  void SetUp() override {
    const fs::path fixtures = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures";
    ::setenv("SHELL", (fixtures / "login-shells/bash").c_str(), 1);
    ::setenv("PATH", ((fixtures / "harness-cli").string() + ":" + saved_path).c_str(), 1);
    // The environment is changed before this call so that the daemon starts with it. The fixture
    // folder stands first in PATH, so its claude is found ahead of an installed one.
    DaemonTest::SetUp();
    w.emplace(install, daemon->ui_sock());
  }
  void TearDown() override {
    ::setenv("PATH", saved_path.c_str(), 1);
    if (saved_shell) ::setenv("SHELL", saved_shell->c_str(), 1);
    else ::unsetenv("SHELL");
    DaemonTest::TearDown();
  }
  // Waits for the next change of claude's set-up. On a timeout or an unreadable event it records a
  // failure and returns a default value, since a fatal assertion cannot be used in a function that
  // returns one.
  control::ev::InstallChanged changed() {
    auto e = w->event("install.changed", [](const json::Value& v) { return v.value("harness", "") == "claude"; }, 40s);
    EXPECT_TRUE(e);
    if (!e) return {};
    auto read = record::from_value<control::ev::InstallChanged>(*e);
    EXPECT_TRUE(read) << e->dump();
    return read ? *read : control::ev::InstallChanged{};
  }
  // A missing file reads as an empty string, the same as an empty file.
  std::string entries() const {
    std::ifstream in(home.path / ".fake-claude-mcp");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(HarnessSetup, AddEntersTheToolAndUndoTakesItOut) {
  auto state = w->ask("install.state", json::Value{{"harness", "claude"}});
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  // The state is read by a run of its own; the add waits for it to end.
  auto c = changed();
  EXPECT_EQ(c.status, control::SetupStatus::not_configured) << c.reason.value_or("");
  auto added = w->ask("install.add", json::Value{{"harness", "claude"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  c = changed();
  EXPECT_EQ(c.status, control::SetupStatus::configured) << c.reason.value_or("");
  // The harness runs the daemon's own tool from the data folder, with the conversation's id.
  const std::string tool = (daemon->data() / "bin/brelk").string();
  EXPECT_EQ(entries(), "brelk: " + tool + " mcp claude --env CLAUDE_CODE_SESSION_ID\n");

  auto undone = w->ask("install.undo", json::Value{{"harness", "claude"}});
  ASSERT_TRUE(undone.contains("ok")) << undone.dump();
  c = changed();
  EXPECT_EQ(c.status, control::SetupStatus::not_configured) << c.reason.value_or("");
  EXPECT_EQ(entries(), "");
}

TEST_F(HarnessSetup, AFailingCommandGivesItsStderrLineAsTheReason) {
  // The temporary stream closes at the end of the statement, so the marker file exists before the
  // add is asked for.
  std::ofstream(home.path / ".fake-claude-fail") << "";
  // An ok here only says that the request was taken; the failure arrives in the event.
  auto added = w->ask("install.add", json::Value{{"harness", "claude"}});
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  auto c = changed();
  EXPECT_NE(c.status, control::SetupStatus::configured);
  ASSERT_TRUE(c.reason);
  EXPECT_NE(c.reason->find("the configuration is locked"), std::string::npos) << *c.reason;
}

}  // namespace
}  // namespace brelk::e2e
