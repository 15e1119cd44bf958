// "thread.send" through the real daemon: pending comments published, the agent chosen for each
// thread, the message typed into the terminal of an idle agent, the delivery each thread then
// shows, and the refusals that write nothing.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <map>
#include <sstream>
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

// Plays both the harness and the window against a running daemon: hook frames bring agents into
// chosen states, window requests create and send threads, and a file written by a copy of cat
// shows what was typed. The fixture's order matters: open_terminal stores the terminal and the
// shell's pid, which hook then stamps into frames of an agent inside, while outside frames go
// through a relay of their own. idle_agent_in_terminal runs that sequence for the tests that start
// from an agent in a terminal. The tests then check the send's count, the listed threads and the
// exact text typed.
const std::string kConversation = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The conversation of agents outside the daemon's terminals; it differs from the one above so that
// one test can hold both agents at once.
const std::string kOutside = "16fd2706-8baf-433b-82eb-8c7fada847da";

std::uint64_t now_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  // The seconds are widened to 64 bits before the multiplication: 1 s and 5 ns give 1,000,000,005.
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

// Pads to 32 lower-case hex digits, which with the terminator fill the buffer exactly: token(10)
// is 31 zeros and an "a".
std::string token(int n) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// Three outcomes: no "err" gives "ok", an "err" with a code gives that code, and an "err" without
// one gives "error", so a refusal that carries no code cannot pass for success.
std::string code_of(const json::Value& reply) {
  if (!reply.contains("err")) return "ok";
  return reply.value("code", "error");
}

// A file that does not exist yet reads as an empty string, so the polling loops below may call
// this before anything was written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ThreadsSend : ProjectTest {
  void SetUp() override {
    ProjectTest::SetUp();
    fs::create_directories(work.path / "p/src");
    std::ofstream(work.path / "p/src/a.cpp") << "int a;\nint b;\nint c;\nint d;\n";
    open(work.path / "p", "no-git");
  }

  // Waits until `file` exists, typing `again` now and then while it does not.
  bool appears(const fs::path& file, const std::string& again = "") {
    // 100 rounds of 100 ms make about ten seconds; `again` is typed in rounds 0, 10, 20 and so on,
    // about once a second, because the shell may not read its input yet. The command can therefore
    // run more than once and has to bear it.
    for (int i = 0; i < 100; ++i) {
      if (fs::exists(file)) return true;
      if (!again.empty() && i % 10 == 0) type(again);
      std::this_thread::sleep_for(100ms);
    }
    // One last look, since the file may have come during the final sleep.
    return fs::exists(file);
  }

  // Has to run before any hook that counts as inside the terminal. A failed ASSERT leaves only
  // this method, not the test that called it.
  void open_terminal() {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    auto r = w->ask("terminal.open", b);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    terminal = r["ok"]["id"];
    const fs::path pid_file = work.path / "shell.pid";
    // The shell writes its pid to a temporary name and then renames it, so the file appears with
    // its content complete; a plain redirect would create it empty first, and the read below could
    // come too early.
    ASSERT_TRUE(appears(pid_file, "echo $$ > '" + pid_file.string() + ".tmp' && mv '" + pid_file.string() +
                                      ".tmp' '" + pid_file.string() + "'\n"));
    std::ifstream(pid_file) >> shell;
    ASSERT_GT(shell, 0u);
  }

  // Sends one harness event stamped with the current time. Inside, the frame names the terminal
  // and gives the shell as parent process; outside, both fields stay unset.
  void hook(json::Value input, bool in_terminal = true) {
    HookFrame f;
    f.harness = "claude";
    f.input = std::move(input);
    f.at = now_ns();
    if (in_terminal) {
      f.terminal = terminal;
      f.parent = shell;
      return send_hook(terminal_relay(*this), f);
    }
    // A harness outside the daemon's terminals.
    if (!outside) outside.emplace(daemon->agent_sock(), work.path / "outside.sock", root);
    send_hook(outside->sock, f);
  }
  // Empty until the first outside hook. Some tests have a local agent of the same name, which
  // hides this member there.
  std::optional<HarnessRelay> outside;

  std::optional<Agent> agent_where(const std::function<bool(const Agent&)>& match) {
    return e2e::agent_where(*w, match);
  }

  // An agent of the harness in the terminal whose turn is done, with a stand-in of the harness
  // program (a copy of cat under the harness's program name) in the foreground that writes what
  // it is typed into `typed`.
  std::int64_t idle_agent_in_terminal(const fs::path& typed) {
    // The terminal comes first because the hooks below need its id and the shell's pid.
    open_terminal();
    hook(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kConversation}, {"cwd", root.string()},
                     {"source", "startup"}});
    auto made = agent_where([&](const Agent& a) { return a.terminal && a.terminal->text() == terminal; });
    EXPECT_TRUE(made) << daemon->log();
    // A method that returns a value cannot use ASSERT, so failure is reported as 0 and the callers
    // stop on an id that is not above 0.
    if (!made) return 0;
    // A prompt followed by Stop makes one complete turn, which brings the agent to the done state
    // awaited below.
    hook(json::Value{{"hook_event_name", "UserPromptSubmit"}, {"session_id", kConversation}, {"cwd", root.string()},
                     {"prompt", "Fix the login bug"}});
    hook(json::Value{{"hook_event_name", "Stop"}, {"session_id", kConversation}, {"cwd", root.string()}});
    auto done = agent_where([&](const Agent& a) { return a.id == made->id && a.state == AgentState::done; });
    EXPECT_TRUE(done);
    fs::create_directories(work.path / "bin");
    fs::copy_file("/bin/cat", work.path / "bin/claude");
    const fs::path started = work.path / "started";
    // touch runs before the copy of cat, so the `started` file shows that the shell has taken this
    // line. From then on typed input goes to cat and lands in `typed`.
    type("touch '" + started.string() + "' && '" + (work.path / "bin/claude").string() + "' > '" + typed.string() +
         "'\n");
    // Waits without retyping: a second copy of the command could reach the running cat and spoil
    // the text the tests compare.
    EXPECT_TRUE(appears(started));
    return made->id;
  }

  json::Value create(std::uint32_t line, const std::string& text, int tok) {
    auto b = body("src/a.cpp");
    b["line"] = line;
    b["span"] = 0;
    b["text"] = text;
    b["body"] = "look here";
    // Each creation within a test gets its own number, replies included: the idle agent's test
    // uses 1 and 2, then 3 for the reply and 4 for the last thread.
    b["token"] = token(tok);
    return w->ask("thread.create", b);
  }

  // With no argument the choice of agent is left to the daemon; a body can name an "agent" or a
  // "thread" instead. The project is written over whatever the body holds.
  json::Value send(json::Value b = json::Value::object()) {
    b["project"] = project;
    return w->ask("thread.send", b);
  }

  json::Value listed() {
    auto r = w->ask("thread.list", json::Value{{"project", project}});
    EXPECT_EQ(code_of(r), "ok") << r.dump();
    return r["ok"]["threads"];
  }

  // The delivery of thread `id` in the next "threads.changed" that carries one.
  std::optional<std::string> delivery_of(std::uint64_t id) {
    std::optional<std::string> found;
    // The match function also stores what it finds. An event that lacks this thread, or has it
    // without a delivery, returns false and the wait goes on; if none matches, the result stays
    // empty.
    w->event("threads.changed", [&](const json::Value& e) {
      for (const auto& t : e.at("threads"))
        if (t["id"] == id && t.contains("delivery")) {
          found = t["delivery"].get<std::string>();
          return true;
        }
      return false;
    });
    return found;
  }
};

