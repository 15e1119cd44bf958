// Journeys through the real programs: the daemon, `brelk hook` and `brelk mcp` started by a fake
// harness CLI found on the login PATH, and a window on run/ui.sock. Each story runs in a fresh
// HOME; when one fails it prints the step it was on, every frame the window read up to it, and
// what the fake harness did.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/agent.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/control_events.hpp"
#include "protocol/control_install.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/frame.hpp"
#include "protocol/ids.hpp"
#include "protocol/project.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"

namespace brelk::e2e {
namespace {

// Fixtures are read from the source tree, not from the build directory; SetUp puts the
// journey-claude folder below it on PATH.
const fs::path kFixtures = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures";

// A file that is missing or cannot be opened gives an empty string and no error. harness_did
// relies on this while the fake harness has not logged anything yet, and so does the report in
// TearDown.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A window that keeps every control frame it reads, replies and events alike, for the report,
// and the terminal output it was sent, by terminal.
class SeenWindow : public Window {
 public:
  using Window::Window;
  // These last as long as this window does. start() makes a new window, so after a restart the
  // report and `output` hold only what the new connection read.
  std::vector<std::string> seen;
  std::map<std::string, std::string> output;

 protected:
  void control_value(const json::Value& v) override { seen.push_back(v.dump()); }
  // Output arrives in pieces, and a piece may end in the middle of a word. Joining them by
  // terminal lets output_shows find text that was split over two frames. A body that does not
  // decode is skipped.
  void other_frame(const Frame& frame) override {
    if (frame.kind != Kind::Output) return;
    if (auto out = term::Output::from_body(frame.body)) output[out->terminal.text()] += out->data;
  }
};

// The state that a story shares with its helpers. The window is optional because it lives inside
// the daemon's lifetime: start() makes it after the daemon, and restart() drops it before the
// daemon stops. Ids that a story compares across a restart are kept in its own local variables,
// not in the window.
struct Journey : DaemonTest {
  std::optional<SeenWindow> w;
  fs::path root;
  fs::path fake_log;
  // Set through step() before each part of a story; TearDown prints it, so a failure inside a
  // shared helper can still be placed in the story.
  std::string step_now = "start";
  json::Value last_answer;  // the last tool answer the fake harness logged

  // Everything here comes before start(): a process gets its environment when it is started, so a
  // later setenv would not reach a running daemon. The hard link needs the build directory and the
  // install directory on the same file system; otherwise create_hard_link throws.
  void SetUp() override {
    // The daemon installs the `brelk` beside it for the harnesses' hooks and tool server.
    fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
    // Symbolic links in the temporary path are resolved once here, because the stories compare
    // paths built from `root` with paths that the daemon and the harness report.
    root = fs::canonical(work.path);
    fake_log = root / "claude.log";
    // The fake harness CLI is on the login PATH the way a user puts it there: in their profile.
    ::setenv("SHELL", "/bin/bash", 1);
    // A login bash reads this file, which is why SHELL is set to bash above. The folder goes in
    // front of the old PATH, so the fake `claude` is found before an installed one. The stream is
    // a temporary and closes at the end of the statement, so the text is on disk before the daemon
    // starts.
    std::ofstream(home.path / ".bash_profile")
        << "export PATH='" << (kFixtures / "journey-claude").string() << "':\"$PATH\"\n";
    ::setenv("FAKE_CLAUDE_LOG", fake_log.c_str(), 1);
    start();
  }
  // The old window goes first, since it is connected to the old daemon. The new one needs the
  // socket path of the daemon made on the line before it.
  void start() {
    w.reset();
    daemon.emplace(install, home.path);
    w.emplace(install, daemon->ui_sock());
  }
  // The old daemon must have exited before start() runs, because the new one works on the same
  // install and home. What a story finds afterwards therefore comes from what the first daemon
  // left behind, not from its memory.
  void restart() {
    step("stopping the daemon");
    w.reset();
    daemon->terminate();
    ASSERT_TRUE(daemon->wait_exit(20s)) << "the daemon did not stop";
    daemon.reset();
    step("starting the daemon again");
    start();
  }
  void TearDown() override {
    // Printed only for a failed story, and before the base class tears down. The window can be
    // empty here when the failure came between dropping the old window and making the new one.
    if (HasFailure()) {
      std::fprintf(stderr, "failed at step: %s\nframes the window read:\n", step_now.c_str());
      if (w)
        for (const auto& s : w->seen) std::fprintf(stderr, "  %s\n", s.c_str());
      std::fprintf(stderr, "fake harness log:\n%s\n", read_file(fake_log).c_str());
    }
    DaemonTest::TearDown();
  }
  void step(const std::string& what) { step_now = what; }

