// The page cache's own slots, on a real file. SQLite takes them only before its first
// connection, so each case runs in a fresh copy of this program (a death test run in its
// own process), where nothing has opened a connection yet.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/sqlite.hpp"
#include "store/tests/fixture.hpp"

namespace brelk::store {
namespace {

using testing::TempFolder;

struct Slots {
  sqlite3_int64 used = 0, most = 0, overflow = 0;
};

Slots slots() {
  Slots s;
  sqlite3_int64 ignored = 0;
  sqlite3_status64(SQLITE_STATUS_PAGECACHE_USED, &s.used, &s.most, 0);
  sqlite3_status64(SQLITE_STATUS_PAGECACHE_OVERFLOW, &s.overflow, &ignored, 0);
  return s;
}

// A table of `rows` rows of 300 bytes in a file of the folder, all read back.
std::string fill(sql::Db& db, int rows) {
  if (auto r = db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)"); !r) return r.error().text();
  if (auto r = db.exec("BEGIN"); !r) return r.error().text();
  for (int i = 0; i < rows; ++i)
    if (auto r = db.run("INSERT INTO t (body) VALUES (?1)", std::string(300, 'a' + i % 26)); !r)
      return r.error().text();
  if (auto r = db.exec("COMMIT"); !r) return r.error().text();
  auto n = db.one_int("SELECT count(*) FROM t WHERE length(body) = 300");
  if (!n) return n.error().text();
  if (n->value_or(0) != rows) return "rows read back: " + std::to_string(n->value_or(0));
  return {};
}

[[noreturn]] void end(const std::string& fault) {
  if (fault.empty()) std::exit(0);
  std::fprintf(stderr, "%s\n", fault.c_str());
  std::exit(1);
}

class PageCache : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PageCache, AConnectionsPagesComeFromTheSlotsAndStayWithinThem) {
  // 40 rows fit in a few pages, all in the slots; 3,000 rows need far more pages than 64 slots
  // hold: the cache then reuses its own pages, held within the slots, with nothing lost.
  for (const auto& [slots_asked, rows, all_in_slots] : {std::tuple{512, 40, true}, {64, 3000, false}}) {
    SCOPED_TRACE(rows);
    EXPECT_EXIT(
        {
          TempFolder dir;
          if (auto r = sql::reserve_page_cache(slots_asked); !r) end("reserve: " + r.error().text());
          auto db = sql::Db::open(dir.path / "t.db",
                                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
          if (!db) end("open: " + db.error().text());
          if (auto fault = fill(*db, rows); !fault.empty()) end(fault);
          const Slots s = slots();
          if (s.used == 0) end("no page in the slots");
          if (all_in_slots && s.overflow != 0)
            end("pages past the slots while slots were free: " + std::to_string(s.overflow) +
                " bytes, slots used " + std::to_string(s.used));
          if (!all_in_slots && (s.most > slots_asked || s.most < slots_asked * 3 / 4 ||
                                s.overflow > 4 * 4096))
            end("slots used at most " + std::to_string(s.most) + " of " +
                std::to_string(slots_asked) + ", bytes past them " + std::to_string(s.overflow));
          end({});
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(PageCache, AskedForOnceAConnectionIsOpenItIsRefusedAndTheConnectionWorks) {
  EXPECT_EXIT(
      {
        TempFolder dir;
        auto db = sql::Db::open(dir.path / "t.db",
                                SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
        if (!db) end("open: " + db.error().text());
        auto late = sql::reserve_page_cache(64);
        if (late) end("slots taken after the first connection opened");
        if (late.error().primary() != SQLITE_MISUSE) end("refused with " + late.error().text());
        if (slots().used != 0) end("pages in slots that were never given");
        end(fill(*db, 200));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brelk::store
