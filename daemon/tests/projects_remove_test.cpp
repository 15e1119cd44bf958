// Guarded removals through the real daemon: a project removed with its rows, records, terminals
// and scrollback (a restart confirms), asking first while a shell runs a command; a folder
// unlinked after asking, closing that folder's terminals only; the refusals; a stop right after a
// removal waits for the closes, so that no segments stay behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "daemon/tests/fixture.hpp"
#include "protocol/frame.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

// The constructor of this global object runs before main, so SIGPIPE is ignored for the whole test
// process. A write to a socket that the daemon has closed during a stop then comes back as an
// error instead of killing the test.
struct IgnorePipe {
  IgnorePipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_pipe;

// Each test makes its own windows and passes them to the helpers, because a test may end one
// daemon and start another. The ids of the opened project are shared state: open_project fills
// them, and attach_other and open_shell put them into their requests, so it has to run before
// either.
struct Removals : DaemonTest {
  // Kept as the JSON value that the daemon sent, so it goes into requests and comparisons
  // unchanged; dump() gives its text for log lines.
  json::Value project;
  std::string home_folder;

  // Also called a second time within a test, after stop() has emptied the daemon. The same install
  // and home are used again, so the new daemon finds what the old one left on disk. SHELL has to
  // be set before the daemon is created, and the last argument overwrites whatever shell the
  // machine names.
  void start() {
    ::setenv("SHELL", "/bin/bash", 1);
    daemon.emplace(install, home.path);
  }
  void SetUp() override {
    // The two folders are siblings, so neither covers the other; the test about handing threads
    // over needs nested folders and makes its own.
    fs::create_directories(work.path / "proj");
    fs::create_directories(work.path / "other");
    start();
  }
  // Connects to the socket of the daemon that runs now. After a restart a new window is needed.
  Window window() { return Window(install, daemon->ui_sock()); }

