// Terminals through the real daemon: a shell opened for a project folder, typed into, read back;
// detach and attach again with a replay position; resize and clear; the guarded close; the
// records and scrollback kept over a restart; shells that exit or cannot start; the bounded stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

struct IgnorePipe {
  IgnorePipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_pipe;

// A window that keeps the events and terminal output it reads while it waits for replies. Output
// must come in order, each chunk starting where the last one ended: any byte lost or sent twice
// fails the test.
struct Window : ::brelk::e2e::Window {
  using ::brelk::e2e::Window::Window;
  std::optional<std::uint64_t> at;  // the next output offset expected
  std::string output;               // every byte of output read since the stream start

  void other_frame(const Frame& frame) override {
    if (frame.kind != Kind::Output) return;
    auto out = term::Output::from_body(frame.body);
    EXPECT_TRUE(out);
    if (!out) return;
    EXPECT_TRUE(at.has_value()) << "output before the stream start";
    if (at) {
      EXPECT_EQ(out->offset, *at) << "output out of place";
      *at = out->offset + out->data.size();
    }
    output += out->data;
  }
  void control_value(const json::Value& v) override {
    if (v.value("ev", "") == "stream-start") {
      at = v["offset"].get<std::uint64_t>();
      output.clear();
    }
  }

  // Reads until the output holds `text`.
  bool wait_output(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (auto v = read_one(100ms); v && v->contains("ev")) events.push_back(*v);
    }
    return true;
  }

  // The first event named `name` about `terminal`, kept or still to come.
  std::optional<json::Value> event(const std::string& name, const std::string& terminal,
                                   std::chrono::milliseconds limit = 10s) {
    auto matches = [&](const json::Value& e) {
      return e.value("ev", "") == name && ::brelk::e2e::terminal_of(e) == terminal;
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t i = 0; i < events.size(); ++i) {
        if (matches(events[i])) {
          auto e = events[i];
          events.erase(events.begin(), events.begin() + static_cast<long>(i) + 1);
          return e;
        }
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      if (auto v = read_one(100ms); v && v->contains("ev")) events.push_back(*v);
    }
  }

  void type(const std::string& terminal, const std::string& text) {
    auto id = TerminalId::from_str(terminal);
    ASSERT_TRUE(id);
    for (auto& f : term::input_frames(*id, text)) ASSERT_TRUE(app->send(f));
  }
};

json::Value on(const std::string& terminal) {
  json::Value b = json::Value::object();
  b["terminal"] = terminal;
  return b;
}

struct Terminals : DaemonTest {
  json::Value project;
  std::string folder;

  // The shell that the next daemon starts.
  void start(const std::string& shell = "/bin/bash") {
    ::setenv("SHELL", shell.c_str(), 1);
    daemon.emplace(install, home.path);
  }
  void SetUp() override {
    fs::create_directories(work.path / "proj" / "sub");
    start();
  }
  Window window() { return Window(install, daemon->ui_sock()); }

  void open_project(Window& w) {
    json::Value b = json::Value::object();
    b["path"] = (work.path / "proj").string();
    auto opened = w.ask("project.open", b);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    project = opened["ok"]["opened"]["id"];
    folder = opened["ok"]["opened"]["folders"][0]["id"];
  }
  json::Value open_terminal(Window& w, std::optional<std::string> at = std::nullopt) {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    if (at) b["at"] = *at;
    return w.ask("terminal.open", b);
  }
  std::string open_shell(Window& w) {
    auto r = open_terminal(w);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return "";
    std::string id = r["ok"]["id"];
    EXPECT_TRUE(w.event("terminal.opened", id));
    return id;
  }
  void attach(Window& w, const std::string& id, std::optional<std::uint64_t> offset) {
    auto b = on(id);
    b["offset"] = offset ? json::Value(*offset) : json::Value(nullptr);
    auto r = w.ask("terminal.attach", b);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
  }
  // A new shell with this window attached from its start; "" when it did not open.
  std::string attached_shell(Window& w) {
    std::string id = open_shell(w);
    if (!id.empty()) attach(w, id, std::nullopt);
    return id;
  }
};

