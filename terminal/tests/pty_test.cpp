/*
 * Starts real shells on pseudo-terminals and checks what reaches them and how they end. Most cases
 * build a ShellSpec, pass it to spawn, read the shell's output from the master and then look at
 * the child's status. The stop cases signal process groups and compare the returned record, which
 * pairs each signal with the groups that got it. Expected output lines end in "\r\n" because the
 * terminal turns a newline into that pair.
 */
#include "terminal/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal::pty {
namespace {

using testing::read_master;
using testing::TempDir;

// The environment is exactly these two entries, so a case that needs another variable has to add
// it to spec.env before it calls spawn.
ShellSpec sh_spec(const std::string& script, std::filesystem::path cwd = "/") {
  ShellSpec spec;
  spec.shell = "/bin/sh";
  spec.args = {"/bin/sh", "-c", script};
  spec.cwd = std::move(cwd);
  spec.env = {{"HOME", "/"}, {"PATH", "/usr/bin:/bin"}};
  return spec;
}

TEST(ResolveShell, Cases) {
  TempDir dir;
  auto plain = dir.path / "plain";
  std::ofstream(plain) << "x";
  ::chmod(plain.c_str(), 0644);

  auto ok = resolve_shell(std::filesystem::path("/bin/sh"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "/bin/sh");

  // A folder normally carries execute bits too, so a look at the mode alone would let it through.
  auto folder = resolve_shell(std::filesystem::path("/tmp"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, StartKind::NotExecutable);

  auto no_x = resolve_shell(plain);
  ASSERT_FALSE(no_x);
  EXPECT_EQ(no_x.error().kind, StartKind::NotExecutable);
  EXPECT_EQ(no_x.error().message, "the file has no execute right");

  auto missing = resolve_shell(dir.path / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, StartKind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  auto fallback = resolve_shell(std::nullopt);
  ASSERT_TRUE(fallback);  // zsh, bash or sh: one of them is on every system
  // An empty path counts as no choice and gives the same shell as std::nullopt.
  auto empty = resolve_shell(std::filesystem::path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, *fallback);
}

// "/" has no file name, so the whole path is the name. The byte 0xFF cannot occur in UTF-8 and is
// replaced by U+FFFD, which is EF BF BD.
TEST(ShellName, FileNameOrWholePath) {
  EXPECT_EQ(shell_name("/usr/bin/zsh"), "zsh");
  EXPECT_EQ(shell_name("/"), "/");
  EXPECT_EQ(shell_name("/bin/b\xFFsh"), "b\xEF\xBF\xBDsh");
}

TEST(Spawn, EnvironmentFolderAndMaskReachTheShell) {
  TempDir dir;
  auto spec = sh_spec(
      "echo \"cwd=$(pwd)\"; echo \"mask=$(umask)\"; echo \"tty=$(tty)\"; "
      "echo \"size=$(stty size)\"; env | sort; exit 3",
      dir.path);
  spec.umask = 027;
  spec.cols = 100;
  spec.rows = 30;
  spec.env.emplace_back("ONLY_THIS", "yes");
  // The shell's path wins over a SHELL entry from the caller: the output must show /bin/sh and no
  // trace of this value.
  spec.env.emplace_back("SHELL", "/bin/ignored");
  ::setenv("BRELK_TEST_LEAK", "1", 1);
  // BRELK_TEST_LEAK is set in this process but not in spec.env, so finding it in the output would
  // mean that the parent's environment was passed on.
  auto s = spawn(spec);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(s->tty);
  EXPECT_GT(s->pid, 0u);
  EXPECT_NE(s->fd.get(), s->master_fd());
  std::string out = read_master(s->master_fd());
  // Read first, then wait: the master is drained until the shell's side closes, so the shell
  // cannot block on a full terminal buffer while this thread waits for it.
  auto status = s->child.wait();
  ::unsetenv("BRELK_TEST_LEAK");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
  EXPECT_NE(out.find("cwd=" + dir.path.string() + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mask=0027\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tty=" + *s->tty + "\r\n"), std::string::npos) << out;
  // stty prints the rows before the columns, so 100 columns and 30 rows read as "30 100".
  EXPECT_NE(out.find("size=30 100\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ONLY_THIS=yes\r\n"), std::string::npos);
  EXPECT_NE(out.find("SHELL=/bin/sh\r\n"), std::string::npos);
  EXPECT_EQ(out.find("BRELK_TEST_LEAK"), std::string::npos);
  EXPECT_EQ(out.find("/bin/ignored"), std::string::npos);
}

TEST(Spawn, ChildHasDefaultSignalsCleanMaskAndNoInheritedDescriptors) {
  // A descriptor without close-on-exec and an ignored, blocked signal in the parent.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Ignored signals and the blocked mask both survive fork and exec, so the shell would inherit
  // these two settings unless spawn resets them.
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  auto s = spawn(sh_spec("ls /proc/self/fd | tr '\\n' ' '; echo; grep -E 'SigBlk|SigIgn' /proc/self/status"));
  // Both settings are restored before the first assertion on s, because a failed ASSERT leaves the
  // function and would hand them to the next test.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(s) << s.error().message;
  std::string out = read_master(s->master_fd());
  s->child.wait();
  ::close(leaked);
  // ls itself opens one descriptor (3) for the listing; nothing else beyond 0, 1, 2.
  EXPECT_NE(out.find("0 1 2 3 \r\n"), std::string::npos) << out;
  // The masks are hexadecimal with one bit for each signal; an inherited block of SIGUSR1 (10 on
  // common Linux systems) would show as 200.
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
  EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

// Without args the shell gets "-bash" as $0, and the leading dash is what makes it a login shell.
// The folder in cwd does not exist, so the shell starts in HOME instead.
TEST(Spawn, EmptyArgumentsStartALoginShell) {
  ShellSpec spec;
  spec.shell = "/bin/bash";
  spec.cwd = "/nonexistent-folder";
  TempDir home;
  spec.env = {{"HOME", home.path.string()}, {"PATH", "/usr/bin:/bin"}};
  auto s = spawn(spec);
  ASSERT_TRUE(s) << s.error().message;
  std::string out;
  auto write_all = [&](std::string_view text) { ASSERT_EQ(::write(s->fd.get(), text.data(), text.size()), (ssize_t)text.size()); };
  // The typed line ends with exit, so read_master stops at the end of the output and not at its
  // ten second limit.
  write_all("echo \"zero=$0 dir=$PWD\"; exit\n");
  out = read_master(s->master_fd());
  s->child.wait();
  // The terminal also echoes the typed line, but there $0 and $PWD are still unexpanded, so only
  // the shell's own output can match.
  EXPECT_NE(out.find("zero=-bash dir=" + home.path.string()), std::string::npos) << out;
}

// The file exists and has its execute bits, so the missing interpreter shows up only at exec. The
// failure must still come back through spawn's result.
TEST(Spawn, ExecFailureIsReported) {
  TempDir dir;
  auto script = dir.path / "bad";
  std::ofstream(script) << "#!/nonexistent/interpreter\n";
  ::chmod(script.c_str(), 0755);
  ShellSpec spec;
  spec.shell = script;
  spec.args = {script.string()};
  spec.cwd = "/";
  auto s = spawn(spec);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, StartKind::SpawnFailed);
  EXPECT_NE(s.error().message.find("exec"), std::string::npos) << s.error().message;
}

TEST(Stop, ShellThatExitsOnHangUpGetsOnlySigHup) {
  auto s = spawn(sh_spec("while :; do read x; done"));
  ASSERT_TRUE(s);
  read_master(s->master_fd(), std::chrono::milliseconds(100));
  pid_t pid = static_cast<pid_t>(s->pid);
  // The same group is given twice but must be signalled and recorded once. The callback reaps the
  // child while stop_groups waits; an ended child that nobody has reaped still exists for kill.
  StopRecord record = stop_groups({pid, pid}, StopTiming{}, [&] { s->child.try_wait(); });
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].first, SIGHUP);
  EXPECT_EQ(record[0].second, std::vector<pid_t>{pid});
  ASSERT_TRUE(s->child.exited());
  EXPECT_EQ(s->child.status()->signal, SIGHUP);
}

TEST(Stop, NothingToStopSendsNothing) {
  EXPECT_TRUE(stop_groups({}, StopTiming{}, {}).empty());
  auto s = spawn(sh_spec("exit 0"));
  ASSERT_TRUE(s);
  // The wait reaps the shell, so its group is gone before stop_groups looks for it.
  s->child.wait();
  EXPECT_TRUE(stop_groups({static_cast<pid_t>(s->pid)}, StopTiming{}, {}).empty());
}

TEST(Stop, ShellIgnoringHangUpAndTerminateIsKilledWithinTheBound) {
  auto s = spawn(sh_spec("trap '' HUP TERM; echo ready; while :; do read x; done"));
  ASSERT_TRUE(s);
  // The script prints "ready" after its trap is set. A hang-up sent earlier would end the shell at
  // once and leave one entry in the record, not three.
  ASSERT_NE(read_master(s->master_fd(), std::chrono::seconds(5), "ready").find("ready"), std::string::npos);
  StopTiming timing{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                    std::chrono::milliseconds(20)};
  auto t0 = std::chrono::steady_clock::now();
  StopRecord record = end_spawned(std::move(*s), timing);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0].first, SIGHUP);
  EXPECT_EQ(record[1].first, SIGTERM);
  EXPECT_EQ(record[2].first, SIGKILL);
  // Two waits of 300 ms pass, one after SIGHUP and one after SIGTERM, before SIGKILL is sent.
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(signals_text(record), "[1, 15, 9]");
}

TEST(Stop, DaemonTimingKillsAnIgnoringShellAfterFiveSeconds) {
  auto s = spawn(sh_spec("trap '' HUP TERM; echo ready; while :; do read x; done"));
  ASSERT_TRUE(s);
  read_master(s->master_fd(), std::chrono::seconds(5), "ready");
  pid_t pid = static_cast<pid_t>(s->pid);
  auto t0 = std::chrono::steady_clock::now();
  StopRecord record = stop_groups({pid}, StopTiming{}, [&] { s->child.try_wait(); });
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[2].first, SIGKILL);
  // The default StopTiming must give an ignoring shell five seconds in total before SIGKILL, with
  // half a second of slack for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(5000));
  EXPECT_LT(took, std::chrono::milliseconds(5500));
  auto status = s->child.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(Abandon, EndsTheShellOnItsOwnThreadAndLogs) {
  auto s = spawn(sh_spec("while :; do read x; done"));
  ASSERT_TRUE(s);
  pid_t pid = static_cast<pid_t>(s->pid);
  // The log callback runs on another thread, so it holds its own shares of the list and the mutex;
  // both stay alive even if an assertion ends this test early.
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  auto done = abandon(std::move(*s), StopTiming{}, [lines, mutex](std::string_view l) {
    std::lock_guard lock(*mutex);
    lines->emplace_back(l);
  });
  ASSERT_TRUE(done);
  ASSERT_EQ(done->wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto record = done->get();
  ASSERT_EQ(record.size(), 1u);
  std::lock_guard lock(*mutex);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], "abandon the shell " + std::to_string(pid));
  EXPECT_EQ((*lines)[1], "the abandoned shell " + std::to_string(pid) + " ended after the signals [1]");
  // Signal 0 only tests whether the process exists. It would still succeed for an unreaped child,
  // so this also shows that the shell was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Foreground, GroupOfARunningProgram) {
  auto s = spawn(sh_spec("sleep 5"));
  ASSERT_TRUE(s);
  std::optional<pid_t> fg;
  // The foreground group may not be set yet when spawn returns, so it is asked for up to 200
  // times, 5 ms apart, or about one second.
  for (int i = 0; i < 200 && !fg; ++i) {
    fg = foreground_group(s->master_fd());
    if (!fg) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fg);
  end_spawned(std::move(*s), StopTiming{});
}

}  // namespace
}  // namespace brelk::terminal::pty
