/*
 * Exercises the way from a path as a caller spells it to a usable folder, and on to a shell
 * running in that folder. The plain functions are called directly and judged by the value or error
 * they return. The spawning ones answer through a callback, so their tests wait on a condition
 * variable until the answer is stored under the mutex. Expected paths are built from a temporary
 * directory already in canonical form, so plain string comparison holds even where the system's
 * temporary folder is itself a link.
 */
#include "files/resolve.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <condition_variable>

#include "files/tests/support.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::folders::resolve {
namespace {

// A given form is kept only when it differs from the canonical path once its trailing slashes are
// dropped: "real//" leaves it empty, while "via" resolves to "real" and keeps "via".
TEST(ResolveTest, PathsAndTheirRefusals) {
  test::TempDir d;
  fs::create_directory(d.path / "real");
  fs::create_directory_symlink(d.path / "real", d.path / "via");
  std::ofstream(d.path / "file") << "x";
  EXPECT_EQ(resolve("rel/path").error().message, "the path rel/path is not absolute");
  auto plain = resolve((d.path / "real").string());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->identity);
  EXPECT_FALSE(plain->given);
  auto slashed = resolve((d.path / "real").string() + "//");
  EXPECT_FALSE(slashed->given);  // its given form equals the canonical path
  auto linked = resolve((d.path / "via").string());
  EXPECT_EQ(linked->path, (d.path / "real").string());
  EXPECT_EQ(linked->given, std::optional<std::string>((d.path / "via").string()));
  auto file = resolve((d.path / "file").string());
  EXPECT_EQ(file.error().code, ErrorCode::not_found);
  EXPECT_EQ(file.error().message, "the path " + (d.path / "file").string() + " is not a folder");
  EXPECT_EQ(resolve((d.path / "none").string()).error().code, ErrorCode::not_found);
  // When nothing but slashes is given, one stays, so the root never turns into an empty string.
  EXPECT_EQ(as_given("///"), "/");
  EXPECT_EQ(as_given("/a/b/"), "/a/b");
  // The result is the error itself, so an empty one means the folder passed. Unlike resolve, this
  // check refuses a link at the end of the path even though "via" leads to a real folder.
  EXPECT_EQ(check_folder((d.path / "via").string())->message, "the path is not a folder");
  EXPECT_FALSE(check_folder((d.path / "real").string()));
}

// The last field of the start decides what a refused subfolder means: false fails the call, true
// answers the base folder. "out" leads up to the temporary folder, so following it would start
// outside "f".
TEST(ResolveTest, StartFolderRefusesALinkAndFallsBack) {
  test::TempDir d;
  fs::create_directories(d.path / "f/sub");
  fs::create_directory_symlink(d.path, d.path / "f/out");
  EXPECT_EQ(start_folder({(d.path / "f").string(), "sub", false}).value(), (d.path / "f/sub").string());
  EXPECT_FALSE(start_folder({(d.path / "f").string(), "out", false}));
  EXPECT_EQ(start_folder({(d.path / "f").string(), "out", true}).value(), (d.path / "f").string());
}

TEST(ResolveTest, SpawnAnswersOnceOnItsThread) {
  test::TempDir d;
  std::mutex m;
  std::condition_variable cv;
  std::optional<ResolveDone> got;
  spawn(7, d.path.string(), std::nullopt, std::nullopt, [&](ResolveDone r) {
    std::lock_guard g(m);
    got = std::move(r);
    cv.notify_all();
  });
  // The answer may come before this lock is taken. The predicate then finds it stored and returns
  // at once, where a bare wait would miss the notification.
  std::unique_lock g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.has_value(); }));
  EXPECT_EQ(got->key, 7u);
  EXPECT_EQ(std::get<Resolved>(got->result).path, d.path.string());
}


// Holds the answer of one spawn_shell call. The callback from done() points at this object, which
// must therefore live until it has run; wait() moves the answer out, so it serves one call.
struct ShellWait {
  std::mutex m;
  std::condition_variable cv;
  std::optional<ShellDone> got;
  std::function<void(ShellDone)> done() {
    return [this](ShellDone r) {
      std::lock_guard g(m);
      got = std::move(r);
      cv.notify_all();
    };
  }
  ShellDone wait() {
    std::unique_lock g(m);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return got.has_value(); }));
    return std::move(*got);
  }
};

// A fake shell that prints its working folder and two variables, then ends.
std::filesystem::path fake_shell(const std::filesystem::path& dir) {
  auto p = dir / "fake-sh";
  // The stream is a temporary and closes at the end of this statement. Linux refuses to run a file
  // that is still open for writing.
  std::ofstream(p) << "#!/bin/sh\necho \"cwd=$(pwd)\"\necho \"version=$TERM_PROGRAM_VERSION\"\necho \"term=$TERM\"\n";
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(SpawnShellTest, StartsTheShellInTheStartFolderWithItsEnvironment) {
  test::TempDir d;
  fs::create_directories(d.path / "work/sub");
  ShellLaunch launch;
  launch.shell = fake_shell(d.path);
  launch.data = d.path / "data";
  launch.terminal = std::string(32, 'a');
  // Set on purpose, so that the missing nonce in the answer shows that it was withheld and not
  // that none was given.
  launch.nonce = "n0";
  ShellWait w;
  spawn_shell(9, Start{(d.path / "work").string(), "sub", false}, launch, std::nullopt, w.done());
  auto r = w.wait();
  EXPECT_EQ(r.key, 9u);
  auto* shell = std::get_if<NewShell>(&r.result);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->folder, (d.path / "work/sub").string());
  EXPECT_EQ(shell->shell_name, terminal::pty::shell_name(*launch.shell));
  EXPECT_EQ(r.folder, shell->folder);
  EXPECT_FALSE(shell->nonce) << "a shell with no integration files gets no nonce";
  std::string out = terminal::testing::read_master(shell->spawned.master_fd());
  shell->spawned.child.wait();
  // The script prints a bare line feed; the terminal's output processing turns it into "\r\n".
  EXPECT_NE(out.find("cwd=" + (d.path / "work/sub").string() + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("version=0.5.0\r\n"), std::string::npos) << out;
}

TEST(SpawnShellTest, FailuresAreAnsweredAsValues) {
  test::TempDir d;
  ShellLaunch launch;
  launch.data = d.path / "data";
  launch.terminal = std::string(32, 'a');
  {
    ShellWait w;  // the folder is not there
    spawn_shell(1, Start{(d.path / "gone").string(), std::nullopt, false}, launch, std::nullopt, w.done());
    auto r = w.wait();
    ASSERT_TRUE(std::holds_alternative<Refusal>(r.result));
    EXPECT_EQ(std::get<Refusal>(r.result).code, ErrorCode::not_found);
  }
  {
    // The start folder exists this time, so the error must be about the shell, and it comes as a
    // StartError instead of a Refusal.
    ShellWait w;  // the shell is not a program
    launch.shell = d.path / "no-such-shell";
    spawn_shell(2, Start{d.path.string(), std::nullopt, false}, launch, std::nullopt, w.done());
    auto r = w.wait();
    ASSERT_TRUE(std::holds_alternative<terminal::pty::StartError>(r.result));
    EXPECT_EQ(std::get<terminal::pty::StartError>(r.result).kind, terminal::pty::StartKind::NotFound);
  }
}

}  // namespace
}  // namespace brelk::folders::resolve
