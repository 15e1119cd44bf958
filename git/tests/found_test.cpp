/*
 * Checks how a repository below a project root is found and opened, from the pure helpers up to
 * whole layouts on disk. The first tests cover the parsing of `.git` files, path normalisation and
 * the protected folders. The `GitFound` tests then build repositories and pass a root, a folder
 * and the protected set to `open_found`. They tell apart a folder treated as having no repository
 * (Plain), one whose git folder raises a Doubt, a Bare one and one that fails to Open.
 */
#include "git/found.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::sh;
using test::TempDir;
using FK = found::FoundError::Kind;

TEST(GitParseGitfile, Cases) {
  // The prefix must be exactly `gitdir:` in lower case, with blanks after it optional. White space
  // at the end is trimmed, so `gitdir:../x \r\n\t` gives `../x`, but a control character left
  // inside the path, such as a new line or 0x7F, rejects the whole file, as does an empty path.
  struct Case {
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"gitdir: /a/b\n", "/a/b"},
      {"gitdir:../x \r\n\t", "../x"},
      {"gitdir:\t \t/p", "/p"},
      {"gitdir:", std::nullopt},
      {"gitdir:   \n", std::nullopt},
      {"gitdir /a", std::nullopt},
      {"GITDIR: /a", std::nullopt},
      {"gitdir: /a\nb", std::nullopt},
      {"gitdir: /a\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = found::parse_gitfile(c.bytes);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.bytes;
    if (got) {
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

TEST(GitNormalized, DotsAreResolvedWithoutTheDisk) {
  EXPECT_EQ(found::normalized("/a/./b/../c"), fs::path("/a/c"));
  // A `..` at the root has nowhere to go and is dropped, whereas a relative path below keeps the
  // leading ones it cannot resolve.
  EXPECT_EQ(found::normalized("/.."), fs::path("/"));
  EXPECT_EQ(found::normalized("a/b/../../c"), fs::path("c"));
  EXPECT_EQ(found::normalized("../../x"), fs::path("../../x"));
}

TEST(GitProtected, FoldsCaseAndNormalisationAndKnowsLinuxPlaces) {
  fs::path h = "/home/u";
  auto p = Protected::of(h);
  // Pins the size of the built-in list, so adding or removing a place there must change this
  // number too.
  EXPECT_EQ(p->fixed_count(), 25u);
  // The second argument is the search root. `/` lies in no protected folder, so it lets none of
  // them through.
  EXPECT_TRUE(p->skips("/home/u/Documents/x", "/"));
  EXPECT_TRUE(p->skips("/home/u/DOCUMENTS/x", "/"));
  EXPECT_TRUE(p->skips("/home/u/.local/share/com.quenor.brelk/scrollback", "/"));
  EXPECT_TRUE(p->skips("/proc/self", "/"));
  EXPECT_TRUE(p->skips("/sys", "/"));
  // The macOS data volume prefix is ignored, so this path counts as /home/u/Music.
  EXPECT_TRUE(p->skips("/System/Volumes/Data/home/u/Music", "/"));
  EXPECT_FALSE(p->skips("/home/u/project", "/"));
  EXPECT_FALSE(p->skips("/home/u/.local/share/other", "/"));
  // A root inside the protected folder lets that folder through, but not another one.
  EXPECT_FALSE(p->skips("/home/u/Documents/p/.git", "/home/u/Documents/p"));
  EXPECT_TRUE(p->skips("/home/u/Downloads/x", "/home/u/Documents/p"));
  // Decomposed and composed accents are the same name.
  p->add("/data/caf\xC3\xA9");
  EXPECT_TRUE(p->skips("/data/cafe\xCC\x81/x", "/"));
  // Case folding goes beyond ASCII: the capital U+00C9 matches the small U+00E9 that was added.
  EXPECT_TRUE(p->skips("/DATA/CAF\xC3\x89", "/"));
}

// GoogleTest builds a new object for each test, so each gets an empty folder and its own protected
// set, made for the test home and not the real one.
struct GitFound : ::testing::Test {
  TempDir tmp;
  std::shared_ptr<Protected> prot = Protected::of(test::home());
};

TEST_F(GitFound, OpensAPlainRepository) {
  test::repo_with_commit(tmp / "p/r");
  auto l = found::open_found(tmp / "p", tmp / "p/r", prot);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->workdir, tmp / "p/r");
  EXPECT_EQ(l->git_dir, tmp / "p/r/.git");
  EXPECT_EQ(l->common_dir, tmp / "p/r/.git");
  ASSERT_TRUE(l->guard.has_value());
  EXPECT_EQ(l->guard->root, tmp / "p");
}

TEST_F(GitFound, OpensALinkedWorktree) {
  test::repo_with_commit(tmp / "p/r");
  sh(tmp / "p/r", "git worktree add -q ../w -b w");
  auto l = found::open_found(tmp / "p", tmp / "p/w", prot);
  ASSERT_TRUE(l.has_value());
  // In a linked worktree `.git` is a file that points to its own folder under `worktrees`, while
  // objects and refs stay in the main repository's common folder, so the two paths differ.
  EXPECT_EQ(l->git_dir, tmp / "p/r/.git/worktrees/w");
  EXPECT_EQ(l->common_dir, tmp / "p/r/.git");
  EXPECT_EQ(l->workdir, tmp / "p/w");
}

TEST_F(GitFound, NoRepositoryAndBadGitFiles) {
  fs::create_directories(tmp / "p/plain");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/plain", prot).error().kind, FK::Plain);
  test::repo_with_commit(tmp / "p/r");
  sh(tmp / "p", "mkdir big link nogit && head -c 5000 /dev/zero | tr '\\0' x > big/.git "
                "&& ln -s ../r/.git link/.git && echo 'not a gitfile' > nogit/.git");
  // Three kinds of `.git` count as no repository: a 5000-byte file without the prefix, a symbolic
  // link, even though it leads to a real git folder, and a short file with other text.
  for (const char* d : {"big", "link", "nogit"})
    EXPECT_EQ(found::open_found(tmp / "p", tmp / "p" / d, prot).error().kind, FK::Plain) << d;
  // Outside the root, or through a link on the way down from it.
  EXPECT_EQ(found::open_found(tmp / "p/plain", tmp / "p/r", prot).error().kind, FK::Plain);
  sh(tmp / "p", "ln -s r alias");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/alias", prot).error().kind, FK::Plain);
}

TEST_F(GitFound, GitdirThroughLinks) {
  test::repo_with_commit(tmp / "outside/r");
  // The worktree lands inside the root p while its repository stays outside. git also creates p
  // itself here, which the next script needs as its folder.
  sh(tmp / "outside/r", "git worktree add -q ../../p/w -b w");
  // The git folder reached through a link inside the project is refused.
  sh(tmp / "p", "ln -s ../outside/r/.git inlink && echo 'gitdir: inlink/worktrees/w' > w/.git");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/w", prot).error().kind, FK::Plain);
  // Through a link outside the project it is followed.
  sh(tmp.path, "ln -s r/.git outside/gitlink && echo \"gitdir: $PWD/outside/gitlink/worktrees/w\" > p/w/.git");
  auto l = found::open_found(tmp / "p", tmp / "p/w", prot);
  ASSERT_TRUE(l.has_value()) << (int)l.error().kind;
  // The path comes back with the link resolved: outside/r/.git, not outside/gitlink.
  EXPECT_EQ(l->common_dir, tmp / "outside/r/.git");
}

TEST_F(GitFound, StopsAtProtectedFolders) {
  fs::path docs = test::home() / "Documents/p";
  fs::path dl = test::home() / "Downloads/x";
  test::repo_with_commit(docs / "r");
  test::repo_with_commit(dl);
  // Puts a worktree in Documents whose `.git` file points back into Downloads, so that following
  // it crosses from one protected folder into another.
  sh(dl, "git worktree add -q " + (docs / "w").string() + " -b w");
  // Searching inside a protected folder is allowed when the root lies in it...
  EXPECT_TRUE(found::open_found(docs, docs / "r", prot).has_value());
  // ...but a git file that points into another protected folder is refused.
  auto dot = found::dot_git(docs, docs / "w", prot);
  // `Nothing` together with a filled `refused` tells a git folder that was turned down from one
  // that is absent; `open_found` reports both as Plain.
  EXPECT_EQ(dot.checked.kind, found::Checked::Kind::Nothing);
  EXPECT_FALSE(dot.refused.empty());
  EXPECT_EQ(found::open_found(docs, docs / "w", prot).error().kind, FK::Plain);
  // A project opened at the home folder never reaches into the data folder.
  fs::path data = test::home() / ".local/share/com.quenor.brelk";
  test::repo_with_commit(data / "r");
  EXPECT_EQ(found::open_found(test::home(), data / "r", prot).error().kind, FK::Plain);
  // The home is shared by all tests of the process, unlike `tmp`. Left in place, these
  // repositories would make a repeated run fail, as `git commit` would find nothing new to commit.
  fs::remove_all(test::home() / "Documents");
  fs::remove_all(test::home() / "Downloads");
  fs::remove_all(test::home() / ".local");
}

TEST_F(GitFound, Alternates) {
  test::repo_with_commit(tmp / "p/r");
  fs::path alt = tmp / "p/r/.git/objects/info/alternates";
  // Comments and blank lines name no other object store, so the repository opens. The entries
  // tried below lead to no existing folder and give Doubt, not Plain.
  test::write(alt, "# a comment\n\n");
  EXPECT_TRUE(found::open_found(tmp / "p", tmp / "p/r", prot).has_value());
  test::write(alt, "relative/objects\n");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/r", prot).error().kind, FK::Doubt);
  test::write(alt, "/nowhere/objects\n");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/r", prot).error().kind, FK::Doubt);
}

TEST_F(GitFound, ALinkedHeadIsADoubt) {
  test::repo_with_commit(tmp / "p/r");
  // It is `config` that becomes a link here, not HEAD. Its target is the same file in the same
  // folder, so the link alone causes the doubt.
  sh(tmp / "p/r/.git", "mv config real-config && ln -s real-config config");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/r", prot).error().kind, FK::Doubt);
}

TEST_F(GitFound, BareIsNotSupported) {
  test::repo_with_commit(tmp / "p/r");
  // The setting decides, although the repository still has a working folder with files in it.
  sh(tmp / "p/r", "git config core.bare true");
  EXPECT_EQ(found::open_found(tmp / "p", tmp / "p/r", prot).error().kind, FK::Bare);
}

TEST_F(GitFound, AFolderOfAnotherUserIsNotReadable) {
  test::repo_with_commit(tmp / "p/r");
  // Giving files to another user needs root, so the script, and with it the test, fails for an
  // ordinary user.
  sh(tmp / "p", "chown -R 12345:12345 r");
  auto l = found::open_found(tmp / "p", tmp / "p/r", prot);
  ASSERT_FALSE(l.has_value());
  ASSERT_EQ(l.error().kind, FK::Open);
  EXPECT_EQ(l.error().state.kind, GitState::Kind::NotReadable);
  EXPECT_EQ(l.error().state.not_readable, GitNotReadable::Owner);
  // The state carries the path of the folder with the wrong owner.
  EXPECT_EQ(l.error().state.text, (tmp / "p/r").string());
}

}  // namespace
}  // namespace brelk::git
