// Read targets from checkouts, remotes, live branches and rows.
#include "daemon/pulls/hub/targets.hpp"

#include <gtest/gtest.h>

namespace brelk::pulls::hub {
namespace {

// The tests tie a row to a checkout by passing the same number to row() and checkout().
FolderId folder(unsigned char n) {
  FolderId f;
  f.bytes[0] = n;
  return f;
}

// A project may own several checkouts, and one path may belong to several folders; the tests below
// use both.
PullCheckout checkout(std::string path, unsigned char f, std::int64_t project) {
  PullCheckout c;
  // Must come before the move of `path` in the next line. "/p/good" gives "good"; without a slash,
  // npos + 1 wraps to 0 and the whole path is the name.
  c.name = path.substr(path.rfind('/') + 1);
  c.path = std::move(path);
  c.folder = folder(f);
  c.project = project;
  return c;
}

// The default folder 1 and project 1 match checkout(path, 1, 1), so a test names them only where a
// row has to sit elsewhere.
store::PullRow row(std::int64_t id, std::string key, std::string state, std::optional<std::string> head,
                   unsigned char f = 1, std::int64_t project = 1) {
  store::PullRow r;
  r.id = id;
  r.key = std::move(key);
  r.state = std::move(state);
  r.head = std::move(head);
  r.folder = folder(f);
  r.project = project;
  return r;
}

git::RemoteSlug remote(std::string owner, std::string name) { return {"origin", Slug{std::move(owner), std::move(name)}}; }

// The inputs of one derive() call, kept as fields so that a test can run it again after changing a
// few of them. What derive() takes out of `reread` stays out for the next run().
struct Scene {
  Facts facts;
  std::map<FolderRepo, std::vector<git::RemoteSlug>> known;
  std::set<FolderRepo> reading, reread;
  std::map<FolderRepo, std::uint64_t> changes;
  std::map<FolderRepo, LiveBranch> live;

  Derived run() {
    return derive({facts, known, reading, reread, changes, [this](const FolderRepo& k) -> std::optional<LiveBranch> {
                     auto it = live.find(k);
                     // A checkout without an entry in `live` has no known branch, which is not the
                     // same as an entry marked as detached.
                     if (it == live.end()) return std::nullopt;
                     return it->second;
                   }});
  }
};

// The owner ends at the first slash and the number starts at the last '#', so "octo/demo#7#8"
// names the repository "demo#7". In "octo#7/x" the only slash comes after the last '#', which
// leaves no slug.
TEST(SlugOfKey, Forms) {
  EXPECT_EQ(slug_of_key("octo/demo#7"), (Slug{"octo", "demo"}));
  EXPECT_EQ(slug_of_key("octo/de/mo#7"), (Slug{"octo", "de/mo"}));
  EXPECT_EQ(slug_of_key("octo/demo#7#8"), (Slug{"octo", "demo#7"}));
  EXPECT_EQ(slug_of_key("octo/demo"), std::nullopt);
  EXPECT_EQ(slug_of_key("octo#7/x"), std::nullopt);
}

// One leading plus is accepted, then digits must run to the end of the key. 4294967295 is the
// largest 32-bit value; one more gives nothing instead of wrapping to 0.
TEST(NumberOfKey, Forms) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"o/n#7", 7u}, {"o/n#+7", 7u}, {"o/n#4294967295", 4294967295u}, {"o/n#4294967296", std::nullopt},
      {"o/n#+", std::nullopt}, {"o/n#-1", std::nullopt}, {"o/n#7a", std::nullopt}, {"o/n#", std::nullopt},
      {"o/n", std::nullopt}, {"o/n#++7", std::nullopt}, {"o/n# 7", std::nullopt}};
  for (const auto& [key, want] : cases) EXPECT_EQ(number_of_key(key), want) << key;
}

// The first reading lies between 1000 and 1999. The last check is "at least", as real time goes on
// passing between the two readings on top of the 300000 that advance() adds.
TEST(Clock, StartsAboveZeroAndMovesWithTests) {
  Clock c;
  const Time first = c.now();
  EXPECT_GE(first, 1000u);
  EXPECT_LT(first, 2000u);
  c.advance(std::chrono::milliseconds(300000));
  EXPECT_GE(c.now(), first + 300000);
}

