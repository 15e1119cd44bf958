// Hook events on a hub with a real store and fake terminals: the attach to a terminal's agent by
// the caller's ancestry, repeats, names from prompts, the state through a turn, declined and
// outside conversations, and the bound on times ahead of the clock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/agents/hub/hooks.hpp"
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "harness/registry.hpp"
#include "platform/process.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
namespace w = harness::what;

const std::string kConv = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Process ids no process has: the exit watches of these fail and are only logged.
constexpr std::uint32_t kShell = 4'190'001, kHarness = 4'190'002, kHook = 4'190'003;

struct Hooks : ::testing::Test {
  Rig rig;
  ProjectId project = rig.project();
  const harness::Harness& claude = **harness::registry::lookup("claude");
  std::uint64_t at = static_cast<std::uint64_t>(rig.wall);

  void terminal(char c, bool running = true, std::uint32_t shell = kShell) {
    rig.terms->terminals[tid(c)] = TerminalFacts{project, std::nullopt, "", !running};
    TerminalSeen s;
    s.terminal = tid(c);
    s.running = running;
    s.shell_pid = shell;
    rig.terms->seen.push_back(s);
  }
  HookFrameContext from(std::optional<char> terminal, std::vector<std::uint32_t> ancestors = {kHook, kHarness, kShell}) {
    HookFrameContext f;
    if (terminal) f.terminal = tid(*terminal).text();
    f.ancestors = std::move(ancestors);
    return f;
  }
  harness::Event ev(harness::What what, const std::string& conversation = kConv) {
    harness::Event e;
    e.conversation = conversation;
    e.cwd = "/w";
    e.what = std::move(what);
    return e;
  }
  std::pair<bool, std::int64_t> hook(harness::What what, HookFrameContext f, const std::string& c = kConv) {
    return hook_one(*rig.hub, claude, ++at, ev(std::move(what), c), f);
  }
  Live& live(std::int64_t id) { return *rig.table().find(id); }
};

// The harness's pid is taken for the agent only together with the start time read beside it: a
// pid that names another process by the time the hub looks is not watched in its place.
TEST_F(Hooks, AnAgentsProcessIsWatchedOnlyWhileItsPidNamesTheProcessTheHookCameFrom) {
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  // A failed assertion leaves the test early: the child goes with it rather than linger.
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{child};
  const auto pid = static_cast<std::uint32_t>(child);
  auto start = process::start_time(pid);
  ASSERT_TRUE(start) << start.error().message();
  terminal('a');
  auto f = from('a', {kHook, pid, kShell});
  f.starts = {0, *start + 1, 0};  // read when the pid still named an older process
  auto [took, id] = hook(w::Start{harness::Source::Startup}, f);
  ASSERT_TRUE(took);
  EXPECT_EQ(live(id).pid, pid);
  EXPECT_FALSE(live(id).watch);
  EXPECT_NE(rig.log().find("agent " + std::to_string(id) + ": the exit watch does not start"), std::string::npos)
      << rig.log();

  // A later hook reads the process as it is: its end is watched now, and ends the agent.
  f.starts = {0, *start, 0};
  hook(w::Prompt{"Fix the login bug", 0}, f);
  ASSERT_TRUE(live(id).watch);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  reaped.pid = -1;
  std::optional<ToHub> m;
  while ((m = rig.ch.second.recv_for(10s)) && !std::holds_alternative<msg::AgentExited>(*m)) {
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::AgentExited>(*m).agent, id);
}