  void open_project(Window& w) {
    auto opened = w.ask("project.open", json::Value{{"path", (work.path / "proj").string()}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    project = opened["ok"]["opened"]["id"];
    // The home folder is taken as the first in the project's list.
    home_folder = opened["ok"]["opened"]["folders"][0]["id"];
  }
  // A helper that returns a value can't use the ASSERT macros, which need a void function. It
  // records the failure with EXPECT, and its caller asserts that the id isn't empty.
  std::string attach_other(Window& w) {
    auto linked = w.ask("project.attach-folder",
                        json::Value{{"project", project}, {"path", (work.path / "other").string()}});
    EXPECT_TRUE(linked["ok"].contains("linked")) << linked.dump();
    return linked["ok"]["linked"].value("id", "");
  }
  std::string open_shell(Window& w, const std::string& folder) {
    auto r = w.ask("terminal.open", json::Value{{"project", project}, {"folder", folder}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return "";
    std::string id = r["ok"]["id"];
    // The answer gives the id first, and only then is the event awaited; comparing ids keeps
    // another terminal's event from passing for this one.
    EXPECT_TRUE(w.event("terminal.opened", [&](const json::Value& e) { return terminal_of(e) == id; }));
    return id;
  }
  // Types a long command into the terminal and waits until its shell reports it running.
  void run_sleep(Window& w, const std::string& terminal, const std::string& command = "sleep 100") {
    auto attached = w.ask("terminal.attach", json::Value{{"terminal", terminal}, {"offset", nullptr}});
    ASSERT_TRUE(attached.contains("ok")) << attached.dump();
    // Input takes the typed id, while requests and answers carry its text.
    auto id = TerminalId::from_str(terminal);
    ASSERT_TRUE(id);
    // The newline makes the shell run the line. Input frames are sent without waiting for an
    // answer, so the loop below has to find out whether the command started.
    for (auto& f : term::input_frames(*id, command + "\n")) ASSERT_TRUE(w.app->send(f));
    bool running = false;
    // Up to 100 looks with 50 ms between them, so at least 5 s before it gives up.
    for (int i = 0; i < 100 && !running; ++i) {
      auto list = w.ask("terminal.list");
      for (auto& t : list["ok"]) {
        // Only an object under "command" counts as running; an absent field or a null means that
        // the shell is idle. The removal tests depend on this wait, since a request sent too early
        // would meet an idle shell and remove without asking.
        if (t["id"] == terminal && t.contains("command") && t["command"].is_object()) running = true;
      }
      if (!running) ::usleep(50'000);
    }
    ASSERT_TRUE(running) << w.ask("terminal.list").dump();
  }
  // Returns false when the event doesn't come within the window's time limit, so the caller
  // decides whether that is fatal.
  bool closed(Window& w, const std::string& terminal) {
    return w
        .event("terminal.closed", [&](const json::Value& e) { return terminal_of(e) == terminal; })
        .has_value();
  }
  fs::path scrollback() const { return home.path / ".local/share/com.quenor.brelk/scrollback"; }
  // Looks at the disk itself and not at the daemon's answers. The id may stand anywhere in the
  // path, so it matches whether it names a directory or a file, and a scrollback directory that
  // doesn't exist counts as no segments.
  bool has_segments(const std::string& terminal) const {
    if (!fs::exists(scrollback())) return false;
    for (const auto& e : fs::recursive_directory_iterator(scrollback())) {
      if (e.path().string().find(terminal) != std::string::npos) return true;
    }
    return false;
  }
  void stop(Window& w) {
    ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
    // Waiting for the process to exit by itself comes before the reset, so whatever a test then
    // reads from disk is the finished result of the stop.
    ASSERT_TRUE(daemon->wait_exit(15s));
    daemon.reset();
  }
};

// The inner block ends the first window before the second daemon starts. Inside it the same
// request is sent three times: unconfirmed, confirmed, and once more for a project that is gone.
TEST_F(Removals, ARemovalAsksWhileAShellRunsThenRemovesEverythingOverARestart) {
  std::string busy;
  {
    auto w = window();
    open_project(w);
    busy = open_shell(w, home_folder);
    ASSERT_FALSE(busy.empty());
    ASSERT_NO_FATAL_FAILURE(run_sleep(w, busy));
    // Segments must exist now, or their absence at the end would prove nothing.
    ASSERT_TRUE(has_segments(busy));

    // Without "confirm" a busy project answers with an object that lists what would be lost, here
    // one terminal and no comments or threads. A removal that was carried out answers with null.
    auto asked = w.ask("project.remove", json::Value{{"project", project}});
    ASSERT_TRUE(asked["ok"].is_object()) << asked.dump();
    ASSERT_EQ(asked["ok"]["asks"].size(), 1u) << asked.dump();
    EXPECT_EQ(asked["ok"]["asks"][0]["terminal"], busy);
    EXPECT_EQ(asked["ok"]["comments"], 0);
    EXPECT_EQ(asked["ok"]["threads"], 0);
    // The question alone has closed nothing.
    EXPECT_EQ(w.ask("terminal.list")["ok"].size(), 1u);

    auto removed = w.ask("project.remove", json::Value{{"project", project}, {"confirm", true}});
    EXPECT_TRUE(removed.contains("ok") && removed["ok"].is_null()) << removed.dump();
    // The terminals close before the windows hear that the project went.
    EXPECT_TRUE(closed(w, busy));
    EXPECT_TRUE(w.event("project.removed", [&](const json::Value& e) { return e["project"] == project; }));
    EXPECT_TRUE(w.ask("terminal.list")["ok"].empty());
    EXPECT_TRUE(daemon->wait_log("project " + project.dump() + " removed"));

    // Even with "confirm", a second removal finds no project.
    auto again = w.ask("project.remove", json::Value{{"project", project}, {"confirm", true}});
    EXPECT_EQ(again.value("code", ""), "not-found") << again.dump();
    // The segments go once the shell ended.
    for (int i = 0; i < 200 && has_segments(busy); ++i) ::usleep(50'000);
    EXPECT_FALSE(has_segments(busy));
    stop(w);
  }
  // Nothing comes back after a restart.
  start();
  auto w = window();
  EXPECT_TRUE(w.ask("terminal.list")["ok"].empty());
  auto listed = w.ask("project.list");
  EXPECT_TRUE(listed["ok"]["projects"].empty()) << listed.dump();
  // Read straight from the database, so a folder row left without its project would show up
  // although project.list is empty.
  EXPECT_EQ(sql(daemon->data() / "state.db", "SELECT count(*) FROM folder"), "0");
}

// Here the stop comes while the closed terminal's command is still alive, so the daemon has to
// finish the deletion as part of its exit.
TEST_F(Removals, AStopRightAfterARemovalStillDeletesTheScrollback) {
  auto w = window();
  open_project(w);
  const auto busy = open_shell(w, home_folder);
  ASSERT_FALSE(busy.empty());
  // A command that outlives the hang-up: its close takes until the terminate signal, 2 s on.
  ASSERT_NO_FATAL_FAILURE(run_sleep(w, busy, "bash -c 'trap \"\" HUP; sleep 30'"));
  ASSERT_TRUE(has_segments(busy));
  // "confirm" in the first request skips the question, although a command is running.
  auto removed = w.ask("project.remove", json::Value{{"project", project}, {"confirm", true}});
  ASSERT_TRUE(removed.contains("ok") && removed["ok"].is_null()) << removed.dump();
  // The event arrives before the command has ended, which is why the segments can still be there
  // on the next line.
  ASSERT_TRUE(closed(w, busy));
  ASSERT_TRUE(has_segments(busy));  // the close still waits for the command
  stop(w);
  // One look without polling is enough: stop() returned after the process had exited, so nothing
  // is left that could delete them later.
  EXPECT_FALSE(has_segments(busy));
}

TEST_F(Removals, AnIdleProjectGoesAtOnceAndAnUnknownOneIsRefused) {
  auto w = window();
  open_project(w);
  const auto idle = open_shell(w, home_folder);
  // No "confirm" is needed, since a shell waiting at its prompt has no command to lose.
  auto removed = w.ask("project.remove", json::Value{{"project", project}});
  EXPECT_TRUE(removed.contains("ok") && removed["ok"].is_null()) << removed.dump();
  EXPECT_TRUE(closed(w, idle));
  auto unknown = w.ask("project.remove", json::Value{{"project", 4242}});
  // The whole answer is compared as text, with its keys in alphabetical order. The window's
  // counter already points at the next request, so if this one went out as 7, "next" is 8 and the
  // answer ends in "re":7.
  EXPECT_EQ(unknown.dump(), R"({"code":"not-found","err":"the daemon has no project 4242","re":)" +
                                std::to_string(w.next - 1) + "}");
}

// Two terminals in two folders show how far the unlink reaches: the busy one in the attached
// folder has to go, the one in the home folder has to stay.
TEST_F(Removals, AnUnlinkAsksThenClosesOnlyThatFoldersTerminals) {
  auto w = window();
  open_project(w);
  const auto other = attach_other(w);
  ASSERT_FALSE(other.empty());
  const auto kept = open_shell(w, home_folder);
  const auto busy = open_shell(w, other);
  ASSERT_NO_FATAL_FAILURE(run_sleep(w, busy));

  // Refused outright and not asked about, although no command runs in the home folder.
  auto home_refused = w.ask("project.unlink-folder", json::Value{{"project", project}, {"folder", home_folder}});
  EXPECT_EQ(home_refused.value("code", ""), "refused") << home_refused.dump();
  EXPECT_EQ(home_refused.value("err", ""), "the home folder of a project does not unlink");
  auto unknown = w.ask("project.unlink-folder", json::Value{{"project", 4242}, {"folder", other}});
  EXPECT_EQ(unknown.value("code", ""), "not-found") << unknown.dump();

  auto watched = w.ask("project.watch", json::Value{{"project", project}});
  ASSERT_EQ(watched["ok"], nullptr) << watched.dump();
  // Waiting for the attached folder's first changes shows that the watch covers it before it goes;
  // the event awaited after the unlink differs by its reason "folder-missing".
  ASSERT_TRUE(w.event("project.changes", [&](const json::Value& e) { return e.value("folder", "") == other; }));

  auto asked = w.ask("project.unlink-folder", json::Value{{"project", project}, {"folder", other}});
  ASSERT_TRUE(asked["ok"].is_object()) << asked.dump();
  ASSERT_EQ(asked["ok"]["asks"].size(), 1u) << asked.dump();
  EXPECT_EQ(asked["ok"]["asks"][0]["terminal"], busy);
  // Both terminals are still listed, so asking hasn't closed the busy one.
  EXPECT_EQ(w.ask("terminal.list")["ok"].size(), 2u);

  auto done = w.ask("project.unlink-folder",
                    json::Value{{"project", project}, {"folder", other}, {"confirm", true}});
  EXPECT_TRUE(done.contains("ok") && done["ok"].is_null()) << done.dump();
  EXPECT_TRUE(closed(w, busy));
  // The watch learns that the folder went.
  EXPECT_TRUE(w.event("project.changes", [&](const json::Value& e) {
    return e.value("folder", "") == other && e["changes"].value("reason", "") == "folder-missing";
  }));
  auto listed = w.ask("terminal.list");
  ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"][0]["id"], kept);
  EXPECT_EQ(sql(daemon->data() / "state.db", "SELECT count(*) FROM folder WHERE id = '" + other + "'"), "0");
}

TEST_F(Removals, AnUnlinkHandsTheFoldersThreadsToTheFolderThatCoversThem) {
  // The home folder lies inside the attached one: a thread of the attached folder on a file below
  // the home folder stays reachable from there.
  fs::create_directories(work.path / "outer/inner");
  std::ofstream(work.path / "outer/inner/a.txt") << "one\ntwo\n";
  auto w = window();
  auto opened = w.ask("project.open", json::Value{{"path", (work.path / "outer/inner").string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  project = opened["ok"]["opened"]["id"];
  home_folder = opened["ok"]["opened"]["folders"][0]["id"];
  auto linked = w.ask("project.attach-folder",
                      json::Value{{"project", project}, {"path", (work.path / "outer").string()}});
  ASSERT_TRUE(linked["ok"].contains("linked")) << linked.dump();
  // From here "outer" is the attached folder and home_folder is the "inner" inside it.
  const std::string outer = linked["ok"]["linked"]["id"];
  auto made = w.ask("thread.create", json::Value{{"project", project},
                                                 {"folder", outer},
                                                 {"path", "inner/a.txt"},
                                                 {"line", 2},
                                                 {"span", 0},
                                                 {"text", "two"},
                                                 {"body", "look here"},
                                                 {"token", std::string(32, 'a')}});
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  const auto id = made["ok"]["id"];

  // Nothing would be lost, so nothing is asked.
  auto done = w.ask("project.unlink-folder", json::Value{{"project", project}, {"folder", outer}});
  EXPECT_TRUE(done.contains("ok") && done["ok"].is_null()) << done.dump();
  // The thread keeps its id while its folder and path change together: "inner/a.txt" below "outer"
  // is the same file as "a.txt" below "outer/inner".
  auto moved = w.event("threads.changed", [&](const json::Value& e) {
    return e["project"] == project && e["threads"].size() == 1 && e["threads"][0]["id"] == id &&
           e["threads"][0]["folder"] == home_folder;
  });
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["threads"][0]["path"], "a.txt");
  // The list has to agree with the event, so the move isn't only something that windows were told.
  auto listed = w.ask("thread.list", json::Value{{"project", project}});
  ASSERT_EQ(listed["ok"]["threads"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["ok"]["threads"][0]["folder"], home_folder);
  EXPECT_EQ(listed["ok"]["threads"][0]["path"], "a.txt");
  EXPECT_EQ(listed["ok"]["threads"][0]["state"], "pending");
}

}  // namespace
}  // namespace brelk::e2e
