// Crash consistency: the daemon is killed with SIGKILL at random moments while a window writes
// records, saves files and opens and closes terminals, then started again. Whatever the window
// was told is saved must still be there, state.db must stay sound, and no temporary of a cut
// write may stay in the folder. The agent side runs the same way: threads, folders and agents made
// by hook frames, and a fake harness whose agent claims tasks through the real tool server while the
// window clears some; after each start every answered claim holds and nothing is half made.
//
// The delays come from a seeded generator; the seed is printed, and BRELK_CRASH_SEED replays a
// run that failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "daemon/tests/harness_relay.hpp"
#include "protocol/agent.hpp"
#include "protocol/agent_request.hpp"
#include "protocol/control_agent.hpp"
#include "protocol/hook.hpp"
#include "protocol/json.hpp"
#include "protocol/record.hpp"
#include "protocol/task.hpp"
#include "tests/wire.hpp"

namespace brelk::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 60;
constexpr std::size_t kInFlight = 8;  // requests sent before their replies are read
constexpr int kMaxSteps = 200'000;    // a bound on one run's loop, never reached in practice

// The window's own records. "settings" is left out: writing it makes the daemon act on it.
constexpr std::array<const char*, 7> kNames = {"layout",   "open_items", "window",     "appearance",
                                               "view",     "keymaps",    "walkthrough"};

// PRAGMA integrity_check over a read-only connection, its rows joined by newlines ("ok" when
// sound). Run only while no daemon has the file open.
std::string integrity(const fs::path& db) {
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string why = h ? sqlite3_errmsg(h) : "out of memory";
    sqlite3_close(h);
    return "cannot open: " + why;
  }
  std::string out;
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!out.empty()) out += '\n';
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
  }
  if (rc != SQLITE_DONE) out += std::string("\nerror: ") + sqlite3_errmsg(h);
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// Values are distinct over the whole test: a value read back names the one write it came from.
struct Values {
  std::map<std::string, std::uint64_t> floor;  // last value answered as saved, or a later one seen
  std::map<std::string, std::uint64_t> sent;   // the last value sent

  void saved(const std::string& key, std::uint64_t value) {
    floor[key] = std::max(floor[key], value);
  }
  // A value read back after a restart: the floor or later, and one that was sent for `key`.
  void check(const std::string& key, std::optional<std::uint64_t> found, int run) {
    const std::uint64_t at_least = floor[key];
    if (!found) {
      EXPECT_EQ(at_least, 0u) << "run " << run << ": the saved " << key << " is gone";
      return;
    }
    EXPECT_GE(*found, at_least) << "run " << run << ": " << key << " went back to an older value";
    EXPECT_LE(*found, sent[key]) << "run " << run << ": " << key << " holds a value never sent";
    floor[key] = std::max(at_least, *found);
  }
};

// What the window was told over all runs.
struct Ledger {
  std::uint64_t next = 1;
  Values records;                  // by record name
  Values files;                    // by path in the project folder
  std::set<std::string> terminals; // answered opened and not answered closed
  std::set<std::string> closed;    // answered closed
  std::optional<std::uint64_t> project;
  std::string folder;
  bool project_records = false;   // whether "panes:P" and its kin are taken for the project
  bool terminals_served = false;   // whether this build of the daemon opens terminals
  bool files_served = false;       // and writes files
  // The stamp each file has on disk as far as the window knows (null: no file yet); a path
  // whose write is in flight has none, so that no second write races it.
  std::map<std::string, json::Value> stamps;
  int saved = 0;
  int waiting = 0;
  int files_saved = 0;
  int opened = 0;
  int closes = 0;
};

std::string record_body(const std::string& name, std::uint64_t value) {
  return json::dump(json::Value{{"name", name}, {"value", value}});
}

// A file's whole text for a value: long enough that a kill can land inside its write, and
// different in length per value, so that a torn or mixed write never reads as a whole one.
std::string file_text(std::uint64_t value) {
  return "value " + std::to_string(value) + "\n" +
         std::string(48 * 1024 + value % 4096, static_cast<char>('a' + value % 26));
}

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One window connection, past the hello and the first notices event.
struct Window {
  explicit Window(const Install& install, const Daemon& daemon)
      : app(install, daemon.ui_sock()) {
    EXPECT_TRUE(app.send(hello_frame()));
    auto hello = app.read();
    EXPECT_TRUE(hello && hello->kind == Kind::Hello);
    auto notices = app.read();
    EXPECT_TRUE(notices);
    // A crash must never leave a store the daemon finds corrupt.
    if (notices) {
      EXPECT_EQ(notices->body, R"({"ev":"notices","list":[]})");
    }
  }

  // One request (its id added) and its reply; events before it are skipped.
  json::Value ask(const std::string& req, json::Value keys = json::Value::object()) {
    const auto id = next_id++;
    keys["id"] = id;
    keys["req"] = req;
    EXPECT_TRUE(app.send(control(json::dump(keys))));
    for (int i = 0; i < 1000; ++i) {
      auto frame = app.read();
      if (!frame) break;
      // Every frame is read as the window app reads it.
      if (auto fault = wire::fault(*frame)) ADD_FAILURE() << "the daemon sent " << *fault;
      if (frame->kind != Kind::Control) continue;
      auto value = json::parse(frame->body);
      if (value && value->contains("re") && value->at("re") == id) return *value;
    }
    ADD_FAILURE() << "no reply to " << req;
    return json::Value::object();
  }

  App app;
  std::uint64_t next_id = 1;
};

bool not_supported(const json::Value& reply) {
  return reply.contains("code") && reply["code"] == "not-supported";
}

// The window's own names, and the per-project ones once the project exists, with the key of
// layout.get that holds them ("" for a top-level key).
std::vector<std::pair<std::string, std::string>> record_names(const Ledger& ledger) {
  std::vector<std::pair<std::string, std::string>> names;
  for (const char* n : kNames) names.emplace_back(n, "");
  if (ledger.project && ledger.project_records) {
    const auto p = std::to_string(*ledger.project);
    names.emplace_back("panes:" + p, "panes");
    names.emplace_back("stage:" + p, "stages");
    names.emplace_back("recent-items:" + p, "recents");
  }
  return names;
}

