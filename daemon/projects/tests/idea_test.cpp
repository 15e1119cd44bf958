// Idea folders made on a real file system: missing parents, the repository, refusals of the
// walk, the same folder twice, and the clean-up when git cannot start.
#include <gtest/gtest.h>
#include <git2.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "daemon/projects/idea.hpp"

namespace brelk::daemon::projects {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test. The destructor also runs when an ASSERT leaves the test early, so
// nothing stays behind in /tmp.
struct Temp {
  fs::path path;
  Temp() {
    char tmpl[] = "/tmp/brelk-idea-XXXXXX";
    // idea::make answers with canonical paths and the tests compare them as text. Where /tmp is
    // itself a link, the uncanonical name would not match.
    path = fs::canonical(::mkdtemp(tmpl));
  }
  ~Temp() { fs::remove_all(path); }
};

// Gives the first line of HEAD, or an empty string when there is no such file, so a missing
// repository shows up as a failed comparison.
std::string head_of(const fs::path& repo) {
  std::ifstream in(repo / ".git" / "HEAD");
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(Idea, MakesMissingPartsThenTheFolderWithARepository) {
  Temp t;
  ::umask(022);
  // A single dot and doubled slashes in the parent are dropped and the missing a and b are made;
  // ".." is refused, as WalkRefusals shows.
  auto made = idea::make((t.path / "a/./b//").string(), "my-idea");
  ASSERT_TRUE(made) << made.error().message;
  const auto folder = t.path / "a/b/my-idea";
  EXPECT_EQ(made->path, folder.string());
  EXPECT_TRUE(made->identity);
  EXPECT_EQ(head_of(folder), "ref: refs/heads/main");
  // The mask leaves the nine permission bits. Under the umask 022 a made parent must end at 0755,
  // so others can enter it but not write to it.
  EXPECT_EQ(fs::status(t.path / "a").permissions() & fs::perms::all, fs::perms(0755));

  // The clean spelling of the same parent leads to the same folder, and a folder that exists is
  // refused instead of being reused.
  auto again = idea::make((t.path / "a/b").string(), "my-idea");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a folder named my-idea exists in the parent folder");
  EXPECT_EQ(again.error().code, control::ErrorCode::exists);
}

TEST(Idea, TheParentIsReachedCanonicallyThroughLinks) {
  Temp t;
  fs::create_directories(t.path / "real");
  fs::create_directory_symlink(t.path / "real", t.path / "via");
  auto made = idea::make((t.path / "via/new").string(), "x1");
  ASSERT_TRUE(made) << made.error().message;
  // The missing part "new" is made behind the link, and the answer names the real place and not
  // the link.
  EXPECT_EQ(made->path, (t.path / "real/new/x1").string());
}

TEST(Idea, WalkRefusals) {
  Temp t;
  std::ofstream(t.path / "file") << "x";
  // The target does not exist, so the link dangles; the walk must not make the target on the way.
  fs::create_directory_symlink(t.path / "nowhere", t.path / "dangling");
  struct Case {
    fs::path parent;
    std::string message;
    control::ErrorCode code;
  };
  // A file as the parent itself gets a message of its own, while a path below a file gives the
  // system's text for ENOTDIR.
  const Case cases[] = {
      {t.path / "file", "a part of the parent folder is not a folder", control::ErrorCode::invalid},
      {t.path / "file/below", "Not a directory", control::ErrorCode::invalid},
      {t.path / "dangling", "a link in the parent folder points nowhere", control::ErrorCode::invalid},
      {t.path / "dangling/below", "a link in the parent folder points nowhere", control::ErrorCode::invalid},
      {t.path / "../x", "the parent folder holds a dot part", control::ErrorCode::invalid},
  };
  for (const auto& c : cases) {
    auto made = idea::make(c.parent.string(), "idea");
    ASSERT_FALSE(made) << c.parent;
    EXPECT_EQ(made.error().message, c.message) << c.parent;
    EXPECT_EQ(made.error().code, c.code) << c.parent;
  }
  // The parent is good here, so the refusal can come from the folder name alone.
  auto bad_slug = idea::make(t.path.string(), "-x");
  ASSERT_FALSE(bad_slug);
  EXPECT_EQ(bad_slug.error().message, "the folder name starts with a letter or a digit");
  // This path would exist if the walk had made the link's target and gone on below it.
  EXPECT_FALSE(fs::exists(t.path / "dangling/below"));
}

TEST(Idea, AFailedRepositoryStartRemovesNothingThatHoldsFiles) {
  Temp t;
  // A global git configuration that does not parse makes every repository start fail.
  const auto home = t.path / "home";
  fs::create_directories(home);
  std::ofstream(home / ".gitconfig") << "[core\n bare = = =\n";
  ::setenv("HOME", home.c_str(), 1);
  // libgit2 counts its starts. The test's own start keeps the library and its search path alive
  // around idea::make, and the shutdown at the end balances it.
  git_libgit2_init();
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home.c_str());
  auto made = idea::make(t.path.string(), "idea");
  // Puts the default path back before the first ASSERT, which could leave the test and hand the
  // broken configuration to later ones.
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, control::ErrorCode::git);
  EXPECT_FALSE(made.error().message.empty());
  // libgit2 wrote part of ".git" before it failed: what is not empty stays, nothing of it is
  // removed recursively.
  EXPECT_TRUE(fs::exists(t.path / "idea/.git/config"));
  git_libgit2_shutdown();
}

// A full disk and a used-up quota share one code, as do the two permission errors. An errno
// without a code of its own, such as EROFS, becomes invalid and keeps the system's text as its
// message.
TEST(Idea, IoCodes) {
  EXPECT_EQ(idea::io(ENOSPC).code, control::ErrorCode::disk_full);
  EXPECT_EQ(idea::io(EDQUOT).code, control::ErrorCode::disk_full);
  EXPECT_EQ(idea::io(EACCES).code, control::ErrorCode::not_readable);
  EXPECT_EQ(idea::io(EPERM).code, control::ErrorCode::not_readable);
  EXPECT_EQ(idea::io(EROFS).code, control::ErrorCode::invalid);
  EXPECT_EQ(idea::io(EROFS).message, "Read-only file system");
}

}  // namespace
}  // namespace brelk::daemon::projects
