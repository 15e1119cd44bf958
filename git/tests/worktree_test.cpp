/*
 * Runs the adding and listing of worktrees and the deletion of branches on repositories in a
 * temporary folder, then asks git and the file system what is really there. The fixture makes one
 * repository with a commit and hands out requests that start at that commit. The failure tests
 * look at what is left behind as much as at the error. The listing is also tried on a git folder
 * written by hand, which allows contents that git would not write itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "git/branch_delete.hpp"
#include "git/tests/fixture.hpp"
#include "git/worktree_add.hpp"
#include "git/worktree_list.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::out;
using test::sh;
using test::TempDir;

// The sessions folder is only named here, not made, so a test can tell whether an add created it.
struct GitWorktree : ::testing::Test {
  TempDir tmp;
  fs::path repo = tmp / "r";
  fs::path sessions = tmp / "sessions";
  std::string head;
  void SetUp() override {
    test::repo_with_commit(repo);
    head = out(repo, "git rev-parse HEAD");
  }
  // Copies the current head, so a test that commits must read head again before it asks for a
  // request. The last two values mean no delay and no forced failure.
  AddRequest request(const std::string& rel, const std::string& branch) {
    return AddRequest{repo, sessions, sessions / rel, branch, head, std::nullopt, false};
  }
};

TEST_F(GitWorktree, AddMakesFoldersBranchAndEntry) {
  auto a = worktree_add_at(request("p/s1/agent-fix", "agent/fix"));
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->path, sessions / "p/s1/agent-fix");
  // The entry is named after the last part of the branch, not after the folder: agent/fix gives
  // fix although the folder is agent-fix.
  EXPECT_EQ(a->entry, "fix");
  EXPECT_EQ(out(a->path, "git rev-parse --abbrev-ref HEAD"), "agent/fix");
  EXPECT_TRUE(fs::exists(a->path / "a.txt"));
  // The entry name is taken: the next one gets a number.
  auto b = worktree_add_at(request("p/s2/x", "other/fix"));
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_EQ(b->entry, "fix1");
  // Listed, main first.
  auto list = worktrees(repo / ".git", repo);
  ASSERT_TRUE(list.main.has_value());
  EXPECT_EQ(list.main->path, repo);
  EXPECT_EQ(list.main->head, (WorktreeHead{WorktreeHead::Kind::Branch, "main"}));
  ASSERT_EQ(list.linked.size(), 2u);
  EXPECT_EQ(list.linked[0].name, "fix");
  EXPECT_EQ(list.linked[0].path, sessions / "p/s1/agent-fix");
  EXPECT_EQ(list.linked[0].head.text, "agent/fix");
  EXPECT_EQ(list.linked[1].head.text, "other/fix");
  EXPECT_EQ(list.all().size(), 3u);
}

TEST_F(GitWorktree, Refusals) {
  // Kind 0 is a request that cannot be used, 1 something that exists already and 2 a failure after
  // the checks. The id of forty f characters is well formed, so it passes the parsing and fails
  // only at the lookup of the commit.
  struct Case {
    AddRequest req;
    int kind;
    std::string message;
  } cases[] = {
      {request("a", "HEAD"), 0, "the branch name is not good"},
      {request("a", "bad..name"), 0, "the branch name is not good"},
      {request("a", "main"), 1, "the branch exists"},
      {AddRequest{repo, sessions, tmp / "elsewhere", "b", head, {}, false}, 0,
       "the path is not below the sessions folder"},
      {AddRequest{repo, sessions, sessions / "a", "b", std::string(40, 'f'), {}, false}, 0,
       "the start commit does not exist"},
  };
  for (const auto& c : cases) {
    auto r = worktree_add_at(c.req);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().kind, c.kind) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
  // These refusals come before the first folder is made, so not even the sessions folder may
  // appear.
  EXPECT_FALSE(fs::exists(sessions));
  fs::create_directories(sessions / "taken");
  EXPECT_EQ(worktree_add_at(request("taken", "b")).error().message, "the folder of the worktree exists");
  // The link leads from the sessions folder back to its parent. Followed, ln/x would end up
  // outside the sessions folder although its path reads as being below it.
  sh(tmp.path, "ln -s " + tmp.path.string() + " sessions/ln");
  EXPECT_EQ(worktree_add_at(request("ln/x", "b")).error().message, "a part of the path is a link");
  EXPECT_EQ(out(repo, "git branch --list b"), "");
}

TEST_F(GitWorktree, FailureUndoesWhatThisAddMade) {
  auto req = request("p/s1/w", "agent/w");
  // The hook skips the making of the entry, so the folders and the branch exist by then and must
  // all be undone.
  req.fail_after_branch = true;
  auto r = worktree_add_at(req);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, 2);
  EXPECT_EQ(r.error().message, "the add fails (test hook)");
  // The sessions folder was missing at the start, so it counts among the folders this add made and
  // goes too.
  EXPECT_FALSE(fs::exists(sessions));
  EXPECT_FALSE(fs::exists(repo / ".git/worktrees"));
  EXPECT_EQ(out(repo, "git branch --list agent/w"), "");
  // A real failure of the checkout: a file of the start commit cannot be written.
  sh(repo, "mkdir -p sub && echo x > sub/f && git add sub && git commit -qm sub");
  // The commit above moved main, and request() copies head, so it is read again first.
  head = out(repo, "git rev-parse HEAD");
  // Only keep exists beforehand. The add makes deep below it, and the undo must stop exactly
  // between the two.
  fs::create_directories(sessions / "keep");
  auto bad = request("keep/deep/w", "agent/bad");
  // A file where the entry folder must go makes libgit2 fail after the branch exists.
  test::write(repo / ".git/worktrees", "not a folder");
  auto f = worktree_add_at(bad);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, 2);
  EXPECT_TRUE(fs::exists(sessions / "keep"));  // it was there before
  EXPECT_FALSE(fs::exists(sessions / "keep/deep"));
  EXPECT_TRUE(fs::is_regular_file(repo / ".git/worktrees"));
  EXPECT_EQ(out(repo, "git branch --list agent/bad"), "");
}

TEST_F(GitWorktree, AFolderMadeByAnotherProcessIsKept) {
  auto req = request("p/w", "agent/race");
  // The wait comes after the first look for the folder. The other side acts after about 100 of the
  // 800 milliseconds, so the folder appears between the two looks and the second one must find it.
  req.delay = std::chrono::milliseconds(800);
  std::expected<Added, AddError> r;
  std::jthread add([&] { r = worktree_add_at(req); });
  // Made while the add waits after its first check: the add must fail and leave it in place.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  fs::create_directories(sessions / "p/w");
  test::write(sessions / "p/w/theirs", "x");
  // The thread writes r, so it must have ended before r is read.
  add.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "the folder of the worktree exists");
  EXPECT_TRUE(fs::exists(sessions / "p/w/theirs"));
  // The folder is looked for again before the branch is created, so no branch is left to undo.
  EXPECT_EQ(out(repo, "git branch --list agent/race"), "");
}

TEST(GitWorktreeList, FilesReadByHand) {
  TempDir tmp;
  fs::path g = tmp / "g.git";
  fs::create_directories(g / "worktrees/a");
  fs::create_directories(g / "worktrees/b");
  fs::create_directories(g / "worktrees/c");
  test::write(g / "HEAD", "ref: refs/heads/main\n");
  // A relative path counts from the entry's own folder: three steps up from g.git/worktrees/a is
  // the temporary folder, and wa/sub/../.git then shortens to wa/.git, so the worktree is wa.
  test::write(g / "worktrees/a/gitdir", "../../../wa/sub/../.git\n");
  // The carriage return must not become part of the branch name.
  test::write(g / "worktrees/a/HEAD", "ref: refs/heads/feature\r\n");
  // The link leads nowhere and still counts as a lock, so it is the name that matters and not its
  // target.
  sh(tmp.path, "ln -s nowhere g.git/worktrees/a/locked");
  test::write(g / "worktrees/b/gitdir", std::string(5000, 'x'));
  // An id in place of a ref means a detached head; the upper-case digits are expected back in
  // lower case.
  test::write(g / "worktrees/b/HEAD", "ABCDEF0123456789ABCDEF0123456789ABCDEF01\n");
  // An absolute path without a line end. This entry has no HEAD file, so its head is Unknown.
  test::write(g / "worktrees/c/gitdir", (tmp / "wc/.git").string());
  auto list = worktrees(g, tmp / "wc");
  EXPECT_FALSE(list.main.has_value());  // the work folder is a linked worktree's
  ASSERT_EQ(list.linked.size(), 3u);
  EXPECT_EQ(list.linked[0].path, tmp / "wa");
  EXPECT_EQ(list.linked[0].head, (WorktreeHead{WorktreeHead::Kind::Branch, "feature"}));
  EXPECT_TRUE(list.linked[0].locked);
  EXPECT_FALSE(list.linked[0].readable);
  EXPECT_FALSE(list.linked[1].path.has_value());
  EXPECT_FALSE(list.linked[1].readable);
  EXPECT_EQ(list.linked[1].head.kind, WorktreeHead::Kind::Detached);
  EXPECT_EQ(list.linked[1].head.text, "abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(list.linked[2].head.kind, WorktreeHead::Kind::Unknown);
  EXPECT_TRUE(list.linked[2].readable);
  // The same git folder with a work folder that belongs to no entry: now the main worktree is
  // listed.
  auto other = worktrees(g, tmp / "elsewhere");
  ASSERT_TRUE(other.main.has_value());
  EXPECT_EQ(other.main->head.text, "main");
}

TEST_F(GitWorktree, BranchDelete) {
  using O = BranchDeleted::Outcome;
  // The setting belongs to the branch release.1, with merge as its key. A plain search for names
  // starting with "branch.release." would also pin it on the branch release, which must still be
  // deleted.
  sh(repo, "git branch fix && git branch release.1 && git branch release && git config branch.release.1.merge x "
           "&& git config branch.fix.remote origin && git branch moved && git branch gone "
           "&& git worktree add -q ../wt gone && git branch free");
  EXPECT_EQ(branch_delete(repo, "fix", head, std::nullopt).outcome, O::Configured);
  EXPECT_EQ(branch_delete(repo, "release.1", head, std::nullopt).outcome, O::Configured);
  EXPECT_EQ(branch_delete(repo, "release", head, std::nullopt).outcome, O::Deleted);
  EXPECT_EQ(branch_delete(repo, "main", head, std::nullopt).outcome, O::CheckedOut);
  EXPECT_EQ(branch_delete(repo, "nope", head, std::nullopt).outcome, O::Missing);
  // The branch free exists, but zz is no commit id; the outcome is Missing all the same.
  EXPECT_EQ(branch_delete(repo, "free", "zz", std::nullopt).outcome, O::Missing);
  // Moved gets a commit that head does not know. Main is checked out again, so that the branch is
  // not refused for being checked out.
  sh(repo, "git checkout -q moved && git commit -q --allow-empty -m more && git checkout -q main");
  EXPECT_EQ(branch_delete(repo, "moved", head, std::nullopt).outcome, O::Moved);
  EXPECT_EQ(branch_delete(repo, "gone", head, std::nullopt).outcome, O::CheckedOut);
  // Checked out only in the worktree being removed: deleted.
  EXPECT_EQ(branch_delete(repo, "gone", head, tmp / "wt").outcome, O::Deleted);
  EXPECT_EQ(out(repo, "git branch --list gone"), "");
  EXPECT_EQ(branch_delete(tmp / "nothing", "x", head, std::nullopt).outcome, O::GitFailure);
}

}  // namespace
}  // namespace brelk::git
