/*
 * Checks the list of files changed since a start commit, built in two ways: read from a
 * repository, and worked out from a status list alone. The repository tests make a real one with
 * shell commands, note HEAD as the start, change things and compare the result. The status test
 * uses hand-made values and touches no disk.
 */
#include "git/session_diff.hpp"

#include <gtest/gtest.h>

#include "git/tests/fixture.hpp"

namespace brelk::git {
namespace {
namespace fs = std::filesystem;
using test::out;
using test::sh;
using test::TempDir;
using B = Badge;

TEST(GitSessionDiff, AgainstTheStartCommit) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  std::string start = out(r, "git rev-parse HEAD");
  // `keep` is committed after the start, taken out of the index by the second commit, then added
  // again. Neither the start nor HEAD has it, so both its change and its staged part are Added.
  // `a.txt` and `new` are wholly committed, so they differ from the start but have no staged or
  // unstaged part.
  sh(r, "printf '1\\n2\\n3\\n4\\n' > keep && git add keep && git commit -qm k && echo two >> a.txt && git add a.txt "
        "&& echo local >> keep && echo n > new && git add new && echo u > untracked && git rm -q --cached keep -q "
        "&& git commit -qm x && git add keep");
  auto l = locate(r);
  auto d = session_diff::session_diff(l->repo.get(), start, Scope::of(*l, r));
  ASSERT_TRUE(d.has_value());
  std::vector<SessionFile> want = {
      {"a.txt", false, B::Modified, {}, {}},
      {"keep", false, B::Added, B::Added, {}},
      {"new", false, B::Added, {}, {}},
      {"untracked", false, B::Untracked, {}, B::Untracked},
  };
  EXPECT_EQ(d->files, want);
  EXPECT_FALSE(d->parts_error.has_value());
  EXPECT_FALSE(d->more);
  // No start: every file counts as added.
  auto all = session_diff::session_diff(l->repo.get(), std::nullopt, Scope::of(*l, r));
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->files.size(), 4u);
  EXPECT_EQ(all->files[0].change, B::Added);
  // A start that is not hex, or that git does not have.
  for (std::string bad : {std::string("zz"), std::string(40, 'e')})
    EXPECT_EQ(session_diff::session_diff(l->repo.get(), bad, Scope::of(*l, r)).error().kind,
              SessionDiffError::Kind::StartMissing);
  // `sub` lies inside the repository and is still refused: a session diff takes the whole
  // repository only.
  fs::create_directories(r / "sub");
  EXPECT_EQ(session_diff::session_diff(l->repo.get(), start, Scope::of(*l, r / "sub")).error().kind,
            SessionDiffError::Kind::Outside);
  auto b = session_diff::blob_at(l->repo.get(), start, "a.txt", 100);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->bytes, "one\n");
}

TEST(GitSessionDiff, FromStatus) {
  Scope whole{Scope::Kind::Inside, {}};
  std::vector<StatusFile> st = {
      {"m", {}, false, B::Modified, {}, B::Modified},
      {"new", "old", false, B::Renamed, B::Renamed, {}},
      {"sub", {}, false, B::Submodule, {}, B::Modified},
  };
  auto d = session_diff::session_diff_from_status(whole, st);
  ASSERT_TRUE(d.has_value());
  // The rename becomes two entries, `new` added and `old` deleted, each with its staged part. The
  // submodule is left out.
  std::vector<SessionFile> want = {
      {"m", false, B::Modified, {}, B::Modified},
      {"new", false, B::Added, B::Added, {}},
      {"old", false, B::Deleted, B::Deleted, {}},
  };
  EXPECT_EQ(d->files, want);
  // Staged as new and deleted on disk: the status cannot tell.
  EXPECT_FALSE(session_diff::session_diff_from_status(whole, {{"x", {}, false, B::Added, B::Added, B::Deleted}}));
  EXPECT_FALSE(session_diff::session_diff_from_status(Scope{Scope::Kind::Inside, "p"}, st));
  auto parts = session_diff::parts_of_status(st);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->at("new"), (FileParts{false, B::Added, {}}));
  EXPECT_EQ(parts->at("old"), (FileParts{false, B::Deleted, {}}));
}

TEST(GitSessionDiff, StopsAt5000Files) {
  TempDir tmp;
  fs::path r = tmp / "r";
  test::repo_with_commit(r);
  std::string start = out(r, "git rev-parse HEAD");
  // The one commit equals the start, so the 5001 untracked files are the only changes: one more
  // than the list holds.
  sh(r, "mkdir many && cd many && seq 1 5001 | xargs touch");
  auto l = locate(r);
  auto d = session_diff::session_diff(l->repo.get(), start, Scope::of(*l, r));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->files.size(), 5000u);
  EXPECT_TRUE(d->more);
  EXPECT_TRUE(std::is_sorted(d->files.begin(), d->files.end(),
                             [](const SessionFile& a, const SessionFile& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace brelk::git
