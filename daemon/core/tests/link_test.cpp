// The skill file and the command link in a real data folder.
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "daemon/core/link.hpp"
#include "protocol/agent_text.hpp"

namespace brelk::daemon {
namespace {

namespace fs = std::filesystem;

// Every test gets its own new folder, since mkdtemp fills in the XXXXXX inside `pattern` itself;
// TearDown removes it with all the test made.
struct Link : ::testing::Test {
  fs::path data;
  void SetUp() override {
    std::string pattern = "/tmp/brelk-link-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    data = pattern;
  }
  void TearDown() override { fs::remove_all(data); }
};

TEST_F(Link, BinThatIsAFileFailsOnlyTheLinkHalf) {
  { std::ofstream(data / "bin") << "x"; }
  // The reason comes back as text, and the skill call after it on the same folder still succeeds.
  EXPECT_EQ(link::keep_link(data, "/opt/brelk/brelk-daemon"), "bin is not a folder");
  EXPECT_EQ(link::keep_skill(data), std::nullopt);
  std::ifstream in(data / "skills/brelk/SKILL.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), agent_text::skill_text("brelk"));
}

TEST_F(Link, FollowsTheDaemonWhenItMoves) {
  EXPECT_EQ(link::keep_link(data, "/opt/a/brelk-daemon"), std::nullopt);
  // read_symlink gives the target without following it, so /opt/a need not exist. The target is
  // the daemon's sibling.
  EXPECT_EQ(fs::read_symlink(data / "bin/brelk"), "/opt/a/brelk");
  EXPECT_EQ(fs::status(data / "bin").permissions(), fs::perms::owner_all);
  EXPECT_EQ(link::keep_link(data, "/opt/b/brelk-daemon"), std::nullopt);
  EXPECT_EQ(fs::read_symlink(data / "bin/brelk"), "/opt/b/brelk");
  // A bare file name has no parent path to build a target from.
  EXPECT_EQ(link::keep_link(data, "brelk-daemon"), "the daemon's binary has no folder");
}

}  // namespace
}  // namespace brelk::daemon