// Everything read back after a restart against what the window was told.
void check_after_restart(Window& window, Ledger& ledger, const fs::path& work, int run) {
  auto reply = window.ask("layout.get");
  ASSERT_TRUE(reply.contains("ok")) << "run " << run << ": " << reply.dump();
  const auto& ok = reply["ok"];
  for (const auto& [name, map] : record_names(ledger)) {
    const json::Value none;
    const json::Value* stored = &none;
    if (map.empty() && ok.contains(name)) stored = &ok[name];
    const auto key = std::to_string(ledger.project.value_or(0));
    if (!map.empty() && ok.contains(map) && ok[map].is_object() && ok[map].contains(key)) {
      stored = &ok[map][key];
    }
    std::optional<std::uint64_t> found;
    if (!stored->is_null()) {
      ASSERT_TRUE(stored->is_string()) << name << ": " << stored->dump();
      auto body = json::parse(stored->get<std::string>());
      ASSERT_TRUE(body && body->is_object() && body->contains("value") &&
                  (*body)["name"] == name)
          << "run " << run << ": " << name << " holds " << stored->dump();
      found = (*body)["value"].get<std::uint64_t>();
    }
    ledger.records.check(name, found, run);
  }

  if (ledger.files_served) {
    for (const auto& [path, sent] : ledger.files.sent) {
      auto text = slurp(work / path);
      std::optional<std::uint64_t> found;
      if (text) {
        ASSERT_TRUE(text->starts_with("value ")) << "run " << run << ": " << path;
        found = std::stoull(text->substr(6));
        EXPECT_TRUE(*text == file_text(*found)) << "run " << run << ": " << path << " is torn";
      }
      ledger.files.check(path, found, run);
    }
    // The start cleans up the temporaries of writes the kill cut short.
    auto temporaries = [&] {
      std::vector<std::string> left;
      for (const auto& e : fs::directory_iterator(work)) {
        const auto name = e.path().filename().string();
        if (name.starts_with(".brelk-write-")) left.push_back(name);
      }
      return left;
    };
    auto left = temporaries();
    for (int i = 0; i < 500 && !left.empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      left = temporaries();
    }
    EXPECT_TRUE(left.empty()) << "run " << run << ": " << left.size() << " temporaries left, "
                              << left.front();

    // The next writes start from the stamps on disk: the kill may have cut off an answer.
    ledger.stamps.clear();
    for (const char* path : {"f0.txt", "f1.txt", "f2.txt", "f3.txt"}) {
      if (!fs::exists(work / path)) {
        ledger.stamps[path] = nullptr;
        continue;
      }
      auto read = window.ask("file.read", json::Value{{"project", *ledger.project},
                                                      {"folder", ledger.folder},
                                                      {"path", path}});
      ASSERT_TRUE(read.contains("ok") && read["ok"].contains("stamp"))
          << "run " << run << ": " << read.dump();
      ledger.stamps[path] = read["ok"]["stamp"];
    }
  }

  if (ledger.terminals_served) {
    auto listed = window.ask("terminal.list");
    ASSERT_TRUE(listed.contains("ok") && listed["ok"].is_array()) << listed.dump();
    std::set<std::string> ids;
    for (const auto& t : listed["ok"]) ids.insert(t["id"].get<std::string>());
    for (const auto& id : ledger.terminals) {
      EXPECT_TRUE(ids.contains(id)) << "run " << run << ": the opened terminal " << id
                                    << " is gone";
    }
    for (const auto& id : ledger.closed) {
      EXPECT_FALSE(ids.contains(id)) << "run " << run << ": the closed terminal " << id
                                     << " is back";
    }
  }
}

// A request in flight and what its reply means for the ledger.
struct Pending {
  enum class What { Record, File, Open, Close } what;
  std::string key;  // the record name, the file path or the terminal id
  std::uint64_t value = 0;
};

// The next request of the traffic: mostly records; now and then a file save; rarely a terminal
// opened or closed (each costs a shell).
std::pair<Pending, json::Value> next_request(Ledger& ledger, std::mt19937_64& random,
                                             int& terminal_moves,
                                             const std::set<std::string>& closing) {
  const auto roll = random() % 100;
  if (ledger.project && ledger.terminals_served && terminal_moves < 2 && roll < 3) {
    ++terminal_moves;
    std::vector<std::string> closable;
    for (const auto& id : ledger.terminals) {
      if (!closing.contains(id)) closable.push_back(id);
    }
    if (closable.size() >= 3 || (!closable.empty() && roll < 1)) {
      const auto id = closable[random() % closable.size()];
      return {Pending{Pending::What::Close, id},
              json::Value{{"req", "terminal.close"}, {"terminal", id}, {"confirm", true}}};
    }
    return {Pending{Pending::What::Open, ""},
            json::Value{{"req", "terminal.open"}, {"project", *ledger.project},
                        {"folder", ledger.folder}}};
  }
  const std::string path = "f" + std::to_string(random() % 4) + ".txt";
  auto known = ledger.stamps.find(path);
  if (ledger.project && ledger.files_served && roll < 25 && known != ledger.stamps.end()) {
    const auto value = ledger.next++;
    ledger.files.sent[path] = value;
    auto stamp = std::move(known->second);
    ledger.stamps.erase(known);
    return {Pending{Pending::What::File, path, value},
            json::Value{{"req", "files.write"}, {"project", *ledger.project},
                        {"folder", ledger.folder}, {"path", path}, {"text", file_text(value)},
                        {"stamp", std::move(stamp)}}};
  }
  const auto names = record_names(ledger);
  const auto& name = names[random() % names.size()].first;
  const auto value = ledger.next++;
  ledger.records.sent[name] = value;
  return {Pending{Pending::What::Record, name, value},
          json::Value{{"req", "record.write"}, {"name", name}, {"body", record_body(name, value)}}};
}

