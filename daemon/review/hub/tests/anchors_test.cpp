// The anchor set's state machine, and the planning of a check's placements against a real store.
#include <gtest/gtest.h>

#include "daemon/review/hub/checks.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::daemon::threads {
namespace {

using namespace std::chrono_literals;
using store::testing::fid;
// A fixed time instead of the real clock, so ages in these tests are exact and nothing has to
// sleep.
const auto t0 = std::chrono::steady_clock::time_point{} + 1h;

AnchorKey key(int folder, const std::string& path = "a.txt") { return {fid(folder), path}; }

// Two different marks arrive while a job is out, and they collapse into one: the file is held back
// until the result is in, is then offered once, and after the second result nothing is left to do.
TEST(AnchorSet, MarksDuringAFlightGiveExactlyOneMoreCheck) {
  AnchorSet set;
  set.insert(key(1));
  EXPECT_TRUE(set.ready().empty());  // an entry is checked only once something asks
  set.request_folder(fid(1));
  ASSERT_EQ(set.ready(), std::vector<AnchorKey>{key(1)});
  // The 3 is the store epoch. It travels with the job and comes back from done(), where plan() can
  // compare it with the epoch of its own transaction.
  auto job = set.send(key(1), 3, t0);
  ASSERT_TRUE(job);
  EXPECT_EQ(*job, AnchorSet::kFirstJob);
  EXPECT_FALSE(set.send(key(1), 3, t0));  // one job per file at a time
  set.request_folder(fid(1));
  set.dropped(key(1));
  EXPECT_TRUE(set.ready().empty());
  auto record = set.done(*job);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->epoch, 3);
  EXPECT_EQ(set.ready(), std::vector<AnchorKey>{key(1)});
  auto second = set.send(key(1), 3, t0);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, AnchorSet::kFirstJob + 1);
  ASSERT_TRUE(set.done(*second));
  EXPECT_TRUE(set.ready().empty());
}

TEST(AnchorSet, AResultForARemovedOrResentEntryIsStale) {
  AnchorSet set;
  set.insert_ids(key(1), {5});
  auto job = set.send(key(1), 0, t0);
  ASSERT_TRUE(job);
  EXPECT_TRUE(set.has_ids(key(1)));  // the ids ride with the job
  set.remove(key(1));
  // The result is matched by its job number, and removing the entry made that number unknown.
  EXPECT_FALSE(set.done(*job));
  EXPECT_FALSE(set.contains(key(1)));  // and the result does not bring the entry back

  set.insert_ids(key(2), {});
  auto first = set.send(key(2), 0, t0);
  // The rebuilt set holds the same key, yet the job sent before it no longer counts: a rebuild
  // forgets what was in flight.
  set.rebuild({key(2)});
  EXPECT_FALSE(set.done(*first));
}

TEST(AnchorSet, ARefusedJobIsTriedAgainWithItsIds) {
  AnchorSet set;
  set.insert_ids(key(1), {7, 8});
  auto job = set.send(key(1), 0, t0);
  ASSERT_TRUE(job);
  // Sending moves the ids out of the entry and into the job, so a refusal has to put them back or
  // they would be lost.
  EXPECT_FALSE(set.find(key(1))->ids.contains(7));
  set.refused(*job);
  EXPECT_EQ(set.ready(), std::vector<AnchorKey>{key(1)});
  EXPECT_EQ(set.find(key(1))->ids, (std::set<std::int64_t>{7, 8}));
  auto again = set.send(key(1), 0, t0 + 1s);
  ASSERT_TRUE(again);
  // The limit is exclusive: a job sent at t0 + 1s is older than t0 + 2s but not older than t0 +
  // 1s. The refused job, sent at t0, is not listed at all.
  EXPECT_EQ(set.older_than(t0 + 2s), std::vector<std::uint64_t>{*again});
  EXPECT_TRUE(set.older_than(t0 + 1s).empty());
}

struct Planning : ::testing::Test {
  store::testing::Tables tables;
  std::int64_t project = 0;
  store::ThreadRow row;
  void SetUp() override {
    store::TableTx tx(tables.store());
    project = store::testing::make_project(tx, "p", 1);
    auto n = store::testing::new_thread(project, 1);
    n.state = "open";
    n.line = 2;
    row = store::testing::add_thread(tx, n);
    ASSERT_TRUE(tx.commit());
  }
};

