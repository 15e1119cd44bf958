#pragma once
// The daemon's store: one SQLite file, state.db, in the data folder.
//
// Public API (all of it is used from the hub thread only, or from work the hub runs on its own
// state; a `Store` is not shared between threads, and one `TableTx` at a time holds it):
//
//   Store::open(HeldLock)            opens, checks, moves a corrupt file aside, copies the file
//                                    before an upgrade and runs the schema steps. On success:
//                                    `Opened` {store, moved, upgraded}; the daemon logs
//                                    "state.db was corrupt: the store moved it to {path}" and
//                                    "state.db moved from schema version {from} to {to}".
//                                    On failure: `OpenFailure` {error, lock} — the lock is handed
//                                    back; `error.kind == OpenError::Kind::TooNew` (failure kind
//                                    "newer-schema", with found/known) is the newer-schema refusal.
//   read(Record)                     the body, or none.
//   write(Record, body)              store one document (at most 65536 bytes, JSON by SQLite's
//                                    json_valid); delete(Record) removes one.
//   apply(items)                     document writes, deletes and table steps in one transaction.
//   retry()                          writes what waits in memory after a full disk.
//   list_panes_with / list_stages_with / list_stacks_with / list_recent_items_with /
//   list_terminals_with / list_prefix  every document of one kind, ascending by id.
//   held(), tables_full(), waiting() the disk-full state the hub shows.
//
//   Every write answers `Outcome` {Stored | Held, moved, steps_dropped} or a `StoreError`.
//   `moved` is set once, on the first write after a corrupt file was moved aside; then every
//   table of the fresh file is empty, and `steps_dropped` says that the table steps of the batch
//   did not run (callers rebuild what they mirror of the tables).
//
//   Relational tables go through `TableTx` (store/table_tx.hpp).
//
// Errors are values (store/errors.hpp); nothing here throws.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/errors.hpp"
#include "store/open.hpp"
#include "store/record.hpp"
#include "store/sqlite.hpp"
#include "store/table_step.hpp"

namespace brelk::store {

// The held data-folder lock, whatever its type: the store keeps it for its life and hands it
// back when opening fails.
class HeldLock {
 public:
  HeldLock() = default;
  template <class L>
  static HeldLock hold(std::filesystem::path folder, L lock) {
    HeldLock h;
    h.folder_ = std::move(folder);
    h.keep_ = std::make_shared<L>(std::move(lock));
    return h;
  }
  // A lock-free holder for tests and tools that own the folder otherwise.
  static HeldLock folder_only(std::filesystem::path folder) {
    HeldLock h;
    h.folder_ = std::move(folder);
    return h;
  }
  const std::filesystem::path& folder() const { return folder_; }
  // The original lock; the caller knows its type.
  template <class L>
  L* get() const {
    return static_cast<L*>(keep_.get());
  }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<void> keep_;
};

// A document change: a body to store, or none to delete.
struct Change {
  Record record;
  std::optional<std::string> body;
};

// One item of `Store::apply`.
struct Apply {
  enum class Kind { Write, Delete, Table };
  Kind kind = Kind::Write;
  Record record;
  std::string body;
  TableStep step;

  static Apply write(Record r, std::string body) { return Apply{Kind::Write, std::move(r), std::move(body), {}}; }
  static Apply remove(Record r) { return Apply{Kind::Delete, std::move(r), {}, {}}; }
  static Apply table(TableStep s) { return Apply{Kind::Table, Record{}, {}, std::move(s)}; }
};

struct Outcome {
  enum class Kind { Stored, Held };
  Kind kind = Kind::Stored;
  std::optional<std::filesystem::path> moved;  // a corrupt file was moved aside here
  bool steps_dropped = false;                  // the batch's table steps did not run
};
using WriteResult = std::expected<Outcome, StoreError>;

class Store;

struct Opened;
struct OpenFailure {
  OpenError error;
  HeldLock lock;
};

// Called with each stored name of a listed kind that carries no readable id.
using Unreadable = std::function<void(std::string_view name)>;

class Store {
 public:
  static std::expected<Opened, OpenFailure> open(HeldLock lock);
  // The same with a given list of schema steps (fixtures at older versions).
  static std::expected<Opened, OpenFailure> open_with(HeldLock lock, std::vector<Step> steps);

  Store(Store&&) = default;
  Store& operator=(Store&&) = default;
  ~Store();

