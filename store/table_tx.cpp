/*
 * Drives one SQLite transaction as a state machine. Each `read` or `write` calls `begin`, which
 * sends BEGIN only from Idle; an error goes to `fail`, which rolls back and picks a final state,
 * and `refusal` repeats that state's answer to later calls. The `in_tx_` flag is shared through
 * the store, so the object that set it is also the one to clear it. Work becomes durable only
 * through `commit`; destruction while Open rolls back.
 */
#include "store/table_tx.hpp"

#include <sqlite3.h>

namespace brelk::store {

namespace threads {

// Increment and read are one statement: a stored 41 becomes 42 and 42 is returned. A rollback also
// takes the number back. A missing 'rev' row is an error, not a start from zero.
sql::Result<std::int64_t> next_rev(sql::Db& db) {
  auto v = db.one_int("UPDATE review_meta SET value = value + 1 WHERE key = 'rev' RETURNING value");
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(sql::Error{SQLITE_ERROR, kNoRows});
  return **v;
}

}  // namespace threads

// Construction cannot report failure. If the store is already held, `holds_` stays false and
// `begin` gives the refusal.
TableTx::TableTx(Store& store) : store_(store) {
  if (!store_.in_tx_) {
    store_.in_tx_ = true;
    holds_ = true;
  }
}

// Rolls back before giving up the hold. An object that never held the store must leave the flag
// alone, as it belongs to another transaction.
TableTx::~TableTx() {
  if (state_ == State::Open) store_.rollback();
  if (holds_) store_.in_tx_ = false;
}

std::expected<void, TableWrite> TableTx::refusal() const {
  switch (state_) {
    case State::FailedFull:
      return std::unexpected(TableWrite::full());
    case State::Moved:
      return std::unexpected(TableWrite::moved(moved_));
    case State::FailedOther:
      return std::unexpected(TableWrite::other(
          StoreError::io(FsError::other("an earlier call of this transaction failed"))));
    case State::Committed:
      return std::unexpected(
          TableWrite::other(StoreError::io(FsError::other("the transaction committed"))));
    default:
      return {};
  }
}

std::expected<void, TableWrite> TableTx::begin() {
  switch (state_) {
    case State::Open:
      return {};
    case State::Idle:
      break;
    default:
      return refusal();
  }
  // Sets the state directly instead of calling `fail`, whose rollback would hit the other holder's
  // transaction on the shared connection.
  if (!holds_) {
    state_ = State::FailedOther;
    return std::unexpected(TableWrite::other(
        StoreError::io(FsError::other("another transaction holds the store"))));
  }
  // Taken before `connection()`, which may open the file. Only a newly opened connection makes the
  // move notice below count; `exchange` clears it so it is reported once.
  const bool had = store_.conn_.is_open();
  auto db = store_.connection();
  if (!db) return std::unexpected(fail(db.error()));
  if (auto r = (*db)->exec("BEGIN"); !r) return std::unexpected(fail(StoreError::of(r.error())));
  state_ = State::Open;
  if (!had && store_.moved_) {
    store_.rollback();
    moved_ = *std::exchange(store_.moved_, std::nullopt);
    state_ = State::Moved;
    return std::unexpected(TableWrite::moved(moved_));
  }
  return {};
}

// The rollback comes first, so recovery never runs inside the failed transaction.
TableWrite TableTx::fail(StoreError e) {
  store_.rollback();
  switch (fault_of(e)) {
    case Fault::Full:
      store_.tables_full_ = true;
      state_ = State::FailedFull;
      return TableWrite::full();
    case Fault::Corrupt:
      if (store_.conn_.is_open()) {
        auto out = store_.recover({});
        if (out && out->moved) {
          moved_ = *out->moved;
          state_ = State::Moved;
          return TableWrite::moved(moved_);
        }
        if (store_.moved_) {
          moved_ = *std::exchange(store_.moved_, std::nullopt);
          state_ = State::Moved;
          return TableWrite::moved(moved_);
        }
        state_ = State::FailedOther;
        // If recovery ran but moved nothing, the first error is answered; if recovery itself
        // failed, its error replaces it.
        return TableWrite::other(out ? std::move(e) : out.error());
      }
      break;
    case Fault::Other:
      break;
  }
  state_ = State::FailedOther;
  return TableWrite::other(std::move(e));
}

std::expected<void, TableWrite> TableTx::commit() {
  switch (state_) {
    // Nothing was begun, so no SQL is sent, yet the object is finished just the same.
    case State::Idle:
      state_ = State::Committed;
      return {};
    case State::Committed:
      return {};
    case State::Open:
      break;
    default:
      return refusal();
  }
  if (!store_.conn_.is_open()) {
    return std::unexpected(fail(StoreError::io(FsError::other("the connection is closed"))));
  }
  if (auto r = store_.conn_.exec("COMMIT"); !r) return std::unexpected(fail(StoreError::of(r.error())));
  state_ = State::Committed;
  // Only a committed write clears the full mark that `fail` set; a read-only commit proves nothing
  // about space.
  if (wrote_) store_.tables_full_ = false;
  return {};
}

std::expected<std::int64_t, TableWrite> TableTx::epoch() {
  return read([](sql::Db& db) -> sql::Result<std::int64_t> {
    auto v = db.one_int("SELECT value FROM review_meta WHERE key = 'epoch'");
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(sql::Error{SQLITE_ERROR, kNoRows});
    return **v;
  });
}

std::expected<std::int64_t, TableWrite> TableTx::next_rev() {
  return write([](sql::Db& db) { return threads::next_rev(db); });
}

// The highest revision among the project's threads, comments and `thread_gone` rows: 12, 15 and
// none give 15. Each part needs its `coalesce`, because SQLite's `max` with several arguments is
// NULL when one of them is NULL.
std::expected<std::int64_t, TableWrite> TableTx::cursor(std::int64_t project) {
  return read([project](sql::Db& db) -> sql::Result<std::int64_t> {
    auto v = db.one_int(
        "SELECT max("
        " coalesce((SELECT rev FROM thread WHERE project = ?1 ORDER BY rev DESC LIMIT 1), 0),"
        " coalesce((SELECT c.rev FROM comment c JOIN thread t ON t.id = c.thread"
        "           WHERE t.project = ?1 ORDER BY c.rev DESC LIMIT 1), 0),"
        " coalesce((SELECT max(rev) FROM thread_gone WHERE project = ?1), 0))",
        project);
    if (!v) return std::unexpected(v.error());
    return v->value_or(0);
  });
}

}  // namespace brelk::store
