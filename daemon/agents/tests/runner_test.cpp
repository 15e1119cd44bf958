// The process runner with real children: the outcomes of a table of one-liners, the stop after
// the limit and its grace, the group kill at the end, the line watcher and stops through the slot.
#include "daemon/agents/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tests/temp_dir.hpp"

namespace brelk::agents::runner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A temp folder as `path`.
struct Temp : ::brelk::testing::TempDir {
  const fs::path path = TempDir::path();
};

void write_file(const fs::path& p, const std::string& text, fs::perms mode) {
  std::ofstream(p) << text;
  fs::permissions(p, mode);
}

const Pairs kEnv{{"PATH", "/usr/bin:/bin"}};
const RunLimits kLimits{16, 8, 20s, 1s};

Ran sh(const std::string& script, const RunLimits& limits = kLimits, Slot slot = nullptr,
       std::optional<std::string> input = std::nullopt, LineWatcher on_line = nullptr) {
  return run_process_until("/bin/sh", {"-c", script}, kEnv, "/", limits, slot, std::move(input),
                           std::move(on_line));
}

// True once the process is gone or only its zombie is left (it may wait on a reaper).
bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Runner, OutcomesOfOneLiners) {
  Temp tmp;
  write_file(tmp.path / "plain", "#!/bin/sh\necho no\n", fs::perms(0644));
  fs::create_directory(tmp.path / "bin");
  write_file(tmp.path / "bin" / "hello", "#!/bin/sh\necho hi\n", fs::perms(0755));
  const Pairs only_a{{"A", "1"}};
  const Pairs tmp_path{{"PATH", (tmp.path / "bin").string()}};

  // What a case gives: the outcome's index in Ran, and for a finished run its output.
  enum Want : std::size_t { Finished = 0, TooMuch = 1, NotThere = 3, DidNotStart = 4 };
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const Pairs* env;
    fs::path cwd;
    std::optional<std::string> input;
    Want want;
    std::string out = {};
    std::string err = {};
    std::optional<int> code = {};
  };
  const std::string dir = tmp.path.string();
  std::vector<Case> cases;
  auto add = [&](Case c) { cases.push_back(std::move(c)); };
  add({"cap hit exactly", "/bin/sh", {"-c", "printf 0123456789abcdef"}, &kEnv, "/", {}, Finished,
       "0123456789abcdef", "", 0});
  add({"cap passed by one byte", "/bin/sh", {"-c", "printf 0123456789abcdefX; sleep 30"}, &kEnv,
       "/", {}, TooMuch});
  add({"error output kept to its cap", "/bin/sh", {"-c", "printf 0123456789 >&2; exit 3"}, &kEnv,
       "/", {}, Finished, "", "01234567", 3});
  add({"killed by a signal", "/bin/sh", {"-c", "echo x; kill -9 $$"}, &kEnv, "/", {}, Finished,
       "x\n"});
  add({"input written and closed", "/bin/sh", {"-c", "cat"}, &kEnv, "/", "abc", Finished, "abc",
       "", 0});
  add({"empty input closed at once", "/bin/sh", {"-c", "cat; echo ."}, &kEnv, "/", "", Finished,
       ".\n", "", 0});
  add({"working folder", "/bin/sh", {"-c", "[ \"$(pwd)\" = \"$0\" ] && echo in", dir}, &kEnv,
       tmp.path, {}, Finished, "in\n", "", 0});
  add({"environment passed alone", "/usr/bin/env", {}, &only_a, "/", {}, Finished, "A=1\n", "", 0});
  add({"bare name in the run's PATH", "hello", {}, &tmp_path, "/", {}, Finished,
       "hi\n", "", 0});
  add({"bare name not in the run's PATH", "sh", {}, &tmp_path, "/", {}, NotThere});
  add({"bare name without a PATH", "sh", {}, &only_a, "/", {}, NotThere});
  add({"missing program", dir + "/nope", {}, &kEnv, "/", {}, NotThere});
  add({"no execute right", dir + "/plain", {}, &kEnv, "/", {}, DidNotStart});
  add({"missing working folder", "/bin/sh", {"-c", "true"}, &kEnv, tmp.path / "nope", {},
       DidNotStart});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = Steady::now();
    Ran got = run_process_until(c.program, c.args, *c.env, c.cwd, kLimits, nullptr, c.input, nullptr);
    ASSERT_EQ(got.index(), static_cast<std::size_t>(c.want));
    if (auto* f = std::get_if<ran::Finished>(&got)) {
      EXPECT_EQ(f->out, c.out);
      EXPECT_EQ(f->err, c.err);
      EXPECT_EQ(f->code, c.code);
    }
    // Nothing in the table waits for the limit: the one that sleeps is killed at its cap.
    EXPECT_LT(Steady::now() - began, 10s);
  }
}