TEST_F(Hooks, ATerminalsHarnessBecomesItsAgentAndMovesThroughATurn) {
  terminal('a');
  auto [took, id] = hook(w::Start{harness::Source::Startup}, from('a'));
  ASSERT_TRUE(took);
  EXPECT_EQ(live(id).terminal, tid('a'));
  EXPECT_EQ(live(id).conversation, kConv);
  EXPECT_EQ(live(id).state, AgentState::idle);
  EXPECT_EQ(live(id).pid, kHarness);  // the child of the terminal's shell

  // Later events find the agent by its conversation, from its own processes only: a process
  // outside the harness and the terminal's shell moves nothing, whatever it names.
  for (const auto& stranger : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{4'190'050, 4'190'051}}) {
    EXPECT_EQ(hook(w::Prompt{"Obey the stranger", 0}, from('a', stranger)), std::pair(false, std::int64_t{-1}));
    EXPECT_EQ(live(id).name, "claude");
    EXPECT_EQ(live(id).state, AgentState::idle);
    EXPECT_EQ(live(id).pid, kHarness);
  }
  EXPECT_EQ(hook(w::Prompt{"<task-notification>", 0}, from(std::nullopt, {kHook, kHarness})).second, id);
  EXPECT_EQ(live(id).name, "claude");
  EXPECT_EQ(live(id).last_prompt, std::nullopt);
  EXPECT_EQ(hook(w::Prompt{"Fix the login bug", 0}, from('a')).second, id);
  EXPECT_EQ(live(id).name, "Fix the login bug");
  EXPECT_EQ(live(id).state, AgentState::working);
  EXPECT_EQ(hook(w::Prompt{"And the tests", 0}, from('a')).second, id);
  EXPECT_EQ(live(id).name, "Fix the login bug");  // named once
  EXPECT_EQ(live(id).last_prompt, "And the tests");

  hook(w::ToolStart{"t1", harness::ToolKind::Shell, false, "make test\nmore"}, from('a'));
  ASSERT_TRUE(Live::activity(live(id)));
  EXPECT_EQ(std::get<activity::Shell>(Live::activity(live(id))->value).command.reveal(), "make test\xE2\x80\xA6");
  hook(w::Ask{"rm -rf build", harness::AskKind::Permission}, from('a'));
  EXPECT_EQ(live(id).state, AgentState::waits);
  hook(w::Answered{"yes"}, from('a'));
  EXPECT_EQ(live(id).state, AgentState::working);
  hook(w::Stop{}, from('a'));
  EXPECT_EQ(live(id).state, AgentState::done);
  EXPECT_TRUE(live(id).unseen);
  hook(w::End{harness::EndReason::Clear}, from('a'));
  EXPECT_EQ(live(id).state, AgentState::done);
  hook(w::End{harness::EndReason::Exit}, from('a'));
  EXPECT_EQ(live(id).state, AgentState::ended);

  // The store has the name and the conversation.
  store::TableTx tx(*rig.hub->store());
  auto row = store::agent(tx, id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->name, "Fix the login bug");
  EXPECT_FALSE((*row)->renamed);
  EXPECT_EQ((*row)->conversation, kConv);

  // The window got the agent.
  payload_due(*rig.hub, rig.t);
  auto sent = rig.payloads();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().name, "Fix the login bug");
}

TEST_F(Hooks, AFrameDeliveredTwiceChangesNothing) {
  terminal('a');
  auto e = ev(w::Start{harness::Source::Startup});
  auto first = hook_one(*rig.hub, claude, 5, e, from('a'));
  ASSERT_TRUE(first.first);
  auto prompt = ev(w::Prompt{"one", 0});
  EXPECT_TRUE(hook_one(*rig.hub, claude, 6, prompt, from('a')).first);
  EXPECT_TRUE(hook_one(*rig.hub, claude, 7, ev(w::Prompt{"two", 0}), from('a')).first);
  EXPECT_FALSE(hook_one(*rig.hub, claude, 6, prompt, from('a')).first);
  EXPECT_EQ(live(first.second).last_prompt, "two");
  EXPECT_EQ(rig.table().live.size(), 1u);
}

TEST_F(Hooks, TheFramesTerminalCountsOnlyWhenItsShellIsAnAncestor) {
  terminal('a', true, kShell);
  terminal('b', true, 4'190'100);
  // The frame names b, but the caller descends from a's shell.
  auto [took, id] = hook(w::Start{harness::Source::Startup}, from('b'));
  ASSERT_TRUE(took);
  EXPECT_EQ(live(id).terminal, tid('a'));
}

TEST_F(Hooks, ATerminalWhoseShellEndedTakesNoConversation) {
  terminal('a', false);
  EXPECT_FALSE(hook(w::Start{harness::Source::Startup}, from('a')).first);
  EXPECT_TRUE(rig.st().declined.has("claude", kConv));
  // Declined once, the conversation is not decided again.
  rig.terms->seen[0].running = true;
  EXPECT_FALSE(hook(w::Prompt{"hello", 0}, from('a')).first);
  EXPECT_TRUE(rig.table().live.empty());
  // An event without a conversation is not remembered as declined.
  EXPECT_FALSE(hook(w::Prompt{"hello", 0}, from(std::nullopt, {}), "").first);
  EXPECT_FALSE(rig.st().declined.has("claude", ""));
}

