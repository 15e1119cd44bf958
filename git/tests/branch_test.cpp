/*
 * Checks the text cleaner and the branch, merge-base, changed-name and start-commit reads against
 * repositories that the real git program builds in temporary folders. A test opens its repository
 * through `open`, then goes on changing refs and HEAD with scripts while the same handle stays
 * open, so later reads must see outside changes without a new open. Names and authors rest on the
 * settings the fixture gives the process.
 */
#include "git/branch.hpp"

#include <gtest/gtest.h>

#include "git/locate.hpp"
#include "git/start.hpp"
#include "git/text.hpp"
#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::out;
using test::sh;
using test::TempDir;

// Uses EXPECT because GoogleTest's fatal ASSERT macros work only in functions that return void.
Located open(const fs::path& p) {
  auto l = locate(p);
  EXPECT_TRUE(l.has_value());
  return std::move(*l);
}

TEST(GitText, Cleaning) {
  EXPECT_EQ(text("a\tb\x1b[0m", 200), "ab[0m");
  EXPECT_EQ(text(std::string(300, 'x'), 200).size(), 200u);
  // The stray byte 0xFF becomes U+FFFD, while the valid two-byte character after it is kept.
  EXPECT_EQ(text("\xff\xc3\xa9", 200), "\xEF\xBF\xBD\xC3\xA9");
  EXPECT_EQ(text("\xC2\x85z", 200), "z");  // U+0085 is a control character
}

TEST(GitDefaultBranch, Choice) {
  TempDir tmp;
  test::repo_with_commit(tmp / "r");
  sh(tmp / "r", "git branch -m master");
  auto l = open(tmp / "r");
  auto d = default_branch_of(l.repo.get());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->name, "master");
  EXPECT_FALSE(d->remote);
  sh(tmp / "r", "git branch main");
  // HEAD is still on master, so main wins by its name and not by being checked out.
  EXPECT_EQ(default_branch_of(l.repo.get())->name, "main");
  // origin/HEAD wins over local branches.
  sh(tmp / "r", "git update-ref refs/remotes/origin/trunk HEAD && "
                "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/trunk");
  d = default_branch_of(l.repo.get());
  EXPECT_EQ(d->name, "origin/trunk");
  EXPECT_EQ(d->short_name, "trunk");
  EXPECT_TRUE(d->remote);
  sh(tmp / "r", "for r in upstream fork; do git update-ref refs/remotes/$r/dev HEAD && "
                "git symbolic-ref refs/remotes/$r/HEAD refs/remotes/$r/dev; done");
  EXPECT_EQ(remote_default(l.repo.get())->name, "origin/trunk");
  sh(tmp / "r", "git symbolic-ref --delete refs/remotes/origin/HEAD");
  auto rd = remote_default(l.repo.get());
  // Without origin's HEAD, fork is picked before upstream although upstream's refs were made
  // first: creation order does not decide.
  EXPECT_EQ(rd->name, "fork/dev");
  EXPECT_EQ(rd->short_name, "dev");
}

TEST(GitBranchCommits, StatesListsAndBudgets) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  sh(r, "for i in $(seq 1 25); do git commit -q --allow-empty -m \"c$i\"; done");
  auto l = open(r);
  auto on = branch::branch_commits(l.repo.get());
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->state, BranchRead::State::OnDefault);
  EXPECT_TRUE(on->commits.empty());
  // There are 26 commits, the fixture's first and c1 to c25: 20 are listed and 6 only counted.
  EXPECT_EQ(on->history.size(), 20u);
  EXPECT_EQ(on->history_more, 6u);
  EXPECT_EQ(on->history[0].subject, "c25");
  EXPECT_EQ(on->current, "main");
  // A feature branch 60 commits ahead.
  sh(r, "git checkout -q -b feat && for i in $(seq 1 60); do git commit -q --allow-empty -m \"f$i\"; done");
  auto f = branch::branch_commits(l.repo.get());
  EXPECT_EQ(f->state, BranchRead::State::List);
  EXPECT_EQ(f->default_name, "main");
  // The list stops at 50 of the 60 commits and the other 10 are counted; the walk got to its end,
  // so `capped` stays false.
  EXPECT_EQ(f->commits.size(), 50u);
  EXPECT_EQ(f->more, 10u);
  EXPECT_FALSE(f->capped);
  EXPECT_EQ(f->commits[0].author, "Tess Ter");
  auto mb = branch::merge_base(l.repo.get());
  ASSERT_TRUE(mb.has_value());
  EXPECT_EQ(mb->kind, MergeBase::Kind::Found);
  EXPECT_EQ(mb->base, out(r, "git rev-parse main"));
  // The possible descendant comes first, the ancestor second. main lies 60 commits behind feat, so
  // a budget of 100 reaches it; the budget of 10 below runs out and gives false, the same answer
  // as for no ancestor.
  EXPECT_TRUE(branch::is_ancestor(l.repo.get(), "feat", "main", 100));
  EXPECT_FALSE(branch::is_ancestor(l.repo.get(), "main", "feat", 100));
  EXPECT_FALSE(branch::is_ancestor(l.repo.get(), "feat", "main", 10));
  auto key = branch::branch_key(l.repo.get());
  EXPECT_EQ(key.branch, "feat");
  EXPECT_EQ(key.head, out(r, "git rev-parse HEAD"));
  EXPECT_EQ(key.default_name, "main");
  // Detached.
  sh(r, "git checkout -q --detach HEAD~1");
  auto d = branch::branch_commits(l.repo.get());
  EXPECT_EQ(d->state, BranchRead::State::List);
  EXPECT_FALSE(d->current.has_value());
  EXPECT_EQ(d->detached, out(r, "git rev-parse --short=7 HEAD"));
}

