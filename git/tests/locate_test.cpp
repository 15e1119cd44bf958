/*
 * Exercises finding a repository from a folder, reading its HEAD, cleaning paths out of error
 * texts and deciding whether a folder can be adopted as a worktree. locate gives either an opened
 * repository with its folders or a state that names the reason for refusal, and Scope and head
 * work on the opened result. Adoption is separate: it takes the common folders and known folders
 * from its caller and follows links itself. The repositories are made with the git command, so the
 * expected values follow git's own behaviour.
 */
#include "git/locate.hpp"

#include <gtest/gtest.h>

#include "git/adopt.hpp"
#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::sh;
using test::TempDir;
using GK = GitState::Kind;

TEST(GitLocate, FromAFolderBelowTheWorkingTree) {
  TempDir tmp;
  test::repo_with_commit(tmp / "r");
  fs::create_directories(tmp / "r/src/deep");
  auto l = locate(tmp / "r/src/deep");
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->workdir, tmp / "r");
  EXPECT_EQ(l->git_dir, tmp / "r/.git");
  EXPECT_FALSE(l->guard.has_value());
  // Asked from a folder inside the working tree, the prefix is put in front: a.c below src becomes
  // src/a.c.
  Scope s = Scope::of(*l, tmp / "r/src");
  EXPECT_EQ(s.kind, Scope::Kind::Inside);
  EXPECT_EQ(s.prefix, fs::path("src"));
  EXPECT_EQ(s.to_workdir("a.c"), fs::path("src/a.c"));
  // Here the asked folder lies above the working tree, so the prefix is taken off instead: r/x
  // becomes x and r itself the empty path. Whole components are compared, which is why rr/x has no
  // place in the tree.
  Scope c = Scope::of(*l, tmp.path);
  EXPECT_EQ(c.kind, Scope::Kind::Contains);
  EXPECT_EQ(c.prefix, fs::path("r"));
  EXPECT_EQ(c.to_workdir("r"), fs::path(""));
  EXPECT_EQ(c.to_workdir("r/x"), fs::path("x"));
  EXPECT_FALSE(c.to_workdir("rr/x").has_value());
  fs::create_directories(tmp / "beside");
  EXPECT_EQ(Scope::of(*l, tmp / "beside").kind, Scope::Kind::Apart);
  EXPECT_TRUE(Scope::found(*l, tmp / "r/").whole());
  // Unlike Scope::of, which calls r/src Inside, found accepts the working tree's own folder and
  // treats one below it as Apart.
  EXPECT_EQ(Scope::found(*l, tmp / "r/src").kind, Scope::Kind::Apart);
}

TEST(GitLocate, Refusals) {
  TempDir tmp;
  EXPECT_EQ(locate(tmp.path).error().kind, GK::NoRepository);
  sh(tmp.path, "git init -q --bare b.git && mkdir b.git/refs/x");
  for (const char* p : {"b.git", "b.git/refs/x"}) {
    auto l = locate(tmp / p);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().kind, GK::NotSupported);
    EXPECT_EQ(l.error().not_supported, GitNotSupported::Bare);
  }
  test::repo_with_commit(tmp / "owned");
  // Giving files to another user needs root rights, so this part depends on the account that runs
  // the test. The error names the repository's folder, owned, and not the folder below it where
  // the search began.
  sh(tmp.path, "mkdir owned/sub && chown -R 12345:12345 owned");
  auto o = locate(tmp / "owned/sub");
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().kind, GK::NotReadable);
  EXPECT_EQ(o.error().not_readable, GitNotReadable::Owner);
  EXPECT_EQ(o.error().text, (tmp / "owned").string());
}

