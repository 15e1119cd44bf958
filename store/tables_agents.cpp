// Agents, file authors and collisions.
#include "store/tables_agents.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "store/tables_common.hpp"

namespace brelk::store {

namespace {

// The order is a contract with `author_of`, which reads by position; a column added or moved here
// needs the same change there. `kCollisionCols` is tied to `collision_of` in the same way.
constexpr std::string_view kAuthorCols = "folder, path, project, author, agent, last_agent, at";
constexpr std::string_view kCollisionCols = "id, project, other, agent, folder, root, path, at";

// The reader's error is checked once, after all columns, so a bad value in one of them fails the
// whole row instead of returning it half filled.
sql::Result<AuthorEntry> author_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  AuthorEntry e;
  e.folder = r.folder(0);
  e.path = r.text(1);
  e.project = r.i64(2);
  e.author = r.text(3);
  e.agent = r.opt_i64(4);
  e.last_agent = r.opt_i64(5);
  e.at = r.i64(6);
  if (r.error) return std::unexpected(*r.error);
  return e;
}

sql::Result<CollisionRow> collision_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  CollisionRow c;
  c.id = r.i64(0);
  c.project = r.opt_i64(1);
  c.other = r.i64(2);
  c.agent = r.i64(3);
  c.folder = r.opt_folder(4);
  c.root = r.opt_text(5);
  c.path = r.text(6);
  c.at = r.i64(7);
  if (r.error) return std::unexpected(*r.error);
  return c;
}

// The tail is pasted into the statement as text, so values belong in numbered parameters, as in
// "WHERE id = ?1", and not in the tail itself.
std::string agent_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM agent {}", agents::kAgentColumns, tail);
}

sql::Result<std::optional<AgentRow>> agent_by_id(sql::Db& db, std::int64_t id) {
  return first(db, agent_sql("WHERE id = ?1"), agents::agent_of, id);
}

// One revision, then an update of the agent's row that must change exactly that row. The
// revision is bound after the given arguments, as the statement's last parameter.
template <class... A>
std::expected<void, TableWrite> set_one(TableTx& tx, std::string_view sql, const A&... args) {
  // The parameter numbers depend on how many arguments are passed: with (value, id) the revision
  // is ?3, and with the three of `agent_set_name` it is ?4. When the row count is wrong, the error
  // goes through `fail`, which rolls back the whole transaction, including the revision and any
  // earlier operations in it.
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run(sql, args..., rev));
    return rows::expect_one(db);
  });
}

sql::Result<std::optional<AuthorEntry>> author_row(sql::Db& db, const FolderId& folder, const std::string& path,
                                                   std::int64_t project) {
  return first(db,
               fmt::format("SELECT {} FROM file_author WHERE folder = ?1 AND path = ?2 AND project = ?3", kAuthorCols),
               author_of, folder.text(), path, project);
}

// On conflict `agent` is overwritten even by NULL, while `last_agent` survives a NULL. With agent
// 7 and last agent 7 stored, a put that has neither leaves agent NULL and last agent 7. This takes
// a revision even if the row stays equal; `author_put_capped` does the comparison beforehand.
sql::Result<void> put_author(sql::Db& db, const AuthorEntry& e) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  return db.run(
      "INSERT INTO file_author (folder, path, project, author, agent, last_agent, at, rev) VALUES (?1, ?2, ?3, ?4, "
      "?5, ?6, ?7, ?8) ON CONFLICT (folder, path, project) DO UPDATE SET author = excluded.author, agent = "
      "excluded.agent, last_agent = coalesce(excluded.last_agent, file_author.last_agent), at = excluded.at, rev = "
      "excluded.rev",
      e.folder.text(), e.path, e.project, e.author, e.agent, e.last_agent, e.at, rev);
}

sql::Result<std::int64_t> author_count(sql::Db& db, std::int64_t project) {
  BRELK_TRY_SET(n, db.one_int("SELECT count(*) FROM file_author WHERE project = ?1", project));
  return n.value_or(0);
}

