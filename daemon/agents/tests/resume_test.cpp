// Resuming an ended agent and delivering queued messages, on a hub with a fake clock, a fake
// terminal service and real Unix sockets.
#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/tests/listener.hpp"
#include "daemon/agents/tests/rig.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/core/intake.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;
using control::ErrorCode;

// Checks the two halves of a conversation's restart: agent_resume, which refuses or asks the
// terminal service for a shell, and deliver_pending_messages, which sends an agent's queue in
// order and falls back on a resume when the socket is dead. Time moves only when a test advances
// the rig's clock, so the 15 s and 60 s limits are met exactly. The fake service records each
// call, and the test then reports the shell as started or failed. Delivery state is kept per
// thread and read back after each run.
const std::string kUuid = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";

struct Resume : ::testing::Test {
  Rig rig;
  FolderId folder = *FolderId::from_str(std::string(32, 'b'));
  std::uint64_t next_request = 1;

  // Without this folder in the service's list a resume is refused with kFolderMissing.
  void SetUp() override { rig.terms->folders.push_back(folder); }
  // An ended agent that can be resumed: old terminal 'a' with its shell ended.
  Live& ended(std::int64_t id) {
    Live& l = rig.add(id, 'a', AgentState::ended);
    l.conversation = kUuid;
    l.folder = folder;
    l.cwd = "/w/sub";
    rig.terms->terminals[tid('a')] = TerminalFacts{ProjectId{1}, folder, "", true};
    return l;
  }
  // Nothing returned means the resume was not refused: a resume that goes ahead gets no answer
  // from the agents, as the terminal service replies later.
  std::optional<control::ReplyError> resume(std::int64_t id) {
    agent_resume(*rig.hub, 1, next_request++, id);
    auto replies = rig.replies();
    if (replies.empty()) return std::nullopt;
    auto* e = std::get_if<control::ReplyError>(&replies.back().result);
    return e ? std::optional(*e) : std::nullopt;
  }
};

TEST_F(Resume, EachRefusalInOrderChangesNothing) {
  struct Case {
    const char* what;
    // Many cases also break something that is checked later, to pin the order. The running agent
    // has an unknown harness too, yet must be refused as not ended.
    std::function<void(Live&)> spoil;
    ErrorCode code;
    std::string_view text;
  };
  std::vector<Case> cases = {
      {"deleted", [](Live& l) { l.deleted = true; l.state = AgentState::idle; }, ErrorCode::not_found, kNoSuchAgent},
      {"running", [](Live& l) { l.state = AgentState::idle; l.harness = "nope"; }, ErrorCode::invalid, kNotEnded},
      {"resume began 10 s ago",
       [this](Live& l) { l.resume_started = rig.t - 10s; l.harness = "nope"; }, ErrorCode::unavailable,
       kResumeUnderWay},
      {"asked 10 s ago", [this](Live& l) { rig.table().ask(AskKey{7, 7}, l.id, "x", rig.t - 10s); l.harness = "nope"; },
       ErrorCode::unavailable, kResumeUnderWay},
      {"unknown harness", [](Live& l) { l.harness = "nope"; l.conversation.reset(); }, ErrorCode::unavailable,
       kNoResumeHarness},
      {"no conversation", [this](Live& l) { l.conversation.reset(); rig.terms->folders.clear(); },
       ErrorCode::unavailable, kNoConversation},
      {"a conversation the pattern refuses", [](Live& l) { l.harness = "codex"; l.conversation = "nope"; },
       ErrorCode::unavailable, kNoConversation},
      {"folder gone", [this](Live&) { rig.terms->folders.clear(); }, ErrorCode::unavailable, kFolderMissing},
      {"no folder", [](Live& l) { l.folder.reset(); }, ErrorCode::unavailable, kFolderMissing},
  };
  for (auto& c : cases) {
    // Every case starts from a fresh agent 5, with no ask or missing folder left over from the
    // case before.
    rig.table().live.clear();
    rig.table().asks_by_request.clear();
    rig.terms->folders = {folder};
    auto& l = ended(5);
    c.spoil(l);
    // Cleared after the spoiling, so that whatever shows up here was done by the refused resume.
    rig.table().changed.clear();
    // One case plants an ask of its own, so the count is compared with the one before the call and
    // not with zero.
    auto asks = rig.table().asks_by_request.size();
    auto refused = resume(5);
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(refused->code, c.code) << c.what;
    EXPECT_EQ(refused->message, c.text) << c.what;
    EXPECT_TRUE(rig.terms->calls.empty()) << c.what;
    EXPECT_TRUE(rig.table().changed.empty()) << c.what;
    EXPECT_EQ(rig.table().asks_by_request.size(), asks) << c.what;
  }
  auto unknown = resume(99);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message, kNoSuchAgent);
}

