/*
 * Checks how a shell path becomes start arguments, how the start files are written and repaired,
 * and what real bash and zsh print when started with them. The shell tests share one path:
 * files::write fills a temporary data folder, run_shell starts the shell in a pseudo-terminal and
 * types lines, and the output goes through marks::Marks and OscTitle into a Session that the test
 * compares. files::write has to come before the shell starts, because the shell reads those files
 * as it starts. The same nonce must reach both the shell and the mark reader, or the reader drops
 * the marks.
 */
#include "terminal/integration.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "terminal/marks.hpp"
#include "terminal/pty.hpp"
#include "terminal/shell_env.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal {
namespace {

namespace fs = std::filesystem;
using marks::Command;
using marks::Done;
using marks::Mark;
using marks::Prompt;

// A file that can't be opened gives an empty string, so comparing it with the expected text fails
// instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type and keeps the permission bits with setuid, setgid and sticky.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ShellKind, ByFileName) {
  EXPECT_EQ(shell_kind_of("/usr/local/bin/bash"), ShellKind::Bash);
  EXPECT_EQ(shell_kind_of("zsh"), ShellKind::Zsh);
  // The whole file name has to match: a longer name such as bash5, or one with a byte that is not
  // valid UTF-8, counts as Other.
  for (auto other : {"/bin/sh", "/bin/bash5", "/usr/bin/fish", "/bin/b\xffsh"}) {
    EXPECT_EQ(shell_kind_of(other), ShellKind::Other) << other;
  }
  auto bash = integration::spec("/data", "/bin/bash", true);
  // Bash reads the file given with --rcfile only when it is interactive, hence the -i. Zsh gets no
  // arguments, since it finds its files through ZDOTDIR.
  EXPECT_EQ(bash.args, (std::vector<std::string>{"/bin/bash", "--rcfile", "/data/shell/bash/rc", "-i"}));
  EXPECT_EQ(bash.kind, ShellKind::Bash);
  EXPECT_TRUE(integration::spec("/data", "/bin/zsh", true).args.empty());
  EXPECT_EQ(integration::spec("/data", "/bin/zsh", true).kind, ShellKind::Zsh);
  // With the last argument false even bash counts as Other, the same kind as a shell that has no
  // integration.
  EXPECT_EQ(integration::spec("/data", "/bin/bash", false).kind, ShellKind::Other);
  EXPECT_EQ(integration::spec("/data", "/bin/sh", true).kind, ShellKind::Other);
}

TEST(Files, WriteMakesPrivateFilesAndRepairsWhatIsWrong) {
  testing::TempDir data;
  const auto zshenv = data.path / "shell/zsh/.zshenv";
  const auto rc = data.path / "shell/bash/rc";
  // An empty data folder is not ready for zsh, but it is ready for Other, which needs no files.
  EXPECT_FALSE(files::ready(data.path, ShellKind::Zsh));
  EXPECT_TRUE(files::ready(data.path, ShellKind::Other));
  ASSERT_TRUE(files::write(data.path));
  EXPECT_EQ(mode_of(data.path / "shell"), 0700u);
  EXPECT_EQ(mode_of(data.path / "shell/zsh"), 0700u);
  EXPECT_EQ(mode_of(rc), 0600u);
  EXPECT_EQ(slurp(zshenv), integration::zshenv_text());
  EXPECT_EQ(slurp(rc), integration::bash_rc_text());
  EXPECT_TRUE(files::ready(data.path, ShellKind::Zsh));
  EXPECT_TRUE(files::ready(data.path, ShellKind::Bash));

  // Right content, wrong mode: not ready; the write sets 0600.
  ::chmod(zshenv.c_str(), 0644);
  EXPECT_FALSE(files::ready(data.path, ShellKind::Zsh));
  ASSERT_TRUE(files::write(data.path));
  EXPECT_EQ(mode_of(zshenv), 0600u);

  // A link to a file with the right content is replaced by a regular file.
  auto elsewhere = data.path / "copy";
  // The copy holds the right text, so the file type alone can make ready() fail below.
  fs::copy_file(zshenv, elsewhere);
  fs::remove(zshenv);
  fs::create_symlink(elsewhere, zshenv);
  EXPECT_FALSE(files::ready(data.path, ShellKind::Zsh));
  ASSERT_TRUE(files::write(data.path));
  EXPECT_FALSE(fs::is_symlink(zshenv));
  EXPECT_TRUE(files::ready(data.path, ShellKind::Zsh));

  // A folder in the place of rc goes with its content; a file in the place of a folder goes.
  fs::remove(rc);
  // The folder holds a file, so a plain remove of rc would fail: the write has to delete it with
  // its content.
  fs::create_directories(rc / "inner");
  std::ofstream(rc / "inner/x") << "x";
  fs::remove_all(data.path / "shell/zsh");
  std::ofstream(data.path / "shell/zsh") << "not a folder";
  ::chmod((data.path / "shell").c_str(), 0755);
  // One write has to mend three things at once: a folder where rc belongs, a file where the zsh
  // folder belongs, and mode 0755 on the shell folder.
  ASSERT_TRUE(files::write(data.path));
  EXPECT_EQ(slurp(rc), integration::bash_rc_text());
  EXPECT_EQ(slurp(zshenv), integration::zshenv_text());
  EXPECT_EQ(mode_of(data.path / "shell"), 0700u);
}