// Runs `f` in a transaction that lives only for this call. A failed `f` needs no cleanup here,
// since `fail` has already rolled back. The result is computed before the commit, so a commit
// error must replace it: otherwise the caller would get, say, a new agent's row that was never
// stored.
template <class F>
auto committed(Store& store, F&& f) {
  TableTx tx(store);
  auto r = f(tx);
  if (r) {
    if (auto c = tx.commit(); !c) return decltype(r)(std::unexpected(c.error()));
  }
  return r;
}

}  // namespace

namespace agents {

// Positions follow `kAgentColumns`, where `rev` (11) stands before `cwd`, `outside` and `pid`. A
// change to that list must be matched here, or values land in the wrong fields.
sql::Result<AgentRow> agent_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  AgentRow a;
  a.id = r.i64(0);
  a.project = r.i64(1);
  a.terminal = r.opt_terminal(2);
  a.folder = r.opt_folder(3);
  a.harness = r.text(4);
  a.conversation = r.opt_text(5);
  a.name = r.text(6);
  a.renamed = r.is_one(7);
  a.started_at = r.i64(8);
  a.worked_at = r.opt_i64(9);
  a.ended_at = r.opt_i64(10);
  a.rev = r.i64(11);
  a.cwd = r.opt_text(12);
  a.outside = r.is_one(13);
  a.pid = r.opt_i64(14);
  if (r.error) return std::unexpected(*r.error);
  return a;
}

bool storable_conversation(std::string_view text) {
  // The size is in bytes, not characters: 43 characters of three bytes each make 129 and are
  // refused.
  if (text.empty() || text.size() > 128) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where `char` is signed, bytes from 0x80 up would be negative without this cast: they would
    // pass as below 32 and be refused, and the test for 0xC2 would never match.
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 32 || b == 127) return false;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      // The second byte decides: C2 85 (U+0085) is refused, while C2 A0 (U+00A0) passes.
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  return true;
}

// Task holds go in both modes, because neither a cleared nor a deleted agent may keep one. The
// steps share the caller's transaction, so a failure further down also undoes this delete once the
// caller rolls back.
sql::Result<void> forget_rows(sql::Db& db, std::int64_t agent, bool remove) {
  BRELK_TRY(db.run("DELETE FROM task_hold WHERE agent = ?1", agent));
  // The row stays, so threads and authors that name this agent still find it; only its links to a
  // conversation and a place are cleared. Unlike the removal below, this takes a revision.
  if (!remove) {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE agent SET conversation = NULL, terminal = NULL, folder = NULL, cwd = NULL, rev = ?1 "
                     "WHERE id = ?2",
                     rev, agent));
    return rows::expect_one(db);
  }
  // Collisions are deleted before the agent they name. The agent's own delete has to be the last
  // statement, as the check after it is about that row: an unknown id fails the step even if holds
  // or collisions were deleted.
  BRELK_TRY(db.run("DELETE FROM collision WHERE agent = ?1", agent));
  BRELK_TRY(db.run("DELETE FROM agent WHERE id = ?1", agent));
  return rows::expect_one(db);
}

// ?1 is used twice: as the new terminal and to decide about `outside`. Without a terminal, the
// stored terminal becomes NULL and `outside` keeps its value; with one, `outside` becomes 0. The
// pid is cleared either way, as it belonged to the ended run.
sql::Result<void> revive_rows(sql::Db& db, std::int64_t agent, const std::optional<TerminalId>& terminal) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("UPDATE agent SET ended_at = NULL, terminal = ?1, rev = ?2, pid = NULL, outside = CASE WHEN ?1 IS "
                   "NULL THEN outside ELSE 0 END WHERE id = ?3",
                   id_text(terminal), rev, agent));
  return rows::expect_one(db);
}

}  // namespace agents

std::expected<std::vector<AgentRow>, TableWrite> agents_all(TableTx& tx) {
  return tx.read([](sql::Db& db) { return collect(db, agent_sql("ORDER BY id"), agents::agent_of); });
}

std::expected<std::optional<AgentRow>, TableWrite> agent(TableTx& tx, std::int64_t id) {
  return tx.read([=](sql::Db& db) { return agent_by_id(db, id); });
}

