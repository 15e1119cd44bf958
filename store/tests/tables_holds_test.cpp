// Hold steps on a real store file: limits, the hand-over, bases (the "hold just made" among
// them), closing with records, and the cut of long identities.
#include "store/tables_holds.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;

// Each test starts with one project, one spec link and two agents, already committed. Agents a1
// and a2 compete for the same task, which is named by spec, number and text.
struct Holds : ::testing::Test {
  Tables t;
  std::int64_t p = 0, spec = 0, a1 = 0, a2 = 0;
  void SetUp() override {
    TableTx tx(t.store());
    p = make_project(tx, "one", 1);
    a1 = make_agent(tx, p, "a1");
    a2 = make_agent(tx, p, "a2");
    exec(tx, "INSERT INTO spec_link (project, format, path, how, state, attached_at, rev) VALUES (?1, 'md', '/s', "
             "'you', 'held', 1, 0)", p);
    spec = count(tx, "SELECT max(id) FROM spec_link");
    // The steps under test run through the store's apply, outside this transaction, so the rows
    // have to be committed here.
    ASSERT_TRUE(tx.commit());
  }
  // Puts all steps in one batch. That matters for base steps, which can refer to a hold made
  // earlier in the same batch.
  WriteResult run(std::vector<TableStep> steps) {
    std::vector<Apply> batch;
    for (auto& s : steps) batch.push_back(Apply::table(std::move(s)));
    return t.store().apply(std::move(batch));
  }
  // The tests set either an agent or a terminal, never both. A hold with a terminal and no agent
  // is a waiting start. The number is "1" throughout, so the text alone tells tasks apart.
  HoldMake make(std::optional<std::int64_t> agent, std::optional<TerminalId> terminal, std::string text = "task") {
    HoldMake m;
    m.project = p;
    m.spec = spec;
    m.number = "1";
    m.text = std::move(text);
    m.agent = agent;
    m.terminal = terminal;
    m.at = 5;
    return m;
  }
};

TEST_F(Holds, BaseOfTheHoldJustMadeFollowsTheBatchNotTheLastInsert) {
  // The make step's flight upsert inserts a row keyed by the plan id, which moves the
  // connection's last insert id; the base must still land on the new hold.
  std::vector<TableStep> steps;
  steps.push_back(hold_make_step(make(a1, std::nullopt)));
  // Hold id 0 means the hold made earlier in this batch, whose id the caller can't know yet. The
  // last argument leaves seen out, so it gets its default.
  steps.push_back(hold_base_step(0, "main", true, std::nullopt));
  auto r = run(std::move(steps));
  ASSERT_TRUE(r) << r.error().text();
  auto holds = *all_holds(t.store());
  ASSERT_EQ(holds.size(), 1u);
  auto bases = *all_bases(t.store());
  ASSERT_EQ(bases.size(), 1u);
  EXPECT_EQ(bases[0].hold, holds[0].id);
  EXPECT_TRUE(bases[0].open);
  // The hold takes one revision and the base step the next, so a hold at revision r gives a base
  // with seen r + 1.
  EXPECT_EQ(bases[0].seen, holds[0].rev + 1) << "seen defaults to the base's own revision";
  EXPECT_EQ(hold_bases(t.store(), p)->size(), 1u);
  {
    TableTx tx(t.store());
    // 5 is the time set by make(), so making a hold also marks its spec as active at that time.
    EXPECT_EQ(count(tx, "SELECT active_at FROM spec_flight WHERE spec = ?1", spec), 5);
  }
  std::vector<TableStep> alone;
  // With no make step before it, id 0 refers to nothing and the batch has to fail.
  alone.push_back(hold_base_step(0, "dev", true, std::nullopt));
  EXPECT_FALSE(run(std::move(alone))) << "no hold was made in that batch";
}

TEST_F(Holds, HandTakesOverFromOthersAndWaitingStarts) {
  std::vector<TableStep> steps;
  // Two holds on "task" by others, and one by a1 on "other task" that must survive because its
  // text differs.
  steps.push_back(hold_make_step(make(a2, std::nullopt)));
  steps.push_back(hold_make_step(make(std::nullopt, tid(1))));
  steps.push_back(hold_make_step(make(a1, std::nullopt, "other task")));
  ASSERT_TRUE(run(std::move(steps)));
  // Gives "task" to a1 at time 9, with "feature" as the base branch to record.
  HoldHand h{p, spec, "1", "task", a1, 9, std::string("feature")};
  std::int64_t id;
  {
    TableTx tx(t.store());
    auto made = hold_hand(tx, h);
    ASSERT_TRUE(made) << made.error().text();
    id = *made;
    ASSERT_TRUE(tx.commit());
  }
  auto holds = *all_holds(t.store());
  ASSERT_EQ(holds.size(), 2u) << "a2's hold and the waiting start (NULL agent) are gone";
  // The other entry, holds[0], is a1's own hold on "other task". Of the three holds made, two were
  // removed and the hand-over added one.
  EXPECT_EQ(holds[1].id, id);
  EXPECT_EQ(holds[1].how, HoldHow::Hand);
  EXPECT_EQ(holds[1].agent, a1);
  EXPECT_EQ(all_bases(t.store())->size(), 1u);
  // Handing again finds the own hold and records no base.
  {
    TableTx tx2(t.store());
    // A different branch name, so that a base recorded by mistake would show up as a second row.
    h.base = "another";
    EXPECT_EQ(*hold_hand(tx2, h), id);
    ASSERT_TRUE(tx2.commit());
  }
  EXPECT_EQ(all_bases(t.store())->size(), 1u);
}

