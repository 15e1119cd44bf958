#pragma once
// One transaction over the relational tables, with the store's one revision counter.
//
// A transaction begins on its first operation, remembers its first failure (every later call
// answers the same class without touching the file), turns a corrupt file into a move aside and
// a fresh file, and rolls back when dropped open. One transaction at a time holds the store.
//
// Table families add their operations as free functions in their own files, built on `read`
// and `write` (e.g. in store/tables_projects.cpp):
//
//   std::expected<ProjectRow, TableWrite> project(TableTx& tx, std::int64_t id) {
//     return tx.read([&](sql::Db& db) -> sql::Result<ProjectRow> { ... });
//   }
//   std::expected<void, TableWrite> rename_project(TableTx& tx, ...) {
//     return tx.write([&](sql::Db& db) -> sql::Result<void> {
//       auto rev = threads::next_rev(db); ...
//     });
//   }
//
// `read`/`write` begin the transaction, run the body on the connection, and send a failure
// through `fail`; `write` also marks the transaction as one that wrote. A body may return a
// `StoreError` instead of a `sql::Error` for failures of its own (a bad stored value).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>

#include "store/errors.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"

namespace brelk::store {

namespace threads {
// The next value of the revision counter.
sql::Result<std::int64_t> next_rev(sql::Db& db);
}  // namespace threads

// The failure texts of SQLite access that callers rely on.
inline constexpr const char* kNoRows = "Query returned no rows";

class TableTx {
 public:
  explicit TableTx(Store& store);
  TableTx(const TableTx&) = delete;
  TableTx& operator=(const TableTx&) = delete;
  ~TableTx();

  std::expected<void, TableWrite> begin();
  // Ends the transaction; later calls answer "the transaction committed".
  std::expected<void, TableWrite> commit();
  // The common failure path: rolls back, sorts the error, sets the state, answers the failure.
  TableWrite fail(StoreError e);

  std::expected<std::int64_t, TableWrite> epoch();
  std::expected<std::int64_t, TableWrite> cursor(std::int64_t project);
  std::expected<std::int64_t, TableWrite> next_rev();

  template <class F>
  auto read(F&& body) {
    return run(std::forward<F>(body), false);
  }
  template <class F>
  auto write(F&& body) {
    return run(std::forward<F>(body), true);
  }

  bool wrote() const { return wrote_; }
  Store& store() { return store_; }

 private:
  enum class State { Idle, Open, FailedFull, FailedOther, Moved, Committed };

  std::expected<void, TableWrite> refusal() const;  // the answer of a finished state

  template <class F>
  auto run(F&& body, bool writes) {
    using R = std::invoke_result_t<F, sql::Db&>;
    using T = typename R::value_type;
    using Out = std::expected<T, TableWrite>;
    if (auto b = begin(); !b) return Out(std::unexpected(b.error()));
    R r = body(store_.conn_);
    if (!r) {
      if constexpr (std::is_same_v<typename R::error_type, StoreError>) {
        return Out(std::unexpected(fail(r.error())));
      } else {
        return Out(std::unexpected(fail(StoreError::of(r.error()))));
      }
    }
    if (writes) wrote_ = true;
    if constexpr (std::is_void_v<T>) {
      return Out();
    } else {
      return Out(std::move(*r));
    }
  }

  Store& store_;
  State state_ = State::Idle;
  std::filesystem::path moved_;
  bool wrote_ = false;
  bool holds_ = false;  // this transaction holds the store
};

}  // namespace brelk::store