TEST_F(Resume, AnEndedShellTakesTheResumeAsANewShell) {
  ended(5);
  EXPECT_FALSE(resume(5));  // the terminal service answers, not the agents
  ASSERT_EQ(rig.terms->calls.size(), 1u);
  auto call = rig.terms->calls[0];
  EXPECT_TRUE(call.new_shell);
  EXPECT_EQ(call.terminal, tid('a'));
  EXPECT_EQ(call.command, "'claude' '--resume' '" + kUuid + "'");
  // The key is the connection and the request number, both 1 for the first resume; it ties the
  // shell's later outcome to this ask.
  EXPECT_EQ(call.key, (AskKey{1, 1}));
  EXPECT_TRUE(rig.table().changed.contains(5));
  // Under way while asked: a second resume 10 s later is refused.
  rig.t += 10s;
  // The ask is 10 s old and lives for 15 s, so it still blocks a second one.
  EXPECT_EQ(resume(5)->message, kResumeUnderWay);
  rig.terms->started(*rig.hub, call, tid('a'));
  EXPECT_TRUE(rig.table().asks_by_request.empty());
  EXPECT_EQ(rig.table().resuming(tid('a'), rig.t), 5);
  // The ask is gone and passed as false, so the refusal comes from the start recorded on the
  // agent.
  EXPECT_EQ(resume_of(*rig.table().find(5), false, rig.t), ::brelk::Resume::no(std::string(kResumeUnderWay)));
  // 60 s without a hook: it may start again.
  rig.t += 60s;
  EXPECT_FALSE(resume(5));
  EXPECT_EQ(rig.terms->calls.size(), 2u);
}

TEST_F(Resume, ARunningShellOrAGoneTerminalOpensANewTerminal) {
  ended(5);
  // A shell still running in the old terminal must not be replaced, so the resume has to go
  // elsewhere.
  rig.terms->terminals[tid('a')].shell_ended = false;
  EXPECT_FALSE(resume(5));
  ASSERT_EQ(rig.terms->calls.size(), 1u);
  auto call = rig.terms->calls[0];
  EXPECT_FALSE(call.new_shell);
  EXPECT_EQ(call.project, ProjectId{1});
  EXPECT_EQ(call.folder, folder);
  EXPECT_EQ(call.cwd, "/w/sub");
  // The shell did not start: the ask goes and the window learns the resume is no longer under way.
  rig.table().changed.clear();
  rig.terms->failed(*rig.hub, call);
  EXPECT_TRUE(rig.table().asks_by_request.empty());
  EXPECT_TRUE(rig.table().changed.contains(5));
  EXPECT_EQ(resume_of(*rig.table().find(5), rig.table().asked(5, rig.t), rig.t), ::brelk::Resume::yes());

  // With no old terminal at all the result is the same as with a running shell: a new terminal.
  rig.terms->terminals.erase(tid('a'));
  EXPECT_FALSE(resume(5));
  ASSERT_EQ(rig.terms->calls.size(), 2u);
  EXPECT_FALSE(rig.terms->calls[1].new_shell);
}

TEST_F(Resume, AnAskExpiresAfterFifteenSeconds) {
  ended(5);
  resume(5);
  rig.t += 15s;
  // The fake clock fires no timers, so the expiry is run by hand at exactly 15 s.
  payload_due(*rig.hub, rig.t);
  EXPECT_TRUE(rig.table().asks_by_request.empty());
  EXPECT_FALSE(resume(5));
  EXPECT_EQ(rig.terms->calls.size(), 2u);
}

struct Deliver : Resume {
  fs::path dir = temp_folder();
  fs::path sock = dir / "c.sock";
  ~Deliver() override { fs::remove_all(dir); }

  // The old terminal still counts as having an ended shell, so a resume that follows a dead socket
  // can go ahead.
  Live& live(std::int64_t id) {
    Live& l = ended(id);
    l.state = AgentState::idle;
    return l;
  }
  // The context is held outside the rig, under the harness and conversation. As the tests share
  // kUuid, each one that calls this must forget it at the end, or a later test would find a socket
  // where it expects none.
  void channel(const Live& l) {
    Contexts::absorb("claude", *l.conversation, {{"socket", sock.string()}, {"token", "tok"}});
  }
  // Each thread becomes a message of its own, so the messages can end up in different states.
  void queue(std::int64_t agent, std::initializer_list<std::int64_t> threads) {
    for (auto t : threads) queue_delivery(*rig.hub, agent, PendingDelivery{"message " + std::to_string(t), {t}, {}, 0});
  }
  std::string of(std::int64_t thread) { return rig.st().delivery.at(thread); }
};