// A start's task and sub-tasks share one terminal: at 20 waiting terminals, more holds of one
// of them are taken; a 21st terminal is not.
TEST_F(Holds, WaitingStartsCountTerminals) {
  std::vector<TableStep> steps;
  // 19 terminals with one hold each, then tid(50) with three: 22 waiting holds but only 20
  // terminals, which is exactly the limit.
  for (int i = 0; i < 19; ++i) steps.push_back(hold_make_step(make(std::nullopt, tid(i + 1), "wait")));
  for (int k = 0; k < 3; ++k) steps.push_back(hold_make_step(make(std::nullopt, tid(50), "sub" + std::to_string(k))));
  ASSERT_TRUE(run(std::move(steps)));
  std::vector<TableStep> more;
  more.push_back(hold_make_step(make(std::nullopt, tid(50), "sub3")));
  EXPECT_TRUE(run(std::move(more)));
  std::vector<TableStep> another;
  // tid(51) would be the 21st waiting terminal, so this is refused although the hold itself looks
  // like the accepted ones.
  another.push_back(hold_make_step(make(std::nullopt, tid(51), "wait")));
  EXPECT_FALSE(run(std::move(another)));
}

TEST_F(Holds, WaitingStartLimitAndHardCap) {
  std::vector<TableStep> steps;
  // Fills the limit exactly with 20 separate terminals; the agent hold that follows has to fit in
  // the same batch.
  for (int i = 0; i < 20; ++i) steps.push_back(hold_make_step(make(std::nullopt, tid(i + 1), "wait")));
  steps.push_back(hold_make_step(make(a1, std::nullopt)));  // agent holds do not count
  ASSERT_TRUE(run(std::move(steps)));
  std::vector<TableStep> one;
  one.push_back(hold_make_step(make(std::nullopt, tid(99), "wait")));
  auto r = run(std::move(one));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), fmt::format("state.db: project {} reached the limit of 20 waiting starts", p));
  {
    TableTx tx(t.store());
    // Adds 9979 rows in one statement to the 20 waiting holds and a1's hold, which makes 10000.
    // The number at the end of each text keeps the tasks distinct.
    exec(tx, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 9979) INSERT INTO task_hold "
             "(project, spec, text, agent, how, at, rev) SELECT ?1, ?2, 'bulk' || i, ?3, 'claim', 1, 0 FROM n",
         p, spec, a2);
    EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold"), 10000);
    // a1 has held "task" since the first batch, so nothing is inserted and the full table doesn't
    // matter.
    auto hand = hold_hand(tx, HoldHand{p, spec, "1", "task", a1, 1, std::nullopt});
    EXPECT_TRUE(hand) << "finding the own hold needs no room";
    // This hold has an agent, so the limit on waiting starts doesn't apply and the error can only
    // come from the hard cap.
    auto made = hold_make(tx, make(a2, std::nullopt, "new"));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), fmt::format("state.db: project {} reached the hard cap of 10000 holds", p));
  }
}

TEST_F(Holds, BasesKeepEightAndCloseWritesRecords) {
  std::vector<TableStep> steps;
  steps.push_back(hold_make_step(make(a1, std::nullopt, std::string(40, 'x'))));
  // seen runs from 100 for b0 down to 92 for b8, one base more than is kept. b8 is dropped
  // although it was added last, so seen decides and not the order of adding.
  for (int i = 0; i < 9; ++i) steps.push_back(hold_base_step(0, fmt::format("b{}", i), i % 2 == 0, 100 - i));
  ASSERT_TRUE(run(std::move(steps)));
  auto bases = *all_bases(t.store());
  ASSERT_EQ(bases.size(), 8u);
  EXPECT_EQ(bases.back().branch, "b7") << "b8 had the smallest seen";
  auto hold = (*all_holds(t.store()))[0];
  // A hold keeps its text of 40 bytes whole; the cut tested below applies to the record's number.
  EXPECT_EQ(hold.text, std::string(40, 'x'));
  auto rev = holds_rev(t.store());
  ASSERT_TRUE(rev);

  HoldRecord record;
  record.project = p;
  record.path = "/tasks.md";
  // The é takes bytes 32 and 33. A cut at 32 bytes would leave half a character, so the stored
  // number ends at byte 31.
  record.number = std::string(31, 'n') + "é";  // 33 bytes: cut before the é
  record.text = "task";
  record.done_at = 50;
  // Ten holders with times 0 to 9, two more than are kept. The newest come first, so h9 to h2 stay
  // and h1 and h0 are dropped.
  for (int i = 0; i < 10; ++i) record.holders.push_back(RecordHolder{std::nullopt, fmt::format("h{}", i), "x", i});
  std::vector<TableStep> close;
  // One step removes the hold together with its bases and writes one record row for each holder
  // kept.
  close.push_back(hold_close_step(hold.id, record));
  ASSERT_TRUE(run(std::move(close)));
  EXPECT_TRUE(all_holds(t.store())->empty());
  EXPECT_TRUE(all_bases(t.store())->empty());
  auto records = *all_records(t.store());
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].name, "h9");
  EXPECT_EQ(records[7].name, "h2");
  EXPECT_EQ(records[0].number, std::string(31, 'n'));
  // No hold is left to carry a revision, yet closing still moves the project's number forward, so
  // a reader can notice the change.
  EXPECT_GT(holds_rev(t.store())->second, rev->second);

  std::vector<TableStep> clear;
  // Passes the number as it was stored, already cut. All eight rows share this path, number and
  // text, so one step clears them.
  clear.push_back(record_clear_step(std::nullopt, "/tasks.md", records[0].number, "task"));
  ASSERT_TRUE(run(std::move(clear)));
  EXPECT_TRUE(all_records(t.store())->empty());
}

}  // namespace
}  // namespace brelk::store
