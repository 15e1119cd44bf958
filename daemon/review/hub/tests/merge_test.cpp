// merge_threads on a real store: the bound of merged threads, groups that write nothing or only
// a title, the members a merge refuses, and groups that see what an earlier group wrote.
#include <gtest/gtest.h>

#include "daemon/review/hub/merge.hpp"
#include "daemon/review/hub/tests/agent_tables.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::threads::merge {
namespace {

using namespace store::testing;

// A Ref holds either a stored number, as here, or an id as text, like the "t_nope" member below.
tools::Ref ref(std::int64_t n) { return tools::Ref{n}; }

// SetUp commits the project and two agents; each test then works in a transaction that it never
// commits, so its threads are dropped at the end. merge_threads runs as `agent`, and `other_agent`
// holds what the caller must not find.
struct Merge : ::testing::Test {
  Tables t;
  std::int64_t project = 0;
  std::int64_t agent = 0;
  std::int64_t other_agent = 0;

  void SetUp() override {
    store::TableTx tx(t.store());
    project = make_project(tx, "api", 1);
    agent = make_agent(tx, project);
    other_agent = make_agent(tx, project, "second");
    ASSERT_TRUE(tx.commit());
  }
  OwnedScope scope() const { return api_scope(project, agent); }
  // An agent's thread with its one comment.
  std::int64_t agents(store::TableTx& tx, const std::string& state = "open", const std::string& author = "agent") {
    // A member needs exactly one comment, written by an agent. The defaults therefore make a valid
    // member, and another `state` or `author` makes one that an open primary refuses.
    auto n = new_thread(project, 1);
    n.state = state;
    auto row = add_thread(tx, n);
    store::NewComment c;
    c.thread = row.id;
    c.author = author;
    c.body = "same fault";
    EXPECT_TRUE(store::insert_comment(tx, c));
    return row.id;
  }
  std::int64_t held(store::TableTx& tx, std::int64_t by) {
    // `by` decides who finds the draft: held by `agent` the caller sees it, held by `other_agent`
    // it counts as unknown.
    const auto id = add_held(tx, project, by);
    store::NewComment c;
    c.thread = id;
    c.author = "agent";
    c.body = "draft";
    EXPECT_TRUE(store::insert_comment(tx, c));
    return id;
  }
  json::Value run(store::TableTx& tx, std::vector<tools::MergeGroup> groups, std::set<std::int64_t>* changed = nullptr) {
    // The call succeeds even when groups are refused; refusals stand in the answer, at the index
    // of their group. `changed` is replaced, not added to, so one set can serve several runs.
    auto r = merge_threads(tx, scope(), tools::MergeThreads{std::move(groups)});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return {};
    if (changed) *changed = r->changed;
    return *json::parse(r->text);
  }
  static std::string error(const json::Value& answer, std::size_t i) {
    const auto& item = answer["results"][i];
    return item.contains("error") ? item["error"].get<std::string>() : "ok";
  }
};

TEST_F(Merge, ThePrimaryHoldsAtMostTwentyThreads) {
  store::TableTx tx(t.store());
  const auto primary = agents(tx);
  std::vector<std::int64_t> members;
  for (int i = 0; i < 21; ++i) members.push_back(agents(tx));
  tools::MergeGroup first{ref(primary), {}, std::nullopt};
  // With 18 threads in, `three` would make 21 and is refused whole; `two` then makes exactly 20
  // and passes. It could not pass if the refused group had left even one of its threads behind.
  for (int i = 0; i < 18; ++i) first.threads.push_back(ref(members[i]));
  auto three = first;
  three.threads = {ref(members[18]), ref(members[19]), ref(members[20])};
  auto two = first;
  two.threads = {ref(members[18]), ref(members[19])};
  auto answer = run(tx, {first, three, two});
  EXPECT_EQ(error(answer, 0), "ok");
  EXPECT_EQ(error(answer, 1), "Thread " + tid(primary) +
                                  " would hold more than 20 merged threads, the most for one thread. Merge fewer threads "
                                  "into it, or use another primary thread.");
  EXPECT_EQ(error(answer, 2), "ok");
  EXPECT_EQ(answer["failed"], 1);
  // merged_ids lists the threads this group named, not the 20 that the primary now holds.
  EXPECT_EQ(answer["results"][2]["merged_ids"], json::Value::array({tid(members[18]), tid(members[19])}));
}

TEST_F(Merge, AGroupMergedAlreadyWritesNothingAndATitleOnlyThePrimary) {
  store::TableTx tx(t.store());
  const auto primary = agents(tx);
  const auto a = agents(tx), b = agents(tx);
  std::set<std::int64_t> changed;
  run(tx, {{ref(primary), {ref(a), ref(b)}, std::nullopt}}, &changed);
  EXPECT_EQ(changed, (std::set<std::int64_t>{primary, a, b}));
  // The repeated group names the same members in another order. An equal counter and an empty
  // `changed` show that nothing was written, while the answer still follows the order of this
  // call.
  const auto before = counter(tx);
  auto again = run(tx, {{ref(primary), {ref(b), ref(a)}, std::nullopt}}, &changed);
  EXPECT_TRUE(changed.empty());
  EXPECT_EQ(counter(tx), before);
  EXPECT_EQ(again["results"][0]["merged_ids"], json::Value::array({tid(b), tid(a)}));

  // `a` is a member already, so the title is the only news and the primary the only thread
  // reported as changed.
  run(tx, {{ref(primary), {ref(a)}, std::string("Null checks")}}, &changed);
  EXPECT_EQ(changed, std::set<std::int64_t>{primary});
  EXPECT_EQ((*store::thread(tx, primary))->title, "Null checks");
}

TEST_F(Merge, MembersThatCannotJoinRefuseTheirGroup) {
  store::TableTx tx(t.store());
  const auto primary = agents(tx);
  const auto developers = agents(tx, "open", "you");
  const auto fixed = agents(tx, "fixed");
  const auto theirs = held(tx, other_agent);
  const auto pending = agents(tx, "pending");
  // Each group breaks one rule against the same open primary and fails alone, without stopping the
  // rest, so `failed` reaches 6. A thread held by another agent, a pending one and an id that does
  // not exist get the same "No thread" text.
  auto answer = run(tx, {{ref(primary), {ref(developers)}, std::nullopt},
                         {ref(primary), {ref(fixed)}, std::nullopt},
                         {ref(primary), {ref(theirs)}, std::nullopt},
                         {ref(primary), {ref(pending)}, std::nullopt},
                         {ref(primary), {tools::Ref{std::string("t_nope")}}, std::nullopt},
                         {ref(primary), {ref(primary)}, std::nullopt}});
  EXPECT_EQ(answer["failed"], 6);
  EXPECT_NE(error(answer, 0).find("is not a thread with one comment, written by an agent"), std::string::npos);
  EXPECT_EQ(error(answer, 1), "Thread " + tid(fixed) + " is fixed and thread " + tid(primary) +
                                  " is not, so Brelk does not merge them. Merge open threads with open threads, and "
                                  "fixed threads with fixed threads.");
  EXPECT_EQ(error(answer, 2), "No thread with the id \"" + tid(theirs) + "\" is in the project api. Call list_threads to get the ids.");
  EXPECT_EQ(error(answer, 3), "No thread with the id \"" + tid(pending) + "\" is in the project api. Call list_threads to get the ids.");
  EXPECT_EQ(error(answer, 4), "No thread with the id \"t_nope\" is in the project api. Call list_threads to get the ids.");
  EXPECT_NE(error(answer, 5).find("is the primary thread of this group"), std::string::npos);
  // A held thread of the caller merges with held threads only.
  const auto mine = held(tx, agent);
  // The caller holds this thread, so it is found, and the refusal is about mixing held with
  // published instead of an unknown id.
  answer = run(tx, {{ref(primary), {ref(mine)}, std::nullopt}});
  EXPECT_NE(error(answer, 0).find("are not both held, or both published"), std::string::npos);
}

TEST_F(Merge, ALaterGroupSeesWhatAnEarlierOneWrote) {
  store::TableTx tx(t.store());
  const auto p1 = agents(tx), p2 = agents(tx), a = agents(tx);
  // Taken alone, each group would pass. The first puts `a` under p1, so `a` can no longer be a
  // primary in the second, nor join p2 in the third; both refusals name p1 as the primary to use.
  auto answer = run(tx, {{ref(p1), {ref(a)}, std::nullopt},
                         {ref(a), {ref(p2)}, std::nullopt},
                         {ref(p2), {ref(a)}, std::nullopt}});
  EXPECT_EQ(error(answer, 0), "ok");
  EXPECT_EQ(error(answer, 1), "Thread " + tid(a) + " is merged into thread " + tid(p1) +
                                  ", so it cannot be a primary thread. Give " + tid(p1) +
                                  " as \"primary_id\", then send this item again.");
  EXPECT_EQ(error(answer, 2), "Thread " + tid(a) + " is merged into thread " + tid(p1) + " already. Give " + tid(p1) +
                                  " as \"primary_id\", or take " + tid(a) + " out of \"thread_ids\".");
}

}  // namespace
}  // namespace brelk::daemon::threads::merge
