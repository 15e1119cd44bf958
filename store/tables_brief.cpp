/*
 * Reads and writes the task_wait and brief_mark rows through a TableTx. Reads go through collect
 * or first, with wait_at and mark_of turning a result row into a struct by column position, so
 * each SELECT list has to keep the order its mapper reads. The two mark writers are upserts keyed
 * by project, so neither needs the row to exist beforehand.
 */
#include "store/tables_brief.hpp"

#include "store/tables_common.hpp"

namespace brelk::store {

namespace {

// Takes five consecutive columns from `at` on, so both wait queries can share it: task_waits
// passes 0, task_waits_all passes 1 because its column 0 is the project. Braced initialisers run
// left to right, so of several bad columns the leftmost is reported.
sql::Result<TaskWaitRow> wait_at(rows::RowReader& r, int at) {
  TaskWaitRow w{r.i64(at), r.text(at + 1), r.text(at + 2), r.i64(at + 3), r.i64(at + 4)};
  if (r.error) return std::unexpected(*r.error);
  return w;
}

// The last two columns are read as optional because a NULL would fail i64 or text.
sql::Result<BriefMark> mark_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  BriefMark m{r.i64(0), r.i64(1), r.opt_i64(2), r.opt_text(3)};
  if (r.error) return std::unexpected(*r.error);
  return m;
}

}  // namespace

std::expected<std::vector<TaskWaitRow>, TableWrite> task_waits(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) {
    return collect(db,
                   "SELECT spec, number, text, first_seen, since FROM task_wait WHERE project = ?1 ORDER BY spec, "
                   "number, text",
                   [](const sql::Stmt& st) {
                     rows::RowReader r(st);
                     return wait_at(r, 0);
                   },
                   project);
  });
}

std::expected<std::vector<std::pair<std::int64_t, TaskWaitRow>>, TableWrite> task_waits_all(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    return collect(db,
                   "SELECT project, spec, number, text, first_seen, since FROM task_wait ORDER BY project, spec, "
                   "number, text",
                   [](const sql::Stmt& st) -> sql::Result<std::pair<std::int64_t, TaskWaitRow>> {
                     rows::RowReader r(st);
                     // Not checked here: a failure stays in `r`, and wait_at returns it because it
                     // reads through the same reader.
                     auto project = r.i64(0);
                     BRELK_TRY_SET(w, wait_at(r, 1));
                     return std::pair{project, std::move(w)};
                   });
  });
}

std::expected<void, TableWrite> task_waits_replace(TableTx& tx, std::int64_t project,
                                                   const std::vector<TaskWaitRow>& list) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    // With an empty list this delete is the whole effect, and the project ends up with no waits.
    BRELK_TRY(db.run("DELETE FROM task_wait WHERE project = ?1", project));
    for (const auto& w : list) {
      BRELK_TRY(db.run("INSERT OR REPLACE INTO task_wait (project, spec, number, text, first_seen, since) VALUES "
                       "(?1, ?2, ?3, ?4, ?5, ?6)",
                       project, w.spec, w.number, w.text, w.first_seen, w.since));
    }
    return {};
  });
}

std::expected<std::optional<BriefMark>, TableWrite> brief_mark(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) {
    return first(db, "SELECT project, interacted_at, snapped_at, snapshot FROM brief_mark WHERE project = ?1",
                 mark_of, project);
  });
}

std::expected<std::vector<BriefMark>, TableWrite> brief_marks(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    return collect(db, "SELECT project, interacted_at, snapped_at, snapshot FROM brief_mark ORDER BY project",
                   mark_of);
  });
}

std::expected<void, TableWrite> brief_snap(TableTx& tx, std::int64_t project, std::int64_t interacted_at,
                                           std::int64_t snapped_at, const std::string& snapshot) {
  return tx.write([&](sql::Db& db) {
    // With 50 stored as interacted_at, a call with 40 and a snapped_at of 60 keeps the 50 and
    // takes the 60.
    return db.run(
        "INSERT INTO brief_mark (project, interacted_at, snapped_at, snapshot) VALUES (?1, ?2, ?3, ?4) ON CONFLICT "
        "(project) DO UPDATE SET interacted_at = max(interacted_at, excluded.interacted_at), "
        "snapped_at = excluded.snapped_at, "
        "snapshot = excluded.snapshot",
        project, interacted_at, snapped_at, snapshot);
  });
}

std::expected<void, TableWrite> brief_touch(TableTx& tx, std::int64_t project, std::int64_t interacted_at) {
  return tx.write([&](sql::Db& db) {
    // The WHERE belongs to the DO UPDATE: with 50 stored, a touch of 40 or 50 changes no row and
    // still succeeds. The count of changed rows therefore says nothing about failure here.
    return db.run(
        "INSERT INTO brief_mark (project, interacted_at) VALUES (?1, ?2) ON CONFLICT (project) DO UPDATE SET "
        "interacted_at = excluded.interacted_at WHERE interacted_at < excluded.interacted_at",
        project, interacted_at);
  });
}

}  // namespace brelk::store
