// Start-up, the agent-side install and the stop, on the real daemon.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/tests/fixture.hpp"
#include "protocol/agent_text.hpp"
#include "protocol/hello.hpp"

namespace brelk::e2e {
namespace {

// Runs the real daemon binary against a temporary install and a temporary home, then checks what
// can be seen from outside: exit status, output, log lines, sockets, file modes and the files
// placed in the data folder. Runs that should end by themselves go through run_daemon, while those
// that should keep serving are held by a Daemon object. State passes from one daemon to the next
// only through the home folder, so the restart test waits for each exit before it starts a
// successor on the same home. The two helpers at the top read a file whole and report the mode of
// a path itself.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symlink reports its own mode and not its target's. A failed call is recorded as
// a test failure and the zeroed struct gives mode 0. Callers mask with 07777 for the permission
// bits or pass the whole value to S_ISSOCK for the file type.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(DaemonCommandLine, VersionAndBadArguments) {
  Install install;
  TempDir home;
  const std::string version = "brelk-daemon " + BuildId::current().text() + "\n";
  // The flag counts only as the first argument: anything after it is ignored, but "start
  // --version" is a usage error with status 2.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--version"}, 0, version, ""},
      {{"--version", "extra"}, 0, version, ""},
      {{"-v"}, 2, "", "usage: brelk-daemon [--version]\n"},
      {{"start", "--version"}, 2, "", "usage: brelk-daemon [--version]\n"},
  };
  for (const auto& c : cases) {
    auto ran = run_daemon(install, home.path, c.args);
    EXPECT_EQ(ran.status, c.status) << c.args[0];
    EXPECT_EQ(ran.out, c.out) << c.args[0];
    EXPECT_EQ(ran.err, c.err) << c.args[0];
  }
  // None of these made a data folder.
  EXPECT_FALSE(fs::exists(home.path / ".local/share/com.quenor.brelk"));
}

TEST(DaemonStart, ReadyLineSocketsInstallAndSigterm) {
  Install install;
  TempDir home;
  Daemon daemon(install, home.path);
  EXPECT_EQ(daemon.ready_line(), "ready\n");
  EXPECT_TRUE(daemon.ready_closed());  // the daemon closed its end after the line

  for (const auto& sock : {daemon.ui_sock(), daemon.agent_sock()}) {
    mode_t m = mode_of(sock);
    EXPECT_TRUE(S_ISSOCK(m)) << sock;
    EXPECT_EQ(m & 07777, 0600u) << sock;
  }
  EXPECT_TRUE(daemon.wait_log("the daemon serves " + daemon.ui_sock().string()));

  const fs::path skill = daemon.data() / "skills/brelk/SKILL.md";
  EXPECT_EQ(read_file(skill), agent_text::skill_text("brelk"));
  EXPECT_EQ(mode_of(skill) & 07777, 0600u);
  EXPECT_EQ(fs::read_symlink(daemon.data() / "bin/brelk"), install.dir.path / "brelk");

  daemon.terminate();
  EXPECT_EQ(daemon.wait_exit(), 0);
  // symlink_status looks at the entry itself. Only ui.sock goes at the stop; agent.sock stays
  // behind, which is why the next daemon on this home logs that it deleted one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.ui_sock())));
  EXPECT_TRUE(fs::exists(fs::symlink_status(daemon.agent_sock())));
  EXPECT_TRUE(daemon.wait_log("the daemon stops: Sigterm"));
  EXPECT_TRUE(daemon.wait_log("the daemon stopped in "));
}

TEST(DaemonStart, RestartKeepsAnUnchangedInstallAndMendsAChangedOne) {
  Install install;
  TempDir home;
  fs::path skill;
  fs::path data;
  fs::file_time_type written;
  {
    Daemon first(install, home.path);
    data = first.data();
    skill = data / "skills/brelk/SKILL.md";
    first.terminate();
    ASSERT_EQ(first.wait_exit(), 0);
  }
  // Back-date the file so that a rewrite would show in its time.
  written = fs::last_write_time(skill) - std::chrono::hours(1);
  fs::last_write_time(skill, written);
  {
    Daemon second(install, home.path);
    EXPECT_TRUE(second.wait_log("deleted the run/agent.sock of an earlier daemon"));
    // An equal time proves that the file was left alone; a rewrite with the same text would have
    // moved it forward by about an hour.
    EXPECT_EQ(fs::last_write_time(skill), written);
    second.terminate();
    ASSERT_EQ(second.wait_exit(), 0);
  }
  // A user's edit, a leftover temporary link and a link to elsewhere are all repaired.
  { std::ofstream(skill) << "edited"; }
  // create_symlink fails on an existing path, so the good link has to go before the wrong one can
  // take its place.
  fs::remove(data / "bin/brelk");
  fs::create_symlink("/nowhere/brelk", data / "bin/brelk");
  fs::create_symlink("/nowhere/brelk", data / "bin/brelk.new");
  Daemon third(install, home.path);
  EXPECT_EQ(read_file(skill), agent_text::skill_text("brelk"));
  EXPECT_EQ(fs::read_symlink(data / "bin/brelk"), install.dir.path / "brelk");
  // The leftover link points to nothing, so a plain exists on the path would follow it and answer
  // false even if it were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "bin/brelk.new")));
}

