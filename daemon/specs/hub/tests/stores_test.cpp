// Spec stores on the hub with a fake pool and clock: the reads of a listing's roots, their
// deadline and generations, and the plan an agent's write into a store attaches.
#include <gtest/gtest.h>

#include "daemon/specs/hub/tests/rig.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::specs_hub::test {
namespace {

namespace ss = specs::stores;

ss::StoresDone listed(const std::vector<std::pair<std::string, std::string>>& stores) {
  ss::StoresDone done;
  done.class_ = StoreClass::ok;
  done.version = "1.4.0";
  done.lists = true;
  for (const auto& [id, root] : stores) done.homes.push_back(ss::StoreHome{id, root, {}, std::nullopt, false});
  return done;
}

std::vector<store::SpecStoreRow> rows(Rig& rig) {
  store::TableTx tx(*rig.hub->store());
  auto r = store::spec_store_rows(tx);
  EXPECT_TRUE(r);
  return r ? *r : std::vector<store::SpecStoreRow>{};
}

TEST(StoresHub, RootReadsFinishTheListingOrItsDeadlineDoes) {
  Rig rig;
  const auto a = rig.tree.dir("a");
  rig.tree.put("a/openspec/changes/one/tasks.md", "- [ ] 1.1 x\n");
  const auto b = rig.tree.dir("b");
  auto& st = rig.st().stores;

  // A run under way (as stores_fresh leaves it), then its result.
  st.running = 7;
  st.waiters.emplace();
  stores_done(*rig.hub, 7, listed({{"a", a.string()}, {"b", b.string()}}));
  EXPECT_EQ(st.tools, std::nullopt);
  EXPECT_EQ(st.version, "1.4.0");
  ASSERT_EQ(rig.jobs.size(), 2u);
  ASSERT_EQ(rows(rig).size(), 2u);
  EXPECT_FALSE(rows(rig)[0].canonical);

  // One root's read comes back; the other never does, and the deadline finishes the listing.
  auto job = std::move(rig.jobs[0].second);
  auto op = job();
  ASSERT_TRUE(op);
  (*op)(*rig.hub);
  EXPECT_TRUE(st.pending);
  EXPECT_EQ(rows(rig)[0].canonical, a.string());
  rig.t += 3s;
  run_waits(*rig.hub, rig.t);
  EXPECT_FALSE(st.pending);
  EXPECT_FALSE(st.waiters);
  auto snap = stores_snapshot(*rig.hub);
  ASSERT_EQ(snap.stores.size(), 2u);
  EXPECT_FALSE(snap.stores[0].error);
  ASSERT_EQ(snap.stores[0].entries.size(), 1u);
  EXPECT_EQ(snap.stores[0].entries[0].name, "one");
  EXPECT_EQ(snap.stores[1].error, "not read");
  EXPECT_EQ(snap.at, rig.wall_ms / 1000 * 1000);

  // The late read of the older generation changes no snapshot.
  auto late = std::move(rig.jobs[1].second);
  rig.jobs.clear();
  st.running = 8;
  stores_done(*rig.hub, 8, listed({{"c", b.string()}}));
  if (auto late_op = late()) (*late_op)(*rig.hub);
  ASSERT_TRUE(st.pending);
  EXPECT_EQ(st.pending->out, 1u);
  rig.run_jobs();
  EXPECT_FALSE(st.pending);
  snap = stores_snapshot(*rig.hub);
  ASSERT_EQ(snap.stores.size(), 1u);
  EXPECT_EQ(snap.stores[0].id, "c");
  EXPECT_FALSE(snap.stores[0].error);

  // A result of a run whose request was answered keeps what it found of the command, nothing more.
  auto stale = listed({});
  stale.tools = ss::Tools{"/bin/openspec", std::nullopt, std::nullopt, std::nullopt};
  stores_done(*rig.hub, 3, stale);
  EXPECT_TRUE(st.tools);
  EXPECT_EQ(stores_snapshot(*rig.hub).stores.size(), 1u);
}

TEST(StoresHub, AWriteIntoAStoreAttachesItsSpecOnce) {
  Rig rig;
  auto [project, folders] = rig.project("p", {"p"});
  const auto root = rig.tree.dir("store");
  rig.tree.put("store/openspec/changes/add-x/tasks.md", "- [ ] 1.1 x\n");
  std::int64_t agent = 0;
  {
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(store::spec_store_replace(tx, {{root.string(), "team"}}, 1));
    auto a = store::agent_insert(tx, store::NewAgent{"claude", "a", project, 1, std::nullopt, std::nullopt});
    ASSERT_TRUE(a);
    agent = a->id;
    ASSERT_TRUE(tx.commit());
  }
  const auto tasks = (root / "openspec/changes/add-x/tasks.md").string();
  const auto design = (root / "openspec/changes/add-x/design.md").string();

  spec_write_map(*rig.hub, agent + 100, {tasks}, project);  // an unknown agent
  EXPECT_TRUE(rig.jobs.empty());
  spec_write_map(*rig.hub, agent, {(rig.tree / "elsewhere/tasks.md").string()}, project);
  EXPECT_TRUE(rig.jobs.empty());

  spec_write_map(*rig.hub, agent, {tasks, design}, project);
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();
  auto links = spec_tx<std::vector<store::SpecLink>>(*rig.hub, false, [&](store::TableTx& tx) {
    return store::spec_links(tx, project);
  });
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].how, "write");
  EXPECT_EQ((*links)[0].agent, agent);
  EXPECT_EQ((*links)[0].path, (root / "openspec/changes/add-x").string());

  rig.jobs.clear();
  spec_write_map(*rig.hub, agent, {tasks}, project);
  EXPECT_TRUE(rig.jobs.empty()) << "the spec was submitted again";

  // A plan that is not there is forgotten, so a later write tries again.
  const auto other = (root / "openspec/changes/new-y/tasks.md").string();
  spec_write_map(*rig.hub, agent, {other}, project);
  ASSERT_EQ(rig.jobs.size(), 1u);
  rig.run_jobs();
  spec_write_map(*rig.hub, agent, {other}, project);
  EXPECT_EQ(rig.jobs.size(), 1u);
}

}  // namespace
}  // namespace brelk::daemon::specs_hub::test
