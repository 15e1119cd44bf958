// The kept login variables with the stand-in shell: one warm-up run for every harness, a set-up
// run's entry never overwritten by it, nothing touched without HOME or an answer; login_of's
// copy, its own lookup and what it stores.
#include "daemon/agents/kept.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "daemon/agents/tests/fake_shell.hpp"
#include "harness/registry.hpp"

namespace brelk::agents::login {
namespace {

using namespace std::chrono_literals;
using testing::kFakeBash;
using testing::ShellRun;
using testing::runs;
using testing::Temp;

// The process environment that command_env builds on, set for one test.
struct Kept : ::testing::Test {
  Temp tmp;
  void SetUp() override {
    kept::clear();
    ::setenv("HOME", tmp.path.c_str(), 1);
    ::setenv("FAKE_SHELL_LOG", tmp.log().c_str(), 1);
    ::setenv("CODEX_HOME", "/c/codex", 1);
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
  }
  void TearDown() override {
    ::unsetenv("FAKE_SHELL_LOG");
    kept::clear();
  }
  const harness::Harness& adapter(std::string_view name) {
    auto h = harness::registry::lookup(name);
    EXPECT_TRUE(h);
    return **h;
  }
};

const ShellRun kWarmRun{"-l", "-i", "-c",
                   "builtin printf '\\036%s\\037%s\\037%s\\036' \"${CLAUDE_CONFIG_DIR-}\" "
                   "\"${CODEX_HOME-}\" \"${XDG_CONFIG_HOME-}\""};

TEST_F(Kept, WarmingAsksOnceForEveryHarness) {
  kept::put("claude", {{"CLAUDE_CONFIG_DIR", "/from/setup"}});
  warm_now(kFakeBash);
  EXPECT_EQ(runs(tmp.log()), std::vector<ShellRun>{kWarmRun});
  // A set-up run that came first keeps its entry.
  EXPECT_EQ(kept::get("claude"), (Values{{"CLAUDE_CONFIG_DIR", "/from/setup"}}));
  EXPECT_EQ(kept::get("codex"), (Values{{"CODEX_HOME", "/c/codex"}}));
  EXPECT_EQ(kept::get("opencode"), (Values{{"XDG_CONFIG_HOME", "/x/config"}}));
  EXPECT_EQ(kept::get("agy"), Values{});
}

TEST_F(Kept, WarmingWithoutHomeOrAnswerTouchesNothing) {
  ::unsetenv("HOME");
  warm_now(kFakeBash);
  ::setenv("HOME", tmp.path.c_str(), 1);
  EXPECT_TRUE(runs(tmp.log()).empty());
  warm_now(tmp.path / "zsh");  // no such shell
  for (auto name : harness::registry::keys()) EXPECT_EQ(kept::get(name), std::nullopt) << name;
}

TEST_F(Kept, WarmLoginsFillsOnItsOwnThread) {
  warm_logins(kFakeBash);
  for (int i = 0; i < 1000 && !kept::get("agy"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(kept::get("codex"), (Values{{"CODEX_HOME", "/c/codex"}}));
  // The thread is done once the entries are there; a later lookup waits for nothing.
  std::lock_guard probe(login_probe());
}

TEST_F(Kept, LoginOf) {
  // A harness that names no variables: empty, and nothing stored or asked.
  EXPECT_EQ(login_of(adapter("agy"), kFakeBash), Values{});
  EXPECT_EQ(kept::get("agy"), std::nullopt);
  // Asked once, stored, then given from the table.
  EXPECT_EQ(login_of(adapter("codex"), kFakeBash), (Values{{"CODEX_HOME", "/c/codex"}}));
  EXPECT_EQ(login_of(adapter("codex"), kFakeBash), (Values{{"CODEX_HOME", "/c/codex"}}));
  const ShellRun once{"-l", "-i", "-c", "builtin printf '\\036%s\\036' \"${CODEX_HOME-}\""};
  EXPECT_EQ(runs(tmp.log()), std::vector<ShellRun>{once});
  EXPECT_EQ(kept::get("codex"), (Values{{"CODEX_HOME", "/c/codex"}}));
  // An unset variable is an empty map, stored; a shell that gives no answer stores nothing.
  EXPECT_EQ(login_of(adapter("claude"), kFakeBash), Values{});
  EXPECT_EQ(kept::get("claude"), Values{});
  EXPECT_EQ(login_of(adapter("opencode"), tmp.path / "zsh"), Values{});
  EXPECT_EQ(kept::get("opencode"), std::nullopt);
}

}  // namespace
}  // namespace brelk::agents::login