TEST_F(ThreadsSend, NothingPendingAnswersZeroAndRefusalsWriteNothing) {
  // Sending with no threads at all is a success that counts 0, not a refusal.
  auto none = send();
  ASSERT_EQ(code_of(none), "ok") << none.dump();
  EXPECT_EQ(none["ok"]["sent"], 0);
  EXPECT_FALSE(none["ok"].contains("github"));

  auto made = create(2, "int b;", 1);
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  const std::uint64_t id = made["ok"]["id"];

  // An agent of another project, a thread the project lacks, a project the daemon lacks.
  fs::create_directories(work.path / "q");
  auto other = w->ask("project.open", json::Value{{"path", fs::canonical(work.path / "q").string()}});
  ASSERT_EQ(code_of(other), "ok") << other.dump();
  const auto other_root = fs::canonical(work.path / "q");
  hook(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kOutside}, {"cwd", other_root.string()},
                   {"source", "startup"}},
       false);
  auto stranger = agent_where([&](const Agent& a) { return a.outside; });
  ASSERT_TRUE(stranger) << daemon->log();
  // Makes sure the agent really landed in the other project; otherwise the first case below would
  // not test what it names.
  ASSERT_NE(stranger->project.value, project.get<std::int64_t>());

  struct Case {
    std::string what;
    json::Value body;
    std::string code;
    std::string message;
  };
  std::vector<Case> cases = {
      {"an agent of another project", json::Value{{"agent", stranger->id}}, "not-found",
       "the project has no such agent"},
      {"a thread the project lacks", json::Value{{"thread", id + 100}}, "not-found", "the project has no such thread"},
  };
  for (auto& c : cases) {
    auto r = send(c.body);
    EXPECT_EQ(code_of(r), c.code) << c.what << ": " << r.dump();
    EXPECT_EQ(r.value("err", ""), c.message) << c.what;
  }
  // Asked directly, because send() would put the fixture's own project in place of 999.
  auto lost = w->ask("thread.send", json::Value{{"project", 999}});
  EXPECT_EQ(lost.value("err", ""), "the daemon has no project 999");

  // The thread was pending during all three refusals, so any partial publishing or choice of agent
  // would show here.
  auto after = listed();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["state"], "pending");
  EXPECT_TRUE(after[0]["comments"][0]["pending"]);
  EXPECT_FALSE(after[0].contains("agent"));
}

