// Start-up helpers: the ready descriptor's text and the mode repair of private folders.
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/core/start.hpp"

namespace brelk::daemon {
namespace {

namespace fs = std::filesystem;

// The whole text must be one number of at least 3, as 0 to 2 are the standard streams. A leading
// plus is accepted, a trailing space is not, and 2147483648 is one more than a 32-bit int holds.
TEST(Start, ReadyDescriptorText) {
  struct Case {
    std::string text;
    std::optional<int> fd;
  } cases[] = {
      {"5", 5}, {"+7", 7}, {"3", 3}, {"2", std::nullopt}, {"-1", std::nullopt},
      {"x", std::nullopt}, {"", std::nullopt}, {"5 ", std::nullopt}, {"2147483648", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(start::ready_fd(c.text), c.fd) << c.text;
}

TEST(Start, PrivateFilesGetMode0600) {
  std::string pattern = "/tmp/brelk-private-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  fs::path dir = pattern;
  { std::ofstream(dir / "open") << "x"; }
  // The mode is set explicitly because the one a new file gets depends on the process's umask.
  fs::permissions(dir / "open", fs::perms(0644));
  fs::create_directory(dir / "sub");
  fs::permissions(dir / "sub", fs::perms(0755));
  // The returned list holds one text per problem, so empty means success.
  EXPECT_TRUE(start::private_files(dir).empty());
  EXPECT_EQ(fs::status(dir / "open").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "sub").permissions(), fs::perms(0755));  // folders are left alone
  auto missing = start::private_files(dir / "none");
  ASSERT_EQ(missing.size(), 1u);
  // rfind from position 0 tests for a prefix, which leaves the system's error text after the colon
  // open.
  EXPECT_EQ(missing[0].rfind("cannot read " + (dir / "none").string() + ": ", 0), 0u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brelk::daemon