TEST(Runner, ChildIgnoringTermIsKilledAfterTheGrace) {
  const RunLimits limits{16, 16, 300ms, 500ms};
  const auto began = Steady::now();
  Ran got = sh("trap '' TERM; sleep 30", limits);
  const auto took = Steady::now() - began;
  EXPECT_TRUE(std::holds_alternative<ran::RanTooLong>(got));
  EXPECT_GE(took, 800ms);
  EXPECT_LT(took, 10s);
}

TEST(Runner, ChildEndingOnTermWithinTheGraceRanTooLong) {
  const auto began = Steady::now();
  Ran got = sh("sleep 30", RunLimits{16, 16, 200ms, 20s});
  EXPECT_TRUE(std::holds_alternative<ran::RanTooLong>(got));
  EXPECT_LT(Steady::now() - began, 10s);
}

TEST(Runner, BackgroundChildIsGoneWhenTheCallReturns) {
  Ran got = sh("sleep 30 & echo $!");
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, 0);
  const pid_t child = std::stoi(f->out);
  EXPECT_TRUE(gone(child));
}

TEST(Runner, DescendantOutsideTheGroupCannotHoldTheCaller) {
  // The child leaves the group with the output pipe open and lives on; only the drain's deadline
  // lets the call return.
  const auto began = Steady::now();
  Ran got = sh("setsid sleep 30 & echo $!; sleep 0.2");
  EXPECT_LT(Steady::now() - began, 10s);
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  ASSERT_FALSE(f->out.empty());
  const pid_t escaped = std::stoi(f->out);
  EXPECT_EQ(::kill(escaped, 0), 0) << "the descendant did not outlive the run";
  ::kill(escaped, SIGKILL);
}

TEST(Runner, LineWatcherEndsTheRunAndSeesOnlyWholeLines) {
  std::vector<std::string> seen;
  auto watch = [&](std::string_view line) {
    seen.emplace_back(line);
    return line == "ready";
  };
  const auto began = Steady::now();
  Ran got = sh("printf 'a\\377b\\n'; echo ready; sleep 30", RunLimits{64, 16, 20s, 1s}, nullptr,
               std::nullopt, watch);
  EXPECT_LT(Steady::now() - began, 10s);
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->out, "a\xff" "b\nready\n");
  EXPECT_EQ(f->code, std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"a\xEF\xBF\xBD" "b", "ready"}));

  // A last line without a line feed never reaches the watcher: the run ends by itself.
  seen.clear();
  got = sh("printf 'one\\nready'", RunLimits{64, 16, 20s, 1s}, nullptr, std::nullopt, watch);
  f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->out, "one\nready");
  EXPECT_EQ(f->code, 0);
  EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

TEST(Runner, WithALineWatcherTheInputStaysOpen) {
  // cat only ends when its input closes; with a watcher the run must end through the watcher.
  Ran got = sh("cat", RunLimits{64, 16, 20s, 1s}, nullptr, "ready\n",
               [](std::string_view line) { return line == "ready"; });
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->out, "ready\n");
  EXPECT_EQ(f->code, std::nullopt);
}

TEST(Runner, StopThroughTheSlot) {
  // Asked before the start: the child is killed as soon as it exists.
  auto before = new_slot();
  before->stop();
  auto began = Steady::now();
  Ran got = sh("sleep 30", kLimits, before);
  EXPECT_LT(Steady::now() - began, 10s);
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, std::nullopt);
  EXPECT_EQ(before->pid(), 0);

  // Asked during the run, from another thread.
  auto during = new_slot();
  std::jthread stopper([during] {
    while (during->pid() == 0) std::this_thread::sleep_for(5ms);
    during->stop();
  });
  began = Steady::now();
  got = sh("sleep 30", kLimits, during);
  EXPECT_LT(Steady::now() - began, 10s);
  f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code, std::nullopt);
  EXPECT_EQ(during->pid(), 0);
}

TEST(Runner, InputToAChildThatClosedItIsNoFault) {
  // A big input to a child that never reads it: the write fails with a broken pipe, quietly.
  Ran got = sh("exec 0<&-; echo done", kLimits, nullptr, std::string(1 << 20, 'x'));
  auto* f = std::get_if<ran::Finished>(&got);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->out, "done\n");
}

}  // namespace
}  // namespace brelk::agents::runner