  // Sends a request and returns what is under "ok" in the reply. An error reply marks the test as
  // failed but does not stop it: the caller gets a null value, so stories check the result before
  // they build on it.
  json::Value ok(const std::string& req, json::Value keys = json::Value::object(),
                 std::chrono::milliseconds limit = 10s) {
    auto r = w->ask(req, std::move(keys), limit);
    EXPECT_TRUE(r.contains("ok")) << req << ": " << r.dump();
    return r.contains("ok") ? r["ok"] : json::Value();
  }

  // The lines of the fake harness's log that `match` accepts, waited for until there is one.
  std::vector<json::Value> harness_did(const std::function<bool(const json::Value&)>& match,
                                       std::chrono::milliseconds limit = 20s) {
    // Each round reads the whole log again, so the result also holds matching lines from earlier
    // in the story; a caller that wants something new must filter or count. With a limit of 0ms
    // the log is still read at least once. Running out of time gives an empty list, not a failure.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<json::Value> out;
      std::istringstream lines(read_file(fake_log));
      for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions: a line that the harness has only half written comes back as
        // discarded, is skipped in this round and is read whole in a later one.
        auto v = json::Value::parse(line, nullptr, false);
        if (!v.is_discarded() && match(v)) out.push_back(v);
      }
      if (!out.empty() || std::chrono::steady_clock::now() > end) return out;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The agent of the next "agents.changed" event (read by its record) that `match` accepts.
  std::optional<Agent> agent_where(const std::function<bool(const Agent&)>& match,
                                   std::chrono::milliseconds limit = 20s) {
    // The namespace is needed: inside the class the plain name finds this method itself and hides
    // the free function.
    return e2e::agent_where(*w, match, limit);
  }

  void type(const std::string& terminal, const std::string& text) {
    // `terminal` must be the text of a valid id, because the parsed result is used without a
    // check. The text goes in as typed keys, so a command runs only if it ends in a newline.
    for (auto& f : term::input_frames(*TerminalId::from_str(terminal), text)) ASSERT_TRUE(w->app->send(f));
  }

  // Opens `path` (a git repository) as a project; its id and its folder's.
  std::pair<json::Value, std::string> open_repo(const fs::path& path) {
    auto opened = ok("project.open", json::Value{{"path", path.string()}});
    const json::Value id = opened["opened"]["id"];
    const std::string f = opened["opened"]["folders"][0]["id"];
    // The story goes on only when the folder is reported as being on a branch, so that later
    // requests do not race the daemon's first look at the repository. The state is read only for
    // the right folder, since the test on the id comes first.
    EXPECT_TRUE(w->event("folder.state", [&](const json::Value& e) {
      return e.value("folder", "") == f && e.at("state").value("kind", "") == "branch";
    }));
    return {id, f};
  }
  // Starts the fake harness in a new terminal of the folder; the agent once its first turn is done.
  std::optional<Agent> agent_in_terminal(const json::Value& project, const std::string& f,
                                         const std::string& prompt, std::string& terminal) {
    // `terminal` is filled in before the wait, so the caller has it even if no agent appears. The
    // prompt is put in single quotes for the shell and so must not contain one: "Write the parser"
    // is typed as claude 'Write the parser'. State and name must match in the same event, because
    // an agent can be reported before it has both.
    auto opened = ok("terminal.open", json::Value{{"project", project}, {"folder", f}});
    terminal = opened.value("id", "");
    type(terminal, "claude '" + prompt + "'\n");
    return agent_where([&](const Agent& a) {
      return a.terminal && a.terminal->text() == terminal && a.state == AgentState::done && a.name == prompt;
    });
  }
  // Makes the fake harness call `tool` through its tool server; the answer's text content.
  std::string call_tool(const std::string& terminal, const std::string& tool, const json::Value& args,
                        bool expect_ok = true) {
    // The log keeps old answers, so a new one is recognised by the count going up: for the third
    // claim_tasks of a story, `before` is 2 and the loop waits for 3. The count covers all agents,
    // so calls of the same tool must be made one after another. The wait is 200 rounds of 100ms,
    // about 20 seconds.
    const auto before = harness_did([&](const json::Value& v) { return v.value("tool", "") == tool; }, 0ms).size();
    // dump() without an indent gives one line and escapes newlines inside strings, so the newline
    // added here is the only one and ends the command.
    type(terminal, "/tool " + tool + " " + args.dump() + "\n");
    std::vector<json::Value> calls;
    for (int i = 0; i < 200; ++i) {
      calls = harness_did([&](const json::Value& v) { return v.value("tool", "") == tool; }, 0ms);
      if (calls.size() > before) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(calls.size(), before) << tool << " got no answer";
    // Without this return, back() below could be called on an empty list, or could take an older
    // call's answer for this one.
    if (calls.size() <= before) return "";
    const auto& answer = calls.back()["answer"];
    last_answer = answer;
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    // With `expect_ok` false a tool error does not fail the test here; the story judges it itself
    // from the returned text and `last_answer`.
    if (expect_ok) {
      EXPECT_FALSE(answer["result"].value("isError", false)) << answer.dump();
    }
    std::string text;
    if (answer.contains("result") && answer["result"].contains("content"))
      for (const auto& c : answer["result"]["content"]) text += c.value("text", "");
    return text;
  }

  // Waits until the window was sent `text` as output of `terminal`; events read meanwhile are kept.
  bool output_shows(const std::string& terminal, const std::string& text, std::chrono::milliseconds limit = 20s) {
    // Looks through all output since this window was made, not only what is new, so a story should
    // wait for text that has not been shown before. Reading in slices of 100ms keeps the time
    // limit in force while the terminal is quiet; read_one is what brings further output in.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (w->output[terminal].find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (auto v = w->read_one(100ms); v && v->contains("ev")) w->events.push_back(*v);
    }
    return true;
  }
  // Stories call this before output_shows on the same terminal. After a restart it is called
  // again, because the new window has attached to nothing yet.
  void attach(const std::string& terminal) {
    control::req::TerminalAttach a{*TerminalId::from_str(terminal), std::nullopt};
    ok("terminal.attach", record::to_value(a));
  }
  // The project's holds as "task.holds" gives them, read by their record.
  Holds holds_of(const json::Value& project) {
    // A reply that cannot be read marks the test as failed and gives an empty Holds, so callers
    // can go through the result without a check.
    auto r = record::from_value<Holds>(ok("task.holds", json::Value{{"project", project}}));
    EXPECT_TRUE(r) << "task.holds does not read";
    return r ? *r : Holds{};
  }

