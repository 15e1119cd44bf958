// Named JSON records on a real file: limits, queue while the disk is full, listings, recovery.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "store/tests/fixture.hpp"

namespace brelk::store {
namespace {

using testing::TempFolder;

// Both are shared constants that the tests write to stores of their own, so no test depends on
// another. The 32 letters give the terminal name the length that the name test accepts.
const Record kLayout = Record::of(Record::Kind::Layout);
const Record kTerm = Record::of_terminal(std::string(32, 'a'));

// Makes the next write of the file fail with SQLITE_FULL: the file may not grow.
void fill_disk(Store& store) {
  // The page limit set further down belongs to this connection and is not stored in the file, so
  // it holds just as long as the store keeps the connection open.
  sql::Db* db = *store.connection();
  // Use up the free pages that the schema steps left, so that the next page must grow the file.
  auto free_pages = db->one_int("PRAGMA freelist_count")->value();
  // For example, 3 free pages of 4096 bytes give a blob of 12288 bytes. Its pages also carry
  // headers and links, so it takes up the free pages and a little more.
  auto page_size = db->one_int("PRAGMA page_size")->value();
  ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS filler (x BLOB)"));
  ASSERT_TRUE(db->run("INSERT INTO filler VALUES (zeroblob(?1))", free_pages * page_size));
  // Copies the log into the database file and empties it before the size is read.
  ASSERT_TRUE(db->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  auto pages = db->one_int("PRAGMA page_count")->value();
  ASSERT_TRUE(db->one_int("PRAGMA max_page_count = " + std::to_string(pages)));
}
// Lifts the limit on the same connection. It writes nothing that waits: the caller must still call
// retry() for that.
void free_disk(Store& store) {
  ASSERT_TRUE((*store.connection())->one_int("PRAGMA max_page_count = 1000000"));
}

// The count includes both quotes, so n must be at least 2. For 65536 the string has 65534 letters.
std::string big_body(std::size_t n) {
  // A JSON string of exactly n bytes.
  return "\"" + std::string(n - 2, 'x') + "\"";
}

TEST(Records, NamesRoundTripAndRecentIsToldApart) {
  struct Case {
    std::string name;
    bool valid;
  };
  // A project id has one spelling: a leading zero is refused, as are zero, a minus sign and
  // letters. A terminal id of three characters is too short, and "recentx" shows that a known name
  // must match to its end.
  const std::vector<Case> cases = {
      {"layout", true},          {"recent", true},        {"recent-items:7", true},
      {"panes:12", true},        {"panes:012", false},     {"panes:x", false},
      {"panes:-1", false},       {"panes:0", false},       {"terminal:" + std::string(32, 'b'), true},
      {"terminal:abc", false},   {"recentx", false},       {"walkthrough", true},
      {"dismissed-offers:3", true}, {"nothing", false},
  };
  for (const auto& c : cases) {
    auto r = Record::from_name(c.name);
    EXPECT_EQ(r.has_value(), c.valid) << c.name;
    if (r) EXPECT_EQ(r->name(), c.name);
  }
  // Both names begin with "recent", so a parser that stops at the shared start would mix them up.
  EXPECT_EQ(Record::from_name("recent")->kind, Record::Kind::Recent);
  EXPECT_EQ(Record::from_name("recent-items:7")->kind, Record::Kind::RecentItems);
  // The bound is the first text after the names that share the prefix, in byte order. Here ':'
  // becomes ';', the next byte. Below, the two bytes of a non-ASCII letter are dropped and 'a' is
  // raised to 'b'; when nothing is left to raise, there is no bound.
  EXPECT_EQ(Store::prefix_upper_bound("panes:"), "panes;");
  EXPECT_EQ(Store::prefix_upper_bound("a\xc3\xa9"), "b");
  EXPECT_EQ(Store::prefix_upper_bound("\xc3\xa9"), std::nullopt);
}

TEST(Records, BodyLimitsAndJsonCheck) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  // The limit is inclusive and counts the quotes: 65536 bytes pass, one more fails.
  EXPECT_TRUE(store.write(kLayout, big_body(65536)));
  auto too_big = store.write(kLayout, big_body(65537));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "the body is longer than 65536 bytes");
  // An unquoted key as in {a:1} is legal in JSON5 but not in JSON, so the check has to be the
  // strict one.
  for (const char* bad : {"[1,", "{a:1}", "", "nope"}) {
    auto r = store.write(kLayout, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, StoreError::Kind::NotJson) << bad;
  }
  // One bad item fails the whole apply and writes nothing.
  auto applied = store.apply({Apply::write(Record::of(Record::Kind::Window), "{}"),
                              Apply::write(Record::of(Record::Kind::View), "[1,")});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().text(), "the body is not JSON");
  // The window item was valid and came first in the batch, so its absence shows that the refusal
  // covers the good items too.
  EXPECT_EQ(*store.read(Record::of(Record::Kind::Window)), std::nullopt);
  // The table's own CHECKs hold for writers that bypass the store.
  sql::Db raw = testing::raw(dir.path);
  EXPECT_FALSE(raw.exec("INSERT INTO record VALUES ('x', '[1,')"));
  EXPECT_FALSE(raw.exec("INSERT INTO record VALUES ('y', '\"" + std::string(65537, 'y') + "\"')"));
  // Blanks around a JSON value are legal, so the constraint has to let this row in.
  EXPECT_TRUE(raw.exec("INSERT INTO record VALUES ('z', ' 1 ')"));
}

