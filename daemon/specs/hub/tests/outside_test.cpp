// The roots of specs outside every project folder, by format, with paths too short for one.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace brelk::daemon::specs_hub