TEST(DaemonStart, SecondDaemonExitsTenAndTheFirstKeepsAnswering) {
  Install install;
  TempDir home;
  Daemon first(install, home.path);
  ASSERT_EQ(first.ready_line(), "ready\n");
  auto second = run_daemon(install, home.path, {});
  EXPECT_EQ(second.status, 10);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");

  App app(install, first.ui_sock());
  ASSERT_TRUE(app.send(hello_frame()));
  auto hello = app.read();
  ASSERT_TRUE(hello) << hello.error().message;
  EXPECT_EQ(hello->kind, Kind::Hello);
  auto read = Hello::from_body(hello->body);
  ASSERT_TRUE(read);
  // The pid in the reply ties ui.sock to the first daemon, so the second start did not take the
  // socket over.
  EXPECT_EQ(read->pid, static_cast<std::uint32_t>(first.pid()));
}

// HOME is padded so that run/ui.sock has exactly `bytes` bytes.
fs::path home_for_socket_length(const TempDir& base, std::size_t bytes) {
  const std::string tail = "/.local/share/com.quenor.brelk/run/ui.sock";
  // The 1 is the slash between the base and the padding. With a base of 20 bytes and the tail's
  // 42, now is 63; for 104 bytes the padding is 41 letters, and 20 + 1 + 41 + 42 gives 104.
  const std::size_t now = base.path.string().size() + 1 + tail.size();
  // The subtraction below is unsigned, so it needs now below bytes; strictly below also leaves at
  // least one letter of padding.
  EXPECT_LT(now, bytes);
  fs::path home = base.path / std::string(bytes - now, 'h');
  fs::create_directories(home);
  EXPECT_EQ((home.string() + tail).size(), bytes);
  return home;
}

TEST(DaemonStart, SocketPathOverTheLimitIsRefused) {
  Install install;
  TempDir base;
  fs::path home = home_for_socket_length(base, 104);
  auto ran = run_daemon(install, home, {});
  EXPECT_EQ(ran.status, 11);
  const fs::path data = home / ".local/share/com.quenor.brelk";
  const std::string path = (data / "run/ui.sock").string();
  // The file is compared as a whole, so the order of the keys and the lack of a final newline are
  // part of what is checked.
  EXPECT_EQ(read_file(data / "run/daemon.refusal"),
            R"({"bytes":104,"path":")" + path + R"(","reason":"socket-path-too-long"})");
}

TEST(DaemonStart, SocketPathAtTheLimitStartsWithoutTheAgentSocket) {
  Install install;
  TempDir base;
  // The name agent.sock is three bytes longer than ui.sock, so a home that puts ui.sock at exactly
  // 103 puts agent.sock at 106: one fits and the other does not.
  fs::path home = home_for_socket_length(base, 103);
  Daemon daemon(install, home);
  EXPECT_EQ(daemon.ready_line(), "ready\n");
  EXPECT_TRUE(fs::exists(fs::symlink_status(daemon.ui_sock())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(daemon.agent_sock())));
  EXPECT_TRUE(daemon.wait_log("the path of agent.sock has 106 bytes, over the limit of 103, so "
                              "the daemon runs without it"));
}

TEST(DaemonStart, LogsFolderThatIsAFileEndsTheStart) {
  Install install;
  TempDir home;
  const fs::path data = home.path / ".local/share/com.quenor.brelk";
  fs::create_directories(data);
  { std::ofstream(data / "logs") << "x"; }
  auto ran = run_daemon(install, home.path, {});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "brelk-daemon: " + (data / "logs").string() +
                         " is not ready: the path is not a folder\n");
}

TEST(DaemonStart, LeftoverUiSocketIsDeletedAndPrivateModesAreRepaired) {
  Install install;
  TempDir home;
  const fs::path data = home.path / ".local/share/com.quenor.brelk";
  fs::create_directories(data / "run");
  fs::create_directories(data / "logs");
  { std::ofstream(data / "run/ui.sock") << ""; }
  { std::ofstream(data / "logs/old.txt") << "x"; }
  // Set outright, so that the mode before the start does not depend on the umask of the test run.
  fs::permissions(data / "logs/old.txt", fs::perms(0644));
  Daemon daemon(install, home.path);
  EXPECT_TRUE(daemon.wait_log("deleted the run/ui.sock of an earlier daemon"));
  EXPECT_EQ(mode_of(data / "logs/old.txt") & 07777, 0600u);
  // The leftover was a plain file, so the type shows that a real socket now stands in its place.
  EXPECT_TRUE(S_ISSOCK(mode_of(daemon.ui_sock())));
}

}  // namespace
}  // namespace brelk::e2e
