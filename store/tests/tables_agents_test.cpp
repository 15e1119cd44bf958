// Agents, file authors and collisions on a real store file: revisions, the one-row rule of the
// setters, stored forms of odd inputs, the author cap, collision keys and the forget and revive
// steps with the foreign keys that hang on an agent.
#include "store/tables_agents.hpp"
#include "store/tests/tables_fixture.hpp"

namespace brelk::store {
namespace {

using namespace testing;

// Gives each test a store with two committed projects, p and q. They must be committed in SetUp,
// because the tests open transactions of their own and an open one is rolled back when it goes out
// of scope.
struct Agents : ::testing::Test {
  Tables t;
  std::int64_t p = 0, q = 0;
  void SetUp() override {
    TableTx tx(t.store());
    p = make_project(tx, "one", 1);
    q = make_project(tx, "two", 2);
    ASSERT_TRUE(tx.commit());
  }
  // Builds the argument and writes nothing. Agents made from it share one terminal and one folder,
  // so tests with two agents also rely on the table allowing that.
  NewAgent fresh(std::string name = "a") {
    return NewAgent{"claude", std::move(name), p, 7, tid(5), fid(1)};
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure the
  // caller goes on with an empty row. The insert stays uncommitted until the caller commits.
  AgentRow insert(TableTx& tx, std::string name = "a") {
    auto r = agent_insert(tx, fresh(std::move(name)));
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : AgentRow{};
  }
  // Sends one step through the store as a batch of its own, so it commits or fails alone. The
  // tests call it after the block that holds their TableTx has ended.
  WriteResult run(TableStep s) {
    std::vector<Apply> batch;
    batch.push_back(Apply::table(std::move(s)));
    return t.store().apply(std::move(batch));
  }
};

TEST_F(Agents, InsertAnswersTheStoredRowAndSettersTakeOneRevisionEach) {
  TableTx tx(t.store());
  const auto before = counter(tx);
  auto a = insert(tx);
  EXPECT_EQ(a.rev, before + 1);
  EXPECT_EQ(a.id, count(tx, "SELECT max(id) FROM agent"));
  auto stored = agent(tx, a.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, a) << "the answered row is the row as stored";

  ASSERT_TRUE(agent_set_name(tx, a.id, "renamed", true));
  ASSERT_TRUE(agent_set_worked(tx, a.id, 40));
  // Larger than a signed 32-bit number can hold (2,147,483,647), so a narrower column type or cast
  // on the way would show.
  ASSERT_TRUE(agent_set_pid(tx, a.id, 4000000000u));
  ASSERT_TRUE(agent_set_outside(tx, a.id, true));
  ASSERT_TRUE(agent_set_terminal(tx, a.id, std::nullopt));
  auto b = **agent(tx, a.id);
  EXPECT_EQ(b.name, "renamed");
  EXPECT_TRUE(b.renamed);
  EXPECT_EQ(b.worked_at, 40);
  EXPECT_EQ(b.pid, 4000000000);
  EXPECT_TRUE(b.outside) << "outside set keeps the pid";
  EXPECT_FALSE(b.terminal);
  // Five setters ran since the insert, one revision each. The row carries the last of them, which
  // is also where the shared counter stands.
  EXPECT_EQ(b.rev, a.rev + 5);
  EXPECT_EQ(counter(tx), a.rev + 5);

  ASSERT_TRUE(agent_set_outside(tx, a.id, false));
  EXPECT_FALSE((**agent(tx, a.id)).pid) << "leaving the outside clears the pid";

  ASSERT_TRUE(agent_end(tx, a.id, 50));
  const auto ended = **agent(tx, a.id);
  // A repeated end is accepted and changes nothing in the row, but it still uses up a revision.
  // The counter therefore ends one past the row's own revision.
  ASSERT_TRUE(agent_end(tx, a.id, 60));
  EXPECT_EQ(**agent(tx, a.id), ended) << "the first end time and its rev stay";
  EXPECT_EQ(counter(tx), ended.rev + 1) << "the second end still took a revision";
  ASSERT_TRUE(tx.commit());
}

TEST_F(Agents, StoredFormsOfConversationAndWorkingDirectory) {
  struct Case {
    const char* what;
    std::string conversation;
    bool kept;
  };
  // The limit is 128 bytes, and control characters are refused even when they are encoded in two
  // bytes, as c2 85 is. A plain test for high bytes would not do, since the accented letter in the
  // last case must pass.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"129 bytes", std::string(129, 'c'), false},
      {"128 bytes", std::string(128, 'c'), true},
      {"a tab", "ab\tcd", false},
      {"DEL", "ab\x7f", false},
      {"a C1 control", "ab\xc2\x85", false},
      {"other text", "sess-\xc3\xa9", true},
  };
  TableTx tx(t.store());
  auto a = insert(tx);
  // One agent serves the whole list, so a value from one case is there when the next one runs. The
  // tab case follows a kept value and shows that a refused text clears the column instead of
  // leaving the old one; the setter itself reports success.
  for (const auto& c : cases) {
    ASSERT_TRUE(agent_set_conversation(tx, a.id, c.conversation)) << c.what;
    auto got = (**agent(tx, a.id)).conversation;
    if (c.kept)
      EXPECT_EQ(got, c.conversation) << c.what;
    else
      EXPECT_FALSE(got) << c.what;
  }
  // The slash brings the text to 1025 bytes, one over the limit. The text kept below has 1024
  // bytes and no slash, so the setter does not insist on an absolute path.
  ASSERT_TRUE(agent_set_cwd(tx, a.id, "/" + std::string(1024, 'd')));
  EXPECT_FALSE((**agent(tx, a.id)).cwd) << "1025 bytes";
  ASSERT_TRUE(agent_set_cwd(tx, a.id, std::string(1024, 'd')));
  EXPECT_EQ((**agent(tx, a.id)).cwd, std::string(1024, 'd'));
  ASSERT_TRUE(tx.commit());
}

TEST_F(Agents, UnknownAgentFailsAndRollsBackTheTransaction) {
  {
    TableTx tx(t.store());
    insert(tx, "kept out");
    // No agent has this id, so the update touches no row. The setter treats that as an error, and
    // the error spoils the whole transaction, including the good insert before it.
    auto r = agent_set_name(tx, 999, "x", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "state.db: the statement changed 0 rows where one was expected");
    EXPECT_FALSE(agents_all(tx)) << "the failed transaction refuses later calls";
  }
  auto all = agents_all(t.store());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty()) << "the insert before the failure is gone";
  // The form that takes a store keeps the one-row rule as well.
  EXPECT_FALSE(agent_set_worked(t.store(), 999, 1));
  EXPECT_TRUE(agent_end(t.store(), 999, 1)) << "the end has no one-row rule";
}

TEST_F(Agents, StoreForwardersCommit) {
  // Called with the store and not a TableTx, each function runs and commits its own transaction.
  // The list read at the end therefore sees what the earlier calls left behind.
  auto a = agent_insert(t.store(), fresh("forwarded"));
  ASSERT_TRUE(a) << a.error().text();
  ASSERT_TRUE(agent_set_cwd(t.store(), a->id, "/w"));
  ASSERT_TRUE(agent_set_conversation(t.store(), a->id, "conv"));
  ASSERT_TRUE(agent_end(t.store(), a->id, 9));
  auto all = agents_all(t.store());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].cwd, "/w");
  EXPECT_EQ((*all)[0].conversation, "conv");
  EXPECT_EQ((*all)[0].ended_at, 9);
}