// The inner block closes the first store before the second one opens, so the reads at the end are
// answered from the file and not from the writer's memory.
TEST(Records, WriteReadDeleteSurviveReopen) {
  TempFolder dir;
  {
    auto opened = testing::open_store(dir.path);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->store.write(kLayout, R"({"sidebar":1})"));
    ASSERT_TRUE(opened->store.write(kTerm, "{}"));
    ASSERT_TRUE(opened->store.remove(kTerm));
  }
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened->store.read(kLayout), R"({"sidebar":1})");
  EXPECT_EQ(*opened->store.read(kTerm), std::nullopt);
}

TEST(Records, ListingSkipsUnreadableNamesAndLaysPendingOver) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  // Written out of order on purpose: the listing must come back by number (2, 10, 33), where
  // sorting the names as text would put 10 before 2.
  for (int id : {10, 2, 33})
    ASSERT_TRUE(store.write(Record::of_project(Record::Kind::Panes, id), std::to_string(id)));
  ASSERT_TRUE(store.write(Record::of_project(Record::Kind::Stage, 5), "5"));
  // Goes in by plain SQL because Record::from_name refuses this name.
  ASSERT_TRUE((*store.connection())->exec("INSERT INTO record VALUES ('panes:x', '{}')"));
  std::vector<std::string> bad;
  auto listed = store.list_panes_with([&](std::string_view n) { bad.emplace_back(n); });
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (Store::Listed{{2, "2"}, {10, "10"}, {33, "33"}}));
  EXPECT_EQ(bad, std::vector<std::string>{"panes:x"});

  // While the disk is full, changes wait in memory and listings and reads see them.
  fill_disk(store);
  const std::string big = "\"" + std::string(30000, 'b') + "\"";
  auto held = store.write(Record::of_project(Record::Kind::Panes, 50), big);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->kind, Outcome::Kind::Held);
  ASSERT_TRUE(store.remove(Record::of_project(Record::Kind::Panes, 10)));  // queued behind it
  // The unreadable name is still in the table, so this also shows that the callback may be null.
  // The result merges both sources: 2 and 33 from the file, 50 from the queue, and 10 hidden by
  // its queued removal.
  listed = store.list_panes_with(nullptr);
  EXPECT_EQ(*listed, (Store::Listed{{2, "2"}, {33, "33"}, {50, big}}));
}

TEST(Records, FullDiskKeepsWritesInMemoryAndRetryWritesThem) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  ASSERT_TRUE(store.write(kLayout, "{}"));
  EXPECT_EQ(store.retry()->kind, Outcome::Kind::Stored);  // nothing waits
  fill_disk(store);
  // The digits form one long number, so this is valid JSON of 20,002 bytes, too big for the room
  // left in the file.
  const std::string body = "[" + std::string(20000, '1') + "]";
  auto a = store.write(kTerm, body);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, Outcome::Kind::Held);
  EXPECT_TRUE(store.held());
  ASSERT_TRUE(store.write(Record::of(Record::Kind::Settings), body));
  ASSERT_TRUE(store.remove(kTerm));  // replaces the first change in its place
  // Three calls but two records: the queue keeps one change per record, here the removal of kTerm
  // and the write of the settings.
  EXPECT_EQ(store.waiting(), 2u);
  EXPECT_EQ(*store.read(kTerm), std::nullopt);
  EXPECT_EQ(*store.read(Record::of(Record::Kind::Settings)), body);
  // Table steps cannot wait: the write fails and the tables count as full.
  auto with_step = store.apply({Apply::write(Record::of(Record::Kind::View), body),
                                Apply::table(TableStep{"fill", [&](sql::Db& db, StepContext&) {
                                  return db.exec("INSERT INTO filler VALUES (zeroblob(100000))");
                                }})});
  ASSERT_FALSE(with_step);
  EXPECT_TRUE(with_step.error().is_disk_full());
  EXPECT_TRUE(store.tables_full());
  // The View body was not queued by itself: a batch with a table step fails as a whole, so the two
  // earlier changes are still what waits.
  EXPECT_EQ(store.waiting(), 2u);

  free_disk(store);
  // One retry empties the queue and also clears the mark that the tables are full, although the
  // failed step is not run again.
  auto done = store.retry();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, Outcome::Kind::Stored);
  EXPECT_FALSE(store.held());
  EXPECT_FALSE(store.tables_full());
  EXPECT_EQ(store.waiting(), 0u);
  // A separate connection sees what is in the file, while store.read() could also answer from the
  // queue.
  sql::Db raw = testing::raw(dir.path);
  EXPECT_EQ(raw.one_text("SELECT body FROM record WHERE name = 'settings'")->value(), body);
  // The terminal's body never reached the file, so its queued removal finds no row to delete, and
  // that is no failure.
  EXPECT_EQ(raw.one_int("SELECT count(*) FROM record WHERE name LIKE 'terminal:%'")->value(), 0);
}