TEST_F(Deliver, AListenerThatDiesAfterTheFirstMessage) {
  Listener listener(sock);
  auto& l = live(5);
  channel(l);
  queue(5, {11, 12, 13});
  EXPECT_EQ(of(12), kWaitsToSend);
  int sends = 0;
  // Wraps the real transport instead of replacing it, so the second message meets a socket that is
  // really dead.
  rig.st().send = [&](const harness::Transport& t, std::string_view m, std::optional<Landing> landing,
                      const HubSender& tx) {
    auto r = run_transport(t, m, std::move(landing), tx);
    // The listener dies once it has taken the first message (not before it accepted it).
    if (++sends == 1) {
      (void)listener.received(1);
      listener.stop();
    }
    // The result was taken before the listener stopped, so the first message still counts as sent.
    return r;
  };
  deliver_pending_messages(*rig.hub, 5);
  EXPECT_EQ(of(11), kSent);
  EXPECT_EQ(of(12), kWaitsToSend);
  EXPECT_EQ(of(13), kWaitsToSend);
  EXPECT_EQ(rig.table().find(5)->state, AgentState::ended);
  ASSERT_EQ(rig.terms->calls.size(), 1u);  // the resume was asked for
  // The message that hit the dead socket stays at the head of the queue, ahead of 13, so the order
  // holds after the resume.
  ASSERT_EQ(rig.st().pending[5].size(), 2u);
  EXPECT_EQ(rig.st().pending[5][0].threads, (std::vector<std::int64_t>{12}));
  EXPECT_NE(rig.log().find("agent 5: the socket is dead, so the conversation ends: dead socket: "), std::string::npos);
  auto got = listener.received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\"content\":\"message 11\""), std::string::npos);
  Contexts::forget("claude", kUuid);
}

TEST_F(Deliver, ADeadSocketWithoutAResumeEndsTheRest) {
  auto& l = live(5);
  channel(l);  // nobody listens there
  // With no folder there is no conversation to come back to, so waiting messages would stay queued
  // for good; they are marked as ended instead.
  l.folder.reset();  // the resume is refused
  queue(5, {11, 12});
  deliver_pending_messages(*rig.hub, 5);
  EXPECT_EQ(of(11), kEnded);
  EXPECT_EQ(of(12), kEnded);
  EXPECT_TRUE(rig.st().pending[5].empty());
  Contexts::forget("claude", kUuid);
}

TEST_F(Deliver, ARefusalOrNoTransportLeavesTheMessagesToTheUser) {
  live(5);  // no hook context: Claude Code's refusal
  queue(5, {11});
  deliver_pending_messages(*rig.hub, 5);
  EXPECT_EQ(of(11), kManual);
  EXPECT_NE(rig.log().find("agent 5: the queued message is not delivered: Claude Code gave no messaging socket"),
            std::string::npos);
  // A refusal is not a dead socket: the agent stays idle and no resume is tried.
  EXPECT_EQ(rig.table().find(5)->state, AgentState::idle);

  // Without a conversation there is no channel to look up, which gives another log line but the
  // same manual state.
  live(6).conversation.reset();
  queue(6, {21});
  deliver_pending_messages(*rig.hub, 6);
  EXPECT_EQ(of(21), kManual);
  EXPECT_NE(rig.log().find("agent 6: the queued message is not delivered: the agent names no channel"),
            std::string::npos);
}

TEST_F(Deliver, AnEmptyListSendsAndLogsNothing) {
  live(5);
  auto before = rig.log();
  int sends = 0;
  rig.st().send = [&](const harness::Transport&, std::string_view, std::optional<Landing>, const HubSender&) {
    ++sends;
    return std::optional<std::string>();
  };
  deliver_pending_messages(*rig.hub, 5);
  // Indexing creates the entry, so the second call meets an empty list where the first met none.
  rig.st().pending[5];  // an entry without messages
  deliver_pending_messages(*rig.hub, 5);
  EXPECT_EQ(sends, 0);
  EXPECT_EQ(rig.log(), before);
  EXPECT_TRUE(rig.st().delivery.empty());
}

TEST_F(Deliver, ACommandThatFailsLaterTurnsSentIntoManual) {
  live(5);
  queue(5, {11, 12});
  std::vector<Landing> landings;
  // Returning no error marks the message as sent at once; the landing is kept so that a later
  // failure can name its threads.
  rig.st().send = [&](const harness::Transport&, std::string_view, std::optional<Landing> landing, const HubSender&) {
    landings.push_back(*landing);
    return std::optional<std::string>();
  };
  deliver_pending_messages(*rig.hub, 5);
  ASSERT_EQ(landings.size(), 2u);
  EXPECT_EQ(landings[1].threads, (std::vector<std::int64_t>{12}));
  EXPECT_EQ(landings[1].agent, 5);
  EXPECT_EQ(of(12), kSent);
  // Only the second landing fails, so thread 12 turns manual while 11, sent by its own command,
  // stays sent.
  msg::CommandFailed failed{std::any(CommandFailure{landings[1], "the command exited with code 3"})};
  on_command_failed(*rig.hub, failed);
  EXPECT_EQ(of(11), kSent);
  EXPECT_EQ(of(12), kManual);
}

}  // namespace
}  // namespace brelk::daemon::agents