TEST_F(Agents, BadTerminalTextFailsTheListRead) {
  TableTx tx(t.store());
  auto a = insert(tx);
  insert(tx, "b");
  // Plain SQL goes around the setter, which takes a typed id and could not store this text.
  exec(tx, "UPDATE agent SET terminal = 'not-an-id' WHERE id = ?1", a.id);
  // The second agent is sound, yet the read gives no partial list: one unreadable row fails it as
  // a whole, and the error names the column.
  auto all = agents_all(tx);
  ASSERT_FALSE(all);
  EXPECT_NE(all.error().text().find("column 2"), std::string::npos) << all.error().text();
}

TEST_F(Agents, AuthorPutKeepsTheLastAgentAndTheCapStopsOnlyNewFiles) {
  TableTx tx(t.store());
  auto a = insert(tx, "a"), b = insert(tx, "b");
  AuthorEntry e{a.id, a.id, "src/x.cpp", "agent", fid(1), p, 10};
  ASSERT_TRUE(author_put(tx, e));
  AuthorEntry you{std::nullopt, std::nullopt, "src/x.cpp", "you", fid(1), p, 11};
  ASSERT_TRUE(author_put(tx, you));
  auto got = **author_get(tx, fid(1), "src/x.cpp", p);
  EXPECT_EQ(got.author, "you");
  EXPECT_FALSE(got.agent);
  EXPECT_EQ(got.last_agent, a.id) << "no last agent given keeps the stored one";
  you.last_agent = b.id;
  ASSERT_TRUE(author_put(tx, you));
  EXPECT_EQ((**author_get(tx, fid(1), "src/x.cpp", p)).last_agent, b.id);
  // Folder, path and project together are the key, so the same file can have a different author in
  // each project.
  EXPECT_FALSE(*author_get(tx, fid(1), "src/x.cpp", q)) << "another project's view is another row";

  // Fill the project to the cap.
  exec(tx, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) INSERT INTO file_author "
           "(folder, path, project, author, at, rev) SELECT ?1, printf('f%05d', i), ?2, 'you', 1, 0 FROM n",
       fid(1).text(), p);
  // 4999 generated rows and the earlier src/x.cpp make exactly 5000.
  ASSERT_EQ(*project_author_count(tx, p), 5000);
  AuthorEntry fresh_file{std::nullopt, std::nullopt, "new.txt", "you", fid(1), p, 12};
  // At the cap a new file is turned away with the answer false, not with an error, so the
  // transaction stays usable.
  EXPECT_FALSE(*author_put_capped(tx, fresh_file, kAuthorCap));
  EXPECT_FALSE(*author_get(tx, fid(1), "new.txt", p));
  fresh_file.project = q;
  EXPECT_TRUE(*author_put_capped(tx, fresh_file, kAuthorCap)) << "the cap is per project";

  struct Case {
    const char* what;
    AuthorEntry entry;
    bool written;
  };
  const AuthorEntry stored = **author_get(tx, fid(1), "src/x.cpp", p);  // you, last b, at 11
  auto with = [&](auto change) {
    AuthorEntry x = stored;
    change(x);
    return x;
  };
  // The project is still full here, so the written cases show that the cap leaves known files
  // alone. A missing last agent counts as unchanged because the stored one would be kept anyway.
  const std::vector<Case> cases = {
      {"unchanged", stored, false},
      {"no last agent given", with([](AuthorEntry& x) { x.last_agent.reset(); }), false},
      {"other author", with([](AuthorEntry& x) { x.author = "unattributed"; }), true},
      {"other time", with([](AuthorEntry& x) { x.at = 99; }), true},
      {"other last agent", with([&](AuthorEntry& x) { x.last_agent = a.id; }), true},
      {"an agent", with([&](AuthorEntry& x) { x.agent = a.id; x.author = "agent"; }), true},
  };
  for (const auto& c : cases) {
    // Puts the row back before each case. The stored entry names b as last agent, so a changed
    // last agent is undone too. The counter is read after this, so it measures just the capped
    // call.
    ASSERT_TRUE(author_put(tx, stored));
    const auto rev = counter(tx);
    EXPECT_EQ(*author_put_capped(tx, c.entry, kAuthorCap), c.written) << c.what;
    // An unchanged entry takes no revision, so readers who follow revisions see no false change.
    EXPECT_EQ(counter(tx), c.written ? rev + 1 : rev) << c.what;
  }

  auto first = *project_author_rows(tx, p, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].path, "f00001");
  EXPECT_EQ(first[2].path, "f00003");
  EXPECT_TRUE(*author_delete(tx, fid(1), "f00001", p));
  // Deleting a row that is already gone answers false and is no failure.
  EXPECT_FALSE(*author_delete(tx, fid(1), "f00001", p));
  ASSERT_TRUE(tx.commit());
}

