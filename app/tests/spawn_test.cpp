// Starting the daemon: the child's streams and environment, the ready line read to the end of
// the pipe, and the reaped exit codes, with a scripted stand-in for brelk-daemon.
#include "app/link/spawn.hpp"

#include <signal.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "app/tests/support.hpp"

namespace brelk::app::link {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// BRELK_SOURCE_DIR is joined to the text after it at compile time, so the build must define it as
// a string literal.
const std::filesystem::path kFake = BRELK_SOURCE_DIR "/app/tests/fixtures/fake-daemon.py";

// What the two threads reported, in order.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<ChildEvent, int>> events;

  // The returned function keeps a bare pointer to this object, so Reports must outlive the child's
  // reports. That is why tests kill the child and wait for a second report before they end.
  // Notifying under the lock keeps a waiter from returning, and destroying the condition, in the
  // middle of the call.
  ChildReport sink() {
    return [this](std::uint32_t, ChildEvent e, int code) {
      std::lock_guard lock(mutex);
      events.emplace_back(e, code);
      changed.notify_all();
    };
  }
  // n is the total since the start, not the number of new reports: 2 means that both the pipe's
  // outcome and the exit are in. Reports that came before the call count at once.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return events.size() >= n; });
  }
  // Searches by kind because the pipe and the exit are reported by two threads, whose order is not
  // fixed.
  std::optional<std::pair<ChildEvent, int>> find(ChildEvent e) {
    std::lock_guard lock(mutex);
    for (const auto& got : events) {
      if (got.first == e) return got;
    }
    return std::nullopt;
  }
};

Environment env_of(const TempDir& dir, std::string mode) {
  return {{"PATH", "/usr/bin:/bin"},
          {"HOME", dir.path.string()},
          {"FAKE_DAEMON", std::move(mode)},
          {"FAKE_LOG", (dir.path / "log").string()},
          {"FAKE_GO", (dir.path / "go").string()}};
}

TEST(Spawn, TheChildGetsNullStreamsTheReadyPipeAndOnlyTheGivenEnvironment) {
  TempDir dir;
  Reports reports;
  Environment env = env_of(dir, "record");
  // A value already given for this name must not reach the child: it should see 3, the descriptor
  // its pipe is really on, and not 99.
  env.emplace_back("BRELK_READY_FD", "99");
  auto pid = spawn(kFake, env, reports.sink());
  ASSERT_TRUE(pid) << pid.error().message();
  ASSERT_TRUE(reports.wait_for(1, 10s));
  EXPECT_EQ(reports.find(ChildEvent::ready), std::pair(ChildEvent::ready, 0));
  auto seen = json::parse(testing::read_file(dir.path / "log"));
  ASSERT_TRUE(seen);
  json::Value want_env = json::Value::object();
  for (const auto& [k, v] : env_of(dir, "record")) want_env[k] = v;
  want_env["BRELK_READY_FD"] = "3";
  json::Value env_seen = (*seen)["env"];
  env_seen.erase("PWD");  // Python's own additions, not the app's
  env_seen.erase("LC_CTYPE");
  EXPECT_EQ(env_seen, want_env);
  const json::Value& fds = (*seen)["fds"];
  EXPECT_EQ(fds["0"], "/dev/null");
  EXPECT_EQ(fds["1"], "/dev/null");
  EXPECT_EQ(fds["2"], "/dev/null");
  ASSERT_TRUE(fds.contains("3"));
  EXPECT_TRUE(fds["3"].get<std::string>().starts_with("pipe:"));
  for (const auto& [fd, target] : fds.items()) {
    // Beside 0-3 only the descriptor that listed the folder may be open.
    if (fd.size() == 1 && fd[0] <= '3') continue;
    EXPECT_TRUE(target.get<std::string>().starts_with("/proc/")) << fd << " -> " << target;
  }
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  EXPECT_TRUE(reports.wait_for(2, 10s));
}