// Each checkout but the last breaks one condition: its branch is the default one, its head is
// detached, its folder is missing or it has no known remotes. Only /p/good meets them all.
TEST(Derive, CheckoutsThatGiveNoBranchTarget) {
  Scene s;
  auto on_default = checkout("/p/default", 1, 1);
  auto detached = checkout("/p/detached", 2, 1);
  auto missing = checkout("/p/missing", 3, 1);
  // This checkout also gets remotes and a branch other than the default, so the flag alone keeps
  // it out.
  missing.missing = true;
  auto no_remotes = checkout("/p/bare", 4, 1);
  auto good = checkout("/p/good", 5, 1);
  s.facts.checkouts = {on_default, detached, missing, no_remotes, good};
  for (const auto* c : {&on_default, &detached, &missing, &good}) s.known[c->key()] = {remote("octo", "demo")};
  s.live[on_default.key()] = {"main", "main", false};
  s.live[detached.key()] = {"work", "main", true};
  s.live[missing.key()] = {"work", "main", false};
  // With a usable live branch here, the lack of remotes is the one thing that stops a target.
  s.live[no_remotes.key()] = {"work", "main", false};
  s.live[good.key()] = {"work", "main", false};
  s.reread = {on_default.key(), detached.key()};
  auto d = s.run();
  EXPECT_EQ(d.targets, (std::vector<Target>{BranchTarget{"/p/good", "octo", "demo", "work"}}));
  // A checkout without remotes and those marked for a re-read get their remotes read.
  EXPECT_EQ(d.remote_reads, (std::vector<FolderRepo>{on_default.key(), detached.key(), no_remotes.key()}));
  // derive() uses up the marks. The second run can therefore only want the remotes of no_remotes,
  // and `reading` holds that one back.
  EXPECT_TRUE(s.reread.empty());

  // One whose remotes are being read is not read twice.
  s.reading = {no_remotes.key()};
  EXPECT_TRUE(s.run().remote_reads.empty());
}

