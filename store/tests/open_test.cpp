// Opening state.db on real files: fresh schema, newer-schema refusal, corrupt files, backups.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "store/schema.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::store {
namespace {

using testing::TempFolder;

// Leaves out names starting with sqlite_, such as the automatic indexes SQLite makes for unique
// constraints. The sorted order lets a caller compare the result with a fixed list.
std::vector<std::string> names(sql::Db& db, std::string_view type) {
  std::vector<std::string> out;
  auto st = db.prepare_once(
      "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
  st->bind(1, type);
  while (*st->step()) out.push_back(st->text(0));
  return out;
}

// SQLite works out the local date as YYYY-MM-DD, the form that the corrupt-file test expects
// inside the moved file's name.
std::string today() {
  auto mem = sql::Db::open_memory();
  return mem->one_text("SELECT date('now', 'localtime')")->value();
}

TEST(Open, FreshFileHasTheTablesOfVersion26) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->moved);
  EXPECT_FALSE(opened->upgraded);  // a new file is not an upgrade
  sql::Db* db = *opened->store.connection();
  EXPECT_EQ(db->one_int("PRAGMA user_version")->value(), 26);
  EXPECT_EQ(db->one_text("PRAGMA journal_mode")->value(), "wal");
  EXPECT_EQ(db->one_int("PRAGMA foreign_keys")->value(), 1);
  // Kept in the order that names() returns, because the whole vectors are compared: an extra,
  // missing or misplaced table fails the check.
  const std::vector<std::string> want = {
      "agent",      "brief_mark",   "collision",   "comment",   "file_author", "file_viewed",
      "folder",     "project",      "pull_detail", "pull_request", "record",   "review_meta",
      "spec_flight", "spec_link",   "spec_store",  "task_hold", "task_hold_base", "task_record",
      "task_wait",  "thread",       "thread_gone"};
  EXPECT_EQ(names(*db, "table"), want);
  // Indexes are only checked for presence, so further ones may exist without failing the test.
  const auto indexes = names(*db, "index");
  for (const char* i : {"thread_by_project", "thread_by_merged", "thread_remote", "comment_by_agent",
                        "collision_one", "folder_one_home", "agent_by_project", "spec_link_in",
                        "task_hold_by_project", "pull_by_project", "thread_gone_by_project"})
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), i), indexes.end()) << i;
  // Looks for leftover _old or _new names in the schema text, including references inside other
  // tables. The escape makes the underscore literal; as a wildcard it would match any character,
  // and the "hold" in task_hold would count as a hit.
  EXPECT_EQ(db->one_int("SELECT count(*) FROM sqlite_master WHERE sql LIKE '%\\_old%' ESCAPE '\\' "
                        "OR sql LIKE '%\\_new%' ESCAPE '\\'")
                ->value(),
            0);
  EXPECT_EQ(db->one_int("SELECT count(*) FROM pragma_foreign_key_check")->value(), 0);
  auto epoch = db->one_int("SELECT value FROM review_meta WHERE key = 'epoch'")->value();
  EXPECT_GE(epoch, 1);
  // Below 2^53 an integer also fits a double exactly, so the epoch survives a reader that keeps
  // numbers as doubles.
  EXPECT_LT(epoch, std::int64_t{1} << 53);
  struct stat st {};
  ASSERT_EQ(::stat(dir.db().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST(Open, NewerSchemaIsRefusedAndTheFileLeftAlone) {
  TempFolder dir;
  {
    // The block closes this store before the next open. Closing the last connection normally
    // copies the WAL into state.db, so version 27 is in the main file when the journals are
    // removed.
    auto opened = testing::open_store(dir.path);
    ASSERT_TRUE(opened);
    ASSERT_TRUE((*opened->store.connection())->exec("PRAGMA user_version = 27"));
  }
  // Clears leftovers of the first store, so that the absence checks further down speak only for
  // the refused open. Removing a file that does not exist is no error here.
  std::filesystem::remove(dir.path / "state.db-wal");
  std::filesystem::remove(dir.path / "state.db-shm");
  auto opened = Store::open(HeldLock::folder_only(dir.path));
  ASSERT_FALSE(opened);
  const OpenError& e = opened.error().error;
  EXPECT_EQ(e.kind, OpenError::Kind::TooNew);
  EXPECT_EQ(e.found, 27u);
  EXPECT_EQ(e.known, 26u);
  EXPECT_EQ(e.text(), "state.db has schema version 27, and this build knows version 26 at most");
  EXPECT_EQ(e.failure().kind, "newer-schema");
  EXPECT_EQ(opened.error().lock.folder(), dir.path);  // the lock is handed back
  // The check created no journal files of its own and kept the file.
  EXPECT_FALSE(std::filesystem::exists(dir.path / "state.db-wal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "state.db-shm"));
  // Comes last because reading a WAL database can itself create the -wal and -shm files that were
  // just checked for.
  EXPECT_EQ(testing::raw(dir.path).one_int("PRAGMA user_version")->value(), 27);
}

TEST(Open, CorruptFileMovesAsideWithTheDateNameAndAFreshStoreStarts) {
  TempFolder dir;
  const std::string date = today();
  // A name already taken (even only by its journal) moves the file on to the next number.
  std::ofstream(dir.path / ("state.db.corrupt-" + date + "-wal")) << "x";
  std::ofstream(dir.db()) << std::string(4096, 'z');
  std::ofstream(dir.path / "state.db-wal") << "junk";
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  // The plain dated name has a -wal beside it already, so the next candidate, ending in -2, is
  // taken. The junk journal must follow under that same name, or the fresh store would find it
  // next to its own file.
  const auto want = dir.path / ("state.db.corrupt-" + date + "-2");
  ASSERT_TRUE(opened->moved);
  EXPECT_EQ(*opened->moved, want);
  EXPECT_TRUE(std::filesystem::exists(want));
  EXPECT_TRUE(std::filesystem::exists(dir.path / ("state.db.corrupt-" + date + "-2-wal")));
  struct stat st {};
  ASSERT_EQ(::stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ((*opened->store.connection())->one_int("PRAGMA user_version")->value(), 26);
}

TEST(Open, FailingStepRollsBackAndNamesItsVersion) {
  TempFolder dir;
  {
    // Stops at version 17, so the second open has exactly one boundary to cross before the failing
    // step.
    auto opened = Store::open_with(HeldLock::folder_only(dir.path), testing::steps_up_to(17));
    ASSERT_TRUE(opened);
  }
  auto steps = schema::steps();
  // Steps are indexed from zero, so steps[17] leads to version 18. It creates a table before
  // failing, which makes the missing table below evidence of a rollback.
  steps[17] = [](sql::Db& db) -> sql::Result<void> {
    if (auto r = db.exec("CREATE TABLE partial (x INTEGER) STRICT"); !r) return r;
    return std::unexpected(sql::Error{SQLITE_ERROR, "boom"});
  };
  auto opened = Store::open_with(HeldLock::folder_only(dir.path), steps);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().error.text(), "the migration to schema version 18 failed: boom");
  sql::Db db = testing::raw(dir.path);
  EXPECT_EQ(db.one_int("PRAGMA user_version")->value(), 17);
  EXPECT_EQ(db.one_int("SELECT count(*) FROM sqlite_master WHERE name = 'partial'")->value(), 0);
  // The copy made before the run is at the old version.
  auto bak = sql::Db::open(dir.path / "state.db.bak", SQLITE_OPEN_READONLY);
  ASSERT_TRUE(bak);
  EXPECT_EQ(bak->one_int("PRAGMA user_version")->value(), 17);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "state.db.bak.tmp"));
}

TEST(Open, QuickCheckProblemsCountAsCorrupt) {
  TempFolder dir;
  {
    auto opened = testing::open_store(dir.path);
    ASSERT_TRUE(opened);
  }
  auto checked = open::check(dir.db(), 26);
  ASSERT_TRUE(checked);
  EXPECT_TRUE(std::holds_alternative<open::Usable>(*checked));
  // A file that is not a database at all.
  TempFolder other;
  std::ofstream(other.db()) << std::string(8192, 'q');
  auto bad = open::check(other.db(), 26);
  // Corruption is an answer of the check and not a failure of it: the outer result holds a value,
  // and the variant inside tells which case was found.
  ASSERT_TRUE(bad);
  ASSERT_TRUE(std::holds_alternative<open::Corrupt>(*bad));
  EXPECT_TRUE(std::get<open::Corrupt>(*bad).error.corrupt());
}

TEST(Errors, FaultClassesAndTexts) {
  struct Case {
    StoreError error;
    Fault fault;
    std::string text;
  };
  // Failed writes and syncs count as Full even when SQLite reports only an I/O error, while a
  // failed read is Other. The same ENOSPC is Full from io() but Other from move().
  const std::vector<Case> cases = {
      {StoreError::of({SQLITE_FULL, "database or disk is full"}), Fault::Full,
       "state.db: database or disk is full"},
      {StoreError::of({SQLITE_IOERR_WRITE, "disk I/O error"}), Fault::Full, "state.db: disk I/O error"},
      {StoreError::of({SQLITE_IOERR_FSYNC, "disk I/O error"}), Fault::Full, "state.db: disk I/O error"},
      {StoreError::of({SQLITE_IOERR_READ, "disk I/O error"}), Fault::Other, "state.db: disk I/O error"},
      {StoreError::of({SQLITE_NOTADB, "file is not a database"}), Fault::Corrupt,
       "state.db: file is not a database"},
      {StoreError::io(FsError{ENOSPC, "write: full"}), Fault::Full, "state.db: write: full"},
      {StoreError::io(FsError{EDQUOT, "write: quota"}), Fault::Full, "state.db: write: quota"},
      {StoreError::move(FsError{ENOSPC, "x"}), Fault::Other,
       "state.db is corrupt, and it does not move aside: x"},
      {StoreError::not_json(), Fault::Other, "the body is not JSON"},
      {StoreError::too_large(), Fault::Other, "the body is longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.error), c.fault) << c.text;
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.is_disk_full(), c.fault == Fault::Full);
  }
  // The prefix goes before the complete too-new text, so state.db appears twice. For a migration
  // only the inner SQLite message is kept, and the step number 4 is dropped.
  EXPECT_EQ(StoreError::from(OpenError::too_new(30, 25)).text(),
            "state.db: state.db has schema version 30, and this build knows version 25 at most");
  EXPECT_EQ(StoreError::from(OpenError::migration(4, {SQLITE_ERROR, "bad"})).text(), "state.db: bad");
}

}  // namespace
}  // namespace brelk::store
