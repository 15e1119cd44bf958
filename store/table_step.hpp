#pragma once
// A queued relational change that runs inside a record commit, after the batch's record
// statements. Table families make their steps with factory functions in their own files
// (e.g. `TableStep hold_make(...)` in store/tables_holds.cpp); the store only runs them in order.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace brelk::store {

// What the steps of one batch share while they run.
struct StepContext {
  // The id of the hold that the last hold-making step of this batch made or found. Steps that
  // refer to "the hold just made" read it here rather than the connection's last insert id,
  // which any upsert in between would change.
  std::optional<std::int64_t> last_hold;
};

struct TableStep {
  std::string what;  // a short name for logs, e.g. "hold-make"
  std::function<sql::Result<void>(sql::Db&, StepContext&)> run;
};

// Runs a batch's steps in order with one shared context; the first failure ends the run (the
// caller rolls the batch back). Defined with the change feed in store/tables_feed.cpp.
sql::Result<void> run_steps(sql::Db& db, std::vector<TableStep>& steps);

}  // namespace brelk::store
