// The folder side of the write boundary: the author rows of changed paths as the windows and
// reports decide them, the people counted in a folder, collision rows, stale rows.
#include "daemon/holds/authors.hpp"
#include "daemon/holds/tests/rig.hpp"
#include "store/tables_feed.hpp"

#include <unistd.h>

namespace brelk::daemon::holds::test {
namespace {

// Drives authors_read with made-up changes and checks the rows it leaves in the store. Each test
// sets up reports, tool windows and working folders of the agents, passes a list of paths with
// change times, and reads author and collision rows back in a transaction of its own. Times are
// nanoseconds on the fixture's clock, ns, while stored rows hold whole seconds. Other tests ask
// directly which agents count as working in the folder and whether authors are wanted at all.
constexpr std::uint64_t kS = 1'000'000'000;

struct Authors : HeldByBea {
  Authors() { ns = 1'700'000'100 * kS; }
  tools::Windows& windows() { return agents::state(*rig.hub).windows; }
  agents::Live& live(std::int64_t id) { return agents::state(*rig.hub).table.live.at(id); }
  std::optional<store::AuthorEntry> row(const std::string& path) {
    store::TableTx tx(*rig.hub->store());
    auto r = store::author_get(tx, folder, path, project);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  // Folds a row into one word to compare: "none" without a row, "agent 7" for agent 7, otherwise
  // the stored author. An agent row without an id reads "agent -1".
  std::string author(const std::string& path) {
    auto r = row(path);
    if (!r) return "none";
    return r->author == "agent" ? "agent " + std::to_string(r->agent.value_or(-1)) : r->author;
  }
  std::vector<store::CollisionRow> collisions() {
    store::TableTx tx(*rig.hub->store());
    auto rows = store::collisions_of(tx, project);
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<store::CollisionRow>{};
  }
};

TEST_F(Authors, ReportsThenWindowsThenPeopleDecideTheAuthor) {
  // Ten seconds back, so that even a report 2.1 s after the change lies in the past.
  const std::uint64_t at = ns - 10 * kS;
  struct Case {
    std::string what;
    std::function<void(Authors&)> arrange;
    std::string want;
  };
  // The times sit on both sides of each limit: a report counts at 1.9 s after the change but not
  // at 2.1 s, a window start at 0.1 s but not at 0.3 s.
  const std::vector<Case> cases = {
      {"one report 1.9 s after the change", [&](Authors& t) { t.windows().report(t.ada, t.root(), "f", at + 19 * kS / 10); },
       "agent " + std::to_string(ada)},
      {"a report 2.1 s after no longer counts", [&](Authors& t) { t.windows().report(t.ada, t.root(), "f", at + 21 * kS / 10); },
       "you"},
      {"two agents reported it",
       [&](Authors& t) {
         // Both reports are within the limit, so neither agent can be picked.
         t.windows().report(t.ada, t.root(), "f", at);
         t.windows().report(t.bea, t.root(), "f", at + kS);
       },
       "unattributed"},
      {"a window that starts 0.1 s after", [&](Authors& t) { t.windows().start(t.bea, "t", t.root(), "", at + kS / 10); },
       "agent " + std::to_string(bea)},
      {"a window that starts 0.3 s after", [&](Authors& t) { t.windows().start(t.bea, "t", t.root(), "", at + 3 * kS / 10); },
       "you"},
      {"nothing, but a live agent works in the folder", [&](Authors& t) { t.live(t.ada).cwd = t.root() + "/src"; },
       "unattributed"},
      {"an ended agent in the folder counts for nothing",
       [&](Authors& t) {
         t.live(t.ada).cwd = t.root();
         t.live(t.ada).state = AgentState::ended;
       },
       "you"},
      {"an outside writer reported it, and no row names it",
       [&](Authors& t) { t.windows().report(t.windows().outside_agent(0, t.root()), t.root(), "f", at); }, "unattributed"},
      {"an id that is no agent of the table", [&](Authors& t) { t.windows().report(987654, t.root(), "f", at); },
       "unattributed"},
  };
  for (const auto& c : cases) {
    // Every case starts with no reports or windows and two working agents without a folder;
    // otherwise one case would decide the next.
    windows() = tools::Windows{};
    for (auto id : {ada, bea}) {
      live(id).cwd.reset();
      live(id).state = AgentState::working;
    }
    c.arrange(*this);
    authors_read(*rig.hub, root(), {{"f", at}});
    EXPECT_EQ(author("f"), c.want) << c.what;
    EXPECT_TRUE(collisions().empty()) << c.what;
    store::TableTx tx(*rig.hub->store());
    // A decided change keeps its author, so without this delete the next case would read the
    // answer of the last one.
    ASSERT_TRUE(store::author_delete(tx, folder, "f", project));
    ASSERT_TRUE(tx.commit());
  }
}

TEST_F(Authors, PeopleAreTheLiveAgentsOfTheFolderOnce) {
  live(ada).cwd = root();
  // A folder deeper down still counts as the root, which is why two people are expected and bea's
  // working folder is root().
  live(bea).cwd = root() + "/deep/er";
  const auto cid = rig.agent(project, "cid");
  live(cid).cwd = (rig.tree / "elsewhere").string();
  const Held held = holders_state(*rig.hub);
  EXPECT_EQ(people_in(*rig.hub, held, root()), (People{0, 2}));
  EXPECT_EQ(agent_working_folder(*rig.hub, live(bea), held), root());
  EXPECT_EQ(agent_working_folder(*rig.hub, live(cid), held), std::nullopt);
  // A process that works outside every folder leaves the folder its hooks named.
  live(cid).pid = static_cast<std::uint32_t>(::getpid());
  live(cid).cwd = root();
  EXPECT_EQ(agent_working_folder(*rig.hub, live(cid), held), root());
}

TEST_F(Authors, AnAgentsWriteIntoAHeldSpecIsACollision) {
  const std::string rel = "openspec/changes/x/tasks.md";
  windows().report(ada, root(), rel, ns);
  authors_read(*rig.hub, root(), {{rel, ns}});
  EXPECT_EQ(author(rel), "agent " + std::to_string(ada));
  auto rows = collisions();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].agent, ada);
  EXPECT_EQ(rows[0].path, rel);
  // The clock is in nanoseconds and the row in seconds, hence the division.
  EXPECT_EQ(rows[0].at, static_cast<std::int64_t>(ns / kS));
}

TEST_F(Authors, ADecidedChangeStaysAndStaleRowsGo) {
  const std::uint64_t at = ns - 5 * kS;
  windows().report(ada, root(), "kept", at);
  // Four paths in one read: one with a report, one without, and two that are refused for their
  // names. The refused ones do not stop the others.
  authors_read(*rig.hub, root(), {{"kept", at}, {"gone", at}, {"bad/../x", at}, {"ctl\x01", at}});
  EXPECT_EQ(author("kept"), "agent " + std::to_string(ada));
  EXPECT_EQ(author("gone"), "you");
  EXPECT_EQ(author("bad/../x"), "none") << "a path that is not plain gets no row";
  EXPECT_EQ(author("ctl\x01"), "none");
  // Later reads list the same change once the report is pruned: the row stays. A list that is
  // every change of the folder drops the rows of paths no longer in it.
  ns += 120 * kS;
  // The extra string argument marks the list as complete, so "gone" loses its row by being absent.
  // The call above left it out.
  authors_read(*rig.hub, root(), {{"kept", at}, {"removed", 0}}, std::string());
  EXPECT_EQ(author("kept"), "agent " + std::to_string(ada));
  EXPECT_EQ(author("gone"), "none");
  EXPECT_EQ(author("removed"), "you");
  EXPECT_EQ(row("removed")->at, static_cast<std::int64_t>(ns / kS)) << "a change without a time is now";
  // A newer change is decided again.
  authors_read(*rig.hub, root(), {{"kept", ns}}, std::string());
  // The change time is newer than the stored one and the old report is gone, so nothing points to
  // ada any more.
  EXPECT_EQ(author("kept"), "you");
}

// A file saved from the window while a status read ran is not in that read's list; its row was
// written after the read was asked for, so the read leaves it. A later read drops it.
TEST_F(Authors, ARowWrittenWhileTheReadRanIsNotStale) {
  const auto saved = static_cast<std::int64_t>(ns / kS);
  {
    store::TableTx tx(*rig.hub->store());
    ASSERT_TRUE(store::set_author(tx, folder, "saved.txt", "you", saved));
    ASSERT_TRUE(tx.commit());
  }
  // Rows hold whole seconds, so a row from the very second the read began may be newer than the
  // read and must stay. Only a read begun a second later may drop it.
  for (const std::int64_t began : {saved - 1, saved}) {
    authors_read(*rig.hub, root(), {}, std::string(), false, began);
    EXPECT_EQ(author("saved.txt"), "you") << began;
  }
  authors_read(*rig.hub, root(), {}, std::string(), false, saved + 1);
  EXPECT_EQ(author("saved.txt"), "none");
}

TEST_F(Authors, AuthorsAreWantedWhileAnAgentWorksOnTheFolder) {
  EXPECT_FALSE(authors_wanted(*rig.hub, root()));
  // An unfinished window is enough, even with no working folder set, and the slash at the end of
  // the folder makes no difference.
  windows().start(ada, "t1", root(), "", ns - kS);
  EXPECT_TRUE(authors_wanted(*rig.hub, root() + "/"));
  // Once the window is finished the answer is no at once, though it ended only half a second ago.
  windows().finish(ada, "t1", ns - kS / 2);
  EXPECT_FALSE(authors_wanted(*rig.hub, root()));
  live(bea).cwd = root() + "/src";
  EXPECT_TRUE(authors_wanted(*rig.hub, root()));
  // The folder is still set; the ended state alone turns the answer to no.
  live(bea).state = AgentState::ended;
  EXPECT_FALSE(authors_wanted(*rig.hub, root()));
}

}  // namespace
}  // namespace brelk::daemon::holds::test
