// Upgrades of real files made at older versions by the store's own steps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/schema.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::store {
namespace {

using testing::TempFolder;

// Builds a real store file at an older version by running the store's steps only up to `version`,
// then adds `rows` through a raw connection. The inner block ends first, so the store and its lock
// object are gone before the file is opened a second time.
void make_at(const TempFolder& dir, std::uint32_t version, const char* rows) {
  {
    auto opened = Store::open_with(HeldLock::folder_only(dir.path), testing::steps_up_to(version));
    ASSERT_TRUE(opened);
  }
  sql::Db db = testing::raw(dir.path);
  // With foreign keys off, the rows may name parents that do not exist, such as the review of
  // workspace "ghost" below. An old file can hold such rows, and the upgrade has to cope with
  // them.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF"));
  auto r = db.exec(rows);
  ASSERT_TRUE(r) << r.error().message;
}

// Covers the step where sessions and workspaces both become projects and their ids must not
// collide. The rows hold one session with id 7, one known workspace, and two workspace names that
// have no record, so each source of a project appears at least once.
TEST(Upgrade, Version14TakesTheProjectMigrationAndKeepsRows) {
  TempFolder dir;
  make_at(dir, 14, R"(
INSERT INTO record VALUES ('workspace:w1', '{"name":"Work","home":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","created_at":5}');
INSERT INTO record VALUES ('folder:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '{"workspace":"w1","path":"/src/app","linked_at":6}');
INSERT INTO record VALUES ('panes:w1', '{"p":1}');
INSERT INTO record VALUES ('terminal:bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', '{"workspace":"w1","x":1.0}');
INSERT INTO session (id, workspace, name, made_by, state, started_at, rev, mode, root)
  VALUES (7, 'w1', 'fix', 'you', 'ended', 3, 1, 'worktree', '/src/app-fix');
INSERT INTO checkout (id, session, folder, rel, path, shared, made, state, added_at, rev)
  VALUES (1, 7, 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '', '/src/app-fix', 0, 1, 'ended', 3, 2);
INSERT INTO review (id, workspace, name, state, author, created_at, rev)
  VALUES (1, 'w1', 'r', 'approved', 'you', 1, 3);
INSERT INTO review (id, workspace, name, state, author, created_at, rev)
  VALUES (2, 'ghost', 'g', 'drafting', 'you', 1, 4);
INSERT INTO agent (id, workspace, harness, name, started_at, rev) VALUES (1, 'lost', 'h', 'a', 1, 5);
INSERT INTO thread (id, review, folder, path, line, span, anchor, context, state, turn, author, created_at, rev)
  VALUES (40, 1, 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'main.c', 1, 0, zeroblob(16), zeroblob(384), 'open', 'you', 'you', 1, 6);
INSERT INTO comment (thread, author, body, pending, created_at, rev) VALUES (40, 'you', 'hi', 0, 1, 7);
UPDATE review_meta SET value = 7 WHERE key = 'rev';)");
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(opened->upgraded);
  EXPECT_EQ(*opened->upgraded, std::make_pair(14u, 26u));
  // The backup must still be at version 14, which shows that it was taken before the steps changed
  // the file. It is opened read-only so that the check itself cannot alter it.
  auto bak = sql::Db::open(dir.path / "state.db.bak", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(bak);
  EXPECT_EQ(bak->one_int("PRAGMA user_version")->value(), 14);

  sql::Db* db = *opened->store.connection();
  // The session keeps its id as an archived project; workspaces take ids above it.
  EXPECT_EQ(db->one_text("SELECT name || '/' || kind || '/' || state FROM project WHERE id = 7")->value(),
            "fix/worktree/archived");
  // The highest session id is 7, so workspace w1 becomes project 8. The later checks on the
  // thread, the panes record and the terminal record all depend on this number.
  EXPECT_EQ(db->one_text("SELECT state FROM project WHERE id = 8 AND name = 'Work'")->value(), "active");
  EXPECT_EQ(db->one_int("SELECT count(*) FROM project WHERE name = 'Unknown workspace' AND state = 'archived'")
                ->value(),
            2);  // "ghost" of a review and "lost" of an agent
  // The workspace record named this folder in its "home" field, and that is what gives the folder
  // its role. Session 7 gets a home folder of its own from its checkout path.
  EXPECT_EQ(db->one_text("SELECT role FROM folder WHERE id = 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'")->value(), "home");
  EXPECT_EQ(db->one_text("SELECT role || ' ' || path FROM folder WHERE project = 7")->value(), "home /src/app-fix");
  // The thread is kept in its review's project, resolved because the review was approved.
  EXPECT_EQ(db->one_text("SELECT project || ' ' || state FROM thread WHERE id = 40")->value(), "8 resolved");
  EXPECT_EQ(db->one_int("SELECT count(*) FROM comment WHERE thread = 40")->value(), 1);
  // Records name projects now; the old kinds are gone; numbers keep their writing.
  EXPECT_EQ(db->one_text("SELECT body FROM record WHERE name = 'panes:8'")->value(), R"({"p":1})");
  EXPECT_EQ(db->one_int("SELECT count(*) FROM record WHERE name LIKE 'workspace:%' OR name LIKE 'folder:%'")->value(), 0);
  // The body loses "workspace" and gains "project" at its end. The value 1.0 must not turn into 1,
  // so the whole text is compared and not the parsed value.
  EXPECT_EQ(db->one_text("SELECT body FROM record WHERE name LIKE 'terminal:%'")->value(),
            R"({"x":1.0,"project":8})");
  // No schema text names a temporary table, and child tables take inserts.
  EXPECT_EQ(db->one_int("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%\\_old%' ESCAPE '\\' "
                        "OR sql LIKE '%\\_new%' ESCAPE '\\' OR name LIKE 'm\\_%' ESCAPE '\\'")
                ->value(),
            0);
  EXPECT_TRUE(db->exec("INSERT INTO comment (thread, author, body, pending, created_at, rev) "
                       "VALUES (40, 'you', 'again', 0, 1, 8)"));
  // The rows went in unchecked, so this proves that the upgrade left no row pointing at a missing
  // parent, not even those that began as orphans.
  EXPECT_EQ(db->one_int("SELECT count(*) FROM pragma_foreign_key_check")->value(), 0);
  // The counter was set to 7 before the upgrade and must go on from there. Starting again from a
  // lower number would give out revisions that rows already carry.
  EXPECT_EQ(db->one_int("SELECT value FROM review_meta WHERE key = 'rev'")->value(), 7 + 3);
}

// Covers what can get lost when the thread table is changed: the id counter, plus an index and a
// trigger that the store's own steps did not make.
TEST(Upgrade, Version24KeepsIdsCounterAndExtraIndexes) {
  TempFolder dir;
  // Thread 9 is inserted and then deleted, so the highest live id is 5 while the counter stands at
  // 9. The two numbers differ on purpose: a counter rebuilt from the surviving rows would read 5
  // and the next thread would get id 6.
  make_at(dir, 24, R"(
INSERT INTO project (id, name, kind, state, made_at, rev) VALUES (1, 'p', 'in-place', 'active', 1, 1);
INSERT INTO thread (id, project, folder, path, line, span, anchor, context, state, turn, author, created_at, rev)
  VALUES (5, 1, 'f', 'a', 1, 0, zeroblob(16), zeroblob(384), 'open', 'you', 'you', 1, 2);
INSERT INTO thread (id, project, folder, path, line, span, anchor, context, state, turn, author, created_at, rev)
  VALUES (9, 1, 'f', 'b', 1, 0, zeroblob(16), zeroblob(384), 'open', 'you', 'you', 1, 3);
DELETE FROM thread WHERE id = 9;
INSERT INTO thread_gone (id, project, rev) VALUES (9, 1, 4);
CREATE INDEX thread_extra ON thread (created_at);
CREATE TRIGGER thread_note AFTER INSERT ON thread BEGIN SELECT 1; END;)");
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened->upgraded, std::make_pair(24u, 26u));
  sql::Db* db = *opened->store.connection();
  // A thread deleted before deletions kept their file has none.
  EXPECT_EQ(db->one_int("SELECT count(*) FROM thread_gone WHERE id = 9 AND folder IS NULL AND path IS NULL")->value(), 1);
  EXPECT_EQ(db->one_int("SELECT count(*) FROM thread WHERE id = 5")->value(), 1);
  EXPECT_EQ(db->one_int("SELECT seq FROM sqlite_sequence WHERE name = 'thread'")->value(), 9);
  // The first two names were added by the rows above and must survive. The other two are not made
  // by this test, so they have to come from the store's steps.
  for (const char* name : {"thread_extra", "thread_note", "thread_by_merged", "thread_remote"})
    EXPECT_EQ(db->one_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", name)->value(), 1) << name;
  ASSERT_TRUE(db->exec("INSERT INTO thread (project, folder, path, line, span, anchor, context, state, "
                       "turn, author, created_at, rev) VALUES (1, 'f', 'c', 1, 0, zeroblob(16), "
                       "zeroblob(384), 'open', 'you', 'you', 1, 4)"));
  EXPECT_EQ(db->last_insert_rowid(), 10);  // ids of deleted rows are not given again
  EXPECT_TRUE(db->exec("INSERT INTO comment (thread, author, body, pending, created_at, rev) "
                       "VALUES (10, 'you', 'x', 0, 1, 5)"));
}

// Sessions 1 and 2 are open and started at 10 and 30, so the notice lists 2 before 1. Session 3
// had already ended and must not be named in it.
TEST(Upgrade, Version7EndsOpenSessionsNewestFirstInTheNotice) {
  TempFolder dir;
  make_at(dir, 7, R"(
INSERT INTO session (id, workspace, name, made_by, state, started_at, rev, path)
  VALUES (1, 'w', 'a', 'you', 'open', 10, 1, '/x/one');
INSERT INTO session (id, workspace, name, made_by, state, started_at, rev, path)
  VALUES (2, 'w', 'b', 'you', 'open', 30, 2, '/x/two');
INSERT INTO session (id, workspace, name, made_by, state, started_at, rev, path)
  VALUES (3, 'w', 'c', 'you', 'ended', 20, 3, '/x/three');)");
  // Stop after step 8 to see its notice before the project migration removes it.
  auto opened = Store::open_with(HeldLock::folder_only(dir.path), testing::steps_up_to(8));
  ASSERT_TRUE(opened);
  sql::Db* db = *opened->store.connection();
  EXPECT_EQ(db->one_text("SELECT body FROM record WHERE name = 'notice:sessions-ended'")->value(),
            R"({"version":8,"sessions":[2,1]})");
  // Both sessions must carry the same end time. count(DISTINCT) ignores NULL, so the result would
  // be 0 if neither had been given one.
  EXPECT_EQ(db->one_int("SELECT count(DISTINCT ended_at) FROM session WHERE id IN (1, 2)")->value(), 1);
  // Each session gets a checkout whose image is the last part of its path, so /x/one gives "one".
  // The session that had ended before the upgrade gets one too.
  EXPECT_EQ(db->one_text("SELECT group_concat(image || ':' || state, ',') FROM checkout")->value(),
            "one:ended,two:ended,three:ended");
}

}  // namespace
}  // namespace brelk::store
