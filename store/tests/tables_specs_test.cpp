// Spec links on a real store file: the attach outcomes and the held limit, detach with its
// prune of old detached links, read results, activity, pins, listed stores and the rows that go
// with a project.
#include "store/tables_specs.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;
using Kind = AttachOutcome::Kind;

// Project p is committed before a test body runs, so each test can open its own transaction and
// find the project already there.
struct Specs : ::testing::Test {
  Tables t;
  std::int64_t p = 0;
  void SetUp() override {
    TableTx tx(t.store());
    p = make_project(tx, "one", 1);
    ASSERT_TRUE(tx.commit());
  }
  // The defaults matter to the checks: an attach made from this stores folder fid(1) and time 50,
  // which the tests expect back as attached_at and as the first activity time. Passing nullopt for
  // the folder gives a link outside the folders.
  NewSpecLink link(std::string path, std::string how = "you", std::optional<FolderId> folder = fid(1)) {
    NewSpecLink n;
    n.project = p;
    n.folder = folder;
    n.format = "md";
    n.path = std::move(path);
    n.how = std::move(how);
    n.at = 50;
    return n;
  }
  // For paths that must be new: an outcome other than Attached marks the test failed. An empty row
  // is returned then, so the caller goes on without reading an empty optional.
  SpecLink attached(TableTx& tx, NewSpecLink n) {
    auto r = spec_attach(tx, n, kHeldSpecLimit);
    EXPECT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r && r->kind == Kind::Attached);
    return r && r->link ? *r->link : SpecLink{};
  }
};

TEST_F(Specs, AttachOutcomesAndTheHeldLimit) {
  TableTx tx(t.store());
  const auto before = counter(tx);
  auto a = attached(tx, link("plan.md"));
  EXPECT_EQ(a.rev, before + 1);
  EXPECT_EQ(a.state, SpecLinkState::Held);
  EXPECT_EQ(a.folder, fid(1));
  EXPECT_EQ(a.attached_at, 50);
  // A SpecFlight holds the link id, the pin and the activity time. Attaching also creates this
  // row, unpinned and with the attach time 50 as its activity.
  EXPECT_EQ(*spec_flights(tx, p), (std::vector<SpecFlight>{{a.id, std::nullopt, 50}}));

  // Only how and at differ from the first call, so the link is matched by where it points and not
  // by who attached it or when.
  auto again = link("plan.md", "call");
  again.at = 70;
  auto held = spec_attach(tx, again, kHeldSpecLimit);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, Kind::AlreadyHeld);
  EXPECT_EQ(held->link, a) << "stored row as it was: how and attached_at stay";
  EXPECT_EQ(counter(tx), a.rev) << "no revision taken";

  // The same path outside the folders is another file.
  auto out = attached(tx, link("plan.md", "work", std::nullopt));
  EXPECT_NE(out.id, a.id);
  EXPECT_FALSE(out.folder);

  // The two links above and these 18 make 20 held links. The last of them still fits and the next
  // new path is refused, so the limit is inclusive.
  for (int i = 0; i < 18; ++i) attached(tx, link(fmt::format("s{}.md", i)));
  auto full = spec_attach(tx, link("one-more.md"), kHeldSpecLimit);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->kind, Kind::AtLimit);
  EXPECT_FALSE(full->link);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link"), 20);
  // The lookup of a held link has to win over the limit check; otherwise a full project would get
  // AtLimit for a spec it already holds.
  EXPECT_EQ(spec_attach(tx, link("plan.md"), kHeldSpecLimit)->kind, Kind::AlreadyHeld) << "held ones at the limit";
  EXPECT_EQ(spec_attach(tx, link("new.md"), 0)->kind, Kind::AtLimit);
  ASSERT_TRUE(tx.commit());
  EXPECT_TRUE(tx.wrote());
}

