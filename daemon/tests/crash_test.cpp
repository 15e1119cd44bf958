// Crash consistency: the daemon is killed with SIGKILL at random moments while a window keeps
// writing, then started again. Whatever the window was told is saved must still be there, and
// state.db must stay sound.
//
// The delays come from a seeded generator; the seed is printed, and BRELK_CRASH_SEED replays a
// run that failed.
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/json.hpp"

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

// What the window was told over all runs, per record name.
struct Ledger {
  std::map<std::string, std::uint64_t> floor;  // last value answered "saved", or a later one seen
  std::map<std::string, std::uint64_t> sent;   // the last value sent
  std::uint64_t next = 1;                      // values are distinct over the whole test
  int saved = 0;
  int waiting = 0;
};

std::string record_body(const std::string& name, std::uint64_t value) {
  return json::dump(json::Value{{"name", name}, {"value", value}});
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

  // One request and its reply (events before it are skipped).
  json::Value ask(std::uint64_t id, const std::string& body) {
    EXPECT_TRUE(app.send(control(body)));
    for (int i = 0; i < 1000; ++i) {
      auto frame = app.read();
      if (!frame) {
        ADD_FAILURE() << "no reply to " << body << ": " << frame.error().message;
        return nullptr;
      }
      auto value = json::parse(frame->body);
      if (value && value->contains("re") && value->at("re") == id) return *value;
    }
    ADD_FAILURE() << "no reply to " << body;
    return nullptr;
  }

  App app;
  std::uint64_t next_id = 1;
};

// The records read back through layout.get after a restart: every one holds its floor or a later
// value that was sent for it; a record never saved is absent or holds a value sent for it.
void check_records(Window& window, Ledger& ledger, int run) {
  auto reply = window.ask(0, R"({"id":0,"req":"layout.get"})");
  ASSERT_TRUE(reply.contains("ok")) << "run " << run << ": " << reply.dump();
  const auto& ok = reply["ok"];
  for (const std::string name : kNames) {
    const std::uint64_t floor = ledger.floor[name];
    const json::Value none;
    const auto& stored = ok.contains(name) ? ok[name] : none;
    if (stored.is_null()) {
      EXPECT_EQ(floor, 0u) << "run " << run << ": the saved record " << name << " is gone";
      continue;
    }
    ASSERT_TRUE(stored.is_string()) << name << ": " << stored.dump();
    auto body = json::parse(stored.get<std::string>());
    ASSERT_TRUE(body && body->is_object() && body->contains("value"))
        << "run " << run << ": " << name << " holds " << stored.dump();
    EXPECT_EQ((*body)["name"], name) << "run " << run;
    const auto value = (*body)["value"].get<std::uint64_t>();
    EXPECT_GE(value, floor) << "run " << run << ": " << name << " went back to an older value";
    EXPECT_LE(value, ledger.sent[name]) << "run " << run << ": " << name << " holds a value never sent";
    ledger.floor[name] = std::max(floor, value);
  }
}

struct Reply {
  std::string name;
  std::uint64_t value;
};

// Writes records as fast as the window can, a few requests ahead of their replies, and kills
// the daemon once `delay` has passed. Replies that left the daemon before it died still count.
void write_until_killed(Window& window, Daemon& daemon, Ledger& ledger,
                        std::chrono::milliseconds delay, std::mt19937_64& random, int run) {
  const auto kill_at = Clock::now() + delay;
  bool killed = false;
  bool open = true;
  std::map<std::uint64_t, Reply> pending;
  for (int step = 0; step < kMaxSteps && open; ++step) {
    if (!killed && Clock::now() >= kill_at) {
      ASSERT_EQ(::kill(daemon.pid(), SIGKILL), 0);
      killed = true;
    }
    while (!killed && pending.size() < kInFlight) {
      const std::string name = kNames[random() % kNames.size()];
      const std::uint64_t value = ledger.next++;
      const std::uint64_t id = window.next_id++;
      json::Value req{{"id", id}, {"req", "record.write"}, {"name", name},
                      {"body", record_body(name, value)}};
      ledger.sent[name] = value;
      pending[id] = Reply{name, value};
      if (!window.app.send(control(json::dump(req)))) {
        ADD_FAILURE() << "run " << run << ": the window lost its daemon before the kill";
        open = false;
        break;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kill_at - Clock::now());
    const int wait = killed ? 10'000 : static_cast<int>(std::clamp<long>(left.count(), 0, 5));
    pollfd p{window.app.in_fd(), POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) {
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
    auto value = json::parse(frame->body);
    if (!value || !value->contains("re")) continue;  // an event
    auto it = pending.find(value->at("re").get<std::uint64_t>());
    if (it == pending.end()) continue;
    const auto& ok = value->contains("ok") ? (*value)["ok"] : json::Value();
    if (ok == "saved") {
      ++ledger.saved;
      auto& floor = ledger.floor[it->second.name];
      floor = std::max(floor, it->second.value);
    } else if (ok == "waiting") {
      ++ledger.waiting;  // held in memory for a retry: promised nothing yet
    } else {
      ADD_FAILURE() << "run " << run << ": record.write answered " << frame->body;
    }
    pending.erase(it);
  }
  if (!killed) ::kill(daemon.pid(), SIGKILL);
}

std::uint64_t seed() {
  if (const char* given = std::getenv("BRELK_CRASH_SEED")) return std::strtoull(given, nullptr, 10);
  return std::random_device{}();
}

TEST(Crash, SavedWritesOutliveSigkill) {
  ::signal(SIGPIPE, SIG_IGN);  // the relay may be gone when the window next writes to it
  const std::uint64_t s = seed();
  std::printf("crash test seed: %llu (BRELK_CRASH_SEED=%llu replays it)\n",
              static_cast<unsigned long long>(s), static_cast<unsigned long long>(s));
  std::fflush(stdout);
  RecordProperty("seed", std::to_string(s));
  std::mt19937_64 random(s);
  std::uniform_int_distribution<int> delay_ms(3, 100);

  Install install;
  TempDir home;
  Ledger ledger;
  const fs::path db = home.path / ".local/share/com.quenor.brelk/state.db";
  for (int run = 0; run <= kKills; ++run) {
    Daemon daemon(install, home.path);
    ASSERT_EQ(daemon.ready_line(), "ready\n") << "run " << run << "\n" << daemon.log();
    Window window(install, daemon);
    ASSERT_NO_FATAL_FAILURE(check_records(window, ledger, run));
    if (run == kKills) {
      // The last start only checks; it ends with a clean stop.
      ASSERT_TRUE(window.app.send(Frame{"", Kind::Stop}));
      EXPECT_EQ(daemon.wait_exit(), 0);
      break;
    }
    const auto delay = std::chrono::milliseconds(delay_ms(random));
    ASSERT_NO_FATAL_FAILURE(write_until_killed(window, daemon, ledger, delay, random, run));
    // SIGKILL and nothing else ended it: a daemon that died by itself is a fault too.
    EXPECT_EQ(daemon.wait_exit(), 128 + SIGKILL) << "run " << run << "\n" << daemon.err();
    EXPECT_EQ(integrity(db), "ok") << "run " << run;
    if (::testing::Test::HasFailure()) break;
  }
  std::printf("%d kills, %d writes answered saved, %d waiting\n", kKills, ledger.saved,
              ledger.waiting);
  EXPECT_GT(ledger.saved, kKills);
}

}  // namespace
}  // namespace brelk::e2e
