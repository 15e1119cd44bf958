// The agents' thread views and read tools on a real store: merged threads under their primary,
// stored values this build does not know, list_threads with its filters, cursors, size fit and
// paths, and get_threads with the item errors that leave the other ids answering.
#include <gtest/gtest.h>

#include "daemon/review/hub/reads.hpp"
#include "daemon/review/hub/tests/agent_tables.hpp"
#include "daemon/tools/cursor.hpp"
#include "daemon/tools/thread_ids.hpp"
#include "protocol/json.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::daemon::threads {
namespace {

using namespace store::testing;

// Checks the answers agents get about review threads by filling a store and reading it back
// through the views and reads functions. SetUp commits two projects and an agent; a test that
// needs threads then opens its own TableTx, adds rows with thread() and reads in that same
// transaction, so the rows need no commit to be seen. list() parses an answer that must succeed
// and ids() reduces it to thread ids in answer order. Expected refusals of a list call go straight
// to reads::list_threads, and refused() turns the failure into one short word. Only the cursor
// test commits again, because it reads across two transactions.
struct Fixture : ::testing::Test {
  Tables t;
  std::int64_t project = 0;
  std::int64_t other = 0;
  std::int64_t agent = 0;

  // The numbers 1 and 2 are the folder numbers of the two projects, and thread() picks between
  // them by project, so the two places must agree. The commit ends the set-up transaction with its
  // rows kept, which lets a test open one of its own.
  void SetUp() override {
    store::TableTx tx(t.store());
    project = make_project(tx, "api", 1);  // folder fid(1) at /work/api
    other = make_project(tx, "web", 2);
    agent = make_agent(tx, project);
    ASSERT_TRUE(tx.commit());
  }
  // Sees the store as the agent of project "api" does. The single row ties /work/api to fid(1),
  // which is what lets a relative path and /work/api/a.txt name the same file; a test with a
  // second folder has to push its row here as well as store it.
  OwnedScope scope() const {
    OwnedScope s = api_scope(project, agent);
    s.rows = {FolderRow{"/work/api", std::nullopt, fid(1), ProjectId{project}}};
    return s;
  }
  // A thread with one sent comment.
  store::ThreadRow thread(store::TableTx& tx, const std::string& path, std::uint32_t line, const std::string& state,
                          const std::string& turn, std::int64_t in = 0) {
    // An `in` of 0 stands for the fixture's "api" project. The folder number has to follow the
    // project: 2 for "web", 1 otherwise.
    auto n = new_thread(in ? in : project, in == other ? 2 : 1, path);
    n.line = line;
    n.state = state;
    n.turn = turn;
    n.snippet = "code " + std::to_string(line) + "\nmore";
    auto row = add_thread(tx, n);
    add_comment(tx, row.id, "note " + std::to_string(row.id));
    return row;
  }
  // A scope with an empty project_name counts as not given and is replaced by scope(). A failed
  // call is reported by EXPECT_TRUE and yields a null value, since a function that returns a value
  // cannot use ASSERT_TRUE.
  json::Value list(store::TableTx& tx, tools::ListThreads args = {}, std::uint64_t limit = reads::kLimit,
                   OwnedScope s = {}) {
    auto r = reads::list_threads(tx, s.project_name.empty() ? scope() : s, args, limit);
    EXPECT_TRUE(r);
    return r ? *json::parse(*r) : json::Value();
  }
  static std::vector<std::string> ids(const json::Value& answer) {
    std::vector<std::string> out;
    for (const auto& x : answer["threads"]) out.push_back(x["id"]);
    return out;
  }
};

// Gives a word for each outcome, so that a failed comparison prints what happened: "answered" for
// a success, the code of a tool error, or "store" for the other kind of failure.
std::string refused(const reads::Answer& a) {
  if (a) return "answered";
  auto* e = std::get_if<tools::ToolError>(&a.error());
  return e ? std::string(e->code()) : "store";
}

TEST_F(Fixture, MergedThreadsComeInOrderAndPendingOnlyOnesAreDropped) {
  store::TableTx tx(t.store());
  auto head = thread(tx, "a.txt", 1, "open", "agent");
  std::vector<views::Stored> stored{{head, {}}};
  // The ids are out of order so that the result proves a sort: 9, 4, 7 go in, 7 is dropped for
  // having only a pending comment, and 4 then 9 come out. Comment ids are 100 more than the
  // thread's, so the standing comment of thread 4 is 104.
  for (std::int64_t id : {9, 4, 7}) {
    store::ThreadRow child = head;
    child.id = id;
    child.merged_into = head.id;
    store::CommentRow c;
    c.id = 100 + id;
    c.pending = id == 7;  // only unsent text: nothing stands for it
    stored.push_back({child, {c}});
  }
  auto children = views::children_by_primary(stored);
  // ASSERT rather than EXPECT, because the lines below index both entries.
  ASSERT_EQ(children[head.id].size(), 2u);
  EXPECT_EQ(children[head.id][0].thread.id, 4);
  EXPECT_EQ(children[head.id][1].thread.id, 9);
  EXPECT_EQ(children[head.id][0].standing.id, 104);
}

TEST_F(Fixture, StoredValuesThisBuildDoesNotKnowGiveE5) {
  store::ThreadRow row;
  row.state = "open";
  row.turn = "nobody";
  auto r = views::rule_thread(row);
  ASSERT_FALSE(r);
  const auto& e = std::get<tools::ToolError>(r.error());
  EXPECT_EQ(e.render(), "Brelk could not do this: Brelk's data holds a value that this build does not know. Tell the developer.");
  // The turn is put right before the state is spoiled, so the second refusal can come only from
  // the state.
  row.turn = "you";
  row.state = "held";
  EXPECT_FALSE(views::rule_thread(row));
  store::CommentRow c;
  c.author = "someone";
  EXPECT_FALSE(views::rule_comments({c}));
}

TEST_F(Fixture, ListThreadsDefaultsFiltersAndHeldFirst) {
  store::TableTx tx(t.store());
  auto open = thread(tx, "b.txt", 5, "open", "agent");
  auto fixed = thread(tx, "a.txt", 9, "fixed", "you");
  auto resolved = thread(tx, "a.txt", 1, "resolved", "agent");
  auto pending = thread(tx, "a.txt", 2, "pending", "reviewer");
  // Only the stored row gets the agent; the local `open` keeps its old value and is used for its
  // id alone from here on.
  ASSERT_TRUE(store::set_thread_agent(tx, open.id, agent));
  store::NewHeld h;
  h.project = project;
  h.folder = fid(1);
  // By path, c.txt would sort last, so finding this thread first shows that being held outranks
  // the path.
  h.path = "c.txt";
  h.agent = agent;
  auto held = store::insert_held(tx, h);
  ASSERT_TRUE(held);
  add_comment(tx, held->id, "draft");

  auto all = list(tx);
  // Held first, then by path, line and id; never the resolved thread.
  EXPECT_EQ(ids(all), (std::vector<std::string>{tid(held->id), tid(pending.id), tid(fixed.id), tid(open.id)}));
  EXPECT_EQ(all["threads"][0]["held"], true);
  EXPECT_EQ(all["threads"][1]["state"], "open");  // a pending thread shows as open
  EXPECT_EQ(all["threads"][3]["yours"], true);
  EXPECT_EQ(all["threads"][3]["start_text"], "code 5");
  EXPECT_EQ(all["held_threads"], 1);
  // State goes before turn in these counts: the fixed thread has the turn "you" but counts under
  // fixed, leaving developer at 0, and the resolved one does not add to agent. The held thread is
  // in none of them and shows only in held_threads.
  EXPECT_EQ(all["turn_counts"].dump(), R"({"agent":1,"developer":0,"fixed":1,"resolved":1,"reviewer":1})");

  tools::ListThreads turn;
  // The filter does look at the stored turn, so it finds the fixed thread although turn_counts
  // gave developer 0.
  turn.turn = tools::Turn::developer;
  EXPECT_EQ(ids(list(tx, turn)), std::vector<std::string>{tid(fixed.id)});  // no held thread under a turn
  tools::ListThreads yours;
  // The held thread carries the same agent and is still not listed under yours.
  yours.yours = true;
  EXPECT_EQ(ids(list(tx, yours)), std::vector<std::string>{tid(open.id)});
  tools::ListThreads done;
  // Naming the state is what brings the resolved thread back, and it replaces the default states
  // instead of adding to them.
  done.states = std::vector{tools::StateFilter::resolved};
  EXPECT_EQ(ids(list(tx, done)), std::vector<std::string>{tid(resolved.id)});
}

TEST_F(Fixture, SinceGivesChangesAndWhatLeftAndRefusesAForeignCursor) {
  std::string cursor;
  std::int64_t stays = 0, changes = 0, leaves = 0, goes = 0, goes_elsewhere = 0;
  {
    store::TableTx tx(t.store());
    stays = thread(tx, "a.txt", 1, "open", "agent").id;
    changes = thread(tx, "a.txt", 2, "open", "agent").id;
    leaves = thread(tx, "a.txt", 3, "open", "agent").id;
    goes = thread(tx, "a.txt", 4, "open", "agent").id;
    goes_elsewhere = thread(tx, "b.txt", 1, "open", "agent").id;
    // Taken after the five threads exist, so none of them counts as new when the cursor is used.
    // The commit and the closing brace end this transaction before the next one opens.
    cursor = list(tx)["cursor"];
    ASSERT_TRUE(tx.commit());
  }
  store::TableTx tx(t.store());
  auto row = *store::thread(tx, changes);
  row->line = 20;
  ASSERT_TRUE(store::update_thread(tx, *row));
  row = *store::thread(tx, leaves);
  // The thread still exists, but resolved falls outside the default states, so a caller following
  // the list has to hear that it left.
  row->state = "resolved";
  ASSERT_TRUE(store::update_thread(tx, *row));
  ASSERT_TRUE(store::delete_thread(tx, goes));
  ASSERT_TRUE(store::delete_thread(tx, goes_elsewhere));
  tools::ListThreads since;
  since.since = cursor;
  auto answer = list(tx, since);
  EXPECT_EQ(ids(answer), std::vector<std::string>{tid(changes)});
  // `left` joins two causes, a thread that no longer matches and threads that were deleted. The
  // untouched `stays` appears in neither list.
  EXPECT_EQ(answer["left"], json::Value::array({tid(leaves), tid(goes), tid(goes_elsewhere)}));
  (void)stays;
  // Under a path filter, a deleted thread is heard of when it lay on that file, by a relative
  // path or an absolute one.
  for (const std::string path : {"a.txt", "/work/api/a.txt"}) {
    tools::ListThreads on_a = since;
    on_a.path = path;
    auto filtered = list(tx, on_a);
    EXPECT_EQ(ids(filtered), std::vector<std::string>{tid(changes)}) << path;
    EXPECT_EQ(filtered["left"], json::Value::array({tid(leaves), tid(goes)})) << path;
  }

  // Same store and same cursor with only the project changed, so E11 can come only from the cursor
  // belonging to "api".
  auto foreign = scope();
  foreign.project = ProjectId{other};
  foreign.project_name = "web";
  auto r = reads::list_threads(tx, foreign, since);
  EXPECT_EQ(refused(r), "E11");
}

TEST_F(Fixture, TheFitKeepsTheOldestChangesAndItsCursorGoesOn) {
  store::TableTx tx(t.store());
  std::vector<std::int64_t> made;
  for (int i = 1; i <= 6; ++i) {
    auto r = thread(tx, "a.txt", i, "open", "agent");
    auto c = add_comment(tx, r.id, std::string(290, 'x'));
    made.push_back(r.id);
  }
  auto whole = list(tx);
  ASSERT_EQ(whole["threads"].size(), 6u);
  EXPECT_FALSE(whole.contains("omitted"));
  // Derived from the full answer instead of fixed, so a change in entry size moves the limit too.
  // The checks below therefore use `kept` and no exact count: if 4 are kept, 2 are omitted and the
  // next call must give 2.
  const std::uint64_t limit = whole.dump().size() - 600;  // room for about four
  auto cut = list(tx, {}, limit);
  ASSERT_TRUE(cut.contains("omitted"));
  const std::size_t kept = cut["threads"].size();
  EXPECT_EQ(kept + cut["omitted"].get<std::size_t>(), 6u);
  EXPECT_EQ(ids(cut)[0], tid(made[0]));  // the oldest change stays
  tools::ListThreads next;
  // The cursor of a cut answer has to stop at the last change it sent. If it pointed at the newest
  // change in the store, the omitted threads would never be delivered.
  next.since = cut["cursor"];
  auto rest = list(tx, next, 100'000);
  EXPECT_EQ(rest["threads"].size(), 6u - kept);
  // One entry larger than the limit is still sent.
  auto one = list(tx, {}, 10);
  EXPECT_EQ(one["threads"].size(), 1u);
  EXPECT_EQ(one["omitted"], 5);
}

TEST_F(Fixture, ARelativePathPicksTheFolderWhoseFileHasAThread) {
  store::TableTx tx(t.store());
  store::NewFolder f = new_folder(3, store::FolderRole::Attached, "/work/lib");
  auto n = new_thread(project, 3, "src/x.c");
  auto s = scope();
  // The folder is needed twice: in the scope, where paths are resolved, and in the store, where it
  // is added before the thread that lies in it.
  s.rows.push_back(FolderRow{"/work/lib", std::nullopt, fid(3), ProjectId{project}});
  ASSERT_TRUE(store::add_folder(tx, project, f));
  auto lib = add_thread(tx, n);
  add_comment(tx, lib.id, "in lib");
  thread(tx, "src/y.c", 1, "open", "agent");
  tools::ListThreads by_path;
  by_path.path = "src/x.c";
  auto answer = list(tx, by_path, reads::kLimit, s);
  EXPECT_EQ(ids(answer), std::vector<std::string>{tid(lib.id)});
  EXPECT_EQ(answer["threads"][0]["path"], "/work/lib/src/x.c");
  // An absolute path under neither folder is refused with I1; it does not give an empty list.
  by_path.path = "/elsewhere/x.c";
  EXPECT_EQ(refused(reads::list_threads(tx, s, by_path)), "I1");
}

TEST_F(Fixture, GetThreadsAnswersEachIdOnItsOwn) {
  store::TableTx tx(t.store());
  auto mine = thread(tx, "a.txt", 1, "open", "agent");
  auto theirs = thread(tx, "a.txt", 1, "open", "agent", other);
  auto big = thread(tx, "b.txt", 1, "open", "agent");
  for (int i = 0; i < 5; ++i) add_comment(tx, big.id, std::string(3000, 'b'));

  tools::GetThreads get;
  // One id that answers, one of a thread that exists in the other project, and one text that names
  // no thread. The last two fail, hence `failed` is 2 while the first still carries its thread.
  get.ids = {tools::Ref{mine.id}, tools::Ref{theirs.id}, tools::Ref{std::string("t_zz")}};
  auto r = reads::get_threads(tx, scope(), get);
  ASSERT_TRUE(r);
  auto a = *json::parse(*r);
  EXPECT_EQ(a["failed"], 2);
  EXPECT_EQ(a["results"][0]["thread"]["id"], tid(mine.id));
  // A thread of another project gets the plain "no thread" text, which does not reveal that the id
  // exists elsewhere.
  EXPECT_EQ(a["results"][1]["error"],
            "No thread with the id \"" + tid(theirs.id) + "\" is in the project api. Call list_threads to get the ids.");
  EXPECT_EQ(a["results"][2]["ok"], false);

  // after_comment not on the thread.
  tools::GetThreads after;
  after.ids = {tools::Ref{mine.id}};
  after.after_comment = tools::Ref{std::int64_t{999}};
  a = *json::parse(*reads::get_threads(tx, scope(), after));
  EXPECT_EQ(a["results"][0]["error"], "Thread " + tid(mine.id) + " has no comment \"c_aaaa7h\". Call get_threads with no after_comment.");

  // after_comment on one of its comments gives the comments after it.
  auto second = add_comment(tx, mine.id, "second");
  add_comment(tx, mine.id, "third");
  after.after_comment = tools::Ref{second.id};
  a = *json::parse(*reads::get_threads(tx, scope(), after));
  ASSERT_EQ(a["results"][0]["thread"]["comments"].size(), 1u);
  EXPECT_EQ(a["results"][0]["thread"]["comments"][0]["body"], "third");

  // A thread over the limit shows its first comments; a later one that no longer fits is I15.
  add_comment(tx, mine.id, std::string(2900, 'm'));  // too big for what the cut thread leaves
  tools::GetThreads both_big;
  // The order matters, as the first id takes its space first. Two bodies of 3,000 already fill the
  // limit of 6,000, so `big` is cut; once one of them is in, less than 3,000 is left, too little
  // for `mine` with its 2,900 characters, its three other comments and the JSON around them.
  both_big.ids = {tools::Ref{big.id}, tools::Ref{mine.id}};
  a = *json::parse(*reads::get_threads(tx, scope(), both_big, 6'000));
  const auto& part = a["results"][0]["thread"];
  EXPECT_GT(part["omitted_comments"].get<int>(), 0);
  EXPECT_GE(part["comments"].size(), 1u);
  // Only the thread that was left out counts as failed; the one sent with omitted_comments counts
  // as answered.
  EXPECT_EQ(a["failed"], 1);
  EXPECT_EQ(a["results"][1]["error"],
            "This thread is not in this result, because the result reached its size limit. Call get_threads again with this id.")
      << a.dump().substr(0, 300);
}

}  // namespace
}  // namespace brelk::daemon::threads