TEST_F(ThreadsSend, AnIdleAgentInItsTerminalIsTypedTheMessageAndTheThreadsArePublished) {
  const fs::path typed = work.path / "typed.txt";
  const auto agent = idle_agent_in_terminal(typed);
  ASSERT_GT(agent, 0);
  auto one = create(2, "int b;", 1);
  auto two = create(3, "int c;", 2);
  ASSERT_EQ(code_of(one), "ok") << one.dump();
  ASSERT_EQ(code_of(two), "ok") << two.dump();

  auto r = send();
  ASSERT_EQ(code_of(r), "ok") << r.dump();
  EXPECT_EQ(r["ok"]["sent"], 2);
  EXPECT_FALSE(r["ok"].contains("github"));
  // Waits for the window's event, so the delivery is checked as announced and not only as listed
  // later.
  EXPECT_EQ(delivery_of(one["ok"]["id"]), "sent") << daemon->log();

  // The message reached the harness program as one line; the terminal turned its CR into a line feed.
  const std::string want =
      "Brelk: 2 thread(s) wait for you (2 new, 0 with a new reply). Call list_threads with \"turn\": \"agent\" and "
      "\"yours\": true.\n";
  // Polls for up to about twenty seconds, then compares once more so that a failure prints the
  // text. The whole file is compared, so an extra message fails too.
  for (int i = 0; i < 200 && slurp(typed) != want; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slurp(typed), want);

  auto threads = listed();
  ASSERT_EQ(threads.size(), 2u);
  for (const auto& t : threads) {
    EXPECT_EQ(t["state"], "open") << t.dump();
    EXPECT_EQ(t["agent"], agent) << t.dump();
    EXPECT_EQ(t["delivery"], "sent");
    EXPECT_FALSE(t["comments"][0]["pending"]);
  }

  // A new reply on a thread the agent holds, and a new thread: one message, one of each.
  auto reply = w->ask("comment.create", json::Value{{"project", project}, {"thread", one["ok"]["id"]},
                                                     {"body", "and this"}, {"token", token(3)}});
  ASSERT_EQ(code_of(reply), "ok") << reply.dump();
  auto three = create(4, "int d;", 4);
  ASSERT_EQ(code_of(three), "ok") << three.dump();
  auto next = send();
  ASSERT_EQ(code_of(next), "ok") << next.dump();
  EXPECT_EQ(next["ok"]["sent"], 2);
  // cat keeps appending to the same open file, so the first message is still there. The new one
  // counts thread one for its reply and thread three as new; thread two has nothing pending and is
  // not counted again.
  const std::string both = want +
                           "Brelk: 2 thread(s) wait for you (1 new, 1 with a new reply). Call list_threads with "
                           "\"turn\": \"agent\" and \"yours\": true.\n";
  for (int i = 0; i < 200 && slurp(typed) != both; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slurp(typed), both);
}