TEST(Records, CorruptFileFoundByAWriteIsMovedAsideAndKnownRecordsWrittenAgain) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  ASSERT_TRUE(store.write(kLayout, R"({"a":1})"));
  ASSERT_TRUE(store.write(Record::of_project(Record::Kind::Panes, 4), "[4]"));
  ASSERT_TRUE((*store.connection())->exec("INSERT INTO project (name, kind, state, made_at, rev) "
                                          "VALUES ('p', 'in-place', 'active', 1, 1)"));
  // Damage the file under the open connection.
  store.drop_connection();
  // A log left behind could be replayed over the damaged file and hide the damage. Removing a file
  // that the close has already deleted is no error.
  std::filesystem::remove(dir.path / "state.db-wal");
  std::filesystem::remove(dir.path / "state.db-shm");
  // The bytes lack the header of a SQLite file. The unnamed stream is closed at the end of the
  // statement, so they are written before the reopen.
  std::ofstream(dir.db(), std::ios::trunc) << std::string(8192, 'z');
  auto reopened = store.connection();  // the reopen finds it corrupt and moves it aside
  ASSERT_TRUE(reopened);
  // The file was moved during the reopen above, and this is the first call since then whose
  // outcome can report it.
  auto out = store.apply({Apply::write(Record::of(Record::Kind::Window), "{}"),
                          Apply::table(TableStep{"noop", [](sql::Db&, StepContext&) -> sql::Result<void> {
                            return {};
                          }})});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->moved);
  EXPECT_TRUE(std::filesystem::exists(*out->moved));
  EXPECT_EQ(*store.last_moved(), *out->moved);
  // Reported once.
  EXPECT_FALSE(store.write(kLayout, R"({"a":2})")->moved);
  sql::Db raw = testing::raw(dir.path);
  // Nothing wrote this record after the damage, so it can only have come from what the store
  // remembered.
  EXPECT_EQ(raw.one_text("SELECT body FROM record WHERE name = 'panes:4'")->value(), "[4]");
  EXPECT_EQ(raw.one_text("SELECT body FROM record WHERE name = 'window'")->value(), "{}");
  // Table rows are not remembered the way records are: the project inserted above is gone from the
  // fresh file.
  EXPECT_EQ(raw.one_int("SELECT count(*) FROM project")->value(), 0);
}

TEST(Records, CorruptionFoundDuringABatchWithStepsSaysTheStepsWereDropped) {
  TempFolder dir;
  auto opened = testing::open_store(dir.path);
  ASSERT_TRUE(opened);
  Store& store = opened->store;
  ASSERT_TRUE(store.write(kLayout, R"({"a":1})"));
  // The file itself is sound here. The step merely returns the error code, which is enough for the
  // store to move the file aside.
  auto out = store.apply({Apply::write(Record::of(Record::Kind::Window), "{}"),
                          Apply::table(TableStep{"corrupt", [](sql::Db&, StepContext&) -> sql::Result<void> {
                            return std::unexpected(sql::Error{SQLITE_CORRUPT, "database disk image is malformed"});
                          }})});
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->moved);
  EXPECT_TRUE(out->steps_dropped);
  // The batch still succeeds: its own record is written to the new file next to the layout known
  // from before, and just the step is lost.
  EXPECT_EQ(*store.read(Record::of(Record::Kind::Window)), "{}");
  EXPECT_EQ(*store.read(kLayout), R"({"a":1})");
}

}  // namespace
}  // namespace brelk::store