TEST_F(Terminals, OpenTypeReadResizeClear) {
  auto w = window();
  auto listed = w.ask("terminal.list");
  ASSERT_TRUE(listed["ok"].is_array()) << listed.dump();
  EXPECT_TRUE(listed["ok"].empty());
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  w.type(id, "echo h''i; pwd\n");
  ASSERT_TRUE(w.wait_output("hi\r\n")) << w.output;
  ASSERT_TRUE(w.wait_output((work.path / "proj").string())) << w.output;

  listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(listed["ok"][0]["running"], true);
  EXPECT_EQ(listed["ok"][0]["folder_id"], folder);

  auto sized = on(id);
  sized["cols"] = 100;
  sized["rows"] = 30;
  EXPECT_TRUE(w.ask("terminal.resize", sized).contains("ok"));
  w.type(id, "stty size\n");
  ASSERT_TRUE(w.wait_output("30 100")) << w.output;
  sized["rows"] = 0;
  EXPECT_EQ(w.ask("terminal.resize", sized).value("err", ""),
            "a size of 0 has no meaning");

  EXPECT_TRUE(w.ask("terminal.clear", on(id)).contains("ok"));
  EXPECT_TRUE(w.ask("terminal.seen", on(id)).contains("ok"));
  // After a clear, a window that knows nothing gets only what came since.
  EXPECT_TRUE(w.ask("terminal.detach", on(id)).contains("ok"));
  attach(w, id, std::nullopt);
  w.type(id, "echo after\n");
  ASSERT_TRUE(w.wait_output("after\r\n")) << w.output;
  EXPECT_EQ(w.output.find("hi\r\n"), std::string::npos) << w.output;
}

TEST_F(Terminals, OpenRefusals) {
  auto w = window();
  open_project(w);
  auto bad = [&](json::Value b) { return w.ask("terminal.open", b).value("err", ""); };
  json::Value b = json::Value::object();
  b["project"] = project;
  b["folder"] = "nope";
  EXPECT_EQ(bad(b), "\"nope\" is not a folder id");
  b["folder"] = std::string(32, 'a');
  EXPECT_EQ(bad(b), "the daemon has no folder " + std::string(32, 'a'));
  b["project"] = 99;
  EXPECT_EQ(bad(b), "the daemon has no project 99");
  b["project"] = project;
  b["folder"] = folder;
  b["at"] = "../out";
  EXPECT_TRUE(bad(b).starts_with("the start folder fails its check: ")) << bad(b);
  // Every request that names a terminal the daemon does not have, whatever else it carries.
  const std::string nobody(32, 'b');
  for (const std::string req : {"terminal.attach", "terminal.detach", "terminal.resize",
                                "terminal.new-shell", "terminal.close", "terminal.clear",
                                "terminal.seen"}) {
    auto body = on(nobody);
    body["offset"] = nullptr;
    body["cols"] = 0;
    body["rows"] = 0;
    body["confirm"] = true;
    EXPECT_EQ(w.ask(req, body).value("err", ""), "the daemon has no terminal " + nobody) << req;
  }
  EXPECT_TRUE(w.ask("terminal.list")["ok"].empty());
}

TEST_F(Terminals, ReattachGetsEachByteOnce) {
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  w.type(id, "echo o''ne\n");
  ASSERT_TRUE(w.wait_output("one\r\n"));
  const std::string first = w.output;
  const std::uint64_t known = *w.at;
  EXPECT_TRUE(w.ask("terminal.detach", on(id)).contains("ok"));

  // Output made while detached comes as the replay after the known position.
  auto other = window();
  attach(other, id, std::nullopt);
  other.type(id, "echo t''wo\n");
  ASSERT_TRUE(other.wait_output("two\r\n"));

  attach(w, id, known);
  EXPECT_EQ(*w.at - w.output.size(), known);
  w.type(id, "echo th''ree\n");
  ASSERT_TRUE(w.wait_output("three\r\n")) << w.output;
  EXPECT_NE(w.output.find("two\r\n"), std::string::npos) << w.output;
  EXPECT_EQ(w.output.find("one\r\n"), std::string::npos) << "replayed twice: " << w.output;

  // From nothing known: the whole stream, equal to both parts read before.
  const std::string second = w.output;
  EXPECT_TRUE(w.ask("terminal.detach", on(id)).contains("ok"));
  attach(w, id, std::nullopt);
  ASSERT_TRUE(w.wait_output("three\r\n"));
  EXPECT_EQ(w.output.substr(0, first.size() + second.size()), first + second);
}