  const std::filesystem::path& folder() const { return lock_.folder(); }

  // The open connection; reopens when there is none.
  std::expected<sql::Db*, StoreError> connection();

  std::expected<std::optional<std::string>, StoreError> read(const Record& r);
  WriteResult write(const Record& r, std::string body);
  WriteResult remove(const Record& r);  // `Store::delete`
  WriteResult apply(std::vector<Apply> items);
  WriteResult retry();

  using Listed = std::vector<std::pair<std::int64_t, std::string>>;
  std::expected<Listed, StoreError> list_panes_with(const Unreadable& bad);
  std::expected<Listed, StoreError> list_stages_with(const Unreadable& bad);
  std::expected<Listed, StoreError> list_stacks_with(const Unreadable& bad);
  std::expected<Listed, StoreError> list_recent_items_with(const Unreadable& bad);
  std::expected<std::vector<std::pair<std::string, std::string>>, StoreError> list_terminals_with(
      const Unreadable& bad);

  // Every document whose name starts with `prefix` and whose record `map` turns into an id.
  template <class Id>
  std::expected<std::vector<std::pair<Id, std::string>>, StoreError> list_prefix(
      std::string_view prefix, const std::function<std::optional<Id>(const Record&)>& map,
      const Unreadable& bad);

  // Recovery after a write found the file corrupt: moves it aside and writes every known
  // document with `changes` into a fresh file.
  WriteResult recover(const std::vector<Change>& changes);
  // Puts every known document back into `pending`, what was pending on top.
  void queue_last();

  bool held() const { return held_; }
  bool tables_full() const { return tables_full_; }
  std::size_t waiting() const { return pending_.size(); }
  const std::optional<std::filesystem::path>& last_moved() const { return last_moved_; }

  // The upper bound of a prefix for a range scan, or none.
  static std::optional<std::string> prefix_upper_bound(std::string_view prefix);

  // Test seams: the raw connection (none when closed) and closing it as a corrupt file is closed.
  sql::Db* raw_connection() { return conn_.is_open() ? &conn_ : nullptr; }
  void drop_connection() { conn_.close(true); }

 private:
  friend class TableTx;
  Store(HeldLock lock, std::vector<Step> steps) : lock_(std::move(lock)), steps_(std::move(steps)) {}

  WriteResult flush_with(std::vector<Change> changes, std::vector<TableStep> steps);
  std::expected<void, StoreError> commit(const std::vector<Change>& batch,
                                         std::vector<TableStep>& steps);
  void saved(const std::vector<Change>& batch);
  std::vector<Change> with_changes(const std::vector<Change>& changes) const;
  std::expected<void, StoreError> scan_prefix(
      std::string_view prefix, const std::function<void(std::string, std::string)>& row);
  // Rolls back an open transaction; closes the connection when that fails.
  void rollback();

  HeldLock lock_;
  std::vector<Step> steps_;
  sql::Db conn_;
  std::optional<std::filesystem::path> moved_;
  std::optional<std::filesystem::path> last_moved_;
  std::vector<Change> pending_;
  std::map<Record, std::string> bodies_;
  bool held_ = false;
  bool tables_full_ = false;
  bool in_tx_ = false;  // a TableTx holds the store
};

struct Opened {
  Store store;
  std::optional<std::filesystem::path> moved;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> upgraded;  // (from, to)
};

// Queues a change into a list: an existing change for the same record takes the new body in its
// place; otherwise the change is appended.
void queue(std::vector<Change>& list, Change change);

template <class Id>
std::expected<std::vector<std::pair<Id, std::string>>, StoreError> Store::list_prefix(
    std::string_view prefix, const std::function<std::optional<Id>(const Record&)>& map,
    const Unreadable& bad) {
  std::map<Id, std::string> found;
  auto scanned = scan_prefix(prefix, [&](std::string name, std::string body) {
    auto r = Record::from_name(name);
    std::optional<Id> id = r ? map(*r) : std::nullopt;
    if (!id) {
      if (bad) bad(name);
      return;
    }
    bodies_[*r] = body;
    found[*id] = std::move(body);
  });
  if (!scanned) return std::unexpected(scanned.error());
  for (const auto& c : pending_) {
    auto id = map(c.record);
    if (!id) continue;
    if (c.body) found[*id] = *c.body;
    else found.erase(*id);
  }
  return std::vector<std::pair<Id, std::string>>(found.begin(), found.end());
}

}  // namespace brelk::store
