// The stop saves the records it owns: a terminal with output, then the daemon stopped by SIGTERM
// or by a window's stop; the terminal's record is read back from state.db itself, and the log of
// the clean stop has no line of a refused write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

namespace brelk::e2e {
namespace {

struct IgnorePipe {
  IgnorePipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_pipe;

// A window that counts the terminal output it reads.
struct Window : ::brelk::e2e::Window {
  using ::brelk::e2e::Window::Window;
  std::string output;
  std::uint64_t end = 0;  // the offset after the last output byte read

  void other_frame(const Frame& frame) override {
    if (frame.kind != Kind::Output) return;
    auto out = term::Output::from_body(frame.body);
    ASSERT_TRUE(out);
    output += out->data;
    end = out->offset + out->data.size();
  }
  bool wait_output(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (auto v = read_one(100ms); v && v->contains("ev")) events.push_back(*v);
    }
    return true;
  }
};

// The body of the named record in state.db, read over a read-only connection once the daemon
// has exited; nothing when the row is missing.
std::optional<std::string> stored(const fs::path& db, const std::string& name) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    ADD_FAILURE() << "cannot open " << db;
    return std::nullopt;
  }
  std::optional<std::string> body;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT body FROM record WHERE name = ?1", -1, &st, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      body = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
  } else {
    ADD_FAILURE() << sqlite3_errmsg(h);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return body;
}

struct StopSave : DaemonTest, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    ::setenv("SHELL", "/bin/bash", 1);
    fs::create_directories(work.path / "proj");
    DaemonTest::SetUp();
  }
};

TEST_P(StopSave, TheStopWritesTheTerminalRecordItOwns) {
  const bool sigterm = GetParam();
  std::string id;
  std::uint64_t seen = 0;
  {
    Window w(install, daemon->ui_sock());
    json::Value b = json::Value::object();
    b["path"] = (work.path / "proj").string();
    auto opened = w.ask("project.open", b);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    json::Value t = json::Value::object();
    t["project"] = opened["ok"]["opened"]["id"];
    t["folder"] = opened["ok"]["opened"]["folders"][0]["id"];
    auto r = w.ask("terminal.open", t);
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    id = r["ok"]["id"];
    json::Value a = json::Value::object();
    a["terminal"] = id;
    a["offset"] = nullptr;
    ASSERT_TRUE(w.ask("terminal.attach", a).contains("ok"));
    auto tid = TerminalId::from_str(id);
    ASSERT_TRUE(tid);
    for (auto& f : term::input_frames(*tid, "echo saved-$((6*7))\n")) ASSERT_TRUE(w.app->send(f));
    ASSERT_TRUE(w.wait_output("saved-42\r\n")) << w.output;
    seen = w.end;
    // What the record says while the shell runs, before the stop.
    auto before = stored(daemon->data() / "state.db", "terminal:" + id);
    ASSERT_TRUE(before);
    EXPECT_TRUE(json::Value::parse(*before)["running"].get<bool>()) << *before;

    if (sigterm) {
      daemon->terminate();
    } else {
      ASSERT_TRUE(w.app->send(Frame{"", Kind::Stop}));
    }
    ASSERT_EQ(daemon->wait_exit(15s), 0);
  }
  const auto log = daemon->log();
  EXPECT_NE(log.find("the daemon stopped in"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot write"), std::string::npos) << log;

  auto body = stored(daemon->data() / "state.db", "terminal:" + id);
  ASSERT_TRUE(body);
  auto rec = json::Value::parse(*body);
  EXPECT_FALSE(rec["running"].get<bool>()) << *body;
  EXPECT_EQ(rec["cause"], "daemon-stopped") << *body;
  // The stream's end as the stop saw it: at least every byte the window was sent.
  EXPECT_GE(rec["next_offset"].get<std::uint64_t>(), seen) << *body;
  EXPECT_GT(seen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Causes, StopSave, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sigterm" : "Request"; });

}  // namespace
}  // namespace brelk::e2e