TEST_F(Specs, DetachEmptiesTheFlightAndOnlyYouOrCallRevive) {
  TableTx tx(t.store());
  auto a = attached(tx, link("plan.md"));
  auto agent = make_agent(tx, p);
  // The hold, the read result and the pin give detach something to clear or keep. Without them the
  // checks below would pass on an untouched link.
  exec(tx, "INSERT INTO task_hold (project, spec, text, agent, how, at, rev) VALUES (?1, ?2, 't', ?3, 'claim', 1, 0)",
       p, a.id, agent);
  ASSERT_TRUE(spec_set_read(tx, a.id, "feature", true));
  ASSERT_TRUE(spec_pin(tx, a.id, 60));

  // The outer value tells whether the call worked, the inner one whether a link was detached. An
  // unknown or already detached link is therefore an empty inner value, not an error.
  auto d = spec_detach(tx, a.id);
  ASSERT_TRUE(d && *d);
  EXPECT_EQ((*d)->state, SpecLinkState::Detached);
  EXPECT_EQ((*d)->branch, "feature") << "the branch stays on detach";
  EXPECT_EQ((*d)->rev, counter(tx));
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold"), 0);
  // The flight row itself survives with its pin and activity time emptied, so a later revive finds
  // it and need not create it.
  EXPECT_EQ(*spec_flights(tx, p), (std::vector<SpecFlight>{{a.id, std::nullopt, std::nullopt}}));

  const auto rev = counter(tx);
  EXPECT_FALSE(*spec_detach(tx, a.id)) << "already detached";
  EXPECT_FALSE(*spec_detach(tx, 999));
  EXPECT_EQ(counter(tx), rev);

  // The value "work" may attach a path that has no link yet, as the first test shows, but it may
  // not bring back one that was detached. Declined takes no revision.
  for (const char* how : {"work", "write"}) {
    auto r = spec_attach(tx, link("plan.md", how), kHeldSpecLimit);
    EXPECT_EQ(r->kind, Kind::Declined) << how;
  }
  EXPECT_EQ(counter(tx), rev);
  // A revive reuses the row: the id stays, while how, agent and attached_at come from the new
  // call. The branch and plan flag read earlier are dropped, and the whole change takes one
  // revision.
  auto again = link("plan.md", "call");
  again.agent = agent;
  again.at = 90;
  auto r = spec_attach(tx, again, kHeldSpecLimit);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Kind::Reattached);
  EXPECT_EQ(r->link->id, a.id);
  EXPECT_EQ(r->link->how, "call");
  EXPECT_EQ(r->link->agent, agent);
  EXPECT_EQ(r->link->attached_at, 90);
  EXPECT_FALSE(r->link->branch);
  EXPECT_FALSE(r->link->has_plan);
  EXPECT_EQ(r->link->rev, rev + 1);
  EXPECT_EQ(*spec_flights(tx, p), (std::vector<SpecFlight>{{a.id, std::nullopt, std::nullopt}}))
      << "a revive leaves the flight alone";

  // A revive also counts against the limit.
  ASSERT_TRUE(spec_detach(tx, a.id));
  EXPECT_EQ(spec_attach(tx, link("plan.md"), 0)->kind, Kind::AtLimit);
  EXPECT_EQ((**spec_link(tx, a.id)).state, SpecLinkState::Detached);
  ASSERT_TRUE(tx.commit());
}

TEST_F(Specs, DetachPrunesTheOldestOfMoreThanAHundredDetached) {
  TableTx tx(t.store());
  // The prune goes by lowest rev. The inserted rows reach rev 1100, so the counter must stand
  // above that, or the link detached below could rank among the oldest.
  exec(tx, "UPDATE review_meta SET value = 5000 WHERE key = 'rev'");  // past the old rows' revisions
  // Exactly 100 detached rows, so one more detach passes the bound. Rows 30 and 40 share rev 5
  // while the others have 1001 to 1100, which leaves the id to decide between these two.
  exec(tx, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) INSERT INTO spec_link "
           "(project, format, path, how, state, attached_at, rev) SELECT ?1, 'md', '/old' || i, 'you', 'detached', 1, "
           "CASE WHEN i IN (40, 30) THEN 5 ELSE 1000 + i END FROM n",
       p);
  // The count helper returns the single integer a query yields, so it serves to fetch an id as
  // well.
  const auto oldest = count(tx, "SELECT id FROM spec_link WHERE path = '/old30'");
  const auto tied = count(tx, "SELECT id FROM spec_link WHERE path = '/old40'");
  auto agent = make_agent(tx, p);
  // One row in each of three tables refers to the row that will be pruned, to show that they go
  // with it.
  exec(tx, "INSERT INTO task_hold (project, spec, text, agent, how, at, rev) VALUES (?1, ?2, 't', ?3, 'claim', 1, 0)",
       p, oldest, agent);
  exec(tx, "INSERT INTO task_wait (project, spec, number, text, first_seen, since) VALUES (?1, ?2, '1', 't', 1, 1)", p,
       oldest);
  exec(tx, "INSERT INTO spec_flight (spec, active_at) VALUES (?1, 3)", oldest);

  auto a = attached(tx, link("plan.md"));
  // This makes 101 detached links, and the prune within the same call brings them back to 100 by
  // removing /old30.
  auto d = spec_detach(tx, a.id);
  ASSERT_TRUE(d) << d.error().text();
  ASSERT_TRUE(*d);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE state = 'detached'"), 100);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE id = ?1", oldest), 0) << "lowest rev, then lowest id";
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE id = ?1", tied), 1);
  EXPECT_TRUE(*spec_link(tx, a.id)) << "the link just detached stays";
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold"), 0);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM task_wait"), 0);
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_flight WHERE spec = ?1", oldest), 0);

  // With /old30 gone, /old40 is alone at rev 5 and is the next to go.
  auto b = attached(tx, link("second.md"));
  ASSERT_TRUE(*spec_detach(tx, b.id));
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE state = 'detached'"), 100) << "one detach, one prune";
  EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_link WHERE id = ?1", tied), 0);
  ASSERT_TRUE(tx.commit());
}

