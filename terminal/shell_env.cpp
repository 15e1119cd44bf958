/*
 * Builds the variable list for a shell that is started in a terminal. current turns the process
 * environment into pairs; shell_env passes such a list through removed, then appends the values
 * for the new terminal. Names such as TERM and PWD are both dropped and appended, so the inherited
 * value does not remain beside the new one.
 */
#include "terminal/shell_env.hpp"

#include <algorithm>

#include "terminal/pty.hpp"

extern char** environ;

namespace brelk::terminal::env {

namespace {

// With `prefix` set, the text covers a whole family of names; without it the name must match
// exactly, so TERM does not remove TERMINFO.
struct Rule {
  std::string_view text;
  bool prefix;
};

constexpr Rule kRemoved[] = {
    {"BRELK_", true},
    {"__CFBundleIdentifier", false},
    {"TERM", false},
    {"COLORTERM", false},
    {"PWD", false},
    {"OLDPWD", false},
    {"SHLVL", false},
    {"TERM_PROGRAM", false},
    {"TERM_PROGRAM_VERSION", false},
    {"TERM_SESSION_ID", false},
    {"TMUX", false},
    {"TMUX_PANE", false},
    {"STY", false},
    {"ITERM_", true},
    {"LC_TERMINAL", true},
    {"KITTY_", true},
    {"GHOSTTY_", true},
    {"WEZTERM_", true},
    {"VSCODE_", true},
    {"CLAUDECODE", false},
    {"CLAUDE_CODE_CHILD_SESSION", false},
    {"CLAUDE_CODE_BRIDGE_SESSION_ID", false},
    {"OPENCODE_SESSION_ID", false},
    {"OPENCODE_TERMINAL", false},
    {"OPENCODE", false},
};

}  // namespace

bool removed(std::string_view name, std::span<const std::string> child_variables) {
  for (const auto& rule : kRemoved) {
    if (rule.prefix ? name.starts_with(rule.text) : name == rule.text) return true;
  }
  return std::find(child_variables.begin(), child_variables.end(), name) != child_variables.end();
}

Pairs shell_env(const Pairs& inherited, std::string_view terminal, const Launch& launch,
                std::span<const std::string> child_variables) {
  Pairs out;
  // Ten is the number of variables appended below when every optional one is present.
  out.reserve(inherited.size() + 10);
  std::optional<std::string> user_zdotdir;
  for (const auto& [name, value] : inherited) {
    if (removed(name, child_variables)) continue;
    if (name == "LANG" && launch.language) continue;
    // The user's own value is set aside, because ZDOTDIR will point at launch.zsh_folder; it is
    // passed on as BRELK_USER_ZDOTDIR.
    if (name == "ZDOTDIR" && launch.zsh_folder) {
      user_zdotdir = value;
      continue;
    }
    out.emplace_back(name, value);
  }
  out.emplace_back("TERM", "xterm-256color");
  out.emplace_back("COLORTERM", "truecolor");
  out.emplace_back("BRELK_TERMINAL_ID", std::string(terminal));
  if (launch.language) out.emplace_back("LANG", *launch.language);
  out.emplace_back("TERM_PROGRAM", "Brelk");
  out.emplace_back("TERM_PROGRAM_VERSION", launch.version);
  out.emplace_back("PWD", launch.working_folder);
  // The nonce itself travels on a descriptor that the start file reads once and closes: a
  // value in the environment would stay readable in /proc/<shell>/environ after it is unset.
  if (launch.nonce) out.emplace_back("BRELK_NONCE_FD", std::to_string(pty::kNonceFd));
  if (launch.zsh_folder) {
    out.emplace_back("ZDOTDIR", *launch.zsh_folder);
    if (user_zdotdir) out.emplace_back("BRELK_USER_ZDOTDIR", *user_zdotdir);
  }
  return out;
}

Pairs current() {
  Pairs out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view line(*e);
    auto eq = line.find('=');
    // An entry without an equals sign is skipped. Only the first sign splits, so A=b=c becomes A
    // and b=c.
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

}  // namespace brelk::terminal::env