TEST_F(ThreadsSend, AHandSetAgentKeepsItsThreadAndAnOutsideAgentWaitsForItsContinue) {
  const fs::path typed = work.path / "typed.txt";
  const auto inside = idle_agent_in_terminal(typed);
  ASSERT_GT(inside, 0);
  hook(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kOutside}, {"cwd", root.string()},
                   {"source", "startup"}},
       false);
  auto outside = agent_where([&](const Agent& a) { return a.outside; });
  ASSERT_TRUE(outside) << daemon->log();
  // Both agents belong to this project, so the daemon has a real choice between them.
  ASSERT_EQ(outside->project.value, project.get<std::int64_t>());

  auto mine = create(2, "int b;", 1);
  auto rest = create(3, "int c;", 2);
  ASSERT_EQ(code_of(mine), "ok") << mine.dump();
  ASSERT_EQ(code_of(rest), "ok") << rest.dump();
  // Assigned before the send, while the thread is still pending, so the send meets a choice
  // already made.
  auto set = w->ask("thread.assign", json::Value{{"project", project}, {"thread", mine["ok"]["id"]},
                                                  {"agent", outside->id}});
  ASSERT_EQ(code_of(set), "ok") << set.dump();

  auto r = send();
  ASSERT_EQ(code_of(r), "ok") << r.dump();
  EXPECT_EQ(r["ok"]["sent"], 2);

  // The thread set by hand stays with the outside agent; the other goes to the agent that worked.
  std::map<std::uint64_t, json::Value> by_id;
  // Keyed by id so that the test does not depend on the order of the list.
  for (const auto& t : listed()) by_id[t["id"]] = t;
  // References into a std::map stay valid when the next lookup inserts, so holding both is fine.
  const auto& kept = by_id[mine["ok"]["id"]];
  const auto& chosen = by_id[rest["ok"]["id"]];
  EXPECT_EQ(kept["agent"], outside->id);
  EXPECT_EQ(kept["delivery"], "asks to continue");
  EXPECT_EQ(chosen["agent"], inside);
  EXPECT_EQ(chosen["delivery"], "sent");
  // Two threads were sent, but this agent is told of one: the thread set by hand is not counted in
  // its message.
  const std::string want =
      "Brelk: 1 thread(s) wait for you (1 new, 0 with a new reply). Call list_threads with \"turn\": \"agent\" and "
      "\"yours\": true.\n";
  for (int i = 0; i < 200 && slurp(typed) != want; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slurp(typed), want);

  // Nothing pending any more: a second send publishes nothing and tells no one.
  auto again = send();
  EXPECT_EQ(again["ok"]["sent"], 0);
  // That nothing arrives cannot be polled for, so a stray message gets 300 ms to show up.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(slurp(typed), want);
}

// The message an outside agent waits with goes out once the user continues that agent here: the
// harness delivers by a restart, so the agent is resumed in a terminal and its thread waits to
// be sent; the message is not left behind in the continue list.
TEST_F(ThreadsSend, ContinuingAnOutsideAgentHandsItTheMessageThatWaited) {
  hook(json::Value{{"hook_event_name", "SessionStart"}, {"session_id", kOutside}, {"cwd", root.string()},
                   {"source", "startup"}},
       false);
  auto outside = agent_where([&](const Agent& a) { return a.outside; });
  ASSERT_TRUE(outside) << daemon->log();
  auto made = create(2, "int b;", 1);
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  const std::uint64_t thread = made["ok"]["id"];
  // Names the agent, which runs in no terminal here, so the message can only wait.
  auto r = send(json::Value{{"agent", outside->id}});
  ASSERT_EQ(code_of(r), "ok") << r.dump();
  auto threads = listed();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["delivery"], "asks to continue");

  // Without "confirmed" the daemon only answers that it wants a confirmation; the second request
  // gives it and also asks for the delivery.
  auto asked = w->ask("conversation.open", json::Value{{"agent", outside->id}});
  ASSERT_EQ(code_of(asked), "ok") << asked.dump();
  EXPECT_EQ(asked["ok"]["action"], "confirm");
  auto go = w->ask("conversation.open", json::Value{{"agent", outside->id}, {"confirmed", true}, {"deliver", true}});
  EXPECT_EQ(code_of(go), "ok") << go.dump() << daemon->log();
  // The windows hear of the new delivery.
  EXPECT_TRUE(w->event("threads.changed", [&](const json::Value& e) {
    for (const auto& t : e.at("threads"))
      if (t["id"] == thread && t.value("delivery", "") == "waits to send") return true;
    return false;
  })) << daemon->log();
  // Listed again because the earlier answer is a copy from before the agent was continued.
  threads = listed();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["delivery"], "waits to send");
}

TEST_F(ThreadsSend, AnEndedAgentThatCanResumeIsResumedAndItsMessageWaits) {
  const auto agent = idle_agent_in_terminal(work.path / "typed.txt");
  ASSERT_GT(agent, 0);
  hook(json::Value{{"hook_event_name", "SessionEnd"}, {"session_id", kConversation}, {"cwd", root.string()},
                   {"reason", "exit"}});
  // Waits for the ended state before sending; a send that came sooner could still find the agent
  // done and take the path of an idle one.
  auto ended = agent_where([&](const Agent& a) { return a.id == agent && a.state == AgentState::ended; });
  ASSERT_TRUE(ended) << daemon->log();

  auto made = create(2, "int b;", 1);
  ASSERT_EQ(code_of(made), "ok") << made.dump();
  auto r = send(json::Value{{"agent", agent}});
  ASSERT_EQ(code_of(r), "ok") << r.dump();
  EXPECT_EQ(r["ok"]["sent"], 1);
  auto threads = listed();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0]["agent"], agent);
  // The thread keeps the same agent id through the resume, and its message is held, not reported
  // as sent.
  EXPECT_EQ(threads[0]["delivery"], "waits to send") << daemon->log();
}

}  // namespace
}  // namespace brelk::e2e
