// The roots of specs outside every project folder, by format, with paths too short for one;
// arming them; and the leaves that pointers lead to: one more read for changes during a read,
// announcements only when a leaf moved, and changed paths matched by whole components.
#include <gtest/gtest.h>

#include <fstream>

#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/specs/hub/tests/rig.hpp"

namespace brelk::daemon::specs_hub {
namespace {

TEST(RootOfLink, ByFormat) {
  struct Case {
    std::string format;
    std::string path;
    std::optional<OutsideRoot> root;
  };
  for (const auto& c : std::vector<Case>{
           {"openspec", "/home/u/store/openspec/changes/add-x", OutsideRoot{"/home/u/store", "/home/u/store/openspec/changes", true}},
           {"openspec", "/home/u/store/openspec/changes/add-x/", OutsideRoot{"/home/u/store", "/home/u/store/openspec/changes", true}},
           {"something", "/s/openspec/changes/y", OutsideRoot{"/s", "/s/openspec/changes", true}},
           {"initiative", "/w/plans/openspec-initiative/changes/i", OutsideRoot{"/w/plans", "/w/plans/openspec-initiative/changes", true}},
           {"plain", "/notes/plan/tasks.md", OutsideRoot{"/notes", "/notes/plan", false}},
           {"plain", "/tasks.md", OutsideRoot{"/", "/", false}},
           {"openspec", "/changes/x", std::nullopt},
           {"openspec", "relative/openspec/changes/x", std::nullopt},
           {"plain", "/", std::nullopt},
       }) {
    store::SpecLink link;
    link.format = c.format;
    link.path = c.path;
    EXPECT_EQ(root_of_link(link), c.root) << c.format << " " << c.path;
  }
}

TEST(OutsideRoots, ArmingRunsOneJobPerRootAndADroppedRootIsForgotten) {
  test::Rig rig;
  auto [project, folders] = rig.project("p", {"repo"});
  (void)folders;
  const auto root = rig.tree / "store";
  std::filesystem::create_directories(root / "openspec/changes/x");
  {
    store::TableTx tx(*rig.hub->store());
    store::NewSpecLink l{project, std::nullopt, "openspec", (root / "openspec/changes/x").string(), "work", {}, false, 1};
    ASSERT_TRUE(store::spec_attach(tx, l, 20));
    ASSERT_TRUE(tx.commit());
  }
  auto open = [&] {
    store::TableTx tx(*rig.hub->store());
    return *store::spec_links_open(tx);
  };
  rig.jobs.clear();
  outside_roots_step(*rig.hub, open());
  ASSERT_EQ(rig.st().outside.size(), 1u);
  const auto name = rig.st().outside.begin()->first;
  EXPECT_EQ(name, root.string());
  // Asked again while the job has not run: still one job.
  specs_arm(*rig.hub, name);
  specs_arm(*rig.hub, name);
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();
  EXPECT_TRUE(rig.st().due.marked(open()[0].id));  // the links of the root are read once armed
  specs_arm(*rig.hub, name);
  EXPECT_EQ(rig.jobs.size(), 1u);  // done, so a new call arms again
  rig.run_jobs();
  // No outside link left: the root is dropped.
  outside_roots_step(*rig.hub, {});
  EXPECT_TRUE(rig.st().outside.empty());
}

struct Leaves : ::testing::Test {
  test::Rig rig;
  std::int64_t project = 0;
  std::int64_t user = 0;
  LeafKey key;
  void SetUp() override {
    auto [p, folders] = rig.project("p", {"repo"});
    project = p;
    user = rig.attach(project, folders[0], "openspec/changes/initiative-i");
    key = LeafKey{(rig.tree / "home").string(), SpecFormat::openspec, "add-x"};
    rig.st().leaf_users[key].insert({project, user});
    rig.events();
  }
  std::size_t announced() { return rig.events_of<control::ev::SpecsChanged>().size(); }
};

TEST_F(Leaves, ChangesDuringAReadGiveOneMoreReadAndOnlyAMovedLeafIsAnnounced) {
  ASSERT_TRUE(spec_leaf_read(*rig.hub, key));
  spec_leaves_changed(*rig.hub, rig.tree / "home", {"openspec/changes/add-x/tasks.md"});
  spec_leaves_changed(*rig.hub, rig.tree / "home", {"openspec/changes/add-x/proposal.md"});
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();  // the first result (missing) is new: the pointing spec is announced
  EXPECT_EQ(announced(), 1u);
  ASSERT_EQ(rig.jobs.size(), 1u);  // exactly one more read
  rig.run_jobs();
  EXPECT_TRUE(rig.jobs.empty());
  EXPECT_EQ(announced(), 0u);  // the same result again
  // The change appears: the next read moves the leaf on.
  std::filesystem::create_directories(rig.tree / "home/openspec/changes/add-x");
  std::ofstream(rig.tree / "home/openspec/changes/add-x/tasks.md") << "- [ ] 1. one\n";
  spec_leaves_changed(*rig.hub, rig.tree / "home", {"openspec/changes/add-x/tasks.md"});
  rig.run_jobs();
  auto events = rig.events_of<control::ev::SpecsChanged>();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].specs, std::vector<std::string>{std::to_string(user)});
  EXPECT_EQ(rig.st().leaf_results[key]->state, specs::pointers::Leaf::kLive);
}