TEST(GitLocate, Extensions) {
  TempDir tmp;
  struct Case {
    const char* ext;
    std::optional<GitNotSupported> want;
    std::string text;
  } cases[] = {
      {"partialClone = origin", std::nullopt, ""},
      {"worktreeConfig = true", std::nullopt, ""},
      {"refStorage = reftable", GitNotSupported::Reftable, ""},
      {"fancyThing = 1", GitNotSupported::Extension, "fancything"},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::path d = tmp / ("r" + std::to_string(n++));
    test::repo_with_commit(d);
    // Format version 1 obliges a reader to refuse extensions it does not know. The refusal gives
    // the name as fancything because git config keys are case-insensitive and get lowercased.
    sh(d, std::string("git config core.repositoryformatversion 1 && printf '[extensions]\\n\\t") + c.ext +
              "\\n' >> .git/config");
    auto l = locate(d);
    if (!c.want) {
      EXPECT_TRUE(l.has_value()) << c.ext << ": " << l.error().text;
      continue;
    }
    ASSERT_FALSE(l.has_value()) << c.ext;
    EXPECT_EQ(l.error().kind, GK::NotSupported);
    EXPECT_EQ(l.error().not_supported, *c.want) << c.ext;
    if (!c.text.empty()) {
      EXPECT_EQ(l.error().text, c.text);
    }
  }
  sh(tmp.path, "git init -q --object-format=sha256 s");
  auto s = locate(tmp / "s");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().not_supported, GitNotSupported::Sha256);
  // A repository set up by a sparse checkout opens and reads.
  test::repo_with_commit(tmp / "sparse");
  // The second form runs when the first fails, for a git that does not take -q here.
  sh(tmp / "sparse", "git sparse-checkout init --cone -q 2>/dev/null || git sparse-checkout init --cone");
  auto sp = locate(tmp / "sparse");
  ASSERT_TRUE(sp.has_value()) << sp.error().text;
  EXPECT_TRUE(head(sp->repo.get()).has_value());
}

TEST(GitHead, UnbornDetachedAndNestedBranches) {
  TempDir tmp;
  sh(tmp.path, "git init -q u");
  auto u = locate(tmp / "u");
  ASSERT_TRUE(u.has_value());
  auto h = head(u->repo.get());
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->detached);
  EXPECT_TRUE(h->unborn);
  EXPECT_EQ(h->name, "main");
  // An unborn branch has a name but no commit, so there is no id to shorten.
  EXPECT_FALSE(h->short_id.has_value());

  test::repo_with_commit(tmp / "r");
  std::string id = test::out(tmp / "r", "git rev-parse HEAD");
  sh(tmp / "r", "git checkout -q -b feature/deep/x");
  auto r = locate(tmp / "r");
  // The same open handle is asked again after the git command moved HEAD, so head must read the
  // current state on each call.
  h = head(r->repo.get());
  EXPECT_EQ(h->name, "feature/deep/x");
  EXPECT_EQ(h->short_id, id.substr(0, 7));
  EXPECT_FALSE(h->unborn);
  sh(tmp / "r", "git checkout -q --detach");
  h = head(r->repo.get());
  EXPECT_TRUE(h->detached);
  EXPECT_EQ(h->short_id, id.substr(0, 7));
}

TEST(GitErrors, ScrubAndRelative) {
  std::optional<fs::path> folder = fs::path("/w/p");
  // Only quoted absolute paths are rewritten: the folder is cut off the front and a closing slash
  // goes too. The folder itself counts as outside, while 'main' and an unpaired quote stay as they
  // are.
  EXPECT_EQ(scrub("failed '/w/p/a/b/' here", folder), "failed 'a/b' here");
  EXPECT_EQ(scrub("failed '/w/p/a'", folder), "failed 'a'");
  EXPECT_EQ(scrub("x '/w/p' y '/etc/passwd'", folder),
            "x '(a path outside the folder)' y '(a path outside the folder)'");
  EXPECT_EQ(scrub("x '/w/p/a'", std::nullopt), "x '(a path outside the folder)'");
  EXPECT_EQ(scrub("name 'main' and 'unpaired", folder), "name 'main' and 'unpaired");
  // A path with .. is refused although its first components match, since it could lead out of the
  // folder. /w/pq shares letters with /w/p but not a component.
  EXPECT_EQ(relative_to("/w/p/../x", "/w/p"), std::nullopt);
  EXPECT_EQ(relative_to("/w/pq/x", "/w/p"), std::nullopt);
  EXPECT_EQ(relative_to("/w/p/x/y", "/w/p/"), fs::path("x/y"));
  EXPECT_EQ(trimmed("/a//b/./c/"), fs::path("/a/b/c"));
  // Doubled slashes and single dots are dropped in the absolute path above, but a path with ..
  // stays untouched, its leading dot included.
  EXPECT_EQ(trimmed("./a/../b"), fs::path("./a/../b"));
  GitError e{-36, 7, "m"};
  // The error holds the code first and the class second, while Codes lists the class first: class
  // 7 gives Config and code -36 gives Owner. Unknown numbers fall back to None and GenericError.
  EXPECT_EQ(Codes::of(e), (Codes{"Config", "Owner"}));
  EXPECT_EQ(Codes::of(GitError{-99, 40, ""}), (Codes{"None", "GenericError"}));
}

