// The text helpers on tables of cases: first_line, title_name, relative_cwd, resume_of, and
// runs_harness on real processes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "daemon/agents/tests/rig.hpp"
#include "daemon/agents/text.hpp"

namespace brelk::daemon::agents {
namespace {

using namespace testing;

// "é" takes two bytes, so the 90 of them are 180 bytes and the expected 80 are 160; a limit that
// counted bytes would stop after 40 and fail the case.
TEST(AgentText, FirstLine) {
  std::string long_line;
  for (int i = 0; i < 90; ++i) long_line += "é";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "é";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"\n   \n  Fix the bug\nmore", "Fix the bug"},
      {"\n \t\n\u00a0\n", ""},
      {"", ""},
      {"one", "one"},
      {"a\x01" "b\x7f" "c\u0085d\t e ", "abcd e"},  // controls go, NEL (a control) too
      {long_line + "\nnext", eighty},
      {"\u3000 wide space \u3000\nx", "wide space"},
  };
  // The input is streamed so that a failing row can be told from the others in the table.
  for (auto& c : cases) EXPECT_EQ(first_line(c.in), c.want) << c.in;
}

// Escape sequences are not parsed: ESC and BEL go as single control characters, and the "]0;"
// between them stays in the name. In "\x01 \x02 name" the spaces become leading only once the
// controls are gone, so the trim has to come after the removal.
TEST(AgentText, TitleName) {
  std::string ninety(90, 'x');
  EXPECT_EQ(title_name("  \x1b]0;hello\x07  "), "]0;hello");
  EXPECT_EQ(title_name(ninety), std::string(80, 'x'));
  EXPECT_EQ(title_name("\x01 \x02 name"), "name");
  EXPECT_EQ(title_name(""), "");
}

// The rows fail at different steps: "/p/ab" and "/p/a" itself at the "/" boundary, "/p/a/" because
// nothing is left after it, "\xff" at the UTF-8 check, and "../etc" and "/x" at the relative-path
// rule. The last row keeps the root "/" from being stripped to nothing.
TEST(AgentText, RelativeCwd) {
  struct Case {
    std::string root, path;
    std::optional<std::string> want;
  } cases[] = {
      {"/p/a", "/p/a/src", "src"},
      {"/p/a", "/p/a/src/x", "src/x"},
      {"/p/a/", "/p/a/src", "src"},
      {"/p/a", "/p/ab", std::nullopt},  // a sibling, not a subfolder
      {"/p/a", "/p/ab/c", std::nullopt},
      {"/p/a", "/p/a", std::nullopt},  // the root itself has no relative folder
      {"/p/a", "/p/a/", std::nullopt},
      {"/p/a", "/q/a/src", std::nullopt},
      {"/p/a", "/p/a/../etc", std::nullopt},
      {"/p/a", "/p/a//x", std::nullopt},
      {"/p/a", "/p/a/\xff", std::nullopt},
      {"/", "/etc", "etc"},
  };
  for (auto& c : cases) EXPECT_EQ(relative_cwd(c.root, c.path), c.want) << c.root << " " << c.path;
}

// One agent is changed step by step, and each expectation depends on what the earlier steps left
// in it, so the order of the blocks matters.
TEST(AgentText, ResumeOf) {
  auto now = Clock::time_point{} + 1000h;
  Live l;
  l.harness = "claude";
  l.conversation = "0f6e3c52-6d0e-4bd6-9b0a-6c8f1f0f3d11";
  l.state = AgentState::idle;
  EXPECT_EQ(resume_of(l, true, now), Resume::no(std::nullopt));  // running: never offered
  l.state = AgentState::ended;
  EXPECT_EQ(resume_of(l, false, now), Resume::yes());
  EXPECT_EQ(resume_of(l, true, now), Resume::no(std::string(kResumeUnderWay)));
  l.resume_started = now - 59s;
  EXPECT_EQ(resume_of(l, false, now), Resume::no(std::string(kResumeUnderWay)));
  // At 59 s the resume still counts as under way and at exactly 60 s it no longer does, since the
  // age must be less than the bound. This value stays for the rest of the test, so only the
  // conversation and the harness decide from here on.
  l.resume_started = now - 60s;
  EXPECT_EQ(resume_of(l, false, now), Resume::yes());
  l.conversation = "not a uuid";
  EXPECT_EQ(resume_of(l, false, now), Resume::no(std::nullopt));
  l.conversation.reset();
  EXPECT_EQ(resume_of(l, false, now), Resume::no(std::string(kNoConversation)));
  // The conversation is already empty here, so this also fixes the order: an unknown harness is
  // reported before a missing conversation.
  l.harness = "someone";
  EXPECT_EQ(resume_of(l, false, now), Resume::no(std::string(kNoResumeHarness)));
}

// Forks and runs argv[0] by its path, with no PATH search. The caller owns the child and must kill
// and reap it.
pid_t start(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> words;
    for (auto& w : argv) words.push_back(const_cast<char*>(w.c_str()));
    words.push_back(nullptr);
    ::execv(words[0], words.data());
    ::_exit(127);
  }
  return pid;
}

// Uses two real children: a shell running a script named "claude", which can be recognised only by
// argv[1], and a plain sleep, recognised by its own name.
TEST(AgentText, RunsHarness) {
  auto dir = temp_folder();
  auto script = dir / "claude";
  std::ofstream(script) << "sleep 30\n";
  auto by_interpreter = start({"/bin/sh", script.string()});
  auto by_name = start({"/bin/sleep", "30"});
  // Give exec a moment to replace the forked image.
  for (int i = 0; i < 200; ++i) {
    // Until exec has happened the child still shows the command line of this test program, so the
    // loop waits for the new one, at most 200 times 10 ms.
    auto a = process::argv(static_cast<std::uint32_t>(by_name));
    if (a && a->first == "/bin/sleep") break;
    std::this_thread::sleep_for(10ms);
  }
  for (int i = 0; i < 200; ++i) {
    auto a = process::argv(static_cast<std::uint32_t>(by_interpreter));
    if (a && a->second && *a->second == script.string()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string_view> claude{"claude", "node"};
  std::vector<std::string_view> sleeper{"sleep"};
  EXPECT_TRUE(runs_harness(static_cast<std::uint32_t>(by_interpreter), claude));  // argv[1]
  EXPECT_FALSE(runs_harness(static_cast<std::uint32_t>(by_name), claude));
  EXPECT_TRUE(runs_harness(static_cast<std::uint32_t>(by_name), sleeper));  // the executable
  for (auto pid : {by_interpreter, by_name}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // The child has been reaped, so neither its path nor its argv can be read and no name is left to
  // match.
  EXPECT_FALSE(runs_harness(static_cast<std::uint32_t>(by_name), sleeper));  // gone
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelk::daemon::agents
