/*
 * Checks which paths count as ignored and what git attributes say about a file, using real
 * repositories that shell commands build in a temporary folder. Apart from the built-in list,
 * which is tested as a plain function, a test writes rule files, locates the repository and asks
 * through the raw handle that the located value holds, so that value must stay alive during the
 * checks. Rule files that are links, too large or in a protected folder are covered too, because
 * they change where an answer comes from or whether there is one.
 */
#include "git/ignore.hpp"

#include <gtest/gtest.h>

#include "git/locate.hpp"
#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::sh;
using test::TempDir;

// The kind matters only for the last component: node_modules as a file is kept, but in
// a/node_modules/x the name is a parent, hence a folder, and the file below it is ignored.
TEST(GitIgnore, DefaultList) {
  struct Case {
    const char* path;
    EntryKind kind;
    bool want;
  } cases[] = {
      {"node_modules", EntryKind::File, false},   {"node_modules", EntryKind::Folder, true},
      {"a/node_modules/x", EntryKind::File, true}, {"src/.DS_Store", EntryKind::Link, true},
      {"", EntryKind::Folder, false},              {"src/build.rs", EntryKind::File, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ignore::default_ignored(c.path, c.kind), c.want) << c.path;
}

TEST(GitIgnore, RulesAndTheirFallback) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  sh(r, "mkdir -p sub/deep && echo '*.tmp' > .gitignore && echo 'out/' > sub/.gitignore");
  auto l = locate(r);
  // Paths asked for are relative to the prefix, so "x.tmp" means sub/x.tmp and is caught by the
  // rule in the root .gitignore.
  auto ig = Ignores::guarded(l->repo.get(), std::nullopt, "sub");
  EXPECT_FALSE(ig.refused().has_value());
  EXPECT_EQ(ig.is_ignored("x.tmp", EntryKind::File), true);
  EXPECT_EQ(ig.is_ignored("out", EntryKind::Folder), true);
  EXPECT_EQ(ig.is_ignored("deep/a.c", EntryKind::File), false);
  // No rule in the repository names node_modules, and the built-in list is not mixed in while the
  // rules are usable.
  EXPECT_EQ(ig.is_ignored("node_modules/x", EntryKind::File), false);
  // A rule file that is a link: every answer comes from the built-in list.
  sh(r, "rm sub/.gitignore && ln -s ../.gitignore sub/.gitignore");
  // The link sits between the root and the prefix sub/deep, which is enough to refuse. The root
  // rule *.tmp then stops counting as well, so x.tmp is no longer ignored.
  auto fallback = Ignores::guarded(l->repo.get(), std::nullopt, "sub/deep");
  EXPECT_EQ(fallback.refused(), fs::path("sub/.gitignore"));
  EXPECT_EQ(fallback.is_ignored("x.tmp", EntryKind::File), false);
  EXPECT_EQ(fallback.is_ignored("node_modules/x", EntryKind::File), true);
}

TEST(GitIgnore, GlobalFiles) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  test::write(tmp / "real-ignore", "*.x\n");
  sh(tmp.path, "ln -s " + (tmp / "real-ignore").string() + " link-ignore");
  auto l = locate(r);
  sh(r, "git config core.excludesFile " + (tmp / "link-ignore").string());
  EXPECT_EQ(ignore::check(l->repo.get(), std::nullopt, "", ".gitignore", "exclude", "core.excludesFile", "ignore"),
            std::nullopt);
  fs::path docs = test::home() / "Documents/ig";
  test::write(docs, "*.y\n");
  sh(r, "git config core.excludesFile " + docs.string());
  // The same excludes file is refused with this guard and accepted without one, so the refusal
  // comes from the protected folder and not from the file.
  Guard guard{Protected::of(test::home()), r};
  EXPECT_EQ(ignore::check(l->repo.get(), guard, "", ".gitignore", "exclude", "core.excludesFile", "ignore"), docs);
  EXPECT_EQ(ignore::check(l->repo.get(), std::nullopt, "", ".gitignore", "exclude", "core.excludesFile", "ignore"),
            std::nullopt);
  fs::remove_all(test::home() / "Documents");
}

TEST(GitAttributes, BinaryFiltersAndLfs) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  sh(r, "printf '*.bin binary\\n*.nodiff -diff\\n*.dat filter=lfs diff=lfs\\n*.enc working-tree-encoding=UTF-16\\n"
        "*.both binary diff\\n*.f filter=crypt\\n' > .gitattributes "
        "&& echo a > x.dat && ln -s x.dat link.dat && echo b > y.bin");
  auto l = locate(r);
  git_repository* repo = l->repo.get();
  auto a = [&](const char* p) { return *ignore::attributes_guarded(repo, std::nullopt, p); };
  EXPECT_TRUE(a("y.bin").binary);
  EXPECT_TRUE(a("z.nodiff").binary);
  // The later diff sets the diff attribute again after the binary macro unset it, yet the file
  // still counts as binary.
  EXPECT_TRUE(a("z.both").binary);
  EXPECT_FALSE(a("z.txt").binary);
  EXPECT_TRUE(a("x.dat").lfs);
  EXPECT_TRUE(a("x.dat").filtered);
  EXPECT_FALSE(a("z.f").lfs);
  EXPECT_TRUE(a("z.f").filtered);
  EXPECT_TRUE(a("z.enc").encoded);
  EXPECT_FALSE(a("link.dat").lfs);  // a link is never read through
  LfsChecker lfs(repo, std::nullopt);
  EXPECT_TRUE(lfs.is_lfs("x.dat"));
  // No such file exists; the pattern *.dat alone decides.
  EXPECT_TRUE(lfs.is_lfs("deleted.dat"));
  EXPECT_FALSE(lfs.is_lfs("link.dat"));
  EXPECT_FALSE(lfs.is_lfs("y.bin"));
  // An attributes file over 1 MiB below: not read, and no LFS marks there.
  sh(r, "mkdir big && head -c 1048577 /dev/zero | tr '\\0' '#' > big/.gitattributes && echo c > big/x.dat");
  EXPECT_TRUE(a("big/x.dat").not_read);
  LfsChecker again(repo, std::nullopt);
  EXPECT_FALSE(again.is_lfs("big/x.dat"));
  EXPECT_TRUE(again.is_lfs("x.dat"));
}

// The LFS marks agree with libgit2 whether the attributes file is on disk, only in the index
// (deleted from the working tree), in info/attributes, or nowhere.
TEST(GitAttributes, LfsMarksWhereverTheRuleLives) {
  struct Case {
    const char* setup;
    bool lfs;
  };
  // The command "true" does nothing but lets the chain with && go on. In the last case the rule
  // applies only below sub, so x.dat at the root stays unmarked.
  const Case cases[] = {
      {"true", false},
      {"echo '*.dat filter=lfs' > .gitattributes", true},
      {"echo '*.dat filter=lfs' > .gitattributes && git add .gitattributes && rm .gitattributes", true},
      {"mkdir -p .git/info && echo '*.dat filter=lfs' > .git/info/attributes", true},
      {"mkdir -p sub && echo '*.dat filter=lfs' > sub/.gitattributes", false},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    fs::path r = tmp / "r";
    test::repo_with_commit(r);
    sh(r, std::string(c.setup) + " && echo a > x.dat");
    auto l = locate(r);
    LfsChecker lfs(l->repo.get(), std::nullopt);
    EXPECT_EQ(lfs.is_lfs("x.dat"), c.lfs) << c.setup;
  }
}

}  // namespace
}  // namespace brelk::git