TEST_F(Specs, ReadResultsWriteOnlyOnChange) {
  TableTx tx(t.store());
  auto a = attached(tx, link("plan.md"));
  struct Case {
    const char* what;
    std::optional<std::string> branch;
    bool plan;
    bool changed;
    std::optional<std::string> stored;
  };
  // The order counts, because each case starts from the row the one before it left. For example,
  // "no branch keeps it" expects main only because "a branch" stored it.
  const std::vector<Case> cases = {
      {"nothing new", std::nullopt, false, false, std::nullopt},
      {"a branch", "main", false, true, "main"},
      {"no branch keeps it", std::nullopt, false, false, "main"},
      {"the same branch", "main", false, false, "main"},
      {"a plan found", std::nullopt, true, true, "main"},
      {"another branch", "dev", true, true, "dev"},
  };
  for (const auto& c : cases) {
    const auto rev = counter(tx);
    auto r = spec_set_read(tx, a.id, c.branch, c.plan);
    ASSERT_TRUE(r) << c.what;
    // A returned row means that something was written. The revision must agree with that: one step
    // on a change, none otherwise, so repeated reads of the same file don't wake followers.
    EXPECT_EQ(r->has_value(), c.changed) << c.what;
    EXPECT_EQ(counter(tx), c.changed ? rev + 1 : rev) << c.what;
    auto now = **spec_link(tx, a.id);
    EXPECT_EQ(now.branch, c.stored) << c.what;
    EXPECT_EQ(now.has_plan, c.plan) << c.what;
    if (c.changed) EXPECT_EQ(**r, now) << c.what;
  }
  EXPECT_FALSE(*spec_set_read(tx, 999, "x", true));
  ASSERT_TRUE(spec_detach(tx, a.id));
  EXPECT_TRUE(*spec_set_read(tx, a.id, "later", true)) << "a detached link is updated too";
  ASSERT_TRUE(tx.commit());
}

TEST_F(Specs, ActivityAndPins) {
  TableTx tx(t.store());
  auto a = attached(tx, link("a.md"));
  auto b = attached(tx, link("b.md"));
  EXPECT_FALSE(*spec_set_active(tx, a.id, 50)) << "equal to the stored time";
  EXPECT_FALSE(*spec_set_active(tx, a.id, 40)) << "never lowered";
  EXPECT_TRUE(*spec_set_active(tx, a.id, 51));
  EXPECT_FALSE(*spec_set_active(tx, 999, 60));

  // A pin is the larger of the asked time and one above the highest pin. With a at 100, b asking
  // for 100 gets 101, then a asking for 100 gets 102, while 500 is already above both and is taken
  // as it is.
  EXPECT_EQ(*spec_pin(tx, a.id, 100), 100) << "the first pin takes the time";
  EXPECT_EQ(*spec_pin(tx, b.id, 100), 101);
  EXPECT_EQ(*spec_pin(tx, a.id, 100), 102) << "pinning again moves it to the top";
  EXPECT_EQ(*spec_pin(tx, b.id, 500), 500);
  EXPECT_EQ(*spec_flights(tx, p), (std::vector<SpecFlight>{{a.id, 102, 51}, {b.id, 500, 50}}));
  EXPECT_TRUE(*spec_unpin(tx, a.id));
  EXPECT_FALSE(*spec_unpin(tx, a.id));
  EXPECT_FALSE(*spec_unpin(tx, 999));

  ASSERT_TRUE(spec_detach(tx, b.id));
  EXPECT_FALSE(*spec_pin(tx, b.id, 600));
  EXPECT_FALSE(*spec_set_active(tx, b.id, 600));
  // Link a was unpinned and b lost its pin of 500 on detach, so no pin is left to stay above and
  // even 7 is taken unchanged.
  EXPECT_EQ(*spec_pin(tx, a.id, 7), 7) << "the detached link's pin is gone";
  ASSERT_TRUE(tx.commit());
}