TEST_F(Planning, PlacementsMoveLinesAndRacingChangesAreSkipped) {
  store::TableTx tx(tables.store());
  // Read in the same transaction that plan() gets, so the epochs agree and only the placement
  // decides the outcome.
  const auto epoch = *tx.epoch();
  SentCheck record{key(1), {}, false, t0, epoch};
  auto moved = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, row.gen, 5, false}});
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->rows.size(), 1u);
  EXPECT_EQ(moved->rows[0].line, 5u);
  // Each planned move raises the gen by one, so another result built on the old gen would no
  // longer match once this row is saved.
  EXPECT_EQ(moved->rows[0].gen, row.gen + 1);
  EXPECT_FALSE(moved->skipped);

  // A thread changed since the job was built (its gen moved on) is left as it is.
  auto stale = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, row.gen - 1, 5, false}});
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->rows.empty());
  // This flag tells a lost race from a placement that had nothing to change; both give no rows.
  EXPECT_TRUE(stale->skipped);

  // The same line is no change; a missing file marks the thread outdated.
  auto same = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, row.gen, 2, false}});
  EXPECT_TRUE(same->rows.empty());
  auto gone = plan(tx, record, std::nullopt, {review::placement::Missing{row.id, row.gen}});
  ASSERT_EQ(gone->rows.size(), 1u);
  EXPECT_TRUE(gone->rows[0].outdated);
}

TEST_F(Planning, AnotherEpochWritesNothing) {
  store::TableTx tx(tables.store());
  // The placement is the one that moves the thread in the test above; the epoch alone differs, and
  // that is enough to drop the result.
  SentCheck record{key(1), {}, false, t0, *tx.epoch() + 1};
  auto planned = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, row.gen, 5, false}});
  ASSERT_TRUE(planned);
  EXPECT_TRUE(planned->rows.empty());
  EXPECT_TRUE(planned->skipped);
}

// The gen matches in both calls, so the only difference is whether the record carries the thread's
// id. Without it a resolved thread stays where it was; with it the line moves.
TEST_F(Planning, AResolvedThreadIsNotMovedUnlessItsIdRodeAlong) {
  {
    store::TableTx tx(tables.store());
    auto r = *store::thread(tx, row.id);
    r->state = "resolved";
    ASSERT_TRUE(store::update_thread(tx, *r));
    ASSERT_TRUE(tx.commit());
  }
  store::TableTx tx(tables.store());
  // Read again after the update, since a gen from before it could be refused as stale and hide the
  // rule under test.
  auto current = **store::thread(tx, row.id);
  SentCheck record{key(1), {}, false, t0, *tx.epoch()};
  auto skipped = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, current.gen, 5, false}});
  EXPECT_TRUE(skipped->rows.empty());
  record.ids = {row.id};
  auto carried = plan(tx, record, std::nullopt, {review::placement::Searched{row.id, current.gen, 5, false}});
  EXPECT_EQ(carried->rows.size(), 1u);
}

}  // namespace
}  // namespace brelk::daemon::threads

#include "daemon/review/hub/unlink.hpp"

namespace brelk::daemon::threads {
namespace {

TEST(MoveOf, TheLongestRootAtAComponentBoundaryTakesTheFile) {
  const std::vector<std::pair<FolderId, std::string>> folders = {{fid(1), "/p"}, {fid(2), "/p/sub"}, {fid(3), "/r/"}};
  EXPECT_EQ(unlink::move_of("/p/sub/x.txt", folders), std::make_pair(fid(2), std::string("x.txt")));
  // A root does not take its own path, as nothing would be left to name a file. The shorter root
  // /p takes it instead, with "sub" as the rest.
  EXPECT_EQ(unlink::move_of("/p/sub", folders), std::make_pair(fid(1), std::string("sub")));
  // "/psub" begins with the letters of "/p", but no slash follows them, so it lies outside that
  // root.
  EXPECT_FALSE(unlink::move_of("/psub/x", folders));
  EXPECT_FALSE(unlink::move_of("/p", folders));
  // The root is stored as "/r/", and its trailing slash neither blocks the match nor shows up in
  // the rest.
  EXPECT_EQ(unlink::move_of("/r/a/b", folders), std::make_pair(fid(3), std::string("a/b")));
  // Between equal roots the later one wins.
  EXPECT_EQ(unlink::move_of("/p/y", {{fid(1), "/p"}, {fid(4), "/p"}}), std::make_pair(fid(4), std::string("y")));
}

}  // namespace
}  // namespace brelk::daemon::threads
