// Table transactions and the revision counter on a real file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "store/table_tx.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::store {
namespace {

using testing::TempFolder;

// A small table operation built the way table families build theirs.
std::expected<std::int64_t, TableWrite> add_project(TableTx& tx, const std::string& name) {
  // The revision is taken inside the same write as the row that carries it, so a rollback takes
  // back both. The SQL error returned here reaches the caller as a TableWrite.
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    auto rev = threads::next_rev(db);
    if (!rev) return std::unexpected(rev.error());
    if (auto r = db.run("INSERT INTO project (name, kind, state, made_at, rev) VALUES (?1, "
                        "'in-place', 'active', 1, ?2)",
                        name, *rev);
        !r)
      return std::unexpected(r.error());
    // Answers the revision, not the row id. Callers that need the id count on the first project of
    // a new file being 1.
    return *rev;
  });
}

// The project must exist, or the foreign key refuses the row. The revision comes from the counter
// that add_project also uses.
std::expected<std::int64_t, TableWrite> add_thread(TableTx& tx, std::int64_t project) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    auto rev = threads::next_rev(db);
    if (!rev) return std::unexpected(rev.error());
    if (auto r = db.run("INSERT INTO thread (project, folder, path, line, span, anchor, context, state, "
                        "turn, author, created_at, rev) VALUES (?1, ?2, 'a.txt', 1, 0, zeroblob(16), "
                        "zeroblob(384), 'open', 'you', 'you', 1, ?3)",
                        project, std::string(32, '0'), *rev);
        !r)
      return std::unexpected(r.error());
    return *rev;
  });
}

TEST(TableTx, RevisionsRiseAcrossTablesAndTransactions) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  std::int64_t a, b, c;
  {
    TableTx tx(store);
    a = *add_project(tx, "one");
    b = *add_thread(tx, 1);
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  {
    TableTx tx(store);
    c = *add_thread(tx, 1);
    // The cursor already shows the uncommitted thread of this transaction, revision 3. A project
    // that does not exist answers 0 and not an error.
    EXPECT_EQ(*tx.cursor(1), c);
    EXPECT_EQ(*tx.cursor(99), 0);
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(c, 3);
  {
    TableTx tx(store);  // dropped open: rolled back, its revision given out again
    EXPECT_EQ(*add_project(tx, "gone"), 4);
  }
  TableTx tx(store);
  EXPECT_EQ(*add_project(tx, "two"), 4);
  auto epoch = tx.epoch();
  ASSERT_TRUE(epoch);
  EXPECT_GE(*epoch, 1);
  ASSERT_TRUE(tx.commit());
  auto again = tx.commit();
  EXPECT_TRUE(again);  // committing twice is no failure
  // A committed transaction takes no more writes; the next one needs a new TableTx.
  auto late = add_project(tx, "late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "state.db: the transaction committed");
}

TEST(TableTx, EmptyTransactionDoesNotTouchTheFile) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  // With the connection gone, a TableTx that opened it on construction or on an empty commit would
  // show up below: raw_connection() looks without opening.
  opened->store.drop_connection();
  TableTx tx(opened->store);
  EXPECT_TRUE(tx.commit());
  EXPECT_EQ(opened->store.raw_connection(), nullptr);
}

TEST(TableTx, AFailureIsRememberedAndFullDiskMarksTheTables) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  {
    TableTx tx(store);
    // A constraint failure is of kind Other, unlike a full disk or a moved file, which callers can
    // tell apart by their kinds.
    auto bad = add_thread(tx, 77);  // no such project
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, TableWrite::Kind::Other);
    EXPECT_NE(bad.error().text().find("FOREIGN KEY"), std::string::npos);
    // This project would be valid by itself. It is refused because the transaction has already
    // failed.
    auto next = add_project(tx, "x");
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), "state.db: an earlier call of this transaction failed");
  }
  // The pointer is used again further down to lift the limit, so the store must keep this
  // connection open until then.
  sql::Db* db = *store.connection();
  ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  auto pages = db->one_int("PRAGMA page_count")->value();
  ASSERT_TRUE(db->one_int("PRAGMA max_page_count = " + std::to_string(pages)));
  {
    TableTx tx(store);
    // Starts out holding the value 0, which counts as success and lets the loop begin.
    std::expected<std::int64_t, TableWrite> r;
    // The first rows may still fit into existing pages. The loop stops at the first failure, and
    // 5000 names of 400 bytes, about 2 MB, bound it.
    for (int i = 0; i < 5000 && r; ++i) r = add_project(tx, std::string(400, 'n'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TableWrite::Kind::Full);
    EXPECT_EQ(r.error().text(), "the disk is full");
    EXPECT_TRUE(store.tables_full());
    // Later calls and the commit repeat the kind Full, so a caller that looks just at the commit
    // still learns the cause.
    EXPECT_EQ(add_project(tx, "y").error().kind, TableWrite::Kind::Full);
    EXPECT_EQ(tx.commit().error().kind, TableWrite::Kind::Full);
  }
  ASSERT_TRUE(db->one_int("PRAGMA max_page_count = 1000000"));
  TableTx tx(store);
  ASSERT_TRUE(add_project(tx, "z"));
  ASSERT_TRUE(tx.commit());
  EXPECT_FALSE(store.tables_full());  // a committed write clears it
}

TEST(TableTx, MovedAsideIsReportedOnceThenTheFreshFileWorks) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  ASSERT_TRUE(store.write(Record::of(Record::Kind::Settings), R"({"s":1})"));
  std::int64_t old_epoch;
  {
    TableTx tx(store);
    ASSERT_TRUE(add_project(tx, "p"));
    old_epoch = *tx.epoch();
    ASSERT_TRUE(tx.commit());
  }
  store.drop_connection();
  std::filesystem::remove(dir.path / "state.db-wal");
  std::filesystem::remove(dir.path / "state.db-shm");
  std::ofstream(dir.db(), std::ios::trunc) << std::string(8192, 'z');
  {
    TableTx tx(store);
    // The connection was dropped, so this first call reopens the file, finds the damage and fails.
    // The project is not written to the fresh file: the caller has to start over in a new
    // transaction.
    auto r = add_project(tx, "q");
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, TableWrite::Kind::Moved);
    EXPECT_TRUE(std::filesystem::exists(r.error().moved_aside));
    EXPECT_EQ(r.error().text(),
              "state.db was corrupt, and the store moved it to " + r.error().moved_aside.string());
  }
  TableTx tx(store);
  EXPECT_EQ(*add_project(tx, "fresh"), 1);  // revisions start again in the fresh file
  // Since revisions restart at 1, a number from the old file could be mistaken for one of the new
  // file. The epoch tells them apart.
  EXPECT_NE(*tx.epoch(), old_epoch);
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(*store.read(Record::of(Record::Kind::Settings)), R"({"s":1})");
}

}  // namespace
}  // namespace brelk::store
