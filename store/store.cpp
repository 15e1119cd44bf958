/*
 * Keeps JSON documents in a SQLite table, with copies in memory that can outlast a full disk or a
 * corrupt file. A write becomes a list of changes that is laid over `pending_` and committed with
 * its table steps in one transaction. Success copies the batch into `bodies_` and empties
 * `pending_`; a full disk parks a batch without table steps in `pending_`; corruption leads to
 * `recover`, which fills a fresh file from both. Reads and listings let `pending_` override the
 * file.
 */
#include "store/store.hpp"

#include <sqlite3.h>

#include "platform/log.hpp"
#include "store/schema.hpp"

namespace brelk::store {

// Keeps one entry per record, and the last change wins: a write of A followed by a delete of A
// leaves a single entry without a body.
void queue(std::vector<Change>& list, Change change) {
  for (auto& c : list) {
    if (c.record == change.record) {
      c.body = std::move(change.body);
      return;
    }
  }
  list.push_back(std::move(change));
}

std::expected<Opened, OpenFailure> Store::open(HeldLock lock) {
  return open_with(std::move(lock), schema::steps());
}

std::expected<Opened, OpenFailure> Store::open_with(HeldLock lock, std::vector<Step> steps) {
  auto session = open::open_session(lock.folder(), steps);
  if (!session) return std::unexpected(OpenFailure{session.error(), std::move(lock)});
  Store store(std::move(lock), std::move(steps));
  store.conn_ = std::move(session->conn);
  // Only `last_moved_` is set: the caller learns of the move from `Opened`, so `moved_` stays
  // empty and the first write does not report it again.
  if (session->moved) store.last_moved_ = session->moved;
  return Opened{std::move(store), session->moved, session->upgraded};
}

Store::~Store() { conn_.close(); }

std::expected<sql::Db*, StoreError> Store::connection() {
  if (conn_.is_open()) return &conn_;
  auto session = open::open_session(folder(), steps_);
  if (!session) return std::unexpected(StoreError::from(session.error()));
  conn_ = std::move(session->conn);
  if (session->moved) {
    moved_ = session->moved;
    last_moved_ = session->moved;
    queue_last();
  }
  return &conn_;
}

void Store::rollback() {
  if (!conn_.is_open() || conn_.autocommit()) return;
  if (!conn_.exec("ROLLBACK")) conn_.close();
}

// Starts from the bodies last read from or saved to the file, then lays the waiting changes on
// top, so a waiting delete beats an older body. A document this store has not yet read, listed or
// written is not in `bodies_` and is not queued.
void Store::queue_last() {
  std::vector<Change> list;
  for (const auto& [record, body] : bodies_) list.push_back(Change{record, body});
  for (auto& c : pending_) queue(list, std::move(c));
  pending_ = std::move(list);
}

std::expected<std::optional<std::string>, StoreError> Store::read(const Record& r) {
  // A waiting change is newer than the file, so a waiting delete answers none even while the row
  // still exists.
  for (const auto& c : pending_)
    if (c.record == r) return c.body;
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  auto body = (*db)->one_text("SELECT body FROM record WHERE name = ?1", r.name());
  if (!body) return std::unexpected(StoreError::of(body.error()));
  if (*body) bodies_[r] = **body;
  return *body;
}

namespace {

std::expected<void, StoreError> check_body(std::string_view body) {
  if (body.size() > kBodyLimit) return std::unexpected(StoreError::too_large());
  auto valid = sql::json_valid(body);
  if (!valid) return std::unexpected(StoreError::of(valid.error()));
  if (!*valid) return std::unexpected(StoreError::not_json());
  return {};
}

}  // namespace

WriteResult Store::write(const Record& r, std::string body) {
  if (auto ok = check_body(body); !ok) return std::unexpected(ok.error());
  return flush_with({Change{r, std::move(body)}}, {});
}

WriteResult Store::remove(const Record& r) { return flush_with({Change{r, std::nullopt}}, {}); }

// A refused body returns before the flush, so no item takes effect. Table steps run after all the
// document changes, wherever they stood among the items.
WriteResult Store::apply(std::vector<Apply> items) {
  std::vector<Change> changes;
  std::vector<TableStep> steps;
  for (auto& item : items) {
    switch (item.kind) {
      case Apply::Kind::Write:
        if (auto ok = check_body(item.body); !ok) return std::unexpected(ok.error());
        changes.push_back(Change{std::move(item.record), std::move(item.body)});
        break;
      case Apply::Kind::Delete:
        changes.push_back(Change{std::move(item.record), std::nullopt});
        break;
      case Apply::Kind::Table:
        steps.push_back(std::move(item.step));
        break;
    }
  }
  return flush_with(std::move(changes), std::move(steps));
}

WriteResult Store::retry() {
  if (pending_.empty()) return Outcome{};
  return flush_with({}, {});
}

// Works on a copy, so a failed commit leaves `pending_` as it was. With A=1 waiting, the changes
// A=2 and B=3 give the batch A=2, B=3.
std::vector<Change> Store::with_changes(const std::vector<Change>& changes) const {
  std::vector<Change> batch = pending_;
  for (const auto& c : changes) queue(batch, c);
  return batch;
}

std::expected<void, StoreError> Store::commit(const std::vector<Change>& batch,
                                              std::vector<TableStep>& steps) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  sql::Db& conn = **db;
  auto attempt = [&]() -> sql::Result<void> {
    if (auto r = conn.exec("BEGIN DEFERRED"); !r) return r;
    for (const auto& c : batch) {
      if (!c.body) {
        if (auto r = conn.run("DELETE FROM record WHERE name = ?1", c.record.name()); !r) return r;
      } else {
        auto r = conn.run(
            "INSERT INTO record (name, body) VALUES (?1, ?2) ON CONFLICT (name) DO UPDATE SET "
            "body = excluded.body",
            c.record.name(), *c.body);
        if (!r) return r;
      }
    }
    if (auto r = run_steps(conn, steps); !r) return r;
    return conn.exec("COMMIT");
  };
  auto r = attempt();
  if (!r) {
    // SQLite rolls back by itself on some errors, such as a full disk, and autocommit is then
    // already on. After other failures the transaction is still open and would make the next BEGIN
    // fail.
    if (conn_.is_open() && !conn_.autocommit()) (void)conn_.exec("ROLLBACK");
    return std::unexpected(StoreError::of(r.error()));
  }
  return {};
}

