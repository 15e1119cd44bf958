/*
 * Checks how a new shell's environment is made from the inherited one. Inherited pairs whose name
 * is removed or replaced are dropped, the others keep their order, and the terminal's own pairs
 * follow. Whole lists are compared, so order and repeated names count as well.
 */
#include "terminal/shell_env.hpp"

#include <gtest/gtest.h>

namespace brelk::terminal::env {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

TEST(ShellEnv, RemovedNames) {
  const std::vector<std::string> children{"CLAUDE_CODE_MESSAGING_SOCKET", "CODEX_THING"};
  struct Case {
    const char* name;
    bool gone;
  };
  // BRELK_ works as a prefix, while OPENCODE and the names in children must match in full:
  // OPENCODE_X and CODEX_THING2 stay. Case matters too, so "term" stays.
  const Case cases[] = {
      {"TERM", true},          {"TMUX", true},          {"ITERM_PROFILE", true},
      {"LC_TERMINAL", true},   {"LC_TERMINAL_VERSION", true},
      {"VSCODE_PID", true},    {"CLAUDECODE", true},    {"BRELK_ANYTHING", true},
      {"OPENCODE", true},      {"CLAUDE_CODE_MESSAGING_SOCKET", true},
      {"CODEX_THING", true},   {"HOME", false},         {"TERMINFO", false},
      {"OPENCODE_X", false},   {"term", false},         {"CODEX_THING2", false},
      {"LC_ALL", false},       {"PATH", false},
  };
  for (const auto& c : cases) EXPECT_EQ(removed(c.name, children), c.gone) << c.name;
}

TEST(ShellEnv, AppendsAfterInheritedInOrder) {
  // ZDOTDIR appears twice, and the last value is the one handed on as BRELK_USER_ZDOTDIR. The
  // repeated A is passed through unchanged.
  Pairs inherited{{"TERM", "screen"}, {"HOME", "/home/u"}, {"LANG", "C"},
                  {"ZDOTDIR", "/old"}, {"ZDOTDIR", "/home/u/z"}, {"A", "1"}, {"A", "2"},
                  {"BRELK_NONCE", "stale"}, {"TMUX", "x"}};
  Launch l;
  l.working_folder = "/work";
  l.language = "en_GB.UTF-8";
  // The nonce itself never appears in the expected list; the shell only learns the descriptor
  // number, 3.
  l.nonce = "n0nce";
  l.zsh_folder = "/data/shell/zsh";
  Pairs expected{{"HOME", "/home/u"},
                 {"A", "1"},
                 {"A", "2"},
                 {"TERM", "xterm-256color"},
                 {"COLORTERM", "truecolor"},
                 {"BRELK_TERMINAL_ID", kId},
                 {"LANG", "en_GB.UTF-8"},
                 {"TERM_PROGRAM", "Brelk"},
                 {"TERM_PROGRAM_VERSION", "0.5.0"},
                 {"PWD", "/work"},
                 {"BRELK_NONCE_FD", "3"},
                 {"ZDOTDIR", "/data/shell/zsh"},
                 {"BRELK_USER_ZDOTDIR", "/home/u/z"}};
  EXPECT_EQ(shell_env(inherited, kId, l, {}), expected);
}

// With no language and no zsh folder set, nothing replaces LANG and ZDOTDIR, so the inherited
// values stay.
TEST(ShellEnv, ZdotdirAndLangStayWithoutTheSettings) {
  Pairs inherited{{"LANG", "C"}, {"ZDOTDIR", "/home/u/z"}};
  Launch l;
  l.working_folder = "/w";
  auto out = shell_env(inherited, kId, l, {});
  Pairs expected{{"LANG", "C"},
                 {"ZDOTDIR", "/home/u/z"},
                 {"TERM", "xterm-256color"},
                 {"COLORTERM", "truecolor"},
                 {"BRELK_TERMINAL_ID", kId},
                 {"TERM_PROGRAM", "Brelk"},
                 {"TERM_PROGRAM_VERSION", "0.5.0"},
                 {"PWD", "/w"}};
  EXPECT_EQ(out, expected);
  // zsh with the integration but no inherited ZDOTDIR: no BRELK_USER_ZDOTDIR at all.
  l.zsh_folder = "/z";
  // BRELK_USER_ZDOTDIR would come after ZDOTDIR, so ZDOTDIR in the last place shows that it is
  // absent.
  auto z = shell_env({{"HOME", "/h"}}, kId, l, {});
  EXPECT_EQ(z.back(), (std::pair<std::string, std::string>{"ZDOTDIR", "/z"}));
}

}  // namespace
}  // namespace brelk::terminal::env
