/*
 * Gives store tests a throwaway folder on disk and two ways into the database there: through the
 * store itself, or over a plain SQLite connection.
 */
#include "store/tests/fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include "store/schema.hpp"

namespace brelk::store::testing {

TempFolder::TempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "brelk-store-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // buffer.
  char* made = ::mkdtemp(tmpl.data());
  path = made ? std::filesystem::path(made) : std::filesystem::path();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::optional<Opened> open_store(const std::filesystem::path& folder) {
  auto opened = Store::open(HeldLock::folder_only(folder));
  if (!opened) {
    ADD_FAILURE() << opened.error().error.text();
    return std::nullopt;
  }
  return std::move(*opened);
}

std::vector<Step> steps_up_to(std::uint32_t n) {
  auto all = schema::steps();
  all.resize(n);
  return all;
}

sql::Db raw(const std::filesystem::path& folder) {
  // SQLITE_OPEN_CREATE is not passed, so a missing state.db is not asked for as a new file.
  auto db = sql::Db::open(folder / "state.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(db.has_value());
  if (!db) return sql::Db();
  return std::move(*db);
}

}  // namespace brelk::store::testing
