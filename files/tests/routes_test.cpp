/*
 * Checks which changed paths matter to a reader and which readers an event reaches. The filters
 * are asked about made-up paths under a made-up repository. The routing table is fed hand-made
 * watcher events while the test holds the receiving ends, so deliveries can be counted right after
 * each call without threads or waiting. The last test pins the exact record text made from a git
 * head.
 */
#include "files/routes.hpp"

#include <gtest/gtest.h>

namespace brelk::folders {
namespace {

TEST(RoutesTest, GitReadAndIndexLockTables) {
  struct Case {
    Filter f;
    const char* changed;
    bool read;
    bool lock;
  };
  const fs::path r = "/repo/.git";
  // The filter names one branch. Changes to that ref and to refs/heads/main ask for a git read,
  // while refs/heads/other stays quiet.
  Filter common = filter::Common{fs::path("refs/heads/topic")};
  const Case cases[] = {
      {filter::GitDir{}, "/repo/.git/HEAD", true, false},
      {filter::GitDir{}, "/repo/.git/index", true, false},
      {filter::GitDir{}, "/repo/.git/index.lock", false, true},
      {filter::GitDir{}, "/repo/.git/objects/ab/cd", false, false},
      {filter::GitDir{}, "/repo/.git", true, false},
      {filter::GitDir{}, "/elsewhere/HEAD", false, false},
      {common, "/repo/.git/refs/heads/main", true, false},
      {common, "/repo/.git/refs/heads/topic", true, false},
      {common, "/repo/.git/refs/heads/other", false, false},
      {common, "/repo/.git/refs/remotes/origin/x", true, false},
      {common, "/repo/.git/refs/remotes/origin/x.lock", false, false},
      {common, "/repo/.git/refs/remotes", false, false},
      {common, "/repo/.git/packed-refs", true, false},
      {common, "/repo/.git/info/exclude", true, false},
      {common, "/repo/.git/worktrees/w", true, false},
      {common, "/repo/.git/worktrees/w/HEAD", true, false},
      {common, "/repo/.git/worktrees/w/index", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(git_read(c.f, r, c.changed), c.read) << c.changed;
    EXPECT_EQ(index_lock(c.f, r, c.changed), c.lock) << c.changed;
  }
  // For the work tree, a .git directly in the root counts and one deeper down does not.
  EXPECT_TRUE(git_read(filter::Work{}, "/repo", "/repo/.git"));
  EXPECT_FALSE(git_read(filter::Work{}, "/repo", "/repo/src/.git"));
}

// Empties the inbox without blocking, so a later call shows only what arrived since this one.
std::vector<ToReader> drain(Receiver<ToReader>& rx) {
  std::vector<ToReader> out;
  while (auto m = rx.try_recv()) out.push_back(std::move(*m));
  return out;
}

TEST(RoutesTest, ChangedReachesEachReaderOnceAndLostEventsByPath) {
  Routes t;
  auto [s1, r1] = make_inbox<ToReader>();
  auto [s2, r2] = make_inbox<ToReader>();
  auto [s3, r3] = make_inbox<ToReader>();
  t.add_reader(1, "/p", s1);
  t.add_reader(2, "/p", s2);
  t.add_reader(3, "/q/deep", s3);
  // Reader 1 has two entries for the same folder and must still get a single message per event.
  t.add("/p", 1, filter::Work{});
  t.add("/p", 1, filter::GitDir{});
  t.add("/p", 2, filter::Work{});
  t.on_watched(watcher::Watched::changed("/p", {"/p/a", "/p/b"}));
  EXPECT_EQ(drain(r1).size(), 1u);
  EXPECT_EQ(drain(r2), (std::vector<ToReader>{to_reader::Changed{"/p", {"/p/a", "/p/b"}}}));
  t.on_watched(watcher::Watched::changed("/unknown", {"/unknown/a"}));
  EXPECT_TRUE(drain(r3).empty());
  // Reader 3 has no entry in the table. A rescan of "/q" reaches it because its own path "/q/deep"
  // lies below; one without a path reaches all three readers.
  t.on_watched(watcher::Watched::rescan(fs::path("/q")));
  EXPECT_EQ(drain(r3).size(), 1u);
  EXPECT_TRUE(drain(r1).empty());
  t.on_watched(watcher::Watched::rescan());
  EXPECT_EQ(drain(r1).size() + drain(r2).size() + drain(r3).size(), 3u);
  // Removing the reader closes its inbox once the test's own sender goes too.
  t.remove_reader(2);
  s2.reset();
  EXPECT_FALSE(r2.recv().has_value());
  t.remove_all(1);
  // Reader 1's two entries are gone. The one left is reader 2's, since remove_reader drops the
  // inbox and not the entries.
  EXPECT_EQ(t.at("/p")->size(), 1u);
}

TEST(RoutesTest, FromHeadGivesBranchAndDetachedStates) {
  git::Head b{false, "main", "abc1234", false};
  EXPECT_EQ(record::to_text(from_head(b, "/r/.git", fs::path("/r"))),
            R"({"kind":"branch","name":"main","unborn":false,"repository":"/r/.git","workdir":"/r","commit":"abc1234"})");
  // Without a work folder the "workdir" key is left out, not written as null.
  git::Head d{true, "", "abc1234", false};
  EXPECT_EQ(record::to_text(from_head(d, "/r/.git", std::nullopt)),
            R"({"kind":"detached","commit":"abc1234","repository":"/r/.git"})");
}

}  // namespace
}  // namespace brelk::folders