// The leftover carries a leading dot and a .tmp ending; keep.tmp shares just the ending and has to
// survive. start() also writes the start files, as the last check shows.
TEST(Files, StartRemovesLeftoverTemporaryFiles) {
  testing::TempDir data;
  fs::create_directories(data.path / "shell");
  std::ofstream(data.path / "shell/.rc.123.4.tmp") << "half";
  std::ofstream(data.path / "shell/keep.tmp") << "x";
  ASSERT_TRUE(files::start(data.path));
  EXPECT_FALSE(fs::exists(data.path / "shell/.rc.123.4.tmp"));
  EXPECT_TRUE(fs::exists(data.path / "shell/keep.tmp"));
  EXPECT_TRUE(files::ready(data.path, ShellKind::Bash));
}

// A real shell with the integration, in a home folder without start files of its own.
struct Session {
  // In order of arrival, so a test can compare the whole run at once.
  std::vector<Mark> marks;
  std::vector<std::string> titles;
  // Every byte read from the terminal, for searches and for the failure messages.
  std::string raw;
};

// Types the lines one at a time and collects the output until the terminal closes or 15 seconds
// pass. The lines should end with "exit", or the call lasts the full 15 seconds. Reaching the
// deadline is not reported here; it shows in the marks the caller compares.
Session run_shell(const fs::path& shell, const fs::path& data, const fs::path& home,
                  const std::vector<std::string>& lines, const std::string& nonce) {
  const auto start = integration::spec(data, shell, true);
  env::Launch launch;
  launch.working_folder = home.string();
  launch.nonce = nonce;
  // Bash already has the path of its start file in its arguments; zsh has to be pointed to its
  // folder through the environment.
  if (start.kind == ShellKind::Zsh) launch.zsh_folder = integration::zdotdir(data).string();
  env::Pairs inherited{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  pty::ShellSpec spec;
  spec.shell = shell;
  spec.args = start.args;
  spec.cwd = home;
  spec.env = env::shell_env(inherited, "0123456789abcdef0123456789abcdef", launch, {});
  spec.nonce = nonce;
  auto s = pty::spawn(spec);
  EXPECT_TRUE(s) << s.error().message;
  Session out;
  // EXPECT_TRUE lets the function go on after a failure, so it has to leave here before s is used.
  if (!s) return out;
  marks::Marks reader;
  reader.reset(nonce);
  OscTitle titles;
  // One line per prompt, so that no typed-ahead text mixes with the shell's start.
  std::size_t prompts_seen = 0;
  std::size_t next_line = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{s->master_fd(), POLLIN, 0};
    // A timeout goes back to the deadline check, so a silent shell can't hold the loop in read.
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::read(s->master_fd(), buf, sizeof buf);
    // On Linux, reading the master fails once the shell's side is closed, so an error here is the
    // normal end of a session.
    if (n <= 0) break;
    std::string_view piece(buf, static_cast<std::size_t>(n));
    out.raw.append(piece);
    std::vector<Mark> found;
    // found is new for each read, while reader and titles live across reads and can finish a
    // sequence that was split between two of them.
    reader.feed(piece, found);
    titles.feed(piece, out.titles);
    for (auto& m : found) {
      if (std::holds_alternative<Prompt>(m)) ++prompts_seen;
      out.marks.push_back(m);
    }
    // Line i is typed once i + 1 prompts have been seen: the first prompt releases lines[0]. It is
    // a loop because one read can bring more than one prompt.
    while (next_line < prompts_seen && next_line < lines.size()) {
      std::string typed = lines[next_line++] + "\r";
      EXPECT_EQ(::write(s->fd.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
  }
  auto status = s->child.try_wait();
  // A shell that has not ended by now is handed over to be ended; s is moved from and must not be
  // used afterwards.
  if (!status) pty::end_spawned(std::move(*s), pty::StopTiming{});
  return out;
}

class RealShell : public ::testing::TestWithParam<const char*> {};

TEST_P(RealShell, PrintsMarksAndTitles) {
  fs::path shell = GetParam();
  if (!fs::exists(shell)) GTEST_SKIP() << shell << " is not installed";
  testing::TempDir data, home;
  // Zsh can open its new-user setup instead of a prompt when the user has no start file, so one is
  // provided.
  std::ofstream(home.path / ".zshrc") << "PS1='$ '\n";
  ASSERT_TRUE(files::write(data.path));
  const std::string nonce = "5eed5eed5eed";
  auto session = run_shell(shell, data.path, home.path,
                           {"true", "false", "echo \"[${BRELK_NONCE-unset}]\"",
                            "printf '\\033]0;hello title\\007'", "echo \xC3\xA9", "exit"},
                           nonce);
  // Each command gives Command, Done and Prompt in that order. Nothing has run before the first
  // prompt, so it has no Done, and "exit" has none because the shell is gone before another
  // prompt.
  std::vector<Mark> expected{
      Prompt{},
      Command{"true"}, Done{0}, Prompt{},
      Command{"false"}, Done{1}, Prompt{},
      Command{"echo \"[${BRELK_NONCE-unset}]\""}, Done{0}, Prompt{},
      Command{"printf '\\033]0;hello title\\007'"}, Done{0}, Prompt{},
      Command{"echo \xC3\xA9"}, Done{0}, Prompt{},
      Command{"exit"},
  };
  EXPECT_EQ(session.marks, expected) << session.raw;
  // Equality also shows that the shell sent no title of its own.
  EXPECT_EQ(session.titles, std::vector<std::string>{"hello title"});
  // The nonce does not reach child processes; the typed line travels percent-encoded.
  EXPECT_NE(session.raw.find("[unset]"), std::string::npos);
  EXPECT_NE(session.raw.find("cmd=echo%20%C3%A9\x07"), std::string::npos);
}

// A program in the terminal looks for the nonce where a shell's start leaves traces (its
// environment as started, its descriptors) and prints a mark with what it found.
TEST_P(RealShell, AProgramInTheTerminalCannotForgeMarks) {
  const fs::path shell = GetParam();
  if (!fs::exists(shell)) GTEST_SKIP() << shell << " is not installed";
  testing::TempDir data, home;
  std::ofstream(home.path / ".zshrc") << "PS1='$ '\n";
  ASSERT_TRUE(files::write(data.path));
  const std::string nonce = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
  // /proc/PID/environ shows the environment as it was when the shell was started, so unsetting a
  // variable later does not change it. Its entries end in NUL bytes, which tr turns into lines for
  // sed. Inside the command substitution $$ is still the shell's own process.
  const std::string from_environ =
      "printf '\\033]133;C;n=%s;cmd=forged1\\007' \"$(tr '\\0' '\\n' </proc/$$/environ | sed -n "
      "'s/^BRELK_NONCE=//p')\"";
  // Read outside a command substitution, whose own pipe may take the free descriptor 3.
  const std::string from_fd =
      "timeout 2 head -c 64 /proc/$$/fd/3 >got 2>/dev/null; "
      "printf '\\033]133;C;n=%s;cmd=forged2\\007' \"$(cat got)\"";
  auto session = run_shell(shell, data.path, home.path,
                           {from_environ, from_fd, "echo \"[${BRELK_NONCE_FD-unset}]\"", "exit"},
                           nonce);
  for (const auto& m : session.marks) {
    // The typed line comes back as a Command too and contains the word forged1 or forged2, so the
    // test compares whole lines instead of searching for the word.
    if (const auto* c = std::get_if<Command>(&m)) {
      EXPECT_NE(c->line, "forged1") << session.raw;
      EXPECT_NE(c->line, "forged2") << session.raw;
    }
  }
  // The shell's own marks still came, and the announcement went with the start file.
  EXPECT_GE(std::count(session.marks.begin(), session.marks.end(), Mark{Prompt{}}), 4) << session.raw;
  EXPECT_NE(session.raw.find("[unset]"), std::string::npos) << session.raw;
}

INSTANTIATE_TEST_SUITE_P(Shells, RealShell, ::testing::Values("/usr/bin/bash", "/usr/bin/zsh"),
                         [](const auto& info) {
                           // Test names can't contain slashes, so the path is reduced to "bash" or
                           // "zsh".
                           return std::string(fs::path(info.param).filename());
                         });

TEST(RealBash, UserDebugTrapStillRunsForTheSameCommands) {
  testing::TempDir data, home;
  // Bash started with --rcfile does not read .bash_profile by itself, so the trap is set only if
  // the integration's start file brings it in. The trap saves $? first, because the test after it
  // would overwrite it.
  std::ofstream(home.path / ".bash_profile")
      << "trap '__s=$?; [ \"$BASH_COMMAND\" = \"true\" ] && echo USER-TRAP-$__s' DEBUG\n";
  ASSERT_TRUE(files::write(data.path));
  auto session = run_shell("/usr/bin/bash", data.path, home.path, {"false", "true", "exit"}, "n1");
  // The trap's own test fails for "false" and "exit"; that status must not show up in the Done
  // marks.
  std::vector<Mark> expected{Prompt{}, Command{"false"}, Done{1}, Prompt{}, Command{"true"},
                             Done{0}, Prompt{}, Command{"exit"}};
  EXPECT_EQ(session.marks, expected) << session.raw;
  // The user's trap sees the status of the command before it, as without the integration.
  EXPECT_NE(session.raw.find("USER-TRAP-1"), std::string::npos) << session.raw;
}

// The user's own ZDOTDIR and the integration's folder compete for one variable: zsh has to start
// in the integration's folder and end up with the user's value.
TEST(RealZsh, UserZdotdirComesBack) {
  testing::TempDir data, home, user;
  std::ofstream(user.path / ".zshenv") << "export FROM_USER_ZSHENV=yes\n";
  std::ofstream(user.path / ".zshrc") << "PS1='$ '\n";
  ASSERT_TRUE(files::write(data.path));
  env::Launch launch;
  launch.working_folder = home.path.string();
  launch.nonce = "abc";
  launch.zsh_folder = integration::zdotdir(data.path).string();
  pty::ShellSpec spec;
  spec.shell = "/usr/bin/zsh";
  spec.cwd = home.path;
  spec.env = env::shell_env({{"HOME", home.path.string()}, {"ZDOTDIR", user.path.string()},
                             {"PATH", "/usr/bin:/bin"}},
                            "0123456789abcdef0123456789abcdef", launch, {});
  auto s = pty::spawn(spec);
  ASSERT_TRUE(s);
  // The echoed input holds the unexpanded $ZDOTDIR, so the search below can match only what echo
  // printed. The exit on the same line ends the shell without waiting for marks.
  std::string cmd = "echo \"z=$ZDOTDIR u=${BRELK_USER_ZDOTDIR-none} f=$FROM_USER_ZSHENV\"; exit\r";
  ASSERT_GT(::write(s->fd.get(), cmd.data(), cmd.size()), 0);
  auto out = testing::read_master(s->master_fd());
  s->child.wait();
  // "u=none" shows that the helper variable is gone, and "f=yes" that the user's .zshenv was run.
  EXPECT_NE(out.find("z=" + user.path.string() + " u=none f=yes"), std::string::npos) << out;
}

}  // namespace
}  // namespace brelk::terminal
