// The removal check and removal of linked worktrees on real repositories made with git.
#include <gtest/gtest.h>

#include "git/tests/fixture.hpp"
#include "git/worktree_remove.hpp"

namespace brelk::git {
namespace {

namespace fs = std::filesystem;
using test::out;
using test::sh;
using test::TempDir;
using Kind = KeepReason::Kind;

// Git refuses the file transport for submodules by default, and the submodule source here is a
// local folder, so the commands that clone it carry this setting.
constexpr const char* kFileProtocol = "git -c protocol.file.allow=always";

// A repository r with a linked worktree wt on branch x.
struct Linked {
  // Declared first because repo and wt are built from it, and members are initialised in
  // declaration order.
  TempDir tmp;
  fs::path repo = tmp / "r";
  fs::path wt = tmp / "wt";
  // The ignore rule is committed before the worktree is added, so branch x starts with it.
  // Otherwise the "ignored files only" row would meet an untracked folder.
  Linked() {
    test::repo_with_commit(repo);
    sh(repo, "printf 'ignored/\\n' > .gitignore && git add .gitignore && git commit -qm ignore");
    sh(repo, "git worktree add -q ../wt -b x");
  }
  // Reduces the result to its reason; nullopt means that the check found nothing to keep the
  // worktree for.
  std::optional<Kind> check() {
    auto r = worktree_check(wt);
    if (r) return std::nullopt;
    return r.error().kind;
  }
};

TEST(WorktreeRemove, EachReasonInItsOrder) {
  struct Case {
    std::string name;
    std::string script;  // run in the worktree
    std::optional<Kind> reason;
  };
  // The rows with two conditions pin the order: a lock is reported before changes, and changes
  // before untracked files.
  const Case cases[] = {
      {"clean", "true", std::nullopt},
      {"ignored files only", "mkdir ignored && echo x > ignored/f", std::nullopt},
      {"tracked change", "echo changed >> a.txt", Kind::Changes},
      {"staged file", "echo n > n.txt && git add n.txt", Kind::Changes},
      {"untracked", "echo u > u.txt", Kind::Untracked},
      {"changes before untracked", "echo u > u.txt && echo changed >> a.txt", Kind::Changes},
      {"locked", "git worktree lock .", Kind::Locked},
      {"locked before changes", "echo changed >> a.txt && git worktree lock .", Kind::Locked},
  };
  for (const auto& c : cases) {
    // A new repository for each row, so a lock or an edit cannot reach the next one.
    Linked l;
    sh(l.wt, c.script);
    EXPECT_EQ(l.check(), c.reason) << c.name;
  }
}

TEST(WorktreeRemove, AFolderThatIsNoLinkedWorktreeDoesNotRead) {
  TempDir tmp;
  fs::create_directories(tmp / "plain");
  auto plain = worktree_check(tmp / "plain");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, Kind::NotReadable);
  test::repo_with_commit(tmp / "main");
  auto main = worktree_check(tmp / "main");
  ASSERT_FALSE(main);
  EXPECT_EQ(main.error().kind, Kind::NotReadable) << "the main worktree is never removed here";
  EXPECT_FALSE(worktree_remove(tmp / "main"));
  EXPECT_TRUE(fs::exists(tmp / "main/a.txt"));
}

TEST(WorktreeRemove, SubmodulesKeepTheWorktree) {
  Linked l;
  test::repo_with_commit(l.tmp / "subsrc");
  sh(l.repo, std::string(kFileProtocol) + " submodule add -q ../subsrc sub && git commit -qm sub");
  // The submodule was committed on main only. The merge brings its entry to branch x, and the
  // update clones its files into this worktree.
  sh(l.wt, "git merge -q main && " + std::string(kFileProtocol) + " submodule update -q --init");
  ASSERT_TRUE(fs::exists(l.wt / "sub/a.txt"));
  // Even an unchanged submodule is a reason to keep the worktree; the later steps expect more
  // specific reasons to win over this one.
  EXPECT_EQ(l.check(), Kind::HoldsSubmodule);

  sh(l.wt / "sub", "echo more >> a.txt");
  auto changed = worktree_check(l.wt);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, Kind::SubmoduleChanges);
  EXPECT_EQ(changed.error().name, "sub");

  sh(l.wt / "sub", "git commit -qam local");
  auto unpushed = worktree_check(l.wt);
  ASSERT_FALSE(unpushed);
  // The superproject now records another commit for the submodule than its index holds.
  EXPECT_EQ(unpushed.error().kind, Kind::SubmoduleChanges);
  // Committing the new submodule commit leaves the superproject with no change to report, so the
  // reason moves on to the commit that exists only in this clone.
  sh(l.wt, "git add sub && git commit -qm bump");
  auto bumped = worktree_check(l.wt);
  ASSERT_FALSE(bumped);
  EXPECT_EQ(bumped.error().kind, Kind::SubmoduleUnpushed);
  EXPECT_EQ(bumped.error().name, "sub");
  EXPECT_FALSE(worktree_remove(l.wt));
  EXPECT_TRUE(fs::exists(l.wt / "sub/a.txt"));
}

TEST(WorktreeRemove, RemovesTheFolderAndPrunesGitsEntry) {
  Linked l;
  // The link points back at the main repository from an ignored folder, so it does not block the
  // check. A removal that followed it would take a.txt along.
  sh(l.wt, "mkdir ignored && echo x > ignored/f && ln -s " + l.repo.string() + " ignored/link");
  ASSERT_TRUE(fs::exists(l.repo / ".git/worktrees/wt"));
  auto removed = worktree_remove(l.wt);
  ASSERT_TRUE(removed) << removed.error().detail;
  EXPECT_FALSE(fs::exists(l.wt));
  EXPECT_FALSE(fs::exists(l.repo / ".git/worktrees/wt"));
  EXPECT_TRUE(fs::exists(l.repo / "a.txt")) << "a link inside is removed, not followed";
  // One line is left, that of the main worktree.
  EXPECT_EQ(out(l.repo, "git worktree list | wc -l"), "1");
  EXPECT_EQ(out(l.repo, "git branch --list x"), "  x") << "the branch is not the removal's";

  Linked dirty;
  sh(dirty.wt, "echo u > u.txt");
  auto refused = worktree_remove(dirty.wt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Untracked);
  EXPECT_TRUE(fs::exists(dirty.wt / "u.txt"));
}

}  // namespace
}  // namespace brelk::git