  std::optional<control::ev::InstallChanged> install_changed() {
    // The undo story calls this twice and relies on the second call giving a later event than the
    // first. Events for other harnesses are passed over.
    auto e = w->event("install.changed", [](const json::Value& v) { return v.value("harness", "") == "claude"; }, 40s);
    if (!e) return std::nullopt;
    auto read = record::from_value<control::ev::InstallChanged>(*e);
    EXPECT_TRUE(read) << e->dump();
    if (!read) return std::nullopt;
    return *read;
  }
  // Sets up claude as the window's set-up does, and waits until it is configured.
  void set_up_claude() {
    // The reply to install.add is not the outcome. Whether the set-up worked comes later in
    // "install.changed", and its reason is shown when the status is another one.
    step("install.add");
    ok("install.add", json::Value{{"harness", "claude"}});
    auto changed = install_changed();
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->status, control::SetupStatus::configured) << changed->reason.value_or("");
  }
};

// Whether a reply or tool answer says that its subsystem is not built yet.
bool not_built(const std::string& text) {
  // A plain search in the text, so it works both on a dumped reply and on the text of a tool
  // answer.
  return text.find("not-supported") != std::string::npos || text.find("does not do this yet") != std::string::npos ||
         text.find("not supported yet") != std::string::npos;
}

// The user's own settings, with a hook of theirs, written in their own layout.
const std::string kUserSettings =
    "{\n"
    "  \"theme\": \"dark\",\n"
    "  \"hooks\": {\n"
    "    \"Stop\": [\n"
    "      { \"hooks\": [ { \"type\": \"command\", \"command\": \"say done\" } ] }\n"
    "    ]\n"
    "  }\n"
    "}\n";

// The settings file exists before set-up, so the daemon has to merge its hooks into it. "Stop" is
// the interesting event: the user already has a hook there, and both must be present afterwards.
TEST_F(Journey, SetUpWritesTheHooksBesideTheUsersAndUndoKeepsTheirs) {
  const fs::path settings = home.path / ".claude/settings.json";
  fs::create_directories(settings.parent_path());
  { std::ofstream(settings, std::ios::binary) << kUserSettings; }

  set_up_claude();
  step("reading the settings after set-up");
  auto written = json::Value::parse(read_file(settings), nullptr, false);
  ASSERT_FALSE(written.is_discarded()) << read_file(settings);
  EXPECT_EQ(written["theme"], "dark");
  // The hooks and the tool server entry must name the copy in the daemon's data folder, not the
  // `brelk` that SetUp linked into the install directory.
  const std::string tool = (daemon->data() / "bin/brelk").string();
  for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "Stop", "SessionEnd"}) {
    SCOPED_TRACE(event);
    ASSERT_TRUE(written["hooks"].contains(event)) << written.dump(2);
    // Searching the dumped groups finds the command however deep it is nested, so the check does
    // not depend on the exact shape of a group.
    const std::string groups = written["hooks"][event].dump();
    EXPECT_NE(groups.find(" hook claude"), std::string::npos) << groups;
    EXPECT_NE(groups.find(tool), std::string::npos) << groups;
  }
  EXPECT_NE(written["hooks"]["Stop"].dump().find("say done"), std::string::npos) << "the user's hook stays";
  // The tool server entry went in through the harness's own words.
  const std::string entry = read_file(home.path / ".fake-claude/mcp/brelk");
  EXPECT_NE(entry.find(tool), std::string::npos) << entry;
  EXPECT_NE(entry.find("CLAUDE_CODE_SESSION_ID"), std::string::npos) << entry;

  step("install.undo");
  ok("install.undo", json::Value{{"harness", "claude"}});
  auto undone = install_changed();
  ASSERT_TRUE(undone);
  EXPECT_NE(undone->status, control::SetupStatus::configured);
  step("reading the settings after undo");
  // The file is written in the daemon's layout; what the user wrote in it stays as it was.
  auto left = json::Value::parse(read_file(settings), nullptr, false);
  // Comparing parsed values ignores white space but still catches leftovers: set-up added events
  // such as "SessionStart", and even an empty list left under one of them would make the two
  // differ.
  EXPECT_EQ(left, json::Value::parse(kUserSettings)) << read_file(settings);
  EXPECT_FALSE(fs::exists(home.path / ".fake-claude/mcp/brelk"));
}

