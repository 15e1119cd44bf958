// A new file's mode follows the mask the program was started with, not the narrower one it
// runs under.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/atomic_write.hpp"
#include "platform/process.hpp"
#include "platform/tests/temp_dir.hpp"

namespace brelk::files {
namespace {

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(WriteMode, NewFilesTakeTheStartMask) {
  const mode_t own = ::umask(077);
  struct Case {
    mode_t start;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {0, 0644}};
  testing::TempDir dir;
  NoObserver none;
  int n = 0;
  for (const auto& c : cases) {
    process::remember_start_umask(c.start);
    const std::string name = "new-" + std::to_string(n++);
    ASSERT_TRUE(write_atomic(dir.path(), name, "x", std::nullopt, none));
    EXPECT_EQ(mode_of(dir / name), c.mode) << "start mask " << c.start;
  }
  // A replaced file keeps its own mode whatever the mask.
  ::chmod((dir / "new-0").c_str(), 0664);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new-0").c_str(), &st), 0);
  ASSERT_TRUE(write_atomic(dir.path(), "new-0", "y", stamp_of(st), none));
  EXPECT_EQ(mode_of(dir / "new-0"), 0664u);
  process::remember_start_umask(022);
  ::umask(own);
}

}  // namespace
}  // namespace brelk::files