TEST_F(Agents, CollisionKeys) {
  TableTx tx(t.store());
  auto a = insert(tx);
  ASSERT_TRUE(collision_put(tx, CollisionRow{p, "x", std::nullopt, 0, q, a.id, 10, fid(2)}));
  // Kept to show that the next put updates this row and does not replace it with a new one.
  const auto first_id = count(tx, "SELECT max(id) FROM collision");
  // Same project, path and folder but another other project, so that one is not part of the key.
  ASSERT_TRUE(collision_put(tx, CollisionRow{p, "x", std::nullopt, 0, p, a.id, 20, fid(2)}));
  // Places given by root only: each root is its own key; unknown projects share one.
  ASSERT_TRUE(collision_put(tx, CollisionRow{std::nullopt, "y", "/r1", 0, q, a.id, 5, std::nullopt}));
  ASSERT_TRUE(collision_put(tx, CollisionRow{std::nullopt, "y", "/r2", 0, q, a.id, 5, std::nullopt}));
  ASSERT_TRUE(collision_put(tx, CollisionRow{std::nullopt, "y", "/r1", 0, q, a.id, 30, std::nullopt}));
  auto all = *collisions_all(tx);
  // Five puts hit three keys: x in p, y under /r1 and y under /r2. The list comes newest first,
  // with times 30, 20 and 5.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].root, "/r1");
  EXPECT_EQ(all[0].at, 30);
  EXPECT_FALSE(all[0].project);
  EXPECT_EQ(all[1].id, first_id);
  EXPECT_EQ(all[1].at, 20);
  EXPECT_EQ(all[1].other, p) << "a repeat takes the new other project";
  EXPECT_EQ(all[2].root, "/r2");
  // After the repeat, p stands on both sides of this row, which still counts once. The row no
  // longer names q, so q has just the two rows given by root.
  EXPECT_EQ(collisions_of(tx, p)->size(), 1u);
  EXPECT_EQ(collisions_of(tx, q)->size(), 2u) << "rows where q is the other side";
  EXPECT_FALSE(collision_put(tx, CollisionRow{p, "z", std::nullopt, 0, q, a.id, 1, std::nullopt}))
      << "neither folder nor root";
}