void take_reply(Ledger& ledger, const Pending& p, const json::Value& reply, int run) {
  const bool ok = reply.contains("ok");
  switch (p.what) {
    case Pending::What::Record: {
      const auto answer = ok ? reply["ok"] : json::Value();
      if (answer == "saved") {
        ++ledger.saved;
        ledger.records.saved(p.key, p.value);
      } else if (answer == "waiting") {
        ++ledger.waiting;  // held in memory for a retry: nothing promised yet
      } else {
        ADD_FAILURE() << "run " << run << ": record.write answered " << reply.dump();
      }
      return;
    }
    case Pending::What::File:
      if (ok) {
        ++ledger.files_saved;
        ledger.files.saved(p.key, p.value);
        ledger.stamps[p.key] = reply["ok"]["stamp"];
      } else {
        ADD_FAILURE() << "run " << run << ": files.write answered " << reply.dump();
      }
      return;
    case Pending::What::Open:
      if (ok && reply["ok"].contains("id")) {
        ++ledger.opened;
        ledger.terminals.insert(reply["ok"]["id"].get<std::string>());
      } else {
        ADD_FAILURE() << "run " << run << ": terminal.open answered " << reply.dump();
      }
      return;
    case Pending::What::Close:
      if (ok && reply["ok"].is_null()) {
        ++ledger.closes;
        ledger.terminals.erase(p.key);
        ledger.closed.insert(p.key);
      } else {
        ADD_FAILURE() << "run " << run << ": terminal.close answered " << reply.dump();
      }
      return;
  }
}

