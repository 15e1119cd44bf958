/*
 * Puts paths into the git index and takes them back to HEAD's state, in real repositories. A test
 * shapes the repository with shell commands, writes through the code under test, and mostly lets
 * `git status` judge the outcome. A path that cannot be written comes back in `refused` while the
 * call still succeeds; a write that fails as a whole returns a WriteError.
 */
#include "git/stage.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "git/tests/fixture.hpp"

namespace brelk::git::stage {
namespace {
namespace fs = std::filesystem;
using test::out;
using test::sh;
using test::TempDir;
using namespace std::chrono_literals;

// One commit on main with `mod`, `del`, `keep` and `sub/s`. Members are initialised in declaration
// order, so `tmp` has to stand before `dir`, which is built from it; it is also destroyed last,
// after `located`.
struct Repo {
  TempDir tmp;
  fs::path dir = tmp / "r";
  Located located;
  Repo() {
    fs::create_directories(dir);
    sh(dir, "git init -q -b main && printf 'a\\n' > mod && echo d > del && echo k > keep && mkdir sub && "
            "echo s > sub/s && git add -A && git commit -qm base");
    reopen();
  }
  // `dir` must hold a repository by now, because the result of locate is dereferenced at once; the
  // constructor therefore runs git init first.
  void reopen() { located = std::move(*locate(dir)); }
  // Each line starts with two columns, index then working tree: " M mod" is a change not yet
  // staged, "M  mod" a staged one.
  std::string status() { return out(dir, "git status --porcelain"); }
  std::expected<StageOutcome, WriteError> run(std::vector<std::string> paths, Direction d, const fs::path& folder = {},
                                              StageOptions o = {}) {
    // An empty `folder` stands for the repository's own; `paths` are relative to the folder chosen
    // here.
    fs::path f = folder.empty() ? dir : folder;
    return write(located, Scope::of(located, f), paths, o, d);
  }
};

TEST(Stage, ModifiedNewAndDeletedFilesGoInAndOutOfTheIndex) {
  Repo r;
  sh(r.dir, "echo more >> mod && echo n > new && rm del");
  EXPECT_EQ(r.status(), " D del\n M mod\n?? new");
  auto s = r.run({"mod", "new", "del"}, Direction::Stage);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->changed);
  EXPECT_TRUE(s->refused.empty());
  EXPECT_EQ(r.status(), "D  del\nM  mod\nA  new");
  // Unstaging restores HEAD's entries for `mod` and `del` and drops the one for `new`, which HEAD
  // lacks. The files on disk stay as they are, so the status is the first one again.
  auto u = r.run({"mod", "new", "del"}, Direction::Unstage);
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_TRUE(u->changed);
  EXPECT_EQ(r.status(), " D del\n M mod\n?? new");
  // Unstaging what equals HEAD changes nothing and writes nothing.
  auto again = r.run({"mod", "keep"}, Direction::Unstage);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
}

TEST(Stage, EdgeCasesOfTheIndex) {
  Repo r;
  // Nothing given, a deleted file the index lacks: no write.
  auto none = r.run({}, Direction::Stage);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->changed);
  auto absent = r.run({"never"}, Direction::Stage);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->changed);
  EXPECT_TRUE(absent->refused.empty());
  // The same content still writes the index.
  auto same = r.run({"keep"}, Direction::Stage);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->changed);
  // A folder is not plain; an LFS file is filtered.
  sh(r.dir, "echo 'big filter=lfs' > .gitattributes && echo b > big");
  auto s = r.run({"sub", "big"}, Direction::Stage);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->refused, (std::vector<Refused>{{"sub", Reason::Plain}, {"big", Reason::Filter}}));
  // An intent-to-add entry is replaced by unstaging.
  sh(r.dir, "echo i > ita && git add -N ita");
  auto u = r.run({"ita"}, Direction::Unstage);
  ASSERT_TRUE(u);
  EXPECT_TRUE(u->changed);
  // HEAD has no `ita`, so no entry may remain; ls-files would still list one that was only
  // intended to be added.
  EXPECT_EQ(out(r.dir, "git ls-files ita"), "");
}

TEST(Stage, ConflictedPathsAreRefusedBothWays) {
  Repo r;
  // A merge that stops on a conflict exits with a failure, hence the `|| true`. It leaves several
  // stages of `mod` in the index and no plain entry.
  sh(r.dir, "git checkout -qb other && echo o > mod && git commit -qam o && git checkout -q main && "
            "echo m > mod && git commit -qam m && (git merge -q other || true)");
  r.reopen();
  for (auto d : {Direction::Stage, Direction::Unstage}) {
    auto s = r.run({"mod"}, d);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->refused, (std::vector<Refused>{{"mod", Reason::Conflict}}));
    EXPECT_FALSE(s->changed);
  }
}