TEST_F(Terminals, CloseIdleAtOnceAndRunningAfterConfirmation) {
  auto w = window();
  open_project(w);
  const auto idle = open_shell(w);
  const auto busy = open_shell(w);
  ASSERT_FALSE(idle.empty());
  ASSERT_FALSE(busy.empty());
  attach(w, busy, std::nullopt);
  w.type(busy, "sleep 100\n");
  // The foreground program shows in the terminal's info once the shell runs it.
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    auto list = w.ask("terminal.list");
    for (auto& t : list["ok"]) {
      if (t["id"] == busy && t.contains("command") && t["command"].is_object()) running = true;
    }
    if (!running) ::usleep(50'000);
  }
  ASSERT_TRUE(running) << w.ask("terminal.list").dump();

  auto closing = on(idle);
  closing["confirm"] = false;
  auto r = w.ask("terminal.close", closing);
  EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << r.dump();
  EXPECT_TRUE(w.event("terminal.closed", idle));

  closing = on(busy);
  closing["confirm"] = false;
  r = w.ask("terminal.close", closing);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_TRUE(r["ok"].contains("asks")) << r.dump();
  ASSERT_EQ(r["ok"]["asks"].size(), 1u) << r.dump();
  EXPECT_EQ(r["ok"]["asks"][0]["terminal"], busy);
  EXPECT_NE(r["ok"]["asks"][0]["command"].dump().find("sleep 100"), std::string::npos) << r.dump();
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();

  closing["confirm"] = true;
  r = w.ask("terminal.close", closing);
  EXPECT_TRUE(r.contains("ok") && r["ok"].is_null()) << r.dump();
  EXPECT_TRUE(w.event("terminal.closed", busy));
  EXPECT_TRUE(w.ask("terminal.list")["ok"].empty());
  EXPECT_TRUE(daemon->wait_log("terminal " + busy + " closed"));
}

TEST_F(Terminals, RestartKeepsRecordsAndScrollback) {
  std::string id;
  {
    auto w = window();
    open_project(w);
    id = attached_shell(w);
    ASSERT_FALSE(id.empty());
    w.type(id, "echo kept-$((6*7))\n");
    ASSERT_TRUE(w.wait_output("kept-42\r\n"));
    ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
    ASSERT_TRUE(daemon->wait_exit(15s));
  }
  daemon.reset();
  start();
  auto w = window();
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(listed["ok"][0]["running"], false);
  EXPECT_EQ(listed["ok"][0]["cause"], "daemon-stopped") << listed.dump();
  attach(w, id, std::nullopt);
  ASSERT_TRUE(w.wait_output("kept-42\r\n")) << w.output;

  // A new shell in the kept terminal continues its stream.
  auto r = w.ask("terminal.new-shell", on(id));
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["id"], id);
  w.type(id, "echo again\n");
  ASSERT_TRUE(w.wait_output("again\r\n")) << w.output;
  r = w.ask("terminal.new-shell", on(id));
  EXPECT_EQ(r.value("err", ""), "the shell of terminal " + id + " runs");
}

// Whether `bytes` hold a prompt mark that carries a nonce: "ESC ] 133;" then a letter and, before
// the sequence ends, "n=".
bool mark_with_nonce(const std::string& bytes) {
  for (auto at = bytes.find("\x1b]133;"); at != std::string::npos; at = bytes.find("\x1b]133;", at + 1)) {
    const auto end = bytes.find_first_of("\x07\x1b", at + 2);
    if (bytes.substr(at, end == std::string::npos ? std::string::npos : end - at).find("n=") != std::string::npos)
      return true;
  }
  return false;
}