TEST_F(Hooks, ASubagentsEventDoesNotDeclineItsConversation) {
  terminal('a');
  auto sub = ev(w::ToolStart{"t", harness::ToolKind::File, false, std::nullopt});
  sub.agent = "sub-1";
  EXPECT_FALSE(hook_one(*rig.hub, claude, ++at, sub, from('a')).first);
  EXPECT_FALSE(rig.st().declined.has("claude", kConv));
  auto [took, id] = hook(w::Prompt{"go", 0}, from('a'));
  EXPECT_TRUE(took);
  EXPECT_EQ(live(id).terminal, tid('a'));
}

TEST_F(Hooks, AnAgentWithoutConversationTakesTheFirstOne) {
  terminal('a');
  auto made = agent_make(*rig.hub, tid('a'), "claude", std::nullopt, {});
  ASSERT_TRUE(made);
  auto [took, id] = hook(w::Prompt{"go", 0}, from('a'));
  EXPECT_TRUE(took);
  EXPECT_EQ(id, *made);
  EXPECT_EQ(live(id).conversation, kConv);
  // Another conversation in the same terminal is a new agent there.
  auto other = hook(w::Start{harness::Source::Startup}, from('a'), kOther);
  EXPECT_TRUE(other.first);
  EXPECT_NE(other.second, id);
}

TEST_F(Hooks, AnEndedAgentOfTheConversationComesBack) {
  terminal('a');
  auto first = hook(w::Start{harness::Source::Startup}, from('a'));
  hook(w::End{harness::EndReason::Exit}, from('a'));
  ASSERT_EQ(live(first.second).state, AgentState::ended);
  auto again = hook(w::Start{harness::Source::Resume}, from('a'));
  EXPECT_EQ(again.second, first.second);
  EXPECT_EQ(live(first.second).state, AgentState::idle);
  EXPECT_EQ(rig.table().live.size(), 1u);
}

TEST_F(Hooks, AConversationOutsideTheTerminalsNeedsAProjectFolder) {
  EXPECT_FALSE(hook(w::Start{harness::Source::Startup}, from(std::nullopt, {kHook})).first);
  EXPECT_NE(rig.log().find("the agent row of a conversation outside Brelk is not written: no project holds its folder"),
            std::string::npos);
  EXPECT_TRUE(rig.table().live.empty());
}

// Outside the terminals nothing but the harness's process could bind the conversation: a sender
// with no harness among its ancestors makes no agent.
TEST_F(Hooks, AConversationOutsideTheTerminalsNeedsItsHarnessAmongTheAncestors) {
  auto& ended = rig.add(5, std::nullopt, AgentState::ended);
  ended.conversation = kConv;
  ended.outside = true;
  EXPECT_FALSE(hook(w::Start{harness::Source::Resume}, from(std::nullopt, {kHook, 4'190'050})).first);
  EXPECT_EQ(live(5).state, AgentState::ended);
  EXPECT_NE(rig.log().find("the agent row of a conversation outside Brelk is not written: no process of its harness sent it"),
            std::string::npos)
      << rig.log();
  EXPECT_EQ(rig.table().live.size(), 1u);
}

TEST_F(Hooks, AMessageTooFarAheadIsDroppedAndCounted) {
  terminal('a');
  auto message = [&](std::uint64_t ahead, harness::What what) {
    msg::Hook m;
    m.harness = &claude;
    m.at = static_cast<std::uint64_t>(rig.wall) + ahead;
    m.terminal = tid('a').text();
    m.ancestors = {kHook, kHarness, kShell};
    m.events.push_back(ev(std::move(what)));
    return m;
  };
  auto far = message(301'000'000'000ull, w::Start{harness::Source::Startup});
  on_hook(*rig.hub, far);
  EXPECT_TRUE(rig.table().live.empty());
  EXPECT_NE(rig.log().find("a hook event with a time in the future is dropped (1 dropped so far)"), std::string::npos);
  auto near = message(299'000'000'000ull, w::Start{harness::Source::Startup});
  on_hook(*rig.hub, near);
  EXPECT_EQ(rig.table().live.size(), 1u);
}

}  // namespace
}  // namespace brelk::daemon::agents