// Two checkouts with two remotes each give four candidates, but a target is told apart by path,
// slug and branch, so two remain. Projects 1 and 2 are both listed under the merged target.
TEST(Derive, EqualTargetsMergeAndNameEveryProject) {
  Scene s;
  auto a = checkout("/same", 1, 1);
  auto b = checkout("/same", 2, 2);
  s.facts.checkouts = {a, b};
  for (const auto* c : {&a, &b}) {
    s.known[c->key()] = {remote("octo", "demo"), remote("up", "demo")};
    // With no default branch known, "work" still gives a target.
    s.live[c->key()] = {"work", std::nullopt, false};
  }
  auto d = s.run();
  ASSERT_EQ(d.targets.size(), 2u);
  EXPECT_EQ(d.projects[d.targets[0]], (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(d.targets[1], Target(BranchTarget{"/same", "up", "demo", "work"}));
}

// Both checkouts share a path but report different branches, and one path may yield only one
// branch.
TEST(Derive, NewestCheckoutOfAPathGivesTheBranch) {
  Scene s;
  auto a = checkout("/same", 1, 1);
  auto b = checkout("/same", 2, 2);
  s.facts.checkouts = {a, b};
  for (const auto* c : {&a, &b}) s.known[c->key()] = {remote("octo", "demo")};
  s.live[a.key()] = {"old", std::nullopt, false};
  s.live[b.key()] = {"new", std::nullopt, false};
  // The higher change number wins: 5 for b beats 3 for a, so "new" is the branch and "old" gives
  // no target.
  s.changes = {{a.key(), 3}, {b.key(), 5}};
  auto d = s.run();
  EXPECT_EQ(d.targets, (std::vector<Target>{BranchTarget{"/same", "octo", "demo", "new"}}));
}

// A row gets a target of its own when it is still worth reading and no branch target covers it;
// each repository with such rows gets one target besides.
TEST(Derive, PullAndRepositoryTargetsFromRows) {
  Scene s;
  auto c = checkout("/p", 1, 1);
  s.facts.checkouts = {c};
  s.known[c.key()] = {remote("octo", "demo")};
  s.live[c.key()] = {"work", "main", false};
  auto detached = row(6, "octo/demo#6", "open", "x");
  // An open state is not enough: once detached_at is set, the row gives no target.
  detached.detached_at = 5;
  // Rows 3 and 4 are finished and row 7 has a key without a slug, so they give nothing. Row 5 is
  // kept because its state is unknown, and row 8 because without a head no branch can cover it.
  s.facts.rows = {row(1, "octo/demo#1", "open", "work"),        // covered by the branch target
                  row(2, "octo/demo#2", "open", "work", 2, 2),  // the same branch, another folder
                  row(3, "octo/demo#3", "merged", "x"), row(4, "octo/demo#4", "closed", "x"),
                  row(5, "octo/demo#5", "unknown", "x"), detached, row(7, "bad-key", "open", "x"),
                  row(8, "other/repo#8", "draft", std::nullopt, 1, 3)};
  auto d = s.run();
  EXPECT_EQ(d.targets, (std::vector<Target>{BranchTarget{"/p", "octo", "demo", "work"}, PullTarget{2},
                                            PullTarget{5}, PullTarget{8}, RepoTarget{"octo", "demo"},
                                            RepoTarget{"other", "repo"}}));
  // Projects are listed once each, although project 1 has several rows in octo/demo.
  EXPECT_EQ(d.projects[Target(RepoTarget{"octo", "demo"})], (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(d.projects[Target(PullTarget{8})], (std::vector<std::int64_t>{3}));
}

// A found repository counts when it lies in the row's folder and one of its remotes is the slug of
// the key. Among those, the one whose live branch is the row's head wins; otherwise the first in
// the order of `found` is taken.
TEST(RepoOf, PrefersTheFoundRepositoryOnTheHeadBranch) {
  std::map<FolderRepo, std::vector<git::RemoteSlug>> known;
  // "other" stands first in `found` but has a foreign remote, so a lookup that took the first name
  // unchecked would fail here.
  const FolderRepo other{"other", folder(1)}, a{"a", folder(1)}, b{"b", folder(1)};
  known[other] = {remote("someone", "else")};
  known[a] = {remote("octo", "demo")};
  known[b] = {remote("octo", "demo")};
  std::map<FolderRepo, LiveBranch> live{{a, {"main", std::nullopt, false}}, {b, {"work", std::nullopt, false}}};
  auto branch = [&](const FolderRepo& k) -> std::optional<LiveBranch> {
    auto it = live.find(k);
    return it == live.end() ? std::nullopt : std::optional(it->second);
  };
  const std::vector<std::string> found = {"other", "a", "b"};
  // b wins over the earlier a because it is on "work". For "topic", which neither is on, and for a
  // row without a head, the choice falls back to a.
  EXPECT_EQ(repo_of(row(1, "octo/demo#1", "open", "work"), found, known, branch), b);
  EXPECT_EQ(repo_of(row(1, "octo/demo#1", "open", "topic"), found, known, branch), a);
  EXPECT_EQ(repo_of(row(1, "octo/demo#1", "open", std::nullopt), found, known, branch), a);
  EXPECT_EQ(repo_of(row(1, "nobody/demo#1", "open", "work"), found, known, branch), std::nullopt);
  EXPECT_EQ(repo_of(row(1, "bad", "open", "work"), found, known, branch), std::nullopt);
  // Another folder's found repositories do not count.
  EXPECT_EQ(repo_of(row(1, "octo/demo#1", "open", "work", 2), found, known, branch), std::nullopt);
}

// A repository target waits four times as long between reads as a pull target, 60000 against
// 15000.
TEST(Sync, RepositoryTargetsGetTheLongerGap) {
  TargetSchedule schedule;
  const std::vector<Target> targets = {PullTarget{1}, RepoTarget{"o", "n"}};
  sync(schedule, targets);
  EXPECT_EQ(schedule.entry(targets[0])->gap, 15000u);
  EXPECT_EQ(schedule.entry(targets[1])->gap, 60000u);
}

}  // namespace
}  // namespace brelk::pulls::hub