// Deleted records leave `bodies_` so that a later recovery does not bring them back. `pending_`
// can be cleared because the batch already contained it.
void Store::saved(const std::vector<Change>& batch) {
  for (const auto& c : batch) {
    if (c.body) bodies_[c.record] = *c.body;
    else bodies_.erase(c.record);
  }
  pending_.clear();
  held_ = false;
  tables_full_ = false;
}

WriteResult Store::flush_with(std::vector<Change> changes, std::vector<TableStep> steps) {
  // Comes before the batch is built, because a reopen that moved a corrupt file aside refills
  // `pending_`. The batch is built even when this fails, so that a full disk met while opening can
  // still hold it.
  auto opened = connection();
  std::expected<void, StoreError> result;
  std::vector<Change> batch;
  if (!opened) {
    batch = with_changes(changes);
    result = std::unexpected(opened.error());
  } else {
    batch = with_changes(changes);
    result = commit(batch, steps);
  }
  if (result) {
    saved(batch);
    Outcome out;
    out.moved = std::exchange(moved_, std::nullopt);
    // A reopen that moved a corrupt file aside came before these steps, so they ran on the
    // fresh file: nothing was dropped.
    return out;
  }
  const StoreError& e = result.error();
  switch (fault_of(e)) {
    case Fault::Corrupt:
      // With a connection open, the corruption was met during the commit. `recover` gets only the
      // new changes because it adds `pending_` itself.
      if (conn_.is_open()) {
        auto out = recover(changes);
        if (out && !steps.empty()) out->steps_dropped = true;
        if (!steps.empty())
          log::line("state.db was corrupt: the table steps of the batch did not run, and all "
                    "the tables start empty");
        return out;
      }
      return std::unexpected(e);
    case Fault::Full:
      // Table steps are not kept in memory, so a batch that has them is refused whole: its
      // document changes are dropped too, and `pending_` keeps what waited before.
      if (steps.empty()) {
        pending_ = std::move(batch);
        held_ = true;
        return Outcome{Outcome::Kind::Held, std::nullopt, false};
      }
      tables_full_ = true;
      return std::unexpected(e);
    case Fault::Other:
      break;
  }
  return std::unexpected(e);
}