TEST(Stage, GivenPathsThatLeaveTheFolderAreRefusedUntouched) {
  Repo r;
  // The file exists, so its refusal below cannot come from a failed look-up.
  test::write(r.tmp / "secret", "s");
  sh(r.dir, "echo more >> mod");
  // The length 4 keeps the null byte and the `d` after it; without it the string would end at
  // "mo". Paths that climb out or are absolute give Outside, malformed ones give Other, in the
  // order given. None of them stops `mod`, the last path, from being staged.
  auto s = r.run({"/etc/passwd", "../secret", "sub/../../secret", std::string("mo\0d", 4), "sub//s", "", "mod"},
                 Direction::Stage);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->refused, (std::vector<Refused>{{"/etc/passwd", Reason::Outside},
                                              {"../secret", Reason::Outside},
                                              {"sub/../../secret", Reason::Outside},
                                              {std::string("mo\0d", 4), Reason::Other},
                                              {"sub//s", Reason::Other},
                                              {"", Reason::Other}}));
  EXPECT_EQ(r.status(), "M  mod");
}

TEST(Stage, ScopeOfASubfolderAndOfAFolderAroundTheRepository) {
  Repo r;
  sh(r.dir, "echo more >> sub/s");
  auto inside = r.run({"s"}, Direction::Stage, r.dir / "sub");
  ASSERT_TRUE(inside);
  EXPECT_EQ(r.status(), "M  sub/s");
  // Opened from the folder around it: "r/mod" is inside, "elsewhere" is not.
  sh(r.dir, "echo more >> mod");
  auto around = write(r.located, Scope::of(r.located, r.tmp.path), {"r/mod", "elsewhere"}, {}, Direction::Stage);
  ASSERT_TRUE(around);
  EXPECT_EQ(around->refused, (std::vector<Refused>{{"elsewhere", Reason::Outside}}));
  EXPECT_EQ(r.status(), "M  mod\nM  sub/s");
  // With a folder apart from the repository no path can be meant, so the whole call fails instead
  // of listing `mod` as refused.
  Scope apart;
  apart.kind = Scope::Kind::Apart;
  auto outside = write(r.located, apart, {"mod"}, {}, Direction::Stage);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, WriteError::Kind::Outside);
}

TEST(Stage, ALockedIndexIsWaitedForOnce) {
  Repo r;
  // Git takes the index lock by creating this file, so an empty one is enough to look like another
  // git at work.
  sh(r.dir, "echo more >> mod && touch .git/index.lock");
  StageOptions quick;
  quick.lock_wait = 300ms;
  auto locked = r.run({"mod"}, Direction::Stage, {}, quick);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, WriteError::Kind::Locked);
  // The lock goes away after 150 ms: late enough for the first round to meet it, early enough for
  // the wait to see it go.
  std::thread release([&] {
    std::this_thread::sleep_for(150ms);
    fs::remove(r.dir / ".git/index.lock");
  });
  StageOptions rounds;
  std::vector<unsigned> seen;
  rounds.before_write = [&](const fs::path&, unsigned n) { seen.push_back(n); };
  auto ok = r.run({"mod"}, Direction::Stage, {}, rounds);
  // Joined before the next ASSERT, which may leave the function: destroying a thread that is still
  // joinable ends the process.
  release.join();
  ASSERT_TRUE(ok) << ok.error().message;
  // Round 0 met the lock; after the wait the work was done once more as round 1.
  EXPECT_EQ(seen, (std::vector<unsigned>{0, 1}));
  EXPECT_EQ(r.status(), "M  mod");
}

TEST(Stage, AnIndexChangedUnderneathRestartsTheRoundOnce) {
  Repo r;
  sh(r.dir, "echo more >> mod && echo n > new");
  StageOptions o;
  // Only round 0 is disturbed, so the next one finds the index at rest. Writing out the index as
  // loaded before the hook ran would lose `new`.
  o.before_write = [&](const fs::path&, unsigned n) {
    if (n == 0) sh(r.dir, "git add new");  // another git writes the index meanwhile
  };
  auto s = r.run({"mod"}, Direction::Stage, {}, o);
  ASSERT_TRUE(s);
  EXPECT_EQ(r.status(), "M  mod\nA  new");  // the other writer's entry survives
}

TEST(Stage, MapErrorReadsTheRefusedExtension) {
  GitError e{-1, GIT_ERROR_INDEX, "unsupported mandatory extension: 'link'"};
  auto w = map_error(e);
  EXPECT_EQ(w.kind, WriteError::Kind::UnsupportedExtension);
  EXPECT_EQ(w.extension, "link");
  EXPECT_EQ(map_error(GitError{GIT_ELOCKED, GIT_ERROR_INDEX, "x"}).kind, WriteError::Kind::Locked);
  // The same wording under another error class is not taken for an index extension.
  EXPECT_EQ(map_error(GitError{-1, GIT_ERROR_OS, "unsupported mandatory extension: 'x'"}).kind, WriteError::Kind::Git);
  Repo r;
  // A split index stores a `link` extension, which libgit2 refuses to load, so this gives the real
  // form of the message made by hand above.
  sh(r.dir, "git update-index --split-index && echo more >> mod");
  r.reopen();
  auto s = r.run({"mod"}, Direction::Stage);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, WriteError::Kind::UnsupportedExtension);
  EXPECT_EQ(s.error().extension, "link");
}

}  // namespace
}  // namespace brelk::git::stage