// Sends requests as fast as the window can, a few ahead of their replies, and kills the daemon
// once `delay` has passed. Replies that left the daemon before it died still count.
void traffic_until_killed(Window& window, Daemon& daemon, Ledger& ledger,
                          std::chrono::milliseconds delay, std::mt19937_64& random, int run) {
  const auto kill_at = Clock::now() + delay;
  bool killed = false;
  bool open = true;
  int terminal_moves = 0;
  std::map<std::uint64_t, Pending> pending;
  std::set<std::string> closing;
  for (int step = 0; step < kMaxSteps && open; ++step) {
    if (!killed && Clock::now() >= kill_at) {
      ASSERT_EQ(::kill(daemon.pid(), SIGKILL), 0);
      killed = true;
    }
    while (!killed && pending.size() < kInFlight) {
      auto [p, req] = next_request(ledger, random, terminal_moves, closing);
      const std::uint64_t id = window.next_id++;
      req["id"] = id;
      if (p.what == Pending::What::Close) closing.insert(p.key);
      pending[id] = std::move(p);
      if (!window.app.send(control(json::dump(req)))) {
        ADD_FAILURE() << "run " << run << ": the window lost its daemon before the kill";
        open = false;
        break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now());
    const int wait = killed ? 10'000 : static_cast<int>(std::clamp<long>(left.count(), 0, 5));
    pollfd pfd{window.app.in_fd(), POLLIN, 0};
    if (::poll(&pfd, 1, wait) <= 0) {
      if (killed) {
        ADD_FAILURE() << "run " << run << ": the window's connection stays open after the kill";
        break;
      }
      continue;
    }
    auto frame = window.app.read();
    if (!frame) {
      // The end of the connection; before the kill it is a fault of the daemon.
      EXPECT_TRUE(killed) << "run " << run << ": " << frame.error().message;
      break;
    }
    if (auto fault = wire::fault(*frame)) ADD_FAILURE() << "run " << run << ": the daemon sent " << *fault;
    if (frame->kind != Kind::Control) continue;  // terminal output
    auto value = json::parse(frame->body);
    if (!value || !value->contains("re")) continue;  // an event
    auto it = pending.find(value->at("re").get<std::uint64_t>());
    if (it == pending.end()) continue;
    take_reply(ledger, it->second, *value, run);
    pending.erase(it);
  }
  if (!killed) ::kill(daemon.pid(), SIGKILL);
  // A close the kill left unanswered may or may not have happened: that terminal is checked no
  // more either way.
  for (const auto& [id, p] : pending) {
    if (p.what == Pending::What::Close) ledger.terminals.erase(p.key);
  }
}

// The project the traffic uses, opened once on a real folder; then whether this daemon serves
// terminals and file saves at all (a build that does not yet answers "not-supported").
void open_project(Window& window, Ledger& ledger, const fs::path& work) {
  auto opened = window.ask("project.open", json::Value{{"path", work.string()}});
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
  ledger.project = opened["ok"]["opened"]["id"].get<std::uint64_t>();
  ledger.folder = opened["ok"]["opened"]["folders"][0]["id"].get<std::string>();

  const std::string panes = "panes:" + std::to_string(*ledger.project);
  const auto pane_value = ledger.next++;
  ledger.records.sent[panes] = pane_value;
  auto pane = window.ask("record.write", json::Value{{"name", panes},
                                                     {"body", record_body(panes, pane_value)}});
  if (pane.contains("ok") && pane["ok"] == "saved") {
    ledger.project_records = true;
    ledger.records.saved(panes, pane_value);
    ++ledger.saved;
  }

  auto terminal = window.ask("terminal.open", json::Value{{"project", *ledger.project},
                                                          {"folder", ledger.folder}});
  if (!not_supported(terminal)) {
    ASSERT_TRUE(terminal.contains("ok")) << terminal.dump();
    ledger.terminals_served = true;
    ledger.terminals.insert(terminal["ok"]["id"].get<std::string>());
    ++ledger.opened;
  }
  const auto value = ledger.next++;
  ledger.files.sent["f0.txt"] = value;
  auto file = window.ask("files.write", json::Value{{"project", *ledger.project},
                                                    {"folder", ledger.folder},
                                                    {"path", "f0.txt"},
                                                    {"text", file_text(value)},
                                                    {"stamp", nullptr}});
  if (!not_supported(file)) {
    ASSERT_TRUE(file.contains("ok")) << file.dump();
    ledger.files_served = true;
    ledger.files.saved("f0.txt", value);
    ledger.stamps["f0.txt"] = file["ok"]["stamp"];
    for (const char* path : {"f1.txt", "f2.txt", "f3.txt"}) ledger.stamps[path] = nullptr;
    ++ledger.files_saved;
  }
}

std::uint64_t seed() {
  if (const char* given = std::getenv("BRELK_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

TEST(Crash, SavedWritesOutliveSigkill) {
  ::signal(SIGPIPE, SIG_IGN);  // the relay may be gone when the window next writes to it
  ::setenv("SHELL", "/bin/bash", 1);
  const std::uint64_t s = seed();
  std::printf("crash test seed: %llu (BRELK_CRASH_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(s));
  std::mt19937_64 random(s);
  std::uniform_int_distribution<int> delay_ms(3, 100);

  Install install;
  TempDir home;
  TempDir work;
  Ledger ledger;
  const fs::path db = home.path / ".local/share/com.quenor.brelk/state.db";
  for (int run = 0; run <= kKills; ++run) {
    Daemon daemon(install, home.path);
    ASSERT_EQ(daemon.ready_line(), "ready\n") << "run " << run << "\n" << daemon.log();
    // On a failure, the daemon's own words.
    struct Tell {
      Daemon& d;
      ~Tell() {
        if (::testing::Test::HasFailure()) {
          std::fprintf(stderr, "daemon log:\n%s\nits standard error:\n%s\n", d.log().c_str(),
                       d.err().c_str());
        }
      }
    } tell{daemon};
    Window window(install, daemon);
    if (run == 0) {
      ASSERT_NO_FATAL_FAILURE(open_project(window, ledger, work.path));
    } else {
      ASSERT_NO_FATAL_FAILURE(check_after_restart(window, ledger, work.path, run));
    }
    if (run == kKills) {
      // The last start only checks; it ends with a clean stop.
      ASSERT_TRUE(window.app.send(Frame{"", Kind::Stop}));
      EXPECT_EQ(daemon.wait_exit(15s), 0);
      break;
    }
    const auto delay = std::chrono::milliseconds(delay_ms(random));
    ASSERT_NO_FATAL_FAILURE(traffic_until_killed(window, daemon, ledger, delay, random, run));
    // SIGKILL and nothing else ended it: a daemon that died by itself is a fault too.
    EXPECT_EQ(daemon.wait_exit(), 128 + SIGKILL) << "run " << run << "\n" << daemon.err();
    EXPECT_EQ(integrity(db), "ok") << "run " << run;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d kills; records: %d saved, %d waiting%s; files: %d saved%s; terminals: %d opened, "
              "%d closed%s\n",
              kKills, ledger.saved, ledger.waiting,
              ledger.project_records ? "" : " (none per project)", ledger.files_saved,
              ledger.files_served ? "" : " (not served)", ledger.opened, ledger.closes,
              ledger.terminals_served ? "" : " (not served)");
  EXPECT_GT(ledger.saved, kKills);
}

// The records named after a project are taken for a project that is open, and refused for one
// the daemon does not have.
TEST(Crash, RecordsOfAnOpenedProjectAreSaved) {
  Install install;
  TempDir home;
  TempDir work;
  Daemon daemon(install, home.path);
  Window window(install, daemon);
  auto opened = window.ask("project.open", json::Value{{"path", work.path.string()}});
  ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
  const auto project = std::to_string(opened["ok"]["opened"]["id"].get<std::uint64_t>());
  for (const std::string prefix : {"panes:", "stage:", "stack:", "tasks:", "recent-items:"}) {
    auto written = window.ask("record.write", json::Value{{"name", prefix + project}, {"body", "{}"}});
    EXPECT_EQ(written.value("ok", ""), "saved") << written.dump();
  }
  const auto other = std::to_string(std::stoull(project) + 1);
  auto refused = window.ask("record.write", json::Value{{"name", "panes:" + other}, {"body", "{}"}});
  EXPECT_TRUE(refused.contains("err")) << refused.dump();
}

// What the agent side was told over all runs.
struct AgentLedger {
  std::uint64_t project = 0;
  std::string folder;
  std::map<std::uint64_t, std::string> threads;  // answered created: id and first comment
  std::map<std::uint64_t, std::string> replied;  // answered replies: thread and body
  std::set<std::uint64_t> deleted;               // answered deleted
  std::set<std::uint64_t> resolved;              // answered resolved, after a send to an agent
  std::set<std::string> attached;                // folders answered attached
  std::set<std::string> conversations;           // sent in hook frames
  std::size_t agents_seen = 0;                   // most agents listed after a restart
  int next = 1;
};

// One request on the window's relay; none once the daemon is gone.
std::optional<json::Value> ask_or_gone(App& app, std::uint64_t& next_id, const std::string& req, json::Value keys) {
  const auto id = next_id++;
  keys["id"] = id;
  keys["req"] = req;
  if (!app.send(control(json::dump(keys)))) return std::nullopt;
  for (;;) {
    auto frame = app.read(10s);
    if (!frame) return std::nullopt;
    if (auto fault = wire::fault(*frame)) ADD_FAILURE() << "the daemon sent " << *fault;
    if (frame->kind != Kind::Control) continue;
    auto value = json::parse(frame->body);
    if (value && value->contains("re") && value->at("re") == id) return *value;
  }
}

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Threads made, replied to and deleted by the window, folders attached by an agent's tool call and agents
// made by hook frames, until the kill ends the daemon.
void agent_traffic(Window& window, Daemon& daemon, AgentLedger& ledger, const fs::path& root,
                   const fs::path& work, const fs::path& harness, const std::atomic<std::uint64_t>& live_agent) {
  for (;;) {
    const int n = ledger.next++;
    char token[33];
    std::snprintf(token, sizeof token, "%032x", n);
    const std::string body = "look " + std::to_string(n);
    auto made = ask_or_gone(window.app, window.next_id, "thread.create",
                            json::Value{{"project", ledger.project}, {"folder", ledger.folder}, {"path", "a.txt"},
                                        {"line", 1}, {"span", 0}, {"text", "a"}, {"body", body}, {"token", token}});
    if (!made) return;
    if (made->contains("ok")) {
      const std::uint64_t id = (*made)["ok"]["id"];
      ledger.threads[id] = body;
      if (n % 2 == 0) {
        // A reply on the thread; its token differs from every thread's.
        char reply_token[33];
        std::snprintf(reply_token, sizeof reply_token, "%032x", 1'000'000 + n);
        auto replied = ask_or_gone(window.app, window.next_id, "comment.create",
                                   json::Value{{"project", ledger.project}, {"thread", id},
                                               {"body", "reply " + std::to_string(n)}, {"token", reply_token}});
        if (!replied) return;
        EXPECT_TRUE(replied->contains("ok")) << replied->dump();
        if (replied->contains("ok")) ledger.replied[id] = "reply " + std::to_string(n);
      } else if (n % 3 == 0) {
        auto deleted = ask_or_gone(window.app, window.next_id, "thread.delete",
                                   json::Value{{"project", ledger.project}, {"thread", id}});
        if (!deleted) {
          // The kill may have come before or after the delete: the thread is checked no more.
          ledger.threads.erase(id);
          return;
        }
        EXPECT_TRUE(deleted->contains("ok")) << deleted->dump();
        if (deleted->contains("ok")) ledger.deleted.insert(id);
      } else if (const auto agent = live_agent.load(); agent != 0 && n % 4 == 1) {
        // Sent to the live agent of the fake harness, the thread leaves the developer's drafts and
        // can be resolved.
        auto sent = ask_or_gone(window.app, window.next_id, "thread.send",
                                json::Value{{"project", ledger.project}, {"agent", agent}, {"thread", id}});
        if (!sent) return;
        EXPECT_TRUE(sent->contains("ok")) << sent->dump();
        // A resolve the kill cut off may or may not have run: only an answered one is checked.
        auto resolved = ask_or_gone(window.app, window.next_id, "thread.resolve",
                                    json::Value{{"project", ledger.project}, {"thread", id}});
        if (!resolved) return;
        EXPECT_TRUE(resolved->contains("ok")) << resolved->dump();
        if (resolved->contains("ok")) ledger.resolved.insert(id);
      }
    } else {
      ADD_FAILURE() << made->dump();
      return;
    }

    const fs::path extra = work / ("extra" + std::to_string(n));
    fs::create_directories(extra);
    ToolCall call;
    call.tool = "attach_folder";
    call.arguments = json::Value{{"folder", extra.string()}};
    call.caller.start = StartWire{root.string(), root.string()};
    Peer agent = connect_to(daemon.agent_sock());
    if (!agent.send(hello_frame()) || !agent.send(AgentRequest{call}.to_frame())) return;
    if (!agent.read(10s)) return;  // the hello
    auto answer = agent.read(10s);
    if (!answer) return;
    auto read = ToolAnswer::from_body(answer->body);
    EXPECT_TRUE(read) << answer->body;
    if (read) {
      const auto* r = std::get_if<ToolResult>(&read->form);
      if (r && !r->is_error) ledger.attached.insert(fs::canonical(extra).string());
    }

    char conversation[40];
    std::snprintf(conversation, sizeof conversation, "%08x-0000-4000-8000-000000000000", n);
    HookFrame hook;
    hook.harness = "claude";
    hook.input = json::Value{{"hook_event_name", "SessionStart"}, {"session_id", conversation},
                             {"cwd", root.string()}, {"source", "startup"}};
    hook.at = now_ns();
    ledger.conversations.insert(conversation);
    Peer hooker = connect_to(harness);
    if (!hooker.send(hello_frame()) || !hooker.send(hook.to_frame())) return;
  }
}

void check_agent_side(Window& window, AgentLedger& ledger, int run) {
  SCOPED_TRACE("run " + std::to_string(run));
  std::map<std::uint64_t, json::Value> found;
  json::Value page = json::Value{{"project", ledger.project}};
  for (int pages = 0; pages < 1000; ++pages) {
    auto listed = window.ask("thread.list", page);
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    for (const auto& t : listed["ok"]["threads"]) {
      // A thread is whole: it has its first comment.
      EXPECT_FALSE(t.value("comments", json::Value::array()).empty()) << t.dump();
      found[t["id"].get<std::uint64_t>()] = t;
    }
    const auto next = listed["ok"].value("next", json::Value());
    if (next.is_null()) break;
    page["after"] = next;
  }
  for (const auto& [id, body] : ledger.threads) {
    auto at = found.find(id);
    if (ledger.deleted.count(id)) {
      EXPECT_EQ(at, found.end()) << "the deleted thread " << id << " is back";
      continue;
    }
    ASSERT_NE(at, found.end()) << "the answered thread " << id << " is gone";
    if (ledger.resolved.contains(id)) {
      EXPECT_EQ(at->second.value("state", ""), "resolved") << at->second.dump();
    }
    const auto& comments = at->second["comments"];
    EXPECT_EQ(comments[0]["body"], body);
    if (auto r = ledger.replied.find(id); r != ledger.replied.end()) {
      bool seen = false;
      for (const auto& c : comments) seen = seen || c.value("body", "") == r->second;
      EXPECT_TRUE(seen) << "the answered reply on " << id << " is gone: " << at->second.dump();
    }
  }

  auto projects = window.ask("project.list");
  std::set<std::string> folders;
  for (const auto& p : projects["ok"]["projects"]) {
    if (p["id"] != ledger.project) continue;
    for (const auto& f : p.value("folders", json::Value::array())) folders.insert(f.value("path", ""));
  }
  for (const auto& path : ledger.attached) EXPECT_TRUE(folders.count(path)) << "the attached " << path << " is gone";

  // Every agent reads whole, and is one that a hook frame made.
  auto agents = window.ask("agent.list", json::Value{{"project", ledger.project}});
  ASSERT_TRUE(agents.contains("ok")) << agents.dump();
  auto read = record::from_value<control::AgentsReply>(agents["ok"]);
  ASSERT_TRUE(read) << agents.dump();
  for (const auto& a : read->agents) {
    EXPECT_EQ(a.harness, "claude");
  }
  ledger.agents_seen = std::max(ledger.agents_seen, read->agents.size());
}

// The plan whose tasks the agents claim, a change folder's tasks.md: its task lines never change.
constexpr int kTasks = 8;
std::string plan_text() {
  std::string text = "# Tasks\n";
  for (int n = 1; n <= kTasks; ++n) text += "- [ ] " + std::to_string(n) + " Step " + std::to_string(n) + " of the plan\n";
  return text;
}

// The plan as the window writes it: the same task lines, and a note whose value names the write;
// long enough that a kill can land inside the write, and of a length per value, so that a torn
// write never reads as a whole one. Value 0 is the plan as the test made it.
std::string plan_written(std::uint64_t value) {
  if (value == 0) return plan_text();
  return plan_text() + "\nnote " + std::to_string(value) + "\n" +
         std::string(16 * 1024 + value % 2048, static_cast<char>('a' + value % 26)) + "\n";
}

// What the holds were told over all runs: a hold of (agent, task number) is held when its claim was
// answered, maybe when a claim or a clear of it went unanswered (the kill may have come before or
// after its write), and absent otherwise.
struct HoldLedger {
  enum class Is { held, maybe };
  std::map<std::pair<std::uint64_t, std::string>, Is> holds;
  std::string spec;                        // the plan's spec link, once a hold named it
  std::map<std::string, std::string> texts;  // task number -> the hold's text
  std::set<std::uint64_t> agents;          // the agents of the fake harnesses
  std::set<std::uint64_t> known;           // every agent asked for its conversation
  Values plan;                             // the window's writes of the plan, under key "plan"
  std::uint64_t next_plan = 1;
  std::optional<json::Value> stamp;        // the plan's stamp as the window knows it
  int writes = 0;
  int claims = 0;
  int clears = 0;
};

// The fake harness CLI, started outside any terminal in the project's folder as a developer starts
// it: its hooks make its agent, and each "/tool" line it reads is a call through `brelk mcp`.
class FakeHarness {
 public:
  FakeHarness(const fs::path& home, const fs::path& cwd, fs::path log) : log_(std::move(log)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (!v.starts_with("HOME=") && !v.starts_with("FAKE_CLAUDE_LOG=")) env.emplace_back(v);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("FAKE_CLAUDE_LOG=" + log_.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = (fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/journey-claude/claude").string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    in_ = fds[1];
  }
  ~FakeHarness() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0; }
  bool say(const std::string& line) {
    const std::string bytes = line + "\n";
    return ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // The lines of its log that `match` accepts.
  std::vector<json::Value> did(const std::function<bool(const json::Value&)>& match) const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      auto v = json::parse(line);
      if (v && match(*v)) out.push_back(*v);
    }
    return out;
  }
  // The first of them within `limit`, waited for.
  std::optional<json::Value> wait(const std::function<bool(const json::Value&)>& match, std::size_t skip,
                                  std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    for (;;) {
      auto seen = did(match);
      if (seen.size() > skip) return seen[skip];
      if (Clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int in_ = -1;
};

// The agent of the fake harness's conversation, once the window lists it; none when the daemon
// went first.
std::optional<std::uint64_t> agent_of(Window& window, HoldLedger& ledger, std::uint64_t project,
                                      const std::string& conversation) {
  const auto end = Clock::now() + 20s;
  while (Clock::now() < end) {
    auto listed = ask_or_gone(window.app, window.next_id, "agent.list", json::Value{{"project", project}});
    if (!listed) return std::nullopt;
    auto read = record::from_value<control::AgentsReply>(listed->value("ok", json::Value()));
    if (!read) return std::nullopt;
    for (const auto& a : read->agents) {
      if (ledger.known.contains(a.id)) continue;
      auto asked = ask_or_gone(window.app, window.next_id, "agent.conversation", json::Value{{"agent", a.id}});
      if (!asked) return std::nullopt;
      auto conv = record::from_value<control::ConversationReply>(asked->value("ok", json::Value()));
      if (!conv) continue;  // no conversation yet: asked again next time
      ledger.known.insert(a.id);
      if (conv->conversation == conversation) return a.id;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The project's holds as the window reads them; none when the daemon is gone.
std::optional<Holds> holds_now(Window& window, std::uint64_t project) {
  auto listed = ask_or_gone(window.app, window.next_id, "task.holds", json::Value{{"project", project}});
  if (!listed) return std::nullopt;
  auto read = record::from_value<Holds>(listed->value("ok", json::Value()));
  EXPECT_TRUE(read) << listed->dump();
  if (!read) return std::nullopt;
  return *read;
}

// One fake harness per run: its agent claims tasks of the plan through `brelk mcp`, and the window
// clears the holds of a task now and then, one step at a time, until the kill ends the daemon.
void hold_traffic(Window& window, HoldLedger& ledger, std::uint64_t project, const fs::path& home,
                  const fs::path& root, const fs::path& log, std::uint64_t seed, const std::atomic<bool>& killed,
                  std::atomic<std::uint64_t>& live_agent) {
  std::mt19937_64 random(seed);
  FakeHarness fake(home, root, log);
  ASSERT_TRUE(fake.running());
  auto started = fake.wait([](const json::Value& v) { return v.contains("started"); }, 0, 10s);
  ASSERT_TRUE(started) << "the fake harness did not start";
  auto agent = agent_of(window, ledger, project, (*started)["started"].get<std::string>());
  if (!agent) return;
  ledger.agents.insert(*agent);
  live_agent = *agent;
  const auto is_claim = [](const json::Value& v) { return v.value("tool", "") == "claim_tasks"; };
  for (std::size_t calls = 0;; ) {
    const auto roll = random() % 10;
    if (roll == 9 && !ledger.spec.empty()) {
      // The window saves the plan from the copy it read; the task lines stay as they are.
      const json::Value file{{"project", project}, {"spec", ledger.spec}, {"path", "tasks.md"}};
      if (!ledger.stamp) {
        auto read = ask_or_gone(window.app, window.next_id, "spec.read", file);
        if (!read) return;
        // A plan folder the daemon attached a moment ago shows its files once its first read is in.
        if (read->value("code", "") == "not-found") continue;
        ASSERT_TRUE(read->contains("ok") && (*read)["ok"].contains("stamp")) << read->dump();
        ledger.stamp = (*read)["ok"]["stamp"];
      }
      const auto value = ledger.next_plan++;
      ledger.plan.sent["plan"] = value;
      json::Value keys = file;
      keys["text"] = plan_written(value);
      keys["stamp"] = *ledger.stamp;
      ledger.stamp.reset();
      auto written = ask_or_gone(window.app, window.next_id, "spec.write", keys);
      if (!written) return;
      ASSERT_TRUE(written->contains("ok") && (*written)["ok"].contains("stamp")) << written->dump();
      ledger.plan.saved("plan", value);
      ledger.stamp = (*written)["ok"]["stamp"];
      ++ledger.writes;
      continue;
    }
    if (roll < 2 && !ledger.spec.empty()) {
      const std::string n = std::to_string(1 + random() % kTasks);
      auto text = ledger.texts.find(n);
      if (text == ledger.texts.end()) continue;
      for (auto& [key, is] : ledger.holds)
        if (key.second == n) is = HoldLedger::Is::maybe;
      auto cleared = ask_or_gone(window.app, window.next_id, "task.clear",
                                 json::Value{{"project", project}, {"spec", ledger.spec}, {"number", n},
                                             {"text", text->second}, {"agent", *agent}});
      if (!cleared) return;
      ASSERT_TRUE(cleared->contains("ok")) << cleared->dump();
      std::erase_if(ledger.holds, [&](const auto& e) { return e.first.second == n; });
      ++ledger.clears;
      continue;
    }
    // One or two tasks per call; what was absent before is maybe until the answer says.
    std::vector<std::string> numbers{std::to_string(1 + random() % kTasks)};
    if (roll >= 8) numbers.push_back(std::to_string(1 + random() % kTasks));
    json::Value items = json::Value::array();
    std::set<std::string> fresh;
    for (const auto& n : numbers) {
      items.push_back(json::Value{{"plan", "openspec/changes/crash/tasks.md"}, {"task", n}});
      if (ledger.holds.emplace(std::pair{*agent, n}, HoldLedger::Is::maybe).second) fresh.insert(n);
    }
    if (!fake.say("/tool claim_tasks " + json::dump(json::Value{{"tasks", items}}))) return;
    auto answered = fake.wait(is_claim, calls++, 20s);
    ASSERT_TRUE(answered) << "the fake harness logged no answer to its call";
    const auto& answer = (*answered)["answer"];
    if (!answer.contains("result") || answer["result"].value("isError", false)) {
      // Only the kill ends a call without its answer.
      EXPECT_TRUE(killed.load()) << answer.dump();
      return;
    }
    std::string text;
    for (const auto& c : answer["result"]["content"]) text += c.value("text", "");
    auto result = record::from_text<ClaimTasksResult>(text);
    ASSERT_TRUE(result) << text;
    ASSERT_EQ(result->results.size(), numbers.size()) << text;
    for (const auto& r : result->results) {
      const auto& n = numbers[r.index];
      if (r.ok) {
        ledger.holds[{*agent, n}] = HoldLedger::Is::held;
        ++ledger.claims;
      } else if (fresh.contains(n)) {
        // A failed item writes nothing; here only a claim whose time ran out on a loaded machine.
        EXPECT_NE(r.error.value_or("").find("in time"), std::string::npos) << text;
        ledger.holds.erase({*agent, n});
      }
    }
    if (ledger.spec.empty() || ledger.texts.size() < static_cast<std::size_t>(kTasks)) {
      auto holds = holds_now(window, project);
      if (!holds) return;
      for (const auto& h : holds->holds) {
        ledger.spec = h.spec;
        ledger.texts[h.stored_number] = h.stored_text;
      }
    }
  }
}

// After a restart: every answered claim holds, every answered clear stays cleared, each hold reads
// whole (a claim of a known agent on a line of the plan), and the plan is as it was.
void check_holds(Window& window, HoldLedger& ledger, std::uint64_t project, const fs::path& root, int run) {
  SCOPED_TRACE("run " + std::to_string(run));
  auto holds = holds_now(window, project);
  ASSERT_TRUE(holds);
  std::map<std::pair<std::uint64_t, std::string>, HoldLedger::Is> found;
  for (const auto& h : holds->holds) {
    EXPECT_EQ(h.how, HoldHow::claim) << record::to_value(h).dump();
    ASSERT_TRUE(h.agent) << record::to_value(h).dump();
    EXPECT_TRUE(ledger.agents.contains(*h.agent)) << "a hold of an agent no harness ran: " << record::to_value(h).dump();
    const int n = std::atoi(h.stored_number.c_str());
    EXPECT_TRUE(n >= 1 && n <= kTasks) << record::to_value(h).dump();
    EXPECT_EQ(h.stored_text, "Step " + h.stored_number + " of the plan") << record::to_value(h).dump();
    if (!ledger.spec.empty()) {
      EXPECT_EQ(h.spec, ledger.spec);
    }
    const std::pair key{*h.agent, h.stored_number};
    EXPECT_TRUE(found.emplace(key, HoldLedger::Is::held).second) << "a second hold of one claim: " << record::to_value(h).dump();
    EXPECT_TRUE(ledger.holds.contains(key)) << "a hold never claimed or cleared since: " << record::to_value(h).dump();
  }
  for (const auto& [key, is] : ledger.holds) {
    if (is == HoldLedger::Is::held) {
      EXPECT_TRUE(found.contains(key)) << "the answered claim of agent " << key.first << " on task " << key.second << " is gone";
    }
  }
  ledger.holds = std::move(found);

  // The plan the daemon wrote is whole: one of the texts sent, not older than the last saved.
  auto text = slurp(root / "openspec/changes/crash/tasks.md");
  ASSERT_TRUE(text) << "the plan file is gone";
  std::optional<std::uint64_t> value;
  if (*text != plan_text()) {
    const auto at = text->find("\nnote ");
    ASSERT_NE(at, std::string::npos) << "the plan file is torn";
    value = std::stoull(text->substr(at + 6));
    EXPECT_TRUE(*text == plan_written(*value)) << "the plan file is torn";
  }
  ledger.plan.check("plan", value, run);
  // The next write starts from the file on disk: the kill may have cut off an answer.
  ledger.stamp.reset();
  // The start cleans up the temporaries of a write the kill cut short.
  auto temporaries = [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(root / "openspec/changes/crash"))
      if (e.path().filename() != "tasks.md") left.push_back(e.path().filename().string());
    return left;
  };
  auto left = temporaries();
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    left = temporaries();
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files beside the plan, " << left.front();
}

TEST(Crash, AgentSideWritesOutliveSigkill) {
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("SHELL", "/bin/bash", 1);
  const std::uint64_t s = seed();
  std::printf("crash test seed: %llu (BRELK_CRASH_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
  std::fflush(stdout);
  std::mt19937_64 random(s);
  // Long enough for a fake harness to start and claim a few tasks before most kills.
  std::uniform_int_distribution<int> delay_ms(400, 2500);
  constexpr int kRuns = 12;

  Install install;
  TempDir home;
  TempDir work;
  // The daemon installs the `brelk` beside it for the harness's hooks and tool server; the fake
  // harness CLI is on the login PATH through the user's profile.
  fs::create_hard_link(fs::path(BRELK_BIN_DIR) / "brelk", install.dir.path / "brelk");
  std::ofstream(home.path / ".bash_profile")
      << "export PATH='" << (fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/journey-claude").string() << "':\"$PATH\"\n";
  make_repo(work.path / "proj");
  const fs::path root = fs::canonical(work.path / "proj");
  fs::create_directories(root / "openspec/changes/crash");
  std::ofstream(root / "openspec/changes/crash/tasks.md") << plan_text();
  const fs::path db = home.path / ".local/share/com.quenor.brelk/state.db";
  AgentLedger ledger;
  HoldLedger holds;
  // The agent traffic's tool calls come from the project's folder, as an agent's tool server
  // does, and its hook frames through a harness outside the terminals that works there.
  fs::current_path(root);
  const fs::path agent_sock = home.path / ".local/share/com.quenor.brelk/run/agent.sock";
  std::optional<HarnessRelay> relay;
  for (int run = 0; run <= kRuns; ++run) {
    Daemon daemon(install, home.path);
    ASSERT_EQ(daemon.ready_line(), "ready\n") << "run " << run << "\n" << daemon.log();
    if (!relay) relay.emplace(agent_sock, work.path / "harness.sock", root);
    struct Tell {
      Daemon& d;
      ~Tell() {
        if (::testing::Test::HasFailure()) {
          std::fprintf(stderr, "daemon log:\n%s\nits standard error:\n%s\n", d.log().c_str(), d.err().c_str());
        }
      }
    } tell{daemon};
    Window window(install, daemon);
    if (run == 0) {
      auto opened = window.ask("project.open", json::Value{{"path", root.string()}});
      ASSERT_TRUE(opened.contains("ok") && opened["ok"].contains("opened")) << opened.dump();
      ledger.project = opened["ok"]["opened"]["id"].get<std::uint64_t>();
      ledger.folder = opened["ok"]["opened"]["folders"][0]["id"].get<std::string>();
      // The harness is set up once, as the window's set-up does it.
      auto added = window.ask("install.add", json::Value{{"harness", "claude"}});
      ASSERT_TRUE(added.contains("ok")) << added.dump();
      const fs::path entry = home.path / ".fake-claude/mcp/brelk";
      const fs::path settings = home.path / ".claude/settings.json";
      for (int i = 0; i < 600 && !(fs::exists(entry) && slurp(settings).value_or("").find(" hook claude") != std::string::npos); ++i)
        std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(fs::exists(entry)) << "the set-up wrote no tool server entry";
      ASSERT_NE(slurp(settings).value_or("").find(" hook claude"), std::string::npos) << "the set-up wrote no hooks";
    } else {
      ASSERT_NO_FATAL_FAILURE(check_agent_side(window, ledger, run));
      ASSERT_NO_FATAL_FAILURE(check_holds(window, holds, ledger.project, root, run));
    }
    if (run == kRuns) {
      ASSERT_TRUE(window.app.send(Frame{"", Kind::Stop}));
      EXPECT_EQ(daemon.wait_exit(15s), 0);
      break;
    }
    const auto delay = std::chrono::milliseconds(delay_ms(random));
    std::atomic<bool> killed = false;
    std::atomic<std::uint64_t> live_agent = 0;
    std::thread killer([&] {
      std::this_thread::sleep_for(delay);
      killed = true;
      ::kill(daemon.pid(), SIGKILL);
    });
    Window hold_window(install, daemon);
    const auto hold_seed = random();
    std::thread claims([&] {
      hold_traffic(hold_window, holds, ledger.project, home.path, root, work.path / ("claude" + std::to_string(run) + ".log"),
                   hold_seed, killed, live_agent);
    });
    agent_traffic(window, daemon, ledger, root, work.path, relay->sock, live_agent);
    killer.join();
    claims.join();
    EXPECT_EQ(daemon.wait_exit(), 128 + SIGKILL) << "run " << run << "\n" << daemon.err();
    EXPECT_EQ(integrity(db), "ok") << "run " << run;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d kills; threads: %zu made, %zu replied, %zu deleted, %zu resolved; folders: %zu attached; hook "
              "frames: %zu, agents listed: %zu\n",
              kRuns, ledger.threads.size(), ledger.replied.size(), ledger.deleted.size(), ledger.resolved.size(),
              ledger.attached.size(),
              ledger.conversations.size(), ledger.agents_seen);
  std::printf("holds: %d claims and %d clears answered, by %zu agents; the plan saved %d times\n", holds.claims,
              holds.clears, holds.agents.size(), holds.writes);
  EXPECT_GT(holds.claims, 0);
  EXPECT_GT(ledger.agents_seen, 0u);
  EXPECT_GT(ledger.threads.size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
}  // namespace brelk::e2e