TEST_F(Agents, ForgetAndReviveSteps) {
  std::int64_t a, b;
  {
    TableTx tx(t.store());
    a = insert(tx, "a").id;
    b = insert(tx, "b").id;
    ASSERT_TRUE(agent_set_cwd(tx, a, "/w"));
    ASSERT_TRUE(agent_set_conversation(tx, a, "conv"));
    ASSERT_TRUE(agent_set_pid(tx, a, 77));
    ASSERT_TRUE(agent_end(tx, a, 100));
    // Written by plain SQL because the hold needs a spec link to point at; max(id) in the next
    // statement picks the link just made.
    exec(tx, "INSERT INTO spec_link (project, format, path, how, state, attached_at, rev) VALUES (?1, 'md', '/s', "
             "'you', 'held', 1, 0)", p);
    exec(tx, "INSERT INTO task_hold (project, spec, text, agent, how, at, rev) SELECT ?1, max(id), 't', ?2, 'claim', "
             "1, 0 FROM spec_link", p, a);
    // These two rows name b and not a. They are there for the removal of b further down.
    ASSERT_TRUE(author_put(tx, AuthorEntry{b, b, "f", "agent", fid(1), p, 1}));
    ASSERT_TRUE(collision_put(tx, CollisionRow{p, "f", std::nullopt, 0, q, b, 1, fid(2)}));
    ASSERT_TRUE(tx.commit());
  }
  // With false the agent's row stays but loses its conversation, terminal, folder and working
  // directory, and its task holds are deleted. Name, end time and pid are kept.
  ASSERT_TRUE(run(forget_rows_step(a, false)));
  {
    TableTx tx(t.store());
    auto row = **agent(tx, a);
    EXPECT_EQ(row.name, "a");
    EXPECT_EQ(row.ended_at, 100);
    // Passes only if none of the four has a value.
    EXPECT_FALSE(row.conversation || row.terminal || row.folder || row.cwd);
    EXPECT_EQ(row.pid, 77);
    EXPECT_EQ(count(tx, "SELECT count(*) FROM task_hold"), 0);
  }
  // Reviving takes back the end time. With no terminal given, the agent stays without one.
  ASSERT_TRUE(run(revive_rows_step(a, std::nullopt)));
  {
    TableTx tx(t.store());
    // Sets up the next revive: with outside and a pid in place, the checks can show that it clears
    // the pid and leaves outside as it is.
    ASSERT_TRUE(agent_set_outside(tx, a, true));
    ASSERT_TRUE(agent_set_pid(tx, a, 78));
    ASSERT_TRUE(tx.commit());
  }
  ASSERT_TRUE(run(revive_rows_step(a, std::nullopt)));
  {
    TableTx tx(t.store());
    auto row = **agent(tx, a);
    EXPECT_FALSE(row.ended_at);
    EXPECT_FALSE(row.pid);
    EXPECT_TRUE(row.outside) << "no terminal keeps outside";
  }
  // An agent revived in a terminal is no longer outside, so the flag is cleared when a terminal is
  // given.
  ASSERT_TRUE(run(revive_rows_step(a, tid(9))));
  {
    TableTx tx(t.store());
    auto row = **agent(tx, a);
    EXPECT_EQ(row.terminal, tid(9));
    EXPECT_FALSE(row.outside);
  }
  EXPECT_FALSE(run(revive_rows_step(999, std::nullopt)));

  // Removing b: its collision goes, the author row keeps the file with no agent.
  {
    TableTx tx(t.store());
    // True while other rows refer to the agent: b has the author row and the collision, while the
    // one hold of a went with the first forget step.
    EXPECT_TRUE(*agent_named(tx, b));
    EXPECT_FALSE(*agent_named(tx, a));
  }
  // With true the agent's own row is removed as well.
  ASSERT_TRUE(run(forget_rows_step(b, true)));
  {
    TableTx tx(t.store());
    EXPECT_FALSE(*agent(tx, b));
    EXPECT_EQ(count(tx, "SELECT count(*) FROM collision"), 0);
    auto e = **author_get(tx, fid(1), "f", p);
    EXPECT_FALSE(e.agent);
    EXPECT_FALSE(e.last_agent);
    // A thread that names a: removing it must fail and leave everything in place.
    auto th = add_thread(tx, new_thread(p, 1));
    // The thread's foreign key now blocks the removal of a.
    exec(tx, "UPDATE thread SET agent = ?1 WHERE id = ?2", a, th.id);
    ASSERT_TRUE(tx.commit());
  }
  std::vector<Apply> batch;
  // The first step alone would succeed and clear the terminal. The second then fails on the
  // thread, and since a batch is one transaction, the terminal has to come back.
  batch.push_back(Apply::table(forget_rows_step(a, false)));
  batch.push_back(Apply::table(forget_rows_step(a, true)));
  EXPECT_FALSE(t.store().apply(std::move(batch)));
  {
    TableTx tx(t.store());
    EXPECT_TRUE(*agent_named(tx, a));
    auto row = agent(tx, a);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->terminal, tid(9)) << "the first step of the failed batch was rolled back";
  }
  // An unknown agent is an error for this step too, as it is for the revive step.
  EXPECT_FALSE(run(forget_rows_step(999, false)));
}

}  // namespace
}  // namespace brelk::store