// One agent is followed through start, end, resume and restart. Its id, its conversation and its
// worktree folder are noted at the start, and each later stage must give the same ones back.
TEST_F(Journey, AWorktreeSessionMakesAnAgentThatEndsWithItsShellAndResumesInItsWorktree) {
  set_up_claude();
  step("project.open");
  make_repo(root / "app");
  auto opened = ok("project.open", json::Value{{"path", (root / "app").string()}});
  ASSERT_TRUE(opened.contains("opened")) << opened.dump();
  const json::Value app = opened["opened"]["id"];
  const std::string app_folder = opened["opened"]["folders"][0]["id"];
  ASSERT_TRUE(w->event("folder.state", [&](const json::Value& e) {
    return e.value("folder", "") == app_folder && e.at("state").value("kind", "") == "branch";
  }));

  step("project.worktree-start with the agent's launch line");
  json::Value body{{"project", app}, {"branch", "fix-login"}};
  // The launch line travels with the request, so it is the daemon that runs the harness in the new
  // worktree. The test itself types nothing there until "/exit".
  body["launch"] = json::Value{{"line", "claude 'Fix the login bug'"}};
  auto started = ok("project.worktree-start", body);
  auto made = record::from_value<Project>(started);
  ASSERT_TRUE(made) << started.dump();
  ASSERT_EQ(made->folders.size(), 1u);
  const fs::path wt = made->folders[0].path;
  const std::string wt_folder = made->folders[0].id.text();
  // The worktree is expected beside the repository, named after its folder and the branch: "app"
  // and "fix-login" give "app-fix-login".
  EXPECT_EQ(wt, root / "app-fix-login");

  step("the fake harness starts in the worktree");
  auto runs = harness_did([](const json::Value& v) { return v.contains("started"); });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], wt.string());
  EXPECT_EQ(runs[0]["source"], "startup");
  // The harness logs its conversation id under "started". It is compared below with what the
  // daemon has stored and with what the resumed run logs.
  const std::string conversation = runs[0]["started"];

  step("the hooks make the agent, name it and finish it");
  auto done = agent_where([&](const Agent& a) {
    return a.harness == "claude" && a.state == AgentState::done && a.name == "Fix the login bug";
  });
  ASSERT_TRUE(done) << daemon->log();
  ASSERT_TRUE(done->terminal);
  ASSERT_TRUE(done->folder);
  EXPECT_EQ(done->folder->text(), wt_folder);
  EXPECT_EQ(done->project.value, made->id.value);
  EXPECT_FALSE(done->outside);
  const auto agent = done->id;
  const std::string terminal = done->terminal->text();
  for (const auto& hook : harness_did([](const json::Value& v) { return v.contains("hook"); }))
    EXPECT_EQ(hook["status"], 0) << hook.dump();

  step("agent.list");
  auto listed = record::from_value<control::AgentsReply>(ok("agent.list", json::Value{{"project", made->id.value}}));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->agents.size(), 1u);
  EXPECT_EQ(listed->agents[0].id, agent);
  EXPECT_EQ(listed->agents[0].terminal, done->terminal);

  step("agent.conversation");
  auto conv = ok("agent.conversation", json::Value{{"agent", agent}});
  EXPECT_EQ(conv["conversation"], conversation);

  step("the harness and then the shell end");
  type(terminal, "/exit\n");
  // The shell's "exit" is typed only after the harness has logged its end; sent earlier, it could
  // be read by the harness as a prompt.
  ASSERT_FALSE(harness_did([](const json::Value& v) { return v.contains("ended"); }).empty());
  type(terminal, "exit\n");
  // Both conditions count: the state alone could be reported while the agent still has its
  // terminal, and the resume below must put it into a new one.
  auto ended = agent_where([&](const Agent& a) { return a.id == agent && a.state == AgentState::ended && !a.terminal; });
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->resume.can) << ended->resume.reason.value_or("");
  // The end ran whole: its time is kept.
  EXPECT_TRUE(ended->ended_at.has_value());

  step("agent.resume");
  auto resumed = ok("agent.resume", json::Value{{"agent", agent}}, 20s);
  auto action = record::from_value<control::ConversationAction>(resumed);
  ASSERT_TRUE(action) << resumed.dump();
  // The reply can hold one of several outcomes, and only Resumed passes; get_if gives null for the
  // others. The pointer looks into `action`, which must stay alive while `in` is used.
  auto* in = std::get_if<control::Resumed>(&action->value);
  ASSERT_TRUE(in) << "the conversation starts again in a terminal: " << resumed.dump();
  // The first run's line is still in the log with the source "startup", so the resumed run is
  // picked out by its source.
  auto again = harness_did([](const json::Value& v) { return v.value("source", "") == "resume"; });
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["started"], conversation) << "the same conversation goes on";
  EXPECT_EQ(again[0]["cwd"], wt.string()) << "in its worktree";
  auto back = agent_where([&](const Agent& a) { return a.id == agent && a.terminal && a.state != AgentState::ended; });
  ASSERT_TRUE(back) << "the resumed conversation is the same agent";
  ASSERT_TRUE(back->folder);
  EXPECT_EQ(back->folder->text(), wt_folder);
  ASSERT_TRUE(back->terminal);
  EXPECT_EQ(back->terminal->text(), in->terminal.text());

  step("restart");
  restart();
  step("the agent after the restart");
  auto after = record::from_value<control::AgentsReply>(ok("agent.list", json::Value{{"project", made->id.value}}));
  ASSERT_TRUE(after);
  ASSERT_EQ(after->agents.size(), 1u);
  EXPECT_EQ(after->agents[0].id, agent);
  ASSERT_TRUE(after->agents[0].folder);
  EXPECT_EQ(after->agents[0].folder->text(), wt_folder);
  EXPECT_EQ(after->agents[0].name, "Fix the login bug");
  EXPECT_EQ(ok("agent.conversation", json::Value{{"agent", agent}})["conversation"], conversation);
}