// The returned row is built from the input, not read back. Columns the INSERT leaves out, such as
// `renamed`, `outside` and `pid`, take the table's defaults, so those must agree with the defaults
// of `AgentRow` for the answer to equal the stored row.
std::expected<AgentRow, TableWrite> agent_insert(TableTx& tx, const NewAgent& a) {
  return tx.write([&](sql::Db& db) -> sql::Result<AgentRow> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("INSERT INTO agent (project, terminal, folder, harness, name, started_at, rev) VALUES (?1, ?2, "
                     "?3, ?4, ?5, ?6, ?7)",
                     a.project, id_text(a.terminal), id_text(a.folder), a.harness, a.name, a.started_at, rev));
    AgentRow row;
    // Must be read before any other insert on this connection, which would change it.
    row.id = db.last_insert_rowid();
    row.project = a.project;
    row.terminal = a.terminal;
    row.folder = a.folder;
    row.harness = a.harness;
    row.name = a.name;
    row.started_at = a.started_at;
    row.rev = rev;
    return row;
  });
}

std::expected<void, TableWrite> agent_set_cwd(TableTx& tx, std::int64_t id, const std::optional<std::string>& cwd) {
  // A path that is too long is neither cut nor refused: 1024 bytes are stored, while 1025 replace
  // the earlier value with NULL and the call still succeeds.
  const auto stored = cwd && cwd->size() <= 1024 ? cwd : std::nullopt;
  return set_one(tx, "UPDATE agent SET cwd = ?1, rev = ?3 WHERE id = ?2", stored, id);
}

std::expected<void, TableWrite> agent_set_pid(TableTx& tx, std::int64_t id, std::optional<std::uint32_t> pid) {
  std::optional<std::int64_t> stored;
  // Widened to the column's signed 64-bit type, so ids above 2147483647 stay positive.
  if (pid) stored = static_cast<std::int64_t>(*pid);
  return set_one(tx, "UPDATE agent SET pid = ?1, rev = ?3 WHERE id = ?2", stored, id);
}

std::expected<void, TableWrite> agent_set_name(TableTx& tx, std::int64_t id, const std::string& name, bool renamed) {
  return set_one(tx, "UPDATE agent SET name = ?1, renamed = ?2, rev = ?4 WHERE id = ?3", name, renamed ? 1 : 0, id);
}

// There is no comparison with the stored time, so an earlier `at` overwrites a later one.
std::expected<void, TableWrite> agent_set_worked(TableTx& tx, std::int64_t id, std::int64_t at) {
  return set_one(tx, "UPDATE agent SET worked_at = ?1, rev = ?3 WHERE id = ?2", at, id);
}

// The pid is kept only while `outside` is set. Turning it on does not supply a pid; that takes
// `agent_set_pid`, which must come after any call that turns it off.
std::expected<void, TableWrite> agent_set_outside(TableTx& tx, std::int64_t id, bool outside) {
  return set_one(tx,
                 "UPDATE agent SET outside = ?1, pid = CASE WHEN ?1 = 1 THEN pid ELSE NULL END, rev = ?3 WHERE id = ?2",
                 outside ? 1 : 0, id);
}

// Changes the terminal alone. Unlike `revive_rows`, it leaves `ended_at`, `pid` and `outside` as
// they are, so it does not bring an ended agent back.
std::expected<void, TableWrite> agent_set_terminal(TableTx& tx, std::int64_t id,
                                                   const std::optional<TerminalId>& terminal) {
  return set_one(tx, "UPDATE agent SET terminal = ?1, rev = ?3 WHERE id = ?2", id_text(terminal), id);
}

std::expected<void, TableWrite> agent_set_conversation(TableTx& tx, std::int64_t id,
                                                       const std::optional<std::string>& conversation) {
  // An id that cannot be stored clears the one stored before, exactly as passing none does; the
  // caller gets no error that tells the two apart.
  const auto stored =
      conversation && agents::storable_conversation(*conversation) ? conversation : std::nullopt;
  return set_one(tx, "UPDATE agent SET conversation = ?1, rev = ?3 WHERE id = ?2", stored, id);
}

// Does not use `set_one`, because changing no row is a valid outcome here. An agent ended at 100
// keeps 100 when a second call says 200. That call, like one with an unknown id, succeeds and
// still uses up a revision.
std::expected<void, TableWrite> agent_end(TableTx& tx, std::int64_t id, std::int64_t at) {
  return tx.write([=](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    return db.run("UPDATE agent SET ended_at = ?1, rev = ?2 WHERE id = ?3 AND ended_at IS NULL", at, rev, id);
  });
}

