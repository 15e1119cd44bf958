/*
 * Tests the path from a terminal's foreground process group to what its title shows. Reader is
 * driven by a fake leader source, Pace and Title by times passed in as arguments, so those tests
 * neither sleep nor start processes. The last test runs a real shell on a pseudo-terminal to check
 * the same reading against live processes.
 */
#include "terminal/foreground.hpp"

#include <chrono>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "terminal/pty.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal {
namespace {

using foreground::Foreground;
using foreground::Pace;
using foreground::Reader;
using namespace std::chrono_literals;

// Answers with whatever the test sets and counts the leader lookups, which shows whether Reader
// used its remembered result. A group without an entry reads as a LeaderRead with default values.
struct FakeLeader : Leader {
  std::optional<pid_t> fg;
  std::map<pid_t, LeaderRead> reads;
  int leader_calls = 0;
  std::optional<pid_t> group(int) override { return fg; }
  LeaderRead leader(pid_t g) override {
    ++leader_calls;
    return reads[g];
  }
};

// The foreground group is 200 and the shell 100 by default, so the rule that hides the shell's own
// group does not apply. The descriptor can be -1 because the fake ignores it.
std::optional<Foreground> read_one(LeaderRead r, pid_t shell = 100) {
  FakeLeader l;
  l.fg = 200;
  l.reads[200] = std::move(r);
  Reader reader;
  return reader.read(l, -1, shell);
}

// Each read lists the executable path, argv[0] and the first argument; each expectation lists
// name, argument, executable and group. A shell counts as a foreground program only when it runs a
// script: `bash -l` gives nothing, `bash /home/u/run.sh` gives bash with run.sh.
TEST(Reader, Table) {
  struct Case {
    const char* name;
    LeaderRead read;
    std::optional<Foreground> expect;
  };
  const std::string long_name(300, 'n');
  std::string accented(253, 'a');
  accented += "\xC3\xA9\xC3\xA9";  // 257 bytes; the cut must not split the second letter
  const Case cases[] = {
      {"login zsh", {"/usr/bin/zsh", "-zsh", std::nullopt}, std::nullopt},
      {"bash with option", {"/usr/bin/bash", "bash", "-l"}, std::nullopt},
      {"bash with script", {"/usr/bin/bash", "bash", "/home/u/run.sh"},
       Foreground{"bash", "run.sh", "bash", 200}},
      {"interpreter and launcher", {"/usr/bin/node", "node", "/usr/lib/node_modules/x/bin/claude"},
       Foreground{"node", "claude", "node", 200}},
      {"argv0 with blanks", {"/usr/bin/vim", "vim -R", "x.c"}, Foreground{"vim", "x.c", "vim", 200}},
      {"absolute argv0 keeps blanks", {"/opt/my app/tool", "/opt/my app/tool", std::nullopt},
       Foreground{"tool", std::nullopt, "tool", 200}},
      {"no argv: executable", {"/usr/bin/top", std::nullopt, std::nullopt},
       Foreground{"top", std::nullopt, "top", 200}},
      {"nothing readable still runs", {std::nullopt, std::nullopt, std::nullopt},
       Foreground{std::nullopt, std::nullopt, std::nullopt, 200}},
      {"long name cut", {std::nullopt, long_name, std::nullopt},
       Foreground{std::string(255, 'n'), std::nullopt, std::nullopt, 200}},
      {"cut on a boundary", {std::nullopt, accented, std::nullopt},
       Foreground{accented.substr(0, 255), std::nullopt, std::nullopt, 200}},
      {"argument ending in slash", {"/bin/ls", "ls", "/tmp/"}, Foreground{"ls", std::nullopt, "ls", 200}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_one(c.read), c.expect) << c.name;
}

TEST(Reader, ShellGroupAndRememberedGroup) {
  FakeLeader l;
  l.reads[200] = {"/bin/sleep", "sleep", "5"};
  Reader reader;
  // The shell's own group in front means that no program runs. The count of 1 checked below also
  // shows that this case needs no leader lookup.
  l.fg = 100;
  EXPECT_FALSE(reader.read(l, -1, 100));
  l.fg = 200;
  EXPECT_TRUE(reader.read(l, -1, 100));
  // The second read of group 200 must come from memory, so the count stays at 1.
  EXPECT_TRUE(reader.read(l, -1, 100));
  EXPECT_EQ(l.leader_calls, 1);
  // Losing the foreground group clears the memory, so the same group number is looked up again
  // afterwards, as it may belong to another program by then.
  l.fg = std::nullopt;
  EXPECT_FALSE(reader.read(l, -1, 100));
  l.fg = 200;
  reader.read(l, -1, 100);
  EXPECT_EQ(l.leader_calls, 2);
}

// Read between the shell's fork and the child's exec, the new group's leader is still the shell;
// the program it becomes is named once it has exec'd.
TEST(Reader, AGroupReadBeforeItsExecIsReadAgain) {
  FakeLeader l;
  l.fg = 200;
  l.reads[200] = {"/usr/bin/bash", "bash", std::nullopt};
  Reader reader;
  // The leader still looks like a plain shell, so there is no result. That empty answer must not
  // be remembered for group 200, or the next read would miss sleep.
  EXPECT_FALSE(reader.read(l, -1, 100));
  l.reads[200] = {"/bin/sleep", "sleep", "30"};
  auto fg = reader.read(l, -1, 100);
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->name, "sleep");
}

TEST(Pace, MergesAsksAndDropsTheEarliestOfNine) {
  auto t0 = Clock::now();
  Pace p;
  // Two asks 5 ms apart become one, and the earlier time wins although it was asked second.
  p.ask(t0 + 5ms);
  p.ask(t0);
  ASSERT_EQ(p.asks().size(), 1u);
  EXPECT_EQ(p.asks()[0], t0);
  Pace q;
  // Asks 20 ms apart stay separate. Eight is the limit, so the ninth pushes out the one at t0 and
  // the earliest left is t0 + 20ms.
  for (int i = 0; i < 9; ++i) q.ask(t0 + std::chrono::milliseconds(20 * i));
  ASSERT_EQ(q.asks().size(), 8u);
  EXPECT_EQ(*std::min_element(q.asks().begin(), q.asks().end()), t0 + 20ms);
}

TEST(Pace, OutputMakesAReadingDueOnceASecond) {
  auto t0 = Clock::now();
  Pace p;
  EXPECT_FALSE(p.due(t0));
  p.saw_output();
  EXPECT_TRUE(p.due(t0));  // no reading yet
  p.read_done(t0);
  // Without new output since the last reading nothing is due, however much time passes within this
  // step.
  EXPECT_FALSE(p.due(t0 + 500ms));
  p.saw_output();
  // Output alone waits for a full second after the last reading: 999 ms is too soon, 1 s is
  // enough.
  EXPECT_FALSE(p.due(t0 + 999ms));
  EXPECT_TRUE(p.due(t0 + 1s));
  // An ask does not wait for that second; it is due at its own time, and the reading done then
  // uses it up.
  p.ask(t0 + 100ms);
  EXPECT_TRUE(p.due(t0 + 100ms));
  p.read_done(t0 + 100ms);
  EXPECT_TRUE(p.asks().empty());
}

TEST(Title, RunningWith) {
  title::Title t;
  // Assignments, env and time are skipped to find the program word, vim. The whole typed line is
  // shown only when that word matches the foreground program, so less gets no command.
  t.current_command = "A=1 env B=2 time vim notes.txt";
  EXPECT_EQ(t.running_with("vim", "notes.txt"), (Running{"vim", "A=1 env B=2 time vim notes.txt"}));
  EXPECT_EQ(t.running_with("less", std::nullopt), (Running{"less", std::nullopt}));
  // An assignment is skipped after env but not after time, so X=1 is taken as the program word and
  // does not match make.
  t.current_command = "time X=1 make";
  EXPECT_EQ(t.running_with("make", std::nullopt), (Running{"make", std::nullopt}));
  // nohup is skipped and a path is compared by its last part, so /usr/bin/node matches node.
  t.current_command = "nohup /usr/bin/node server.js";
  EXPECT_EQ(t.running_with("node", "server.js"), (Running{"node", "nohup /usr/bin/node server.js"}));
  // The names must be equal; python3 does not match python.
  t.current_command = "python3 tool.py";
  EXPECT_EQ(t.running_with("python", "tool.py").command, std::nullopt);
  t.current_command.reset();
  EXPECT_EQ(t.running_with("top", std::nullopt), (Running{"top", std::nullopt}));
}

TEST(Title, ApplyEventsAndViewChanges) {
  auto now = Clock::now();
  title::Title t;
  // apply returns whether the visible state changed, so a repeated prompt mark returns false.
  EXPECT_TRUE(t.apply(marks::Mark{marks::Prompt{}}, now));
  EXPECT_FALSE(t.apply(marks::Mark{marks::Prompt{}}, now));
  // last_command is trimmed, while the running command shown below keeps the line as typed, blanks
  // included.
  EXPECT_TRUE(t.apply(marks::Mark{marks::Command{"  make test "}}, now));
  EXPECT_EQ(t.last_command, "make test");
  EXPECT_TRUE(t.apply(Foreground{"make", "test", "make", 42}, now));
  EXPECT_EQ(t.running, (Running{"make", "  make test "}));
  EXPECT_TRUE(t.apply(marks::Mark{marks::Done{1}}, now));
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(t.unseen_status);
  // The done mark ends the command but not the program: make stays in `running` until a reading
  // reports otherwise, only without its command line.
  EXPECT_EQ(t.running, (Running{"make", std::nullopt}));
  EXPECT_TRUE(t.apply(title::Seen{}, now));
  EXPECT_FALSE(t.unseen_status);
  EXPECT_FALSE(t.apply(title::Seen{}, now));
  // A command mark clears the status; no program soon after it keeps the command.
  t.apply(marks::Mark{marks::Command{"sleep 9"}}, now);
  EXPECT_FALSE(t.status);
  t.apply(title::NoForeground{}, now + 50ms);
  EXPECT_EQ(t.current_command, "sleep 9");
  // At 150 ms after the command mark the grace is over, and the missing program now clears both
  // the command and `running`.
  t.apply(title::NoForeground{}, now + 150ms);
  EXPECT_FALSE(t.current_command);
  EXPECT_FALSE(t.running);
}

TEST(Title, ProbeHasThreeAnswers) {
  title::Title t;
  EXPECT_EQ(t.probe(std::nullopt), (Probed{Probed::Kind::Idle, std::nullopt}));
  EXPECT_EQ(t.probe(Foreground{"top", std::nullopt, "top", 7}), (Probed{Probed::Kind::Running, "top"}));
  t.current_command = "vim a.txt";
  EXPECT_EQ(t.probe(Foreground{"vim", "a.txt", "vim", 7}), (Probed{Probed::Kind::Running, "vim a.txt"}));
  // A program whose details cannot be read still counts as running, but the typed line is not used
  // for it, since nothing confirms that the two belong together.
  EXPECT_EQ(t.probe(Foreground{std::nullopt, std::nullopt, std::nullopt, 7}),
            (Probed{Probed::Kind::Running, std::nullopt}));
}

TEST(HarnessOf, NameThenExecutableThenArgument) {
  auto lookup = [](std::string_view s) -> std::optional<std::string> {
    if (s == "claude") return "claude";
    if (s == "codex") return "codex";
    return std::nullopt;
  };
  // Arguments are passed as name, argument, executable. Here node is unknown both as name and as
  // executable, so the argument decides.
  EXPECT_EQ(harness::harness_of("node", "claude", "node", lookup), "claude");
  // The name matches first, so the argument claude is not considered.
  EXPECT_EQ(harness::harness_of("codex", "claude", std::nullopt, lookup), "codex");
  EXPECT_EQ(harness::harness_of("vim", std::nullopt, "vim", lookup), std::nullopt);
  EXPECT_EQ(harness::harness_of("claude", std::nullopt, std::nullopt, {}), std::nullopt);
}

TEST(ProcLeader, NamesSleepWhileItRunsInAnInteractiveShell) {
  pty::ShellSpec spec;
  spec.shell = "/usr/bin/bash";
  spec.args = {"/usr/bin/bash", "--norc", "--noprofile", "-i"};
  spec.cwd = "/";
  spec.env = {{"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}};
  auto s = pty::spawn(spec);
  ASSERT_TRUE(s);
  // The carriage return is what the Enter key sends to a terminal.
  std::string typed = "sleep 30\r";
  ASSERT_GT(::write(s->fd.get(), typed.data(), typed.size()), 0);
  ProcLeader leader;
  Reader reader;
  std::optional<Foreground> fg;
  // An interactive shell on a loaded machine may take seconds to start and run the command.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls until sleep is seen, because the shell itself or a process that has not yet called exec
  // may show up first.
  while (!(fg && fg->name == "sleep") && std::chrono::steady_clock::now() < until) {
    testing::read_master(s->master_fd(), 5ms);
    fg = reader.read(leader, s->master_fd(), static_cast<pid_t>(s->pid));
  }
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->name, "sleep");
  EXPECT_EQ(fg->argument, "30");
  EXPECT_EQ(fg->executable, "sleep");
  // An interactive shell uses job control and gives each job its own process group, so the group
  // differs from the shell's pid.
  EXPECT_NE(fg->group, static_cast<pid_t>(s->pid));
  pty::end_spawned(std::move(*s), pty::StopTiming{});
}

}  // namespace
}  // namespace brelk::terminal
