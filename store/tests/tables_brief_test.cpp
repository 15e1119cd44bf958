// Brief marks and task waits on a real store file.
#include "store/tables_brief.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;

// The interaction time in a mark is the largest one given so far, while the snapshot is whatever
// the last snap stored.
TEST(TablesBrief, NeitherTouchNorSnapMovesTheTimeBack) {
  Tables t;
  TableTx tx(t.store());
  auto p = make_project(tx, "one", 1);
  auto rev = counter(tx);
  EXPECT_FALSE(*brief_mark(tx, p));
  ASSERT_TRUE(brief_touch(tx, p, 10));
  EXPECT_EQ(**brief_mark(tx, p), (BriefMark{p, 10, std::nullopt, std::nullopt}));
  ASSERT_TRUE(brief_snap(tx, p, 20, 21, "{}"));
  // 15 is below the 20 already stored, so the touch succeeds and leaves the whole row as it was.
  ASSERT_TRUE(brief_touch(tx, p, 15));
  EXPECT_EQ(**brief_mark(tx, p), (BriefMark{p, 20, 21, "{}"}));
  ASSERT_TRUE(brief_touch(tx, p, 30));
  // 65536 bytes is the longest snapshot accepted; line by line the time stays max(30, 25) = 30
  // while 26 replaces 21.
  ASSERT_TRUE(brief_snap(tx, p, 25, 26, std::string(65536, 'x')));
  EXPECT_EQ(**brief_mark(tx, p), (BriefMark{p, 30, 26, std::string(65536, 'x')}))
      << "a snap stores its snapshot and keeps the later interaction time";
  ASSERT_TRUE(brief_snap(tx, p, 40, 41, "{}"));
  EXPECT_EQ((*brief_mark(tx, p))->interacted_at, 40);
  // Touches and snaps all landed in one row, since a project has one mark.
  EXPECT_EQ(brief_marks(tx)->size(), 1u);
  EXPECT_EQ(counter(tx), rev) << "no revision is taken";
  EXPECT_FALSE(brief_snap(tx, p, 1, 1, std::string(65537, 'x')));
}

TEST(TablesBrief, WaitsReplaceTheProjectSetOnly) {
  Tables t;
  TableTx tx(t.store());
  auto p = make_project(tx, "one", 1);
  auto q = make_project(tx, "two", 2);
  exec(tx, "INSERT INTO spec_link (project, format, path, how, state, attached_at, rev) VALUES (?1, 'md', '/s', "
           "'you', 'held', 1, 0)", p);
  auto spec = count(tx, "SELECT max(id) FROM spec_link");
  // The spec link belongs to p, yet q may wait on it. This row shows later that replacing p's set
  // leaves q's alone.
  ASSERT_TRUE(task_waits_replace(tx, q, {TaskWaitRow{spec, "1", "q", 1, 1}}));
  // Three rows go in and two come out: the first and third share spec, number and text.
  ASSERT_TRUE(task_waits_replace(tx, p, {{spec, "9", "a", 1, 1}, {spec, "10", "a", 2, 2}, {spec, "9", "a", 3, 4}}));
  auto waits = *task_waits(tx, p);
  ASSERT_EQ(waits.size(), 2u);
  // Numbers are compared as text, so "10" comes before "9".
  EXPECT_EQ(waits[0].number, "10") << "text order";
  EXPECT_EQ(waits[1], (TaskWaitRow{spec, "9", "a", 3, 4})) << "the later row wins";
  ASSERT_TRUE(task_waits_replace(tx, p, {}));
  EXPECT_TRUE(task_waits(tx, p)->empty());
  // The row left is q's.
  EXPECT_EQ(task_waits_all(tx)->size(), 1u);
  EXPECT_FALSE(task_waits_replace(tx, p, {TaskWaitRow{999, "1", "x", 1, 1}})) << "unknown spec link";
}

}  // namespace
}  // namespace brelk::store