// The connection closes before the file is moved, and `queue_last` runs before the batch is built,
// so the batch holds every known document and not just the new changes.
WriteResult Store::recover(const std::vector<Change>& changes) {
  if (conn_.is_open()) conn_.close(true);
  queue_last();
  held_ = false;
  auto moved = open::move_aside(folder());
  // The move can report an error after the file has already gone aside, and the error then carries
  // the path. Only a file still in place ends the recovery here, with the known documents left in
  // `pending_`.
  if (!moved && !moved.error().moved) return std::unexpected(StoreError::move(moved.error().error));
  const std::filesystem::path path = moved ? *moved : *moved.error().moved;
  last_moved_ = path;
  moved_ = path;
  std::vector<Change> batch = with_changes(changes);
  std::expected<void, StoreError> result;
  if (!moved) {
    result = std::unexpected(StoreError::io(moved.error().error));
  } else {
    std::vector<TableStep> none;
    result = commit(batch, none);
  }
  if (result) {
    saved(batch);
    Outcome out;
    out.moved = std::exchange(moved_, std::nullopt);
    return out;
  }
  if (fault_of(result.error()) == Fault::Full) {
    pending_ = std::move(batch);
    held_ = true;
    return Outcome{Outcome::Kind::Held, std::nullopt, false};
  }
  return std::unexpected(result.error());
}

// For "panes:" the last byte 0x3A becomes 0x3B, giving "panes;". Trailing bytes from 0x7F up are
// dropped because one more would not be ASCII; if nothing is left there is no bound.
std::optional<std::string> Store::prefix_upper_bound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty() && static_cast<unsigned char>(bound.back()) >= 0x7F) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  bound.back() = static_cast<char>(bound.back() + 1);
  // Only ASCII is changed, so the bound is UTF-8 whenever the kept part of the prefix is; a cut
  // inside a multi-byte character leaves stray lead bytes behind, which the loop above removed.
  return bound;
}

std::expected<void, StoreError> Store::scan_prefix(
    std::string_view prefix, const std::function<void(std::string, std::string)>& row) {
  auto db = connection();
  if (!db) return std::unexpected(db.error());
  auto bound = prefix_upper_bound(prefix);
  auto st = bound ? (*db)->prepare("SELECT name, body FROM record WHERE name >= ?1 AND name < ?2")
                  : (*db)->prepare(
                        "SELECT name, body FROM record WHERE substr(name, 1, length(?1)) = ?1");
  if (!st) return std::unexpected(StoreError::of(st.error()));
  st->bind(1, prefix);
  if (bound) st->bind(2, *bound);
  // Rows are handed over as they are read, so an error can follow rows already delivered. The
  // query sets no order; `list_prefix` sorts by id through its map.
  for (;;) {
    auto r = st->step();
    if (!r) return std::unexpected(StoreError::of(r.error()));
    if (!*r) return {};
    row(st->text(0), st->text(1));
  }
}

namespace {

// The kind test matters because `list_prefix` also applies this to waiting changes of other kinds.
// For a stored row, none means that its name goes to `bad`.
std::function<std::optional<std::int64_t>(const Record&)> project_of(Record::Kind kind) {
  return [kind](const Record& r) -> std::optional<std::int64_t> {
    if (r.kind != kind) return std::nullopt;
    return r.project;
  };
}

}  // namespace

std::expected<Store::Listed, StoreError> Store::list_panes_with(const Unreadable& bad) {
  return list_prefix<std::int64_t>("panes:", project_of(Record::Kind::Panes), bad);
}
std::expected<Store::Listed, StoreError> Store::list_stages_with(const Unreadable& bad) {
  return list_prefix<std::int64_t>("stage:", project_of(Record::Kind::Stage), bad);
}
std::expected<Store::Listed, StoreError> Store::list_stacks_with(const Unreadable& bad) {
  return list_prefix<std::int64_t>("stack:", project_of(Record::Kind::Stack), bad);
}
std::expected<Store::Listed, StoreError> Store::list_recent_items_with(const Unreadable& bad) {
  return list_prefix<std::int64_t>("recent-items:", project_of(Record::Kind::RecentItems), bad);
}
std::expected<std::vector<std::pair<std::string, std::string>>, StoreError>
Store::list_terminals_with(const Unreadable& bad) {
  return list_prefix<std::string>(
      "terminal:",
      [](const Record& r) -> std::optional<std::string> {
        if (r.kind != Record::Kind::Terminal) return std::nullopt;
        return r.terminal;
      },
      bad);
}

}  // namespace brelk::store