TEST_F(Leaves, ChangedPathsSelectLeavesByWholeComponents) {
  const LeafKey plain{key.home, SpecFormat::plain, "add-x"};
  rig.st().leaf_users[plain].insert({project, user});
  struct Case {
    std::vector<std::string> paths;
    bool read;
  };
  for (const auto& c : std::vector<Case>{{{"openspec/changes/add-x/tasks.md"}, true},
                                         {{"openspec/changes/add-x"}, true},
                                         {{"openspec/changes/add-x2/tasks.md"}, false},
                                         {{"openspec/changes"}, false},
                                         {{"openspec-initiative/changes/add-x/tasks.md"}, false},
                                         {{"other.txt", "openspec/changes/add-x/specs/a/spec.md"}, true}}) {
    rig.jobs.clear();
    rig.st().leaves_reading.clear();
    spec_leaves_changed(*rig.hub, rig.tree / "home", c.paths);
    EXPECT_EQ(rig.jobs.size(), c.read ? 1u : 0u) << c.paths.back();
  }
}

TEST_F(Leaves, ALeafNoLongerPointedToIsForgottenAndOthersKeepTheirUsers) {
  const std::int64_t other = user + 1;  // another spec pointing to the same leaf
  const LeafKey shared{key.home, SpecFormat::openspec, "shared"};
  rig.st().leaf_users[shared] = {{project, user}, {project, other}};
  rig.st().leaf_results[key] = std::nullopt;
  rig.st().leaf_results[shared] = std::nullopt;
  // The plan now points to `shared` only: its other leaf goes, result and all.
  spec_leaf_users_drop(*rig.hub, project, user, {shared});
  EXPECT_FALSE(rig.st().leaf_users.contains(key));
  EXPECT_FALSE(rig.st().leaf_results.contains(key));
  ASSERT_TRUE(rig.st().leaf_users.contains(shared));
  // Its last pointer removed: the shared leaf stays for the other spec.
  spec_leaf_users_drop(*rig.hub, project, user, {});
  EXPECT_EQ(rig.st().leaf_users[shared], (std::set<std::pair<std::int64_t, std::int64_t>>{{project, other}}));
  EXPECT_TRUE(rig.st().leaf_results.contains(shared));
  // A leaf left without users no longer answers changes below its folder.
  spec_leaves_changed(*rig.hub, rig.tree / "home", {"openspec/changes/add-x/tasks.md"});
  EXPECT_TRUE(rig.jobs.empty());
}

TEST_F(Leaves, SpecsPointingToADetachedLinkAreStillFound) {
  auto [q, folders] = rig.project("q", {"repo4"});
  const LeafKey leaf{(rig.tree / "repo4").string(), SpecFormat::openspec, "gone-x"};
  rig.st().leaf_users[leaf].insert({project, user});
  store::SpecLink detached;  // no longer among the open links
  detached.id = 9999;
  detached.project = q;
  detached.folder = folders[0];
  detached.format = "openspec";
  detached.path = "openspec/changes/gone-x";
  const auto pointing = spec_pointing(*rig.hub, {detached});
  ASSERT_EQ(pointing.size(), 1u);
  EXPECT_EQ(pointing[0].first, project);
  EXPECT_EQ(pointing[0].second, std::vector<std::int64_t>{user});
}

TEST_F(Leaves, ADetachedLinkFindsItsHome) {
  auto [q, folders] = rig.project("q", {"repo3"});
  SpecWorld world;
  world.homes[(rig.tree / "outside").string()] = {};
  world.homes[(rig.tree / "outside/deeper").string()] = {};
  struct Case {
    std::optional<FolderId> folder;
    std::string path;
    std::optional<std::string> home;
  };
  for (const auto& c : std::vector<Case>{
           {folders[0], "openspec/changes/x", (rig.tree / "repo3").string()},
           {folders[0], "sub/openspec/changes/x", (rig.tree / "repo3/sub").string()},
           {std::nullopt, (rig.tree / "outside/deeper/openspec/changes/x").string(), (rig.tree / "outside/deeper").string()},
           {std::nullopt, (rig.tree / "outside/openspec/changes/x").string(), (rig.tree / "outside").string()},
           {std::nullopt, (rig.tree / "outsider/openspec/changes/x").string(), std::nullopt},
           {*FolderId::from_str(std::string(32, '9')), "openspec/changes/x", std::nullopt},
       }) {
    store::SpecLink link;
    link.project = q;
    link.folder = c.folder;
    link.format = "openspec";
    link.path = c.path;
    EXPECT_EQ(spec_detached_home(*rig.hub, link, world), c.home) << c.path;
  }
}

}  // namespace
}  // namespace brelk::daemon::specs_hub