TEST(Spawn, ReadyOnlyWithExactlyTheReadyLine) {
  struct Case {
    std::string written;
    ChildEvent want;
  };
  // Only the lower-case word with its line end and nothing after it counts. The doubled backslash
  // puts a backslash and an n into the mode, not a real line end.
  const std::vector<Case> cases = {
      {"ready\\n", ChildEvent::ready},
      {"ready", ChildEvent::not_ready},
      {"ready\\nmore", ChildEvent::not_ready},
      {"", ChildEvent::not_ready},
      {"READY\\n", ChildEvent::not_ready},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Reports reports;
    auto pid = spawn(kFake, env_of(dir, "text:" + c.written), reports.sink());
    ASSERT_TRUE(pid);
    ASSERT_TRUE(reports.wait_for(1, 10s)) << c.written;
    EXPECT_EQ(reports.events.front().first, c.want) << c.written;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    reports.wait_for(2, 10s);
  }
}

TEST(Spawn, TheReadyLineCountsOnlyWhenThePipeCloses) {
  TempDir dir;
  Reports reports;
  auto pid = spawn(kFake, env_of(dir, "hold"), reports.sink());
  ASSERT_TRUE(pid);
  // The line is written, but the pipe stays open: nothing is reported yet.
  EXPECT_FALSE(reports.wait_for(1, 1500ms));
  // Creating the empty file is the signal to go on; the unnamed stream closes it at the end of
  // this statement.
  std::ofstream(dir.path / "go") << "";
  ASSERT_TRUE(reports.wait_for(1, 10s));
  EXPECT_EQ(reports.events.front(), std::pair(ChildEvent::ready, 0));
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  reports.wait_for(2, 10s);
}

TEST(Spawn, AGrandchildStartedBeforeTheLineDoesNotDelayIt) {
  TempDir dir;
  Reports reports;
  auto pid = spawn(kFake, env_of(dir, "grandchild"), reports.sink());
  ASSERT_TRUE(pid);
  ASSERT_TRUE(reports.wait_for(1, 10s));
  EXPECT_EQ(reports.events.front(), std::pair(ChildEvent::ready, 0));
  const auto grandchild = static_cast<pid_t>(std::stoi(testing::read_file(dir.path / "log")));
  // Signal 0 sends nothing and only checks that the process exists. It must still run here, or the
  // test would not show that the report came without waiting for it.
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild should still run";
  ::kill(grandchild, SIGKILL);
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  reports.wait_for(2, 10s);
}

// A death by signal is reported as 128 plus its number, so 9 gives 137 and 15 gives 143. These
// children end without the ready line, so each case must bring both an exit and a not_ready
// report.
TEST(Spawn, ExitCodesAndSignalDeaths) {
  struct Case {
    std::string mode;
    int want;
  };
  const std::vector<Case> cases = {
      {"exit:0", 0}, {"exit:12", 12}, {"exit:10", 10}, {"signal:9", 128 + 9}, {"signal:15", 128 + 15},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Reports reports;
    ASSERT_TRUE(spawn(kFake, env_of(dir, c.mode), reports.sink()));
    ASSERT_TRUE(reports.wait_for(2, 10s)) << c.mode;
    EXPECT_EQ(reports.find(ChildEvent::exited), std::pair(ChildEvent::exited, c.want)) << c.mode;
    EXPECT_EQ(reports.find(ChildEvent::not_ready), std::pair(ChildEvent::not_ready, 0)) << c.mode;
  }
}

TEST(Spawn, AProgramThatDoesNotExistFails) {
  Reports reports;
  auto pid = spawn("/nonexistent/brelk-daemon", {}, reports.sink());
  ASSERT_FALSE(pid);
  // The error comes back from spawn() itself, not later through the reports.
  EXPECT_EQ(pid.error().code, ENOENT);
}

// The raw wait status holds the exit code in its second byte, so 13 << 8 is 13, and a killing
// signal in its low bits. A low byte of 0x7f means stopped, neither exited nor killed, and gives
// plain 128 with no signal added.
TEST(Spawn, ExitCodeOfAWaitStatus) {
  EXPECT_EQ(exit_code_of(0), 0);
  EXPECT_EQ(exit_code_of(13 << 8), 13);
  EXPECT_EQ(exit_code_of(SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(exit_code_of(0x7f | (SIGSTOP << 8)), 128);
}

}  // namespace
}  // namespace brelk::app::link
