// The login runner with the stand-in shell: the words reach the program through the shell
// untouched, the outcomes and their texts, the cleaning of output, the group kill, the stop test
// and the slot; an adapter's Host runs its commands through it.
#include "daemon/agents/login_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "daemon/agents/tests/fake_shell.hpp"

namespace brelk::agents::login {
namespace {

using namespace std::chrono_literals;
using testing::fake_env;
using testing::kFakeBash;
using testing::ShellRun;
using testing::runs;
using testing::Temp;
using Steady = std::chrono::steady_clock;

// Each word after the format holds something a shell would act on: a blank, a variable, quotes, a
// glob or a separator. printf repeats its format for the arguments left over, so the bars in the
// output show where one word ended, and a split or expanded word would move them.
TEST(LoginRunner, WordsReachTheProgramUnparsed) {
  Temp tmp;
  LoginRunner r(kFakeBash, tmp.path, fake_env(tmp), 10s);
  const std::vector<std::string> words{"printf", "%s|", "a b", "$HOME", "'q'", "*", "x;y"};
  auto out = r.run(words, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "a b|$HOME|'q'|*|x;y|");
  EXPECT_EQ(out->status, 0);
  // The word sh after the script fills $0, so the command's own words begin at $1 and "$@" hands
  // them on one by one. Without it printf would be taken for $0 and lost.
  ShellRun want{"-l", "-i", "-c", "exec \"$@\"", "sh"};
  want.insert(want.end(), words.begin(), words.end());
  EXPECT_EQ(runs(tmp.log()), std::vector<ShellRun>{want});
}

TEST(LoginRunner, OutcomesAndTheirTexts) {
  Temp tmp;
  // The file exists, but mode 0644 has no execute bit, which separates a shell that fails to start
  // from one that is absent.
  const auto plain = tmp.path / "plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  std::filesystem::permissions(plain, std::filesystem::perms(0644));
  const auto env = fake_env(tmp);
  struct Case {
    const char* name;
    std::filesystem::path shell;
    std::vector<std::string> words;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no word", kFakeBash, {}, "the command has no word"},
      {"too much", kFakeBash, {"head", "-c", "70000", "/dev/zero"}, "the command wrote too much"},
      {"shell missing", tmp.path / "zsh", {"true"}, "the shell " + (tmp.path / "zsh").string() + " is not there"},
      {"shell not executable", plain, {"true"}, "the shell did not start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoginRunner r(c.shell, tmp.path, env, 10s);
    auto out = r.run(c.words, std::nullopt);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), c.error);
  }

  // A shell that never answers is stopped at the limit, with the limit in whole seconds.
  LoginRunner silent(kFakeBash, tmp.path, fake_env(tmp, {{"FAKE_SHELL_MODE", "silent"}}), 1500ms);
  const auto began = Steady::now();
  auto out = silent.run({"true"}, std::nullopt);
  EXPECT_LT(Steady::now() - began, 10s);
  ASSERT_FALSE(out);
  // The 1500 ms limit is cut down to whole seconds for the text, so it reads 1 and not 2.
  EXPECT_EQ(out.error(), "the command did not end within 1 seconds");
}

TEST(LoginRunner, OutputIsCleanedAndTheCodeGivenAsItIs) {
  Temp tmp;
  LoginRunner r(kFakeBash, tmp.path, fake_env(tmp), 10s);
  // The byte \377 is not UTF-8 and goes together with the outer white space, while the escape
  // sequence loses only its ESC byte, so [0m stays. A non-zero exit is still a result and not an
  // error: the 4 arrives in status.
  auto out = r.run({"sh", "-c", "printf '\\377 out \\033[0m\\n'; printf ' err\\001 ' >&2; exit 4"},
                   std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "out [0m");
  EXPECT_EQ(out->err, "err");
  EXPECT_EQ(out->status, 4);
  // cat ends only at the end of its input, so the runner has to close the pipe after writing the
  // text.
  out = r.run({"cat"}, "given input");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "given input");
}

TEST(LoginRunner, WhatTheShellLeftBehindIsGone) {
  Temp tmp;
  const auto child_file = tmp.path / "child";
  LoginRunner r(kFakeBash, tmp.path,
                fake_env(tmp, {{"FAKE_SHELL_MODE", "forking"}, {"FAKE_SHELL_CHILD", child_file.string()}}), 10s);
  auto out = r.run({"echo", "done"}, std::nullopt);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "done");
  std::ifstream in(child_file);
  pid_t child = 0;
  in >> child;
  // A pid of 0 would make kill() below test the caller's own process group, which always exists.
  ASSERT_GT(child, 0);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process name in the stat line stands in parentheses and may hold some itself, so the
    // last one is searched for. In "42 (sleep) Z 1" it is at index 9 and the state letter at 11.
    auto close = text.rfind(')');
    // A killed process that nobody has reaped yet still answers signal 0, so state Z counts as
    // ended too.
    ended = ::kill(child, 0) != 0 || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ended);
}

TEST(LoginRunner, StopTestAndSlot) {
  Temp tmp;
  LoginRunner r(kFakeBash, tmp.path, fake_env(tmp), 20s);
  std::vector<std::string> lines;
  auto out = r.run_until({"sh", "-c", "echo one; echo ready; sleep 30"}, std::nullopt,
                         [&](std::string_view line) {
                           lines.emplace_back(line);
                           return line == "ready";
                         });
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->out, "one\nready");
  // The program was stopped by the line test and did not exit by itself, so there is no exit code.
  EXPECT_EQ(out->status, std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "ready"}));

  // The runner's slot stops its commands, also one that starts after the stop.
  r.slot()->stop();
  const auto began = Steady::now();
  out = r.run({"sleep", "30"}, std::nullopt);
  // The bound lies below the runner's own 20 s limit, so only the stopped slot can explain an
  // early end.
  EXPECT_LT(Steady::now() - began, 10s);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status, std::nullopt);
}

TEST(LoginRunner, ServesTheAdaptersHost) {
  Temp tmp;
  harness::Host host;
  host.home = tmp.path;
  host.runner = std::make_shared<LoginRunner>(kFakeBash, tmp.path, fake_env(tmp), 10s);
  auto out = host.run({"sh", "-c", "echo from the host; pwd"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->ok());
  EXPECT_EQ(out->out, "from the host\n" + std::filesystem::canonical(tmp.path).string());
}

}  // namespace
}  // namespace brelk::agents::login
