/*
 * Checks how the data folder is prepared, where the standard one lies, and how its lock keeps a
 * second process out. Preparation comes first: DataDir::prepare yields the object whose lock()
 * opens the lock file under run. Steps that change the environment or need a second process run in
 * a forked child, whose exit status carries the result back.
 */
#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/data_lock.hpp"
#include "platform/tests/child.hpp"
#include "platform/tests/temp_dir.hpp"

namespace brelk {
namespace {

namespace fs = std::filesystem;
using testing::in_child;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

mode_t mode_of(const fs::path& path) {
  // Zeroed so that a failed stat gives mode 0, which matches none of the expected modes.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(DataFolder, PreparesTheFolderAndRunWithPrivateModes) {
  TempDir dir;
  const auto data = dir / "com.quenor.brelk";
  auto prepared = DataDir::prepare(data);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "run"), 0700u);

  // Widens both modes, including the sticky bit on run, to show that preparing an existing folder
  // sets them back to 0700.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((data / "run").c_str(), 01777), 0);
  ASSERT_TRUE(DataDir::prepare(data));
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "run"), 0700u);
}

TEST(DataFolder, RefusesMissingParentsAndNonFolders) {
  TempDir dir;
  // Preparation makes the data folder itself but not a missing parent.
  auto no_parent = DataDir::prepare(dir / "missing/com.quenor.brelk");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().code, ENOENT);

  fs::create_directory(dir / "data");
  write_file(dir / "data/run", "not a folder");
  auto file_run = DataDir::prepare(dir / "data");
  ASSERT_FALSE(file_run);
  EXPECT_EQ(file_run.error().code, ENOTDIR);
  EXPECT_EQ(file_run.error().message(), (dir / "data/run").string() + " is not a folder");
}

TEST(DataFolder, TheStandardFolderGetsItsShareFolders) {
  TempDir home;
  // HOME changes in the child alone. Each step has its own exit code from 1 to 4, so the status
  // names the one that failed.
  const int status = in_child([&] {
    ::setenv("HOME", home.path().c_str(), 1);
    auto standard = data::standard_dir();
    if (!standard || *standard != home / ".local/share/com.quenor.brelk") return 1;
    if (!DataDir::prepare(*standard)) return 2;
    ::setenv("HOME", "", 1);
    auto unset = data::standard_dir();
    if (unset || unset.error().message() != "HOME is not set") return 3;
    ::unsetenv("HOME");
    if (data::standard_dir()) return 4;
    return 0;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(mode_of(home / ".local"), 0700u);
  EXPECT_EQ(mode_of(home / ".local/share"), 0700u);
  EXPECT_EQ(mode_of(home / ".local/share/com.quenor.brelk/run"), 0700u);
}

TEST(DataLock, HeldByOneProcessAndRefusedToAnother) {
  TempDir dir;
  auto data = DataDir::prepare(dir / "d");
  ASSERT_TRUE(data);
  auto held = data->lock();
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->has_value());
  EXPECT_TRUE(::fcntl((*held)->fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(mode_of(dir / "d/run/daemon.lock"), 0600u);

  // Another process is refused while this one holds the lock.
  EXPECT_EQ(in_child([&] {
              // A lock held elsewhere is a successful result without a value, which keeps it apart
              // from a real error.
              auto other = data->lock();
              return other && !other->has_value() ? 0 : 1;
            }),
            0);

  // Longer than the new content, so digits would remain after "42\n" if write_pid did not cut the
  // file.
  write_file(dir / "d/run/daemon.lock", "1234567890\n");
  ASSERT_TRUE((*held)->write_pid(42));
  EXPECT_EQ(read_file(dir / "d/run/daemon.lock"), "42\n");

  // Destroying the lock object releases the lock, and the next child can take it.
  held->reset();
  EXPECT_EQ(in_child([&] {
              auto other = data->lock();
              return other && other->has_value() ? 0 : 1;
            }),
            0);
}

}  // namespace
}  // namespace brelk