TEST(GitAdopt, WorktreesKnownsAndRefusals) {
  TempDir tmp;
  auto prot = Protected::of(test::home());
  test::repo_with_commit(tmp / "r");
  sh(tmp / "r", "git worktree add -q ../w -b feat");
  fs::path common = tmp / "r/.git";
  auto a = adopt_check(tmp / "w", {common}, {}, {}, prot);
  ASSERT_TRUE(a.has_value()) << (int)a.error().kind;
  EXPECT_EQ(a->kind, Adoptable::Kind::GitFile);
  EXPECT_EQ(a->branch, "feat");
  EXPECT_EQ(a->commit, test::out(tmp / "r", "git rev-parse HEAD"));
  // The same worktree without its common folder in the list is Foreign, so the list is what makes
  // it acceptable.
  EXPECT_EQ(adopt_check(tmp / "w", {}, {}, {}, prot).error().kind, AdoptRefused::Kind::Foreign);
  fs::create_directories(tmp / "plain");
  EXPECT_EQ(adopt_check(tmp / "plain", {}, {}, {}, prot).error().kind, AdoptRefused::Kind::NoWorktree);
  // A folder the caller already knows is accepted although it holds no worktree.
  auto k = adopt_check(tmp / "plain", {}, {tmp / "plain"}, {}, prot);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->kind, Adoptable::Kind::Known);
  EXPECT_EQ(adopt_check("rel/x", {}, {}, {}, prot).error().kind, AdoptRefused::Kind::Missing);
  EXPECT_EQ(adopt_check(tmp / "gone", {}, {}, {}, prot).error().kind, AdoptRefused::Kind::Missing);
  // 33 links in a chain, and a link to a protected folder.
  sh(tmp.path, "ln -s plain l0 && for i in $(seq 1 33); do ln -s l$((i-1)) l$i; done");
  // l0 is itself a link to plain, so l31 takes 32 steps and l32 takes 33. The limit therefore lies
  // at 32 links.
  EXPECT_TRUE(walk(tmp / "l31", [](const fs::path&) { return true; }).has_value());
  EXPECT_EQ(walk(tmp / "l32", [](const fs::path&) { return true; }).error().kind, AdoptRefused::Kind::Unreadable);
  fs::create_directories(test::home() / "Pictures");
  sh(tmp.path, "ln -s " + (test::home() / "Pictures").string() + " pics");
  auto pr = adopt_check(tmp / "pics", {}, {}, {}, prot);
  ASSERT_FALSE(pr.has_value());
  EXPECT_EQ(pr.error().kind, AdoptRefused::Kind::ProtectedPath);
  // The error names the folder the link leads to, not the link that was asked for.
  EXPECT_EQ(pr.error().path, test::home() / "Pictures");
  EXPECT_EQ(guarded_real(tmp / "l3", prot), tmp / "plain");
  EXPECT_EQ(guarded_real(tmp / "pics", prot), std::nullopt);
}

}  // namespace
}  // namespace brelk::git