TEST_F(Specs, StoreListReplaced) {
  TableTx tx(t.store());
  // The path /b is listed twice and the first entry wins, so its id is "two". The rows are read
  // back with /a first, not in the order given.
  ASSERT_TRUE(spec_store_replace(tx, {{"/b", "two"}, {"/a", "one"}, {"/b", "again"}}, 9));
  ASSERT_TRUE(spec_store_set_canonical(tx, "/a", "/real/a"));
  // Setting the canonical path of an unlisted store succeeds but adds no row.
  ASSERT_TRUE(spec_store_set_canonical(tx, "/unlisted", "/x"));
  EXPECT_EQ(*spec_store_rows(tx),
            (std::vector<SpecStoreRow>{{"/a", "one", "/real/a", 9}, {"/b", "two", std::nullopt, 9}}));
  // A replace starts the list afresh: /a is listed again with the same id, yet its canonical path
  // is lost and must be set again.
  ASSERT_TRUE(spec_store_replace(tx, {{"/a", "one"}}, 10));
  EXPECT_EQ(*spec_store_rows(tx), (std::vector<SpecStoreRow>{{"/a", "one", std::nullopt, 10}}));
  ASSERT_TRUE(spec_store_replace(tx, {}, 11));
  EXPECT_TRUE(spec_store_rows(tx)->empty());
  EXPECT_FALSE(spec_store_replace(tx, {{"/c", std::string(101, 'i')}}, 12)) << "an id over 100 bytes fails";
}

TEST_F(Specs, ListsBadRowsAndProjectRemoval) {
  std::int64_t q, held, gone_link;
  {
    TableTx tx(t.store());
    q = make_project(tx, "two", 2);
    held = attached(tx, link("a.md")).id;
    auto d = attached(tx, link("d.md")).id;
    ASSERT_TRUE(spec_detach(tx, d));
    auto other = link("q.md", "you", fid(2));
    other.project = q;
    gone_link = attached(tx, other).id;
    ASSERT_TRUE(set_project_state(tx, q, ProjectState::Archived));
    EXPECT_EQ(spec_links(tx, p)->size(), 2u);
    // Project p has one held and one detached link, and both count here. The held list below
    // instead takes in the archived project but leaves out detached links.
    EXPECT_EQ(spec_links_open(tx)->size(), 2u) << "archived projects are left out";
    auto all_held = *spec_links_held_all(tx);
    ASSERT_EQ(all_held.size(), 2u);
    EXPECT_EQ(all_held[0].id, held);
    EXPECT_EQ(all_held[1].id, gone_link);
    ASSERT_TRUE(tx.commit());
  }
  std::vector<Apply> batch;
  // The removal runs as a step of a batch, after the block above has ended its own transaction.
  // The link of q and its flight row must go, and both links of p must stay.
  batch.push_back(Apply::table(project_remove_step(q)));
  ASSERT_TRUE(t.store().apply(std::move(batch)));
  {
    TableTx tx(t.store());
    EXPECT_FALSE(*spec_link(tx, gone_link));
    EXPECT_EQ(count(tx, "SELECT count(*) FROM spec_flight WHERE spec = ?1", gone_link), 0);
    EXPECT_EQ(spec_links(tx, p)->size(), 2u);
    // Foreign key checks wait for the commit, which this transaction never reaches, so the bad
    // folder value can stay in the row long enough to be read.
    exec(tx, "PRAGMA defer_foreign_keys = ON");
    exec(tx, "UPDATE spec_link SET folder = 'bad' WHERE id = ?1", held);
    // One unreadable row fails the whole list. It is not skipped, so a caller can't mistake a
    // shortened list for a full one.
    auto r = spec_links(tx, p);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("column 2"), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace brelk::store