// Asks whether deleting the agent would leave a reference behind. Holds and collisions are not
// counted, since `forget_rows` deletes those itself when it removes the agent.
std::expected<bool, TableWrite> agent_named(TableTx& tx, std::int64_t id) {
  return tx.read([=](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY_SET(n, db.one_int("SELECT EXISTS (SELECT 1 FROM file_author WHERE agent = ?1 OR last_agent = ?1) OR "
                                "EXISTS (SELECT 1 FROM thread WHERE agent = ?1) OR EXISTS (SELECT 1 FROM "
                                "pull_request WHERE steward = ?1)",
                                id));
    return n.value_or(0) != 0;
  });
}

// The overloads on a Store make their own TableTx, so they fail with "another transaction holds
// the store" if called while a TableTx holds the same store. Code already inside a transaction
// must use the overloads that take it.
std::expected<std::vector<AgentRow>, TableWrite> agents_all(Store& store) {
  TableTx tx(store);
  return agents_all(tx);  // read only: dropped open, so rolled back
}
std::expected<AgentRow, TableWrite> agent_insert(Store& store, const NewAgent& a) {
  return committed(store, [&](TableTx& tx) { return agent_insert(tx, a); });
}
std::expected<void, TableWrite> agent_set_cwd(Store& store, std::int64_t id, const std::optional<std::string>& cwd) {
  return committed(store, [&](TableTx& tx) { return agent_set_cwd(tx, id, cwd); });
}
std::expected<void, TableWrite> agent_set_pid(Store& store, std::int64_t id, std::optional<std::uint32_t> pid) {
  return committed(store, [&](TableTx& tx) { return agent_set_pid(tx, id, pid); });
}
std::expected<void, TableWrite> agent_set_name(Store& store, std::int64_t id, const std::string& name, bool renamed) {
  return committed(store, [&](TableTx& tx) { return agent_set_name(tx, id, name, renamed); });
}
std::expected<void, TableWrite> agent_set_worked(Store& store, std::int64_t id, std::int64_t at) {
  return committed(store, [&](TableTx& tx) { return agent_set_worked(tx, id, at); });
}
std::expected<void, TableWrite> agent_set_outside(Store& store, std::int64_t id, bool outside) {
  return committed(store, [&](TableTx& tx) { return agent_set_outside(tx, id, outside); });
}
std::expected<void, TableWrite> agent_set_terminal(Store& store, std::int64_t id,
                                                   const std::optional<TerminalId>& terminal) {
  return committed(store, [&](TableTx& tx) { return agent_set_terminal(tx, id, terminal); });
}
std::expected<void, TableWrite> agent_set_conversation(Store& store, std::int64_t id,
                                                       const std::optional<std::string>& conversation) {
  return committed(store, [&](TableTx& tx) { return agent_set_conversation(tx, id, conversation); });
}
std::expected<void, TableWrite> agent_end(Store& store, std::int64_t id, std::int64_t at) {
  return committed(store, [&](TableTx& tx) { return agent_end(tx, id, at); });
}

std::expected<std::optional<AuthorEntry>, TableWrite> author_get(TableTx& tx, const FolderId& folder,
                                                                 const std::string& path, std::int64_t project) {
  return tx.read([&](sql::Db& db) { return author_row(db, folder, path, project); });
}

std::expected<void, TableWrite> author_put(TableTx& tx, const AuthorEntry& e) {
  return tx.write([&](sql::Db& db) { return put_author(db, e); });
}

// The lookup, the count and the write share one transaction, so the count still holds when the row
// is inserted. False has two meanings: the cap refused a new file, or the stored row already
// matches. Neither takes a revision, though the transaction still counts as one that wrote.
std::expected<bool, TableWrite> author_put_capped(TableTx& tx, const AuthorEntry& e, std::int64_t cap) {
  return tx.write([&](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY_SET(stored, author_row(db, e.folder, e.path, e.project));
    if (!stored) {
      BRELK_TRY_SET(n, author_count(db, e.project));
      // The cap limits new rows only. With a cap of 3 and 3 rows stored, a fourth file is refused,
      // but the three known files can still be updated.
      if (n >= cap) return false;
    } else {
      // A missing last agent counts as equal, because `put_author` would keep the stored one
      // anyway; comparing it directly would cause a write that changes nothing but the revision.
      const bool last_same = !e.last_agent || e.last_agent == stored->last_agent;
      if (stored->author == e.author && stored->agent == e.agent && last_same && stored->at == e.at) return false;
    }
    BRELK_TRY(put_author(db, e));
    return true;
  });
}