// Every regular file below `dir`, read whole, in one text.
std::string all_files(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST_F(Terminals, PromptMarksAreKeptAndRelayedWithoutTheirNonce) {
  // A program in the terminal can read the scrollback files and its own output: a nonce there
  // would let it forge the marks of a command.
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  w.type(id, "echo marked-$((6*7))\n");
  ASSERT_TRUE(w.wait_output("marked-42\r\n")) << w.output;
  ASSERT_TRUE(w.wait_output("\x1b]133;D;0")) << w.output;
  EXPECT_NE(w.output.find("\x1b]133;A"), std::string::npos) << w.output;
  EXPECT_FALSE(mark_with_nonce(w.output)) << w.output;

  // The marks reach the scrollback files as they reached the window.
  const auto data = home.path / ".local/share/com.quenor.brelk";
  std::string kept;
  for (int i = 0; i < 100; ++i) {
    kept = all_files(data);
    if (kept.find("\x1b]133;D;0") != std::string::npos) break;
    ::usleep(50'000);
  }
  ASSERT_NE(kept.find("\x1b]133;D;0"), std::string::npos) << "no mark in the scrollback files";
  EXPECT_FALSE(mark_with_nonce(kept));
  // The marks still count: the shell's command shows while it runs.
  w.type(id, "sleep 100\n");
  bool running = false;
  for (int i = 0; i < 100 && !running; ++i) {
    auto list = w.ask("terminal.list");
    for (auto& t : list["ok"])
      if (t["id"] == id && t.contains("command") && t["command"].is_object()) running = true;
    if (!running) ::usleep(50'000);
  }
  EXPECT_TRUE(running) << w.ask("terminal.list").dump();
}

TEST_F(Terminals, RestartDeletesTerminalsWhoseProjectWent) {
  if (std::system("command -v python3 > /dev/null") != 0) GTEST_SKIP() << "no python3 program";
  std::string kept;
  {
    auto w = window();
    open_project(w);
    kept = open_shell(w);
    ASSERT_FALSE(kept.empty());
    ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
    ASSERT_TRUE(daemon->wait_exit(15s));
  }
  daemon.reset();
  // A terminal of a project that went while the daemon was away, with a file of its scrollback.
  const std::string gone(32, 'c');
  const auto db = home.path / ".local/share/com.quenor.brelk/state.db";
  // The store's schema checks with a function that only the daemon's SQLite layer adds.
  const auto script = work.path / "gone.py";
  std::ofstream(script)
      << "import sqlite3, sys\n"
      << "db = sqlite3.connect(sys.argv[1])\n"
      << "db.create_function('octet_length', 1, lambda s: None if s is None else len(str(s).encode()))\n"
      << "db.execute(\"INSERT INTO record(name, body) VALUES(?, ?)\", ('terminal:" << gone << "', "
      << R"('{"folder":"/tmp","running":false,"opened_at":1,"next_offset":0,"project":12345}'))"
      << ")\n"
      << "db.commit()\n";
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + db.string() + "'").c_str()), 0);
  start();
  EXPECT_TRUE(daemon->wait_log("the terminal " + gone +
                               " names the project 12345, which does not exist, so the daemon "
                               "deletes it and its scrollback"));
  auto w = window();
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], kept);
  // Its record went too: the next start finds nothing to repair.
  ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
  ASSERT_TRUE(daemon->wait_exit(15s));
  daemon.reset();
  start();
  auto again = window();
  EXPECT_EQ(again.ask("terminal.list")["ok"].size(), 1u);
  // The log runs on over both starts: the repair stands in it once.
  const auto log = daemon->log();
  const auto first = log.find("the terminal " + gone);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("the terminal " + gone, first + 1), std::string::npos) << log;
}

