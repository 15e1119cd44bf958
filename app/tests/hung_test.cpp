// Stopping a hung daemon over a scripted set of processes, and once over a real process.
#include "app/link/hung.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app::hung {
namespace {

using namespace std::chrono_literals;

// A process that ends `after` checks of alive() once signal `ends_on` was sent (never for 0).
struct Fake final : Processes {
  std::optional<std::string> binary;
  int ends_on = 0;
  int after = 0;
  std::vector<int> signals;
  int sleeps = 0;
  int checks_since = -1;

  std::optional<std::string> binary_of(std::uint32_t) override { return binary; }
  void signal(std::uint32_t, int sig) override {
    signals.push_back(sig);
    if (sig == ends_on) checks_since = 0;
  }
  bool alive(std::uint32_t) override {
    if (checks_since < 0) return true;
    return checks_since++ < after;
  }
  void sleep(std::chrono::milliseconds d) override {
    EXPECT_EQ(d, 50ms);
    ++sleeps;
  }
};

TEST(HungStop, Outcomes) {
  struct Case {
    std::string name;
    std::optional<std::string> binary;
    int ends_on;
    int after;
    Stopped want;
    std::vector<int> want_signals;
    int want_sleeps;
  };
  const std::vector<Case> cases = {
      {"no executable", std::nullopt, 0, 0, Stopped::NotDaemon, {}, 0},
      {"another program", "/usr/bin/sleep", SIGTERM, 0, Stopped::NotDaemon, {}, 0},
      {"a name that only starts so", "/opt/brelk-daemon-old", SIGTERM, 0, Stopped::NotDaemon, {}, 0},
      {"ends at the TERM", "/opt/brelk/brelk-daemon", SIGTERM, 0, Stopped::Ended, {SIGTERM}, 0},
      {"ends within 3 s", "/opt/brelk/brelk-daemon", SIGTERM, 10, Stopped::Ended, {SIGTERM}, 10},
      {"needs the KILL", "/opt/brelk/brelk-daemon", SIGKILL, 0, Stopped::Ended, {SIGTERM, SIGKILL}, 60},
      {"ends within 2 s of the KILL", "/opt/brelk/brelk-daemon", SIGKILL, 5, Stopped::Ended, {SIGTERM, SIGKILL}, 65},
      {"still runs", "/opt/brelk/brelk-daemon", 0, 0, Stopped::StillRuns, {SIGTERM, SIGKILL}, 100},
  };
  for (const auto& c : cases) {
    Fake fake;
    fake.binary = c.binary;
    fake.ends_on = c.ends_on;
    fake.after = c.after;
    EXPECT_EQ(stop(7, fake), c.want) << c.name;
    EXPECT_EQ(fake.signals, c.want_signals) << c.name;
    EXPECT_EQ(fake.sleeps, c.want_sleeps) << c.name;
  }
}

TEST(HungStop, ARealDaemonThatIgnoresTermIsKilled) {
  testing::TempDir dir;
  const auto daemon = dir.path / "brelk-daemon";
  std::filesystem::copy_file("/bin/sleep", daemon);
  // An ignored TERM survives the exec, so only the KILL ends it.
  testing::Program p("/bin/sh", {"-c", "trap '' TERM; exec " + daemon.string() + " 100"}, {}, dir.path / "p");
  ASSERT_TRUE(testing::wait_until([&] {
    auto exe = System{}.binary_of(static_cast<std::uint32_t>(p.pid()));
    return exe && exe->ends_with("brelk-daemon");
  }, 5s));
  // The program was replaced on disk after it started: still recognised.
  std::filesystem::remove(daemon);
  struct Reaping final : Processes {
    testing::Program& p;
    System system;
    explicit Reaping(testing::Program& program) : p(program) {}
    std::optional<std::string> binary_of(std::uint32_t pid) override { return system.binary_of(pid); }
    void signal(std::uint32_t pid, int sig) override { system.signal(pid, sig); }
    bool alive(std::uint32_t) override { return !p.wait(0ms); }  // reaps, as the app's reap thread would
    void sleep(std::chrono::milliseconds d) override { system.sleep(d); }
  } processes(p);
  EXPECT_EQ(stop(static_cast<std::uint32_t>(p.pid()), processes), Stopped::Ended);
  EXPECT_EQ(p.wait(1s), 128 + SIGKILL);
}

}  // namespace
}  // namespace brelk::app::hung
