// A shell starts in the folder that was checked, even when another one took its name since.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "terminal/pty.hpp"
#include "terminal/tests/pty_helpers.hpp"

namespace brelk::terminal::pty {
namespace {

TEST(SpawnFolder, TheCheckedFolderIsEnteredNotItsName) {
  testing::TempDir dir;
  const auto start = dir.path / "start";
  std::filesystem::create_directory(start);
  Fd checked(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(checked.valid());
  // Swapped between the check and the start.
  std::filesystem::rename(start, dir.path / "moved");
  std::filesystem::create_directory(start);

  ShellSpec spec;
  spec.shell = "/bin/sh";
  spec.args = {"/bin/sh", "-c", "echo \"cwd=$(pwd -P)\""};
  spec.cwd = start;
  spec.cwd_fd = checked.get();
  spec.env = {{"HOME", "/"}, {"PATH", "/usr/bin:/bin"}};
  auto s = spawn(spec);
  ASSERT_TRUE(s) << s.error().message;
  const std::string out = testing::read_master(s->master_fd());
  (void)s->child.wait();
  const auto moved = std::filesystem::canonical(dir.path / "moved");
  EXPECT_NE(out.find("cwd=" + moved.string() + "\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace brelk::terminal::pty
