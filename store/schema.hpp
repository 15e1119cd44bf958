#pragma once
// The schema steps of state.db: step N turns a file at version N-1 into one at version N.
// `steps()` is the full list; its length is the newest version this build knows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/open.hpp"
#include "store/sqlite.hpp"

namespace brelk::store::schema {

inline constexpr std::uint32_t kKnown = 26;

std::vector<Step> steps();

// Each step, for fixtures and tests.
sql::Result<void> to_version_1(sql::Db& db);
sql::Result<void> to_version_2(sql::Db& db);
sql::Result<void> to_version_3(sql::Db& db);
sql::Result<void> to_version_4(sql::Db& db);
sql::Result<void> to_version_5(sql::Db& db);
sql::Result<void> to_version_6(sql::Db& db);
sql::Result<void> to_version_7(sql::Db& db);
sql::Result<void> to_version_8(sql::Db& db);
sql::Result<void> to_version_9(sql::Db& db);
sql::Result<void> to_version_10(sql::Db& db);
sql::Result<void> to_version_11(sql::Db& db);
sql::Result<void> to_version_12(sql::Db& db);
sql::Result<void> to_version_13(sql::Db& db);
sql::Result<void> to_version_14(sql::Db& db);
sql::Result<void> to_version_15(sql::Db& db);
sql::Result<void> to_version_16(sql::Db& db);
sql::Result<void> to_version_17(sql::Db& db);
sql::Result<void> to_version_18(sql::Db& db);
sql::Result<void> to_version_19(sql::Db& db);
sql::Result<void> to_version_20(sql::Db& db);
sql::Result<void> to_version_21(sql::Db& db);
sql::Result<void> to_version_22(sql::Db& db);
sql::Result<void> to_version_23(sql::Db& db);
sql::Result<void> to_version_24(sql::Db& db);
sql::Result<void> to_version_25(sql::Db& db);
sql::Result<void> to_version_26(sql::Db& db);

// Helpers shared by the steps.
sql::Result<std::optional<std::int64_t>> read_seq(sql::Db& db, std::string_view table);
sql::Result<void> restore_seq(sql::Db& db, std::string_view table, std::int64_t seq);
// Rebuilds a table in a new form, copying rather than renaming first so that index names and
// other tables' references stay right: create `{table}_new` from `create` (the text after the
// table name), copy with `copy` (an INSERT ... SELECT from the old table into `{table}_new`),
// drop the old table, rename the new one, run `after` (its indexes), keep the counter.
sql::Result<void> rebuild(sql::Db& db, std::string_view table, std::string_view create,
                          std::string_view copy, std::string_view after);
// Fails when any foreign key dangles, with the number of violations.
sql::Result<void> foreign_key_check(sql::Db& db);

}  // namespace brelk::store::schema

namespace brelk::store::project_migration {
// Step 15: sessions, checkouts and workspaces become projects and folders.
sql::Result<void> run(sql::Db& db);
}  // namespace brelk::store::project_migration
