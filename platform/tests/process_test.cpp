/*
 * Tests what the platform layer reads from the system about processes, socket peers, locales, boot
 * time and backup exclusion. The process tests start real programs through Child, which returns
 * from its constructor once the new program is in place and kills and reaps it at the end. Exit
 * watches are checked by ending such a child and waiting a bounded time for the callback. The
 * locale test changes the environment of the whole test process, so EnvGuard saves and restores
 * it.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "platform/backup.hpp"
#include "platform/boot.hpp"
#include "platform/locale.hpp"
#include "platform/peer.hpp"
#include "platform/tests/temp_dir.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A child process running `program` with `words` in `folder`, killed and reaped at the end.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> words, const fs::path& folder) {
    int ends[2];
    ::pipe2(ends, O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[0], 0);  // cat waits on a pipe nobody writes to
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      // execv wants writable strings and a null at the end; the pointers lead into `words`, which
      // is a copy of this constructor's own.
      std::vector<char*> argv;
      for (auto& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(ends[0]);
    // Kept open for the child's lifetime: closing it would give cat an end of file, and it would
    // exit in the middle of a test.
    stdin_ = ends[1];
    // Wait until the exec has happened: the executable is no longer this test program, and the
    // new program's arguments are in place (the kernel switches the executable first and sets
    // the arguments up a little later, when /proc/<pid>/cmdline reads empty).
    for (int i = 0; i < 400; ++i) {
      auto exe = process::path(pid());
      if (exe && exe->filename() != fs::read_symlink("/proc/self/exe").filename() && has_arguments()) break;
      ::usleep(5000);
    }
  }
  ~Child() {
    kill();
    ::close(stdin_);
  }
  // Valid until kill(), which sets the stored pid to -1; tests that need the number later copy it
  // first.
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  bool has_arguments() const {
    std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
    return cmdline.get() != std::char_traits<char>::eof();
  }
  // May be called twice, since the destructor calls it again. Once reaped, the pid can go to
  // another process, and a signal to -1 would reach every process this user may signal, so both
  // the reset and the check are needed.
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Leaves a zombie that keeps its pid until the destructor reaps it, so an exit watch meets an
  // ended process whose number cannot yet have been reused.
  void kill_without_reaping() { ::kill(pid_, SIGKILL); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(Process, ReadsPathWorkingFolderAndArgumentsOfARealChild) {
  TempDir dir;
  Child two_words("/bin/sleep", {"sleep-by-another-name", "30"}, dir.path());
  // The path comes from the executable, not from the first argument, which is deliberately
  // different here. Where /bin/sleep is a symbolic link the kernel reports its target, hence
  // canonical().
  EXPECT_EQ(process::path(two_words.pid()), fs::canonical("/bin/sleep"));
  EXPECT_EQ(process::cwd(two_words.pid()), fs::canonical(dir.path()));
  EXPECT_EQ(process::argv(two_words.pid()), (process::Argv{"sleep-by-another-name", "30"}));

  Child one_word("/bin/cat", {"cat"}, dir.path());
  // A missing second argument is nullopt, distinct from an empty one.
  EXPECT_EQ(process::argv(one_word.pid()), (process::Argv{"cat", std::nullopt}));

  Child latin1("/bin/cat", {"caf\xE9"}, dir.path());
  // A lone E9 byte is not valid UTF-8, so it comes back as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(process::argv(latin1.pid())->first, "caf\xEF\xBF\xBD");
}

TEST(Process, AReplacedProgramKeepsItsPath) {
  TempDir dir;
  fs::copy_file("/bin/sleep", dir / "brelk-app");
  fs::permissions(dir / "brelk-app", fs::perms::owner_all);
  Child child(dir / "brelk-app", {"brelk-app", "30"}, dir.path());
  fs::remove(dir / "brelk-app");
  // Linux adds " (deleted)" to the link of a removed executable; the expected path does not have
  // it.
  EXPECT_EQ(process::path(child.pid()), fs::canonical(dir.path()) / "brelk-app");
}

TEST(Process, AncestorsListTheProcessAndItsParentsBeforePidOne) {
  TempDir dir;
  Child child("/bin/sleep", {"sleep", "30"}, dir.path());
  const auto list = process::ancestors(child.pid(), 32);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], child.pid());
  EXPECT_EQ(list[1], static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(std::count(list.begin(), list.end(), 1u), 0);
  // The limit counts the process itself: with 1 the parent is left out, and with 0 the list is
  // empty.
  EXPECT_EQ(process::ancestors(child.pid(), 1), std::vector<std::uint32_t>{child.pid()});
  EXPECT_TRUE(process::ancestors(1, 32).empty());
  EXPECT_TRUE(process::ancestors(0, 32).empty());
  EXPECT_TRUE(process::ancestors(child.pid(), 0).empty());
}

TEST(Process, ExitWatchRunsOnceWhenTheProcessEnds) {
  TempDir dir;
  Child child("/bin/sleep", {"sleep", "30"}, dir.path());
  std::promise<std::string> ran;
  auto seen = ran.get_future();
  // The callback refers to the promise, so the watch is declared after it and goes first. A second
  // call would throw, since a promise takes only one value.
  auto watch = process::watch_exit(child.pid(), std::nullopt, [&ran] { ran.set_value("exited"); });
  ASSERT_TRUE(watch) << watch.error().message();
  child.kill_without_reaping();
  ASSERT_EQ(seen.wait_for(std::chrono::milliseconds(600)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "exited");
}

TEST(Process, DroppedExitWatchNeverCalls) {
  TempDir dir;
  Child child("/bin/sleep", {"sleep", "30"}, dir.path());
  // Shared with the callback, so the counter stays alive for as long as any copy of the callback
  // does.
  auto calls = std::make_shared<std::atomic<int>>(0);
  {
    auto watch = process::watch_exit(child.pid(), std::nullopt, [calls] { ++*calls; });
    ASSERT_TRUE(watch);
  }
  child.kill();
  // The watch thread sees the cancel flag, set before the exit, whenever it wakes.
  auto queue = process::open_exit_queue(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(queue);
  // The wait also gives a stray callback half a second to show up before the counter is read.
  EXPECT_FALSE(process::wait_exit_queue(queue->get()));  // our own process: 500 ms, no exit
  EXPECT_EQ(calls->load(), 0);
}

TEST(Process, AGoneProcessIsAnError) {
  TempDir dir;
  std::uint32_t gone = 0;
  {
    // The end of the block kills and reaps the child, so neither a process nor a zombie holds the
    // pid afterwards.
    Child child("/bin/sleep", {"sleep", "30"}, dir.path());
    gone = child.pid();
  }
  EXPECT_EQ(process::path(gone).error().code, ENOENT);
  EXPECT_EQ(process::open_exit_queue(gone).error().code, ESRCH);
  EXPECT_FALSE(process::watch_exit(gone, std::nullopt, [] {}));
  EXPECT_EQ(process::start_time(gone).error().code, ENOENT);
}

// A pid names one process only together with its start time: a watch asked for the process that
// started at another time refuses the one holding the pid now, as it would a gone process.
TEST(Process, AnExitWatchTakesOnlyTheProcessThatStartedAtItsTime) {
  TempDir dir;
  Child child("/bin/sleep", {"sleep", "30"}, dir.path());
  auto start = process::start_time(child.pid());
  ASSERT_TRUE(start) << start.error().message();
  // Field 22 counts clock ticks since boot: a process started now lies past our own start.
  auto ours = process::start_time(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(ours);
  // Equal is allowed: ticks are coarse, and both processes can start within the same one.
  EXPECT_GE(*start, *ours);
  EXPECT_EQ(process::start_time(child.pid()), start);

  // One tick off is enough to be refused, although the pid is alive.
  auto other = process::watch_exit(child.pid(), *start + 1, [] {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, ESRCH);

  std::promise<std::string> ran;
  auto seen = ran.get_future();
  auto watch = process::watch_exit(child.pid(), *start, [&ran] { ran.set_value("exited"); });
  ASSERT_TRUE(watch) << watch.error().message();
  child.kill_without_reaping();
  ASSERT_EQ(seen.wait_for(std::chrono::milliseconds(600)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "exited");
}

TEST(Peer, CredentialsOfASocketPair) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  auto cred = peer::credentials(ends[0]);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->uid, ::getuid());
  EXPECT_EQ(cred->pid, static_cast<std::uint32_t>(::getpid()));
  // Both ends were made by this process, so the peer's user is our own.
  EXPECT_EQ(peer::uid_of(ends[1]), peer::own_uid());
  auto who = peer::peer_of(ends[1]);
  ASSERT_TRUE(who);
  EXPECT_EQ(who->binary, fs::read_symlink("/proc/self/exe"));
  ::close(ends[0]);
  ::close(ends[1]);

  // Relies on descriptor 1000 not being open in the test process.
  EXPECT_EQ(peer::credentials(0 + 1000).error().code, EBADF);
}

TEST(Peer, OnlyTheWindowAppBesideTheDaemonCounts) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "elsewhere");
  for (auto rel : {"bin/brelk-daemon", "bin/brelk-app", "bin/brelk", "elsewhere/brelk-app"}) {
    testing::write_file(dir / rel, "");
  }
  fs::create_directory_symlink("bin", dir / "via-link");
  const auto daemon = dir / "bin/brelk-daemon";
  // Both the file name and the folder must match, and the folder is compared after links and "."
  // are resolved: via-link/brelk-app is bin/brelk-app, while the same name in elsewhere does not
  // count.
  const struct {
    std::optional<fs::path> peer;
    bool counts;
  } cases[] = {
      {dir / "bin/brelk-app", true},
      {dir / "via-link/brelk-app", true},
      {dir / "bin/./brelk-app", true},
      {dir / "bin/brelk", false},
      {dir / "elsewhere/brelk-app", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer::is_window_app(c.peer, daemon), c.counts) << (c.peer ? c.peer->string() : "none");
  }
  EXPECT_TRUE(peer::is_window_app(dir / "bin/brelk-app", dir / "via-link/brelk-daemon"));
}

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<const char*> names) {
    for (const char* n : names) {
      const char* v = std::getenv(n);
      // Copied before unsetenv, which may invalidate the pointer from getenv. An unset variable is
      // kept as nullopt, so it is not put back as an empty one.
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(n);
    }
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved_) {
      if (v) {
        ::setenv(n.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(n.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Locale, ShellLanguageDefersToTheEnvironment) {
  EnvGuard env{"LANG", "LC_ALL", "LC_CTYPE"};
  // Machines differ in the locales they have installed, so the expected fallback is worked out
  // here.
  const std::string fallback = locale::is_known("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
  EXPECT_TRUE(locale::is_known("C.UTF-8"));
  EXPECT_FALSE(locale::is_known("xx_NOWHERE.UTF-8"));
  // Read as a C string this name would shrink to "C"; the embedded NUL must make it unknown
  // instead.
  EXPECT_FALSE(locale::is_known(std::string("C\0.UTF-8", 8)));

  ::setenv("LANG", "", 1);
  // An empty LANG counts as unset, so a language is still offered.
  EXPECT_EQ(locale::shell_lang(std::nullopt), fallback);
  EXPECT_EQ(locale::shell_lang("xx_NOWHERE"), fallback);
  EXPECT_EQ(locale::shell_lang("C"), "C.UTF-8");
  ::setenv("LC_ALL", "C", 1);
  // Nullopt means the environment already decides: LC_ALL is set, even if only to "C". LC_CTYPE
  // has the same effect below.
  EXPECT_EQ(locale::shell_lang("C"), std::nullopt);
  ::unsetenv("LC_ALL");
  ::setenv("LC_CTYPE", "C.UTF-8", 1);
  EXPECT_EQ(locale::shell_lang(std::nullopt), std::nullopt);
}

TEST(Locale, SystemIdentifierFromALocaleFile) {
  const struct {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"LANG=en_GB.UTF-8\n", "en_GB"},
      {"# comment\nLC_TIME=de_DE.UTF-8\nLANG=\"fr_FR.UTF-8@euro\"\n", "fr_FR"},
      {"export LANG='pt_BR'\n", "pt_BR"},
      {"LANGUAGE=en_US:en\n", std::nullopt},
      {"", std::nullopt},
  };
  // The encoding and the modifier are cut off, so "fr_FR.UTF-8@euro" gives "fr_FR". Quotes and a
  // leading export are accepted, but LANGUAGE must not pass for LANG.
  for (const auto& c : cases) EXPECT_EQ(locale::identifier_in(c.text), c.id) << c.text;
}

TEST(Machine, BootTimeAndBackupFlag) {
  EXPECT_EQ(boot::btime_in("cpu 1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000u);
  EXPECT_EQ(boot::btime_in("btime -5\n").error().message(), "the boot time is negative");
  EXPECT_FALSE(boot::btime_in("cpu 1\n"));
  auto booted = boot::boot_time();
  ASSERT_TRUE(booted) << booted.error().message();
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GT(*booted, 0u);
  EXPECT_LE(*booted, static_cast<std::uint64_t>(now));
  // A second reading has to give the same value.
  EXPECT_EQ(boot::boot_time(), booted);

  EXPECT_TRUE(backup::exclude_from_backup("/tmp/scrollback"));
  EXPECT_EQ(backup::exclude_from_backup("/tmp/caf\xE9").error().message(), "the path is not UTF-8");
}

}  // namespace
}  // namespace brelk