// A review thread goes from the window to the agent and back. The window knows it by a number and
// the agent's tools by a text reference, so the story uses `thread` for requests and `ref` for
// tool calls.
TEST_F(Journey, AThreadOnTheAgentsFileIsSentReadAnsweredAndResolvedAndOutlivesARestart) {
  set_up_claude();
  step("project.open");
  make_repo(root / "app");
  auto [project, f] = open_repo(root / "app");
  step("the agent's first turn");
  std::string terminal;
  auto agent = agent_in_terminal(project, f, "Write the parser", terminal);
  ASSERT_TRUE(agent) << daemon->log();
  // What the agent wrote in its turn.
  { std::ofstream(root / "app/parser.py") << "def parse(text):\n    return text.split()\n"; }

  step("thread.create");
  json::Value create{{"project", project}, {"folder", f},      {"path", "parser.py"},
                     {"line", 2},          {"span", 0},        {"text", "    return text.split()"},
                     {"body", "Handle empty input"}, {"token", std::string(32, 'a')}};
  auto made = ok("thread.create", create);
  ASSERT_TRUE(made.contains("id")) << made.dump();
  const std::uint64_t thread = made["id"];

  step("thread.send");
  auto sent = w->ask("thread.send", json::Value{{"project", project}, {"agent", agent->id}, {"thread", thread}});
  ASSERT_TRUE(sent.contains("ok")) << sent.dump();
  // The agent's first prompt is in the log as well, so it is left out; any other prompt must have
  // come from thread.send.
  auto message = harness_did([](const json::Value& v) { return v.contains("prompt") && v["prompt"] != "Write the parser"; });
  ASSERT_FALSE(message.empty()) << "the harness got no message";

  step("the agent reads its threads");
  const std::string listed = call_tool(terminal, "list_threads", json::Value::object());
  const auto at = listed.find("t_");
  ASSERT_NE(at, std::string::npos) << listed;
  // The reference runs from "t_" to the first character that is neither a small letter nor an
  // underscore: a listing with "t_kq, open" would give "t_kq". If nothing follows it, the length
  // is larger than the rest of the text and substr stops at the end.
  const std::string ref = listed.substr(at, listed.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", at) - at);
  const std::string got = call_tool(terminal, "get_threads", json::Value{{"ids", json::Value::array({ref})}});
  EXPECT_NE(got.find("Handle empty input"), std::string::npos) << got;

  step("the agent answers with create_comments");
  const std::string answer = "An empty text now gives an empty list.";
  call_tool(terminal, "create_comments",
            json::Value{{"comments", json::Value::array({json::Value{{"thread_id", ref}, {"body", answer}}})}});
  // The event can also come for other changes to the thread, so both the id and the text of the
  // answer must match. The answer has no characters that JSON escapes, so it can be searched for
  // in the dump.
  auto changed = w->event("threads.changed", [&](const json::Value& e) {
    for (const auto& t : e.value("threads", json::Value::array()))
      if (t["id"] == thread && t["comments"].dump().find(answer) != std::string::npos) return true;
    return false;
  });
  ASSERT_TRUE(changed) << "the window never saw the agent's comment";

  step("thread.resolve");
  ok("thread.resolve", json::Value{{"project", project}, {"thread", thread}});
  auto resolved = w->event("threads.changed", [&](const json::Value& e) {
    for (const auto& t : e.value("threads", json::Value::array()))
      if (t["id"] == thread && t.value("state", "") == "resolved") return true;
    return false;
  });
  ASSERT_TRUE(resolved);

  restart();
  step("the thread after the restart");
  auto after = ok("thread.list", json::Value{{"project", project}});
  ASSERT_EQ(after["threads"].size(), 1u) << after.dump();
  EXPECT_EQ(after["threads"][0]["state"], "resolved");
  EXPECT_NE(after["threads"][0]["comments"].dump().find(answer), std::string::npos);
  step("the agent and its terminal after the restart");
  auto agents = record::from_value<control::AgentsReply>(ok("agent.list", json::Value{{"project", project}}));
  ASSERT_TRUE(agents);
  ASSERT_EQ(agents->agents.size(), 1u);
  EXPECT_EQ(agents->agents[0].id, agent->id);
  EXPECT_EQ(agents->agents[0].name, "Write the parser");
  EXPECT_NE(w->ask("terminal.list").dump().find(terminal), std::string::npos) << "the terminal is kept";
}


// Holds are not exclusive, and they do not end with their agent. The story shows both: a second
// agent claims a held task, and the first one's claim is still listed after that agent has ended.
TEST_F(Journey, TwoAgentsClaimOneTaskAndEachHoldsIt) {
  set_up_claude();
  step("project.open");
  make_repo(root / "app");
  fs::create_directories(root / "app/notes");
  const std::string tasks = "# Tasks\n- [ ] 1 Parse the input\n- [ ] 2 Print the report\n";
  { std::ofstream(root / "app/notes/tasks.md") << tasks; }
  auto [project, f] = open_repo(root / "app");
  step("two agents");
  std::string t1, t2;
  auto one = agent_in_terminal(project, f, "Work on parsing", t1);
  ASSERT_TRUE(one);
  auto two = agent_in_terminal(project, f, "Work on printing", t2);
  ASSERT_TRUE(two);

  step("the first agent claims task 1");
  const json::Value claim{{"tasks", json::Value::array({json::Value{{"plan", "notes/tasks.md"}, {"task", "1"}}})}};
  // Called with `expect_ok` false so that the check below can first say plainly that the tool is
  // not built, before the error flag is looked at.
  const std::string first = call_tool(t1, "claim_tasks", claim, false);
  ASSERT_FALSE(not_built(first)) << first;
  EXPECT_FALSE(last_answer["result"].value("isError", false)) << last_answer.dump();
  EXPECT_NE(first.find("\"ok\":true"), std::string::npos) << first;
  // A hold of the same task by another agent does not stop a claim: the second agent holds it too.
  step("the second agent claims it too");
  const std::string second = call_tool(t2, "claim_tasks", claim, false);
  EXPECT_FALSE(last_answer["result"].value("isError", false)) << second;
  EXPECT_NE(second.find("\"ok\":true"), std::string::npos) << second;

  step("the first agent ends; the second still holds its claim");
  type(t1, "/exit\nexit\n");
  ASSERT_TRUE(agent_where([&](const Agent& a) { return a.id == one->id && a.state == AgentState::ended; }));
  const std::string again = call_tool(t2, "claim_tasks", claim, false);
  EXPECT_FALSE(last_answer["result"].value("isError", false)) << again;
  // Claiming a task that the agent already holds succeeds and changes nothing, which also shows
  // that the other agent's end left this hold alone.
  EXPECT_NE(again.find("\"unchanged\":true"), std::string::npos) << again;
  // A claim stays when its agent stops: the window still shows both holders of the task.
  step("task.holds");
  std::set<std::uint64_t> holders;
  for (const auto& h : holds_of(project).holds) {
    EXPECT_EQ(h.stored_number, "1");
    EXPECT_EQ(h.how, HoldHow::claim);
    if (h.agent) holders.insert(*h.agent);
  }
  // The ended agent is expected here too. Using a set means that the order of the holds does not
  // matter.
  EXPECT_EQ(holders, (std::set<std::uint64_t>{one->id, two->id}));
  EXPECT_EQ(read_file(root / "app/notes/tasks.md"), tasks) << "claims leave the task list as it was";
}

// Everything is noted before the restart and compared with what the new daemon reports: agents,
// holds, terminals, scrollback and the window's records.
TEST_F(Journey, ARestartKeepsTheAgentsHoldsTerminalsWithTheirScrollbackAndTheWindowsRecords) {
  set_up_claude();
  step("project.open");
  make_repo(root / "app");
  fs::create_directories(root / "app/notes");
  const std::string tasks = "# Tasks\n- [ ] 1 Parse the input\n- [ ] 2 Print the report\n";
  { std::ofstream(root / "app/notes/tasks.md") << tasks; }
  auto [project, f] = open_repo(root / "app");

  step("two agents claim tasks");
  std::string t1, t2;
  auto one = agent_in_terminal(project, f, "Work on parsing", t1);
  ASSERT_TRUE(one);
  auto two = agent_in_terminal(project, f, "Work on printing", t2);
  ASSERT_TRUE(two);
  auto claim = [](std::initializer_list<const char*> numbers) {
    json::Value items = json::Value::array();
    for (const char* n : numbers) items.push_back(json::Value{{"plan", "notes/tasks.md"}, {"task", n}});
    return json::Value{{"tasks", items}};
  };
  const std::string first = call_tool(t1, "claim_tasks", claim({"1"}));
  ASSERT_FALSE(not_built(first)) << first;
  const std::string second = call_tool(t2, "claim_tasks", claim({"1", "2"}));
  EXPECT_NE(second.find("\"failed\":0"), std::string::npos) << second;
  step("the holds before the restart");
  const auto before = holds_of(project);
  // Three holds for two tasks: the first agent holds 1, and the second holds 1 and 2.
  ASSERT_EQ(before.holds.size(), 3u) << record::to_value(before).dump();
  std::map<std::uint64_t, std::set<std::string>> held;  // agent -> task numbers
  for (const auto& h : before.holds) {
    EXPECT_EQ(h.how, HoldHow::claim);
    ASSERT_TRUE(h.agent);
    held[*h.agent].insert(h.number);
  }
  // If an agent had no holds, the lookup would add an empty set for it, and the comparison would
  // fail instead of throwing.
  EXPECT_EQ(held[static_cast<std::uint64_t>(one->id)], (std::set<std::string>{"1"}));
  EXPECT_EQ(held[static_cast<std::uint64_t>(two->id)], (std::set<std::string>{"1", "2"}));

  step("a shell with output");
  auto opened = ok("terminal.open", json::Value{{"project", project}, {"folder", f}});
  const std::string shell = opened.value("id", "");
  attach(shell);
  type(shell, "echo kept-$((6*7))\n");
  // The terminal echoes the typed command, which contains "kept-$((6*7))" and not "kept-42", so a
  // match proves that the shell ran it. The line ends in "\r\n" because a terminal puts a carriage
  // return before the newline on output.
  ASSERT_TRUE(output_shows(shell, "kept-42\r\n")) << w->output[shell];

  step("the window's records");
  // Records of a project carry its id in their name: for project 7 the panes are written as
  // "panes:7".
  const std::string p = std::to_string(project.get<std::int64_t>());
  std::map<std::string, std::string> written;
  // Each body contains the name of its own record, so two records that were swapped when stored
  // would show up as different.
  for (const std::string name : {"layout", "open_items", "window", "appearance", "view", "keymaps", "walkthrough"})
    written[name] = json::dump(json::Value{{"record", name}, {"width", 1200}});
  for (const std::string prefix : {"panes:", "stage:", "stack:", "recent-items:"})
    written[prefix + p] = json::dump(json::Value{{"record", prefix + p}, {"open", json::Value::array({"a.txt"})}});
  for (const auto& [name, body] : written) {
    auto saved = ok("record.write", record::to_value(control::req::RecordWrite{name, body, std::nullopt}));
    EXPECT_EQ(saved, "saved") << name << ": " << saved.dump();
  }
  auto agents_before = record::from_value<control::AgentsReply>(ok("agent.list", json::Value{{"project", project}}));
  ASSERT_TRUE(agents_before);

  restart();
  step("the agents after the restart");
  auto agents_after = record::from_value<control::AgentsReply>(ok("agent.list", json::Value{{"project", project}}));
  ASSERT_TRUE(agents_after);
  ASSERT_EQ(agents_after->agents.size(), agents_before->agents.size());
  for (std::size_t i = 0; i < agents_after->agents.size(); ++i) {
    EXPECT_EQ(agents_after->agents[i].id, agents_before->agents[i].id);
    EXPECT_EQ(agents_after->agents[i].name, agents_before->agents[i].name);
    EXPECT_EQ(agents_after->agents[i].terminal, agents_before->agents[i].terminal);
  }

  step("the holds after the restart");
  // The plan folder is read again after the start; until then a hold's line is not matched yet.
  Holds after;
  // Asks up to 100 times, 200ms apart. The comparison after the loop is made on the dumped form,
  // so a failure prints both lists.
  for (int i = 0; i < 100; ++i) {
    after = holds_of(project);
    if (after.holds == before.holds) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(record::to_value(after.holds), record::to_value(before.holds));
  EXPECT_EQ(read_file(root / "app/notes/tasks.md"), tasks) << "claims leave the task list as it was";

  step("the terminals and the scrollback after the restart");
  std::set<std::string> terminals;
  auto listed = w->ask("terminal.list");
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  for (const auto& v : listed["ok"]) {
    auto t = record::from_value<control::TerminalInfo>(v);
    ASSERT_TRUE(t) << v.dump();
    terminals.insert(t->id.text());
  }
  // The sets must be equal: a lost terminal fails the test, and so does an extra one made by the
  // restart.
  EXPECT_EQ(terminals, (std::set<std::string>{t1, t2, shell}));
  attach(shell);
  // This window is new and its output starts empty, so the text can only be here because the
  // daemon sent it again.
  EXPECT_TRUE(output_shows(shell, "kept-42\r\n")) << "the scrollback is shown again: " << w->output[shell];

  step("the window's records after the restart");
  auto layout = record::from_value<control::LayoutBodies>(ok("layout.get"));
  ASSERT_TRUE(layout);
  const std::map<std::string, std::optional<std::string>> top{
      {"layout", layout->layout},         {"open_items", layout->open_items}, {"window", layout->window},
      {"appearance", layout->appearance}, {"view", layout->view},             {"keymaps", layout->keymaps},
      {"walkthrough", layout->walkthrough}};
  // A record that was not kept is an empty optional, which never equals a string, so it fails here
  // as well.
  for (const auto& [name, body] : top) EXPECT_EQ(body, written[name]) << name;
  const std::map<std::string, std::optional<std::map<std::string, std::string>>> per_project{
      {"panes:", layout->panes}, {"stage:", layout->stages}, {"stack:", layout->stacks},
      {"recent-items:", layout->recents}};
  for (const auto& [prefix, map] : per_project) {
    ASSERT_TRUE(map) << prefix;
    // If the project has no entry, this compares an empty string with the body and fails with the
    // prefix shown, where at() alone would throw.
    EXPECT_EQ(map->count(p) ? map->at(p) : "", written[prefix + p]) << prefix;
  }
}

// Removal takes the project out of the daemon's list but leaves its files. The harness is left
// running on purpose, since it is the live terminal that makes the daemon ask first.
TEST_F(Journey, RemovingAProjectWhileItsAgentsShellRunsAsksFirstAndKeepsTheWorktree) {
  set_up_claude();
  step("project.open");
  make_repo(root / "app");
  auto [app, app_folder] = open_repo(root / "app");
  step("a worktree with an agent in it");
  auto started = ok("project.worktree-start", json::Value{{"project", app}, {"branch", "spike"}});
  auto made = record::from_value<Project>(started);
  ASSERT_TRUE(made) << started.dump();
  const fs::path wt = made->folders[0].path;
  // The reply to worktree-start can come while the worktree is still being made; the terminal is
  // opened only after no project is listed as "making".
  for (int i = 0; i < 100; ++i) {
    auto now = ok("project.list");
    if (now.dump().find("\"state\":\"making\"") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  std::string terminal;
  auto agent = agent_in_terminal(made->id.value, made->folders[0].id.text(), "Try a spike", terminal);
  ASSERT_TRUE(agent);
  { std::ofstream(wt / "a.txt", std::ios::app) << "not committed\n"; }
  { std::ofstream(wt / "new.txt") << "new\n"; }

  step("project.remove asks first");
  // Sent without "confirm", so the reply is still "ok" but holds the question. Its "asks" list
  // must name the agent's terminal.
  auto asked = w->ask("project.remove", json::Value{{"project", made->id.value}});
  ASSERT_FALSE(not_built(asked.dump())) << asked.dump();
  ASSERT_TRUE(asked.contains("ok") && asked["ok"].is_object()) << "the window is asked first: " << asked.dump();
  EXPECT_NE(asked["ok"].value("asks", json::Value::array()).dump().find(terminal), std::string::npos)
      << "the agent's terminal is named: " << asked.dump();
  // That nothing happens can only be checked for a limited time; half a second is given for a
  // wrong removal to show itself.
  EXPECT_FALSE(w->event("project.removed", [](const json::Value&) { return true; }, 500ms)) << "nothing is removed yet";
  step("project.remove confirmed");
  ok("project.remove", json::Value{{"project", made->id.value}, {"confirm", true}}, 20s);
  ASSERT_TRUE(w->event("project.removed", [&](const json::Value& e) { return e["project"] == made->id.value; }, 20s));
  // The first line, "a", is from the committed file, and the second was appended by the test.
  // Changes to a tracked file and the untracked new.txt must both survive the removal.
  EXPECT_EQ(read_file(wt / "a.txt"), "a\nnot committed\n") << "the uncommitted change stays on disk";
  EXPECT_EQ(read_file(wt / "new.txt"), "new\n");
  EXPECT_TRUE(fs::exists(root / "app/a.txt"));
}

}  // namespace
}  // namespace brelk::e2e