// The script sends `git fast-import` one stream instead of starting git for each commit. A `data`
// length counts the m, the digits and the new line, so m12 needs 2 + 2 = 4 bytes. Only the first
// commit names its parent with `from`; fast-import puts each later one on the branch's tip.
TEST(GitBranchCommits, BudgetCapsAWalk) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  // 1200 commits made by plumbing, fast.
  sh(r, "p=$(git rev-parse HEAD) && for i in $(seq 1 1200); do "
        "printf 'commit refs/heads/big\\ncommitter T <t@e> %d +0000\\ndata %d\\nm%d\\n' $((1000000+i)) "
        "$(( ${#i} + 2 )) $i; [ $i = 1 ] && echo \"from $p\"; echo; done | git fast-import --quiet "
        "&& git checkout -q big");
  auto l = open(r);
  auto b = branch::branch_commits(l.repo.get());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->commits.size(), 50u);
  // 50 listed and 950 counted make 1000 of the 1200 commits, so with `capped` set `more` is a
  // lower bound.
  EXPECT_EQ(b->more, 950u);
  EXPECT_TRUE(b->capped);
  auto h = branch::walk(r / ".git", out(r, "git rev-parse main"), out(r, "git rev-parse big"), 10);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->commits.size(), 10u);
  EXPECT_TRUE(h->more);
  EXPECT_EQ(h->commits[0].subject, "m1200");
  EXPECT_EQ(branch::walk(r / ".git", std::nullopt, "nothex", 10).error().kind, WalkError::Kind::NotFound);
  EXPECT_EQ(branch::walk(r / ".git", std::nullopt, std::string(40, 'a'), 10).error().kind, WalkError::Kind::NotFound);
}

TEST(GitMergeBase, UnrelatedAndNamesSince) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  sh(r, "git checkout -q -b work && echo b > b.txt && git rm -q a.txt && git add b.txt && git commit -qm w");
  auto l = open(r);
  auto n = names::names_since(l.repo.get());
  ASSERT_TRUE(n.has_value() && n->has_value());
  // The flag is true for a name that is gone since the merge base: a.txt was removed, b.txt added.
  std::vector<ChangedName> want = {{"a.txt", true}, {"b.txt", false}};
  EXPECT_EQ((*n)->names, want);
  sh(r, "git checkout -q --orphan lone && git commit -qm lone");
  auto mb = branch::merge_base(l.repo.get());
  EXPECT_EQ(mb->kind, MergeBase::Kind::Unrelated);
  EXPECT_EQ(mb->default_name, "main");
  EXPECT_FALSE(names::names_since(l.repo.get())->has_value());
  sh(tmp.path, "git init -q empty");
  auto e = open(tmp / "empty");
  EXPECT_EQ(branch::merge_base(e.repo.get())->kind, MergeBase::Kind::NoHead);
  EXPECT_EQ(branch::branch_commits(e.repo.get())->current, "main");
}

TEST(GitStart, HeadCommitDefaultBranchAndInit) {
  TempDir tmp;
  sh(tmp.path, "git init -q u");
  auto u = open(tmp / "u");
  EXPECT_FALSE(start::head_commit(u.repo.get()).has_value());
  test::repo_with_commit(tmp / "r");
  auto r = open(tmp / "r");
  EXPECT_EQ(start::head_commit(r.repo.get()), out(tmp / "r", "git rev-parse HEAD"));
  EXPECT_TRUE(start::start_holds(r.repo.get(), "a.txt"));
  EXPECT_FALSE(start::start_holds(r.repo.get(), "zz"));
  // A file on the remote default branch that the local HEAD lacks yet.
  sh(tmp / "r", "git checkout -q -b side && mkdir d && echo x > d/new && git add d && git commit -qm n "
                "&& git update-ref refs/remotes/origin/main HEAD && git checkout -q main "
                "&& git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
  // main's own tree has no d/new, so looking at HEAD alone would give false here.
  EXPECT_TRUE(start::start_holds(r.repo.get(), "d/new"));
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {{"  trunk \t", "trunk"}, {"a..b", "main"}, {"", "main"}};
  for (const auto& c : cases) {
    // The quotes make the config syntax keep the outer blanks, so trimming to `trunk` is left to
    // the code under test. `a..b` is no valid branch name and falls back to main, like the empty
    // value.
    test::write(tmp / "cfg", std::string("[init]\n\tdefaultBranch = \"") + c.value + "\"\n");
    EXPECT_EQ(start::default_branch_with(tmp / "cfg"), c.want) << c.value;
  }
  EXPECT_EQ(start::default_branch_with(tmp / "missing"), "main");
  fs::create_directories(tmp / "new");
  ASSERT_TRUE(start::init(tmp / "new", "trunk").has_value());
  EXPECT_FALSE(fs::exists(tmp / "new/.git/hooks/README.sample"));
  EXPECT_EQ(test::read(tmp / "new/.git/HEAD"), "ref: refs/heads/trunk\n");
  EXPECT_FALSE(start::init(tmp / "new", "trunk").has_value());
  EXPECT_FALSE(start::init(tmp / "absent", "trunk").has_value());
}

}  // namespace
}  // namespace brelk::git