std::expected<bool, TableWrite> author_delete(TableTx& tx, const FolderId& folder, const std::string& path,
                                              std::int64_t project) {
  return tx.write([&](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY(db.run("DELETE FROM file_author WHERE folder = ?1 AND path = ?2 AND project = ?3", folder.text(), path,
                     project));
    // `changes()` reports on the latest statement, so nothing may run between it and the delete. A
    // row that was not there gives false, not an error.
    return db.changes() > 0;
  });
}

std::expected<std::vector<AuthorEntry>, TableWrite> project_author_rows(TableTx& tx, std::int64_t project,
                                                                        std::uint64_t limit) {
  // SQLite's LIMIT is signed, and a negative value means no limit. Casting 2^64 - 1 directly would
  // give -1; clamping gives the largest signed value instead. A limit of 0 returns no rows.
  const auto n = static_cast<std::int64_t>(
      std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return tx.read([=](sql::Db& db) {
    return collect(db, fmt::format("SELECT {} FROM file_author WHERE project = ?1 ORDER BY path LIMIT ?2", kAuthorCols),
                   author_of, project, n);
  });
}

std::expected<std::int64_t, TableWrite> project_author_count(TableTx& tx, std::int64_t project) {
  return tx.read([=](sql::Db& db) { return author_count(db, project); });
}

// SQLite treats NULLs as distinct in a unique index, so without `coalesce` a repeated collision
// with no project, folder or root would add a row each time. The conflict expressions must match
// the table's unique index, or SQLite rejects the statement. `other` is not part of the key: the
// same write against a different project updates the existing row.
std::expected<void, TableWrite> collision_put(TableTx& tx, const CollisionRow& c) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    return db.run(
        "INSERT INTO collision (project, other, agent, folder, root, path, at, rev) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "?7, ?8) ON CONFLICT (coalesce(project, 0), agent, coalesce(folder, ''), coalesce(root, ''), path) DO UPDATE "
        "SET at = excluded.at, rev = excluded.rev, other = excluded.other",
        c.project, c.other, c.agent, id_text(c.folder), c.root, c.path, c.at, rev);
  });
}

// Finds the project on either side of a collision. A row whose own project is NULL can match only
// through `other`. Rows with equal times are ordered by id, which keeps the list stable.
std::expected<std::vector<CollisionRow>, TableWrite> collisions_of(TableTx& tx, std::int64_t project) {
  return tx.read([=](sql::Db& db) {
    return collect(db,
                   fmt::format("SELECT {} FROM collision WHERE project = ?1 OR other = ?1 ORDER BY at DESC, id DESC",
                               kCollisionCols),
                   collision_of, project);
  });
}

std::expected<std::vector<CollisionRow>, TableWrite> collisions_all(TableTx& tx) {
  return tx.read([](sql::Db& db) {
    return collect(db, fmt::format("SELECT {} FROM collision ORDER BY at DESC, id DESC", kCollisionCols),
                   collision_of);
  });
}

// The arguments are captured by value because the step runs later, when the batch is committed,
// after this function has returned. The body uses the batch's connection directly, without a
// TableTx, so an error returns to `run_steps` and ends the batch.
TableStep forget_rows_step(std::int64_t agent, bool remove) {
  return TableStep{"forget-agent",
                   [=](sql::Db& db, StepContext&) { return agents::forget_rows(db, agent, remove); }};
}

// The terminal is copied into the step for the same reason. Order within the batch matters: a
// revive queued after a removal of the same agent finds no row and fails the batch.
TableStep revive_rows_step(std::int64_t agent, std::optional<TerminalId> terminal) {
  return TableStep{"revive-agent",
                   [=](sql::Db& db, StepContext&) { return agents::revive_rows(db, agent, terminal); }};
}

}  // namespace brelk::store
