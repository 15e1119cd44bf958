// The login shell through the real daemon: a new terminal's shell follows the one shell rule
// (SHELL only when it names zsh or bash, else zsh, bash or sh, whichever the machine has), and at
// start the daemon asks the login shell once for the harnesses' login variables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <thread>

#include "daemon/tests/fixture.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/record.hpp"

namespace brelk::e2e {
namespace {

const fs::path kFakeShell = fs::path(BRELK_SOURCE_DIR) / "tests/fixtures/login-shells/bash";

struct LoginShell : ProjectTest {
  void SetUp() override {}  // each case starts its own daemon with its own SHELL

  void start(const std::string& shell) {
    w.reset();
    daemon.reset();
    ::setenv("SHELL", shell.c_str(), 1);
    daemon.emplace(install, home.path);
  }

  // The terminal list, read by its record.
  std::vector<control::TerminalInfo> terminals() {
    auto listed = w->ask("terminal.list");
    std::vector<control::TerminalInfo> out;
    EXPECT_TRUE(listed.contains("ok") && listed["ok"].is_array()) << listed.dump();
    if (!listed.contains("ok") || !listed["ok"].is_array()) return out;
    for (const auto& v : listed["ok"]) {
      auto info = record::from_value<control::TerminalInfo>(v);
      EXPECT_TRUE(info) << v.dump();
      if (info) out.push_back(std::move(*info));
    }
    return out;
  }

  // Opens a terminal and gives its record once its shell runs, or once it ended.
  std::optional<control::TerminalInfo> open_terminal() {
    json::Value b = json::Value::object();
    b["project"] = project;
    b["folder"] = folder;
    auto r = w->ask("terminal.open", b);
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    if (!r.contains("ok")) return std::nullopt;
    const std::string id = r["ok"]["id"];
    for (int i = 0; i < 100; ++i) {
      for (auto& t : terminals()) {
        if (t.id.text() != id) continue;
        if ((t.running && t.shell && !t.shell->empty()) || t.cause) return t;
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
};

TEST_F(LoginShell, NewTerminalsFollowTheShellRule) {
  const std::string fallback = fs::exists("/bin/zsh") ? "zsh" : fs::exists("/bin/bash") ? "bash" : "sh";
  struct Case {
    std::string shell;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/bin/dash", fallback},                               // another shell
      {(work.path / "no-such-shell").string(), fallback},   // no such file
      {"/bin/bash", "bash"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    // A folder of its own each time: the projects of the earlier daemons are restored.
    const auto folder_path = work.path / ("p" + std::to_string(n++));
    fs::create_directories(folder_path);
    start(c.shell);
    open(folder_path, "no-git");
    auto t = open_terminal();
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->running) << "the terminal ended: " << (t->path ? *t->path : "");
    EXPECT_EQ(t->shell, c.want);
  }
}

TEST_F(LoginShell, StartAsksTheLoginShellOnceForTheHarnessVariables) {
  const fs::path log = work.path / "shell.log";
  ::setenv("FAKE_SHELL_LOG", log.c_str(), 1);
  ::setenv("CODEX_HOME", "/c/codex", 1);
  start(kFakeShell.string());
  ::unsetenv("FAKE_SHELL_LOG");
  auto read = [&] {
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  using namespace std::string_literals;
  const std::string ask = "-l\0-i\0-c\0"s
                          "builtin printf '\\036%s\\037%s\\037%s\\036' \"${CLAUDE_CONFIG_DIR-}\" \"${CODEX_HOME-}\" "
                          "\"${XDG_CONFIG_HOME-}\"\0\n"s;
  for (int i = 0; i < 100 && read().find(ask) == std::string::npos; ++i) std::this_thread::sleep_for(100ms);
  // Other lookups (the language servers' PATH) may run beside it; this one runs once.
  const auto text = read();
  const auto first = text.find(ask);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(ask, first + 1), std::string::npos) << text;
}

// The daemon starts itself again with glibc's per-thread caches off; the programs it starts get
// the caller's GLIBC_TUNABLES as it was (or none), and nothing of how the daemon carried it.
TEST_F(LoginShell, ProgramsItStartsKeepTheCallersTunables) {
  // Each case has a shell and a log of its own: a daemon of the case before can still start its
  // login shell (a harness question, the language servers' PATH) until the next case ends it.
  auto make_shell = [&](const fs::path& dir, const fs::path& seen) {
    fs::create_directories(dir);
    const fs::path shell = dir / "bash";
    std::ofstream out(shell);
    out << "#!/bin/sh\n"
        << "printf '%s|%s\\n' \"${GLIBC_TUNABLES-unset}\" \"${BRELK_DAEMON_CALLER_TUNABLES-unset}\" >> '"
        << seen.string() << "'\n"
        << "exec '" << kFakeShell.string() << "' \"$@\"\n";
    out.close();
    fs::permissions(shell, fs::perms::owner_all);
    return shell;
  };
  auto first_line = [&](const fs::path& seen) {
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(seen);
      std::string line;
      if (std::getline(in, line)) return line;
      std::this_thread::sleep_for(100ms);
    }
    return std::string("(the login shell never ran)");
  };
  struct Case {
    std::optional<std::string> callers;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "unset|unset"},
      {"glibc.malloc.mxfast=0", "glibc.malloc.mxfast=0|unset"},
      {"", "|unset"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callers.value_or("(none)"));
    const fs::path dir = work.path / ("case-" + std::to_string(n++));
    const fs::path seen = dir / "tunables.log";
    const fs::path shell = make_shell(dir, seen);
    if (c.callers) {
      ::setenv("GLIBC_TUNABLES", c.callers->c_str(), 1);
    } else {
      ::unsetenv("GLIBC_TUNABLES");
    }
    start(shell.string());
    ::unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(first_line(seen), c.want);
  }
}

}  // namespace
}  // namespace brelk::e2e