TEST_F(Terminals, ReplayLongerThanTheLagLimitStillGetsLiveOutput) {
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  auto end_of = [&](Window& asking) {
    const auto listed = asking.ask("terminal.list");
    for (auto& t : listed["ok"]) {
      if (t["id"] == id) return t["next_offset"].get<std::uint64_t>();
    }
    return std::uint64_t{0};
  };
  // About 6 MB of scrollback: more than a window may leave unread before it lags. It is written
  // with no window attached: one that read it live could fall that far behind on a loaded
  // machine and be skipped ahead. The window then reads the end of it.
  EXPECT_TRUE(w.ask("terminal.detach", on(id)).contains("ok"));
  w.type(id, "head -c 6000000 /dev/zero | tr '\\0' x; echo; echo fi''lled\n");
  bool written = false;
  for (int i = 0; i < 1'200 && !written; ++i) {
    written = end_of(w) >= 6'000'000;
    if (!written) ::usleep(50'000);
  }
  ASSERT_TRUE(written);
  attach(w, id, 5'999'000);
  ASSERT_TRUE(w.wait_output("filled\r\n", 30s)) << w.output.size();
  EXPECT_TRUE(w.ask("terminal.detach", on(id)).contains("ok"));

  // Attach again knowing nothing, and let the replay wait unread while the shell writes more.
  auto b = on(id);
  b["offset"] = nullptr;
  const auto request = w.next++;
  b["id"] = request;
  b["req"] = "terminal.attach";
  ASSERT_TRUE(w.app->send(control(json::dump(b))));
  // The window reads nothing until the live output was published: another window types (this
  // one's relay forwards nothing while its output waits unread) and sees the stream grow past
  // the echoed line and its output.
  auto other = window();
  const auto before = end_of(other);
  other.type(id, "echo li''ve\n");
  bool published = false;
  for (int i = 0; i < 200 && !published; ++i) {
    published = end_of(other) >= before + 20;
    if (!published) ::usleep(50'000);
  }
  ASSERT_TRUE(published);
  ASSERT_TRUE(w.wait_output("live\r\n", 30s)) << w.output.size();
  for (auto& e : w.events) EXPECT_NE(e.value("ev", ""), "skip") << e.dump();
}

// A program that reads nothing leaves the terminal full: the input that its queue cannot hold
// either is dropped whole, and the window that typed it is told.
TEST_F(Terminals, InputBeyondWhatTheTerminalHoldsIsDroppedAndTold) {
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  w.type(id, "echo s''leeps; sleep 60\n");
  ASSERT_TRUE(w.wait_output("sleeps\r\n"));
  const std::string line(64 * 1024, 'x');
  // Typed while the events are read, as a window does: a window that reads nothing of what the
  // daemon sends it (the echo of the typing among it) is in the end not read either, and its
  // typing would wait for good.
  std::thread typing([&] {
    for (int i = 0; i < 24; ++i) w.type(id, line);
  });
  EXPECT_TRUE(w.event("input.dropped", id, 20s));
  typing.join();
  // The connection goes on.
  EXPECT_TRUE(w.ask("terminal.list")["ok"].is_array());
}

TEST_F(Terminals, ShellThatExitsIsReportedWithItsCode) {
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  w.type(id, "echo ready\n");
  ASSERT_TRUE(w.wait_output("ready\r\n"));
  // Past its first prompt: the terminal closes with the shell.
  w.type(id, "exit 3\n");
  EXPECT_TRUE(w.event("terminal.closed", id));
  EXPECT_TRUE(daemon->wait_log("terminal " + id + ": the shell exited with 3"));
}

TEST_F(Terminals, ShellThatEndsBeforeItsPromptStaysEnded) {
  daemon.reset();
  // A login shell (SHELL names bash) that ends at once with status 1.
  const auto shell = work.path / "ends" / "bash";
  fs::create_directories(shell.parent_path());
  std::ofstream(shell) << "#!/bin/sh\nexit 1\n";
  fs::permissions(shell, fs::perms(0755));
  start(shell.string());
  auto w = window();
  open_project(w);
  const auto id = open_shell(w);
  ASSERT_FALSE(id.empty());
  auto ended = w.event("terminal.ended", id);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["cause"], "shell-exited");
  EXPECT_TRUE(daemon->wait_log("terminal " + id + ": the shell exited with 1"));
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["cause"], "shell-exited");
  EXPECT_EQ(listed["ok"][0]["running"], false);

  // The daemon's stop ended no shell here, so the record keeps the cause the window saw.
  ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
  ASSERT_TRUE(daemon->wait_exit(15s));
  daemon.reset();
  start();
  auto again = window();
  listed = again.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["cause"], "shell-exited") << listed.dump();
}

TEST_F(Terminals, ShellThatCannotStartIsOpenedThenEnded) {
  daemon.reset();
  // A SHELL naming bash is taken as it stands, also when no such file exists.
  start((work.path / "no-such" / "bash").string());
  auto w = window();
  open_project(w);
  auto r = open_terminal(w);
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const std::string id = r["ok"]["id"];
  auto opened = w.event("terminal.opened", id);
  ASSERT_TRUE(opened);
  auto ended = w.event("terminal.ended", id);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["cause"], "shell-could-not-start");
  EXPECT_EQ((*ended)["reason"], "not-found");
  EXPECT_EQ((*ended)["path"], (work.path / "no-such" / "bash").string());
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u);
  EXPECT_EQ(listed["ok"][0]["cause"], "shell-could-not-start");
}

TEST_F(Terminals, StopEndsWithinItsBoundWhenAShellIgnoresSignals) {
  auto w = window();
  open_project(w);
  const auto id = attached_shell(w);
  ASSERT_FALSE(id.empty());
  const auto pid_file = work.path / "stubborn.pid";
  // A foreground program that ignores both signals and outlives every hang-up of its children.
  w.type(id, "trap '' HUP TERM; sh -c 'trap \"\" HUP TERM; echo $$ > " + pid_file.string() +
                 "; echo tr''apped; while :; do sleep 1; done'\n");
  ASSERT_TRUE(w.wait_output("trapped\r\n")) << w.output;
  std::string pid;
  std::ifstream(pid_file) >> pid;
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
  // The hang-up and terminate waits pass and the kill ends it: well inside 15 s.
  EXPECT_TRUE(daemon->wait_exit(15s));
  // Gone, or a zombie left to a parent that does not reap.
  auto alive = [&] {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
  };
  for (int i = 0; i < 100 && alive(); ++i) ::usleep(20'000);
  EXPECT_FALSE(alive()) << "the program " << pid << " outlived the daemon";
}

}  // namespace
}  // namespace brelk::e2e
