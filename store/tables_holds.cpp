// Task holds, their bases and the records of closed tasks.
#include "store/tables_holds.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store/tables_common.hpp"
#include "store/tables_specs.hpp"

namespace brelk::store {

namespace {

// Changes task holds, their bases and the records of closed tasks through step bodies that run on
// an open transaction, and reads them back as typed rows. The factories ending in _step pack a
// body with its arguments for a later batch, while hold_make and hold_hand run the same bodies at
// once. A hold is made or handed, may be bound from a terminal to an agent, and ends by clear or
// close; close can leave one record per holder. StepContext carries the id of the latest hold to a
// following base step, so order within a batch matters. The readers taking a Store run the
// connection readers in a short transaction.
constexpr std::string_view kHoldCols = "id, project, spec, number, text, agent, terminal, how, at, rev";
// record_of reads these columns by position, as hold_of does with kHoldCols, so a list and its
// reader have to change together.
constexpr std::string_view kRecordCols =
    "id, project, repo, path, number, text, agent, name, harness, held_at, done_at, rev";

sql::Error hold_error(std::string text) { return sql::Error{SQLITE_ERROR, std::move(text)}; }

sql::Result<HoldRow> hold_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  HoldRow h;
  h.id = r.i64(0);
  h.project = r.i64(1);
  h.spec = r.i64(2);
  h.number = r.text(3);
  h.text = r.text(4);
  h.agent = r.opt_i64(5);
  h.terminal = r.opt_terminal(6);
  auto how = r.text(7);
  h.at = r.i64(8);
  h.rev = r.i64(9);
  // The reader keeps an error instead of returning it, so one check after all reads is enough. It
  // comes before the parsing of how, or a failed read would be reported as an unknown value.
  if (r.error) return std::unexpected(*r.error);
  // These words have to match text_of, which writes them. An unknown word fails the read instead
  // of passing as the default Claim.
  if (how == "claim") h.how = HoldHow::Claim;
  else if (how == "start") h.how = HoldHow::Start;
  else if (how == "hand") h.how = HoldHow::Hand;
  else if (how == "assign") h.how = HoldHow::Assign;
  else return std::unexpected(sql::Error{SQLITE_MISMATCH, fmt::format("unknown hold how: {}", how)});
  return h;
}

sql::Result<BaseRow> base_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  // Braced initialisers are evaluated left to right, so the fields match the column order hold,
  // branch, open, seen used by both base queries.
  BaseRow b{r.i64(0), r.text(1), r.flag(2), r.i64(3)};
  if (r.error) return std::unexpected(*r.error);
  return b;
}

sql::Result<RecordRow> record_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  RecordRow x;
  x.id = r.i64(0);
  x.project = r.i64(1);
  x.repo = r.opt_text(2);
  x.path = r.text(3);
  x.number = r.text(4);
  x.text = r.text(5);
  x.agent = r.opt_i64(6);
  x.name = r.text(7);
  x.harness = r.text(8);
  x.held_at = r.i64(9);
  x.done_at = r.i64(10);
  x.rev = r.i64(11);
  if (r.error) return std::unexpected(*r.error);
  return x;
}

// Runs before an insert, so it tests for room for one more: with 9999 holds the next is accepted
// and makes 10000, and the one after it is refused.
sql::Result<void> hard_cap(sql::Db& db, std::int64_t project) {
  BRELK_TRY_SET(n, db.one_int("SELECT count(*) FROM task_hold WHERE project = ?1", project));
  if (n.value_or(0) >= kHoldCap)
    return std::unexpected(hold_error(fmt::format("project {} reached the hard cap of {} holds", project, kHoldCap)));
  return {};
}

// Deletes the oldest records beyond `keep` among those the condition selects.
sql::Result<void> trim_records(sql::Db& db, std::string_view where, std::int64_t keep,
                               const std::optional<std::string>& repo, const std::string& path) {
  // Sorting newest first and skipping `keep` rows leaves the ones to delete; SQLite accepts OFFSET
  // only together with LIMIT, and -1 means no limit. The condition becomes part of the SQL text,
  // so it has to be fixed text that takes its values from ?1 and ?2, as ?3 is `keep`.
  return db.run(fmt::format("DELETE FROM task_record WHERE id IN (SELECT id FROM task_record WHERE {} ORDER BY "
                            "done_at DESC, id DESC LIMIT -1 OFFSET ?3)",
                            where),
                repo, path, keep);
}

// For reads only: a write made by f would be lost, as nothing commits here.
template <class F>
auto reading(Store& store, F&& f) {
  TableTx tx(store);
  return tx.read(std::forward<F>(f));  // the transaction is dropped open: rolled back
}

}  // namespace

// The return after the switch serves a value outside the enumerators. A new enumerator needs a
// case here and a branch in hold_of, or stored rows cannot be read back.
const char* text_of(HoldHow h) {
  switch (h) {
    case HoldHow::Claim:
      return "claim";
    case HoldHow::Start:
      return "start";
    case HoldHow::Hand:
      return "hand";
    case HoldHow::Assign:
      return "assign";
  }
  return "claim";
}

sql::Result<std::int64_t> step_hold_make(sql::Db& db, StepContext& ctx, const HoldMake& m) {
  // Only a hold with a terminal is a waiting start; one without it meets just the project cap.
  if (m.terminal) {
    // Waiting starts are counted by terminal, as the hub's bound counts them: one start's
    // task and sub-tasks share their terminal.
    BRELK_TRY_SET(n, db.one_int("SELECT count(DISTINCT terminal) FROM task_hold WHERE project = ?1 AND terminal IS "
                                "NOT NULL AND terminal IS NOT ?2",
                                m.project, id_text(m.terminal)));
    // The new hold's own terminal is not in the count. With 20 other terminals waiting it is
    // refused, but if its terminal is already one of 20, the count is 19 and a further sub-task is
    // accepted.
    if (n.value_or(0) >= kWaitingStarts)
      return std::unexpected(hold_error(
          fmt::format("project {} reached the limit of {} waiting starts", m.project, kWaitingStarts)));
  }
  BRELK_TRY(hard_cap(db, m.project));
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("INSERT INTO task_hold (project, spec, number, text, agent, terminal, how, at, rev) VALUES (?1, ?2, "
                   "?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                   m.project, m.spec, rows::cut(m.number, 32), rows::cut(m.text, 512), m.agent, id_text(m.terminal),
                   text_of(m.how), m.at, rev));
  // The id is taken before step_hold_base runs, because an insert there can change what
  // last_insert_rowid answers.
  const std::int64_t id = db.last_insert_rowid();
  ctx.last_hold = id;
  if (m.base) BRELK_TRY(step_hold_base(db, ctx, id, *m.base, true, std::nullopt));
  BRELK_TRY(specs::touch(db, m.spec, m.at));
  return id;
}

sql::Result<std::int64_t> step_hold_hand(sql::Db& db, StepContext& ctx, const HoldHand& h) {
  // Stored values were cut on insert, so the input is cut before it is compared. A 600-byte text
  // would otherwise never match its own row of at most 512 bytes.
  const std::string number = rows::cut(h.number, 32), text = rows::cut(h.text, 512);
  // Other agents' holds and every waiting start of the task: NULL agents included.
  BRELK_TRY(db.run("DELETE FROM task_hold WHERE project = ?1 AND spec = ?2 AND number = ?3 AND text = ?4 AND "
                   "agent IS NOT ?5",
                   h.project, h.spec, number, text, h.agent));
  // The delete above spared this agent's hold, if there is one. It is then updated in place and
  // keeps its id, so references to that id stay valid.
  BRELK_TRY_SET(own, db.one_int("SELECT id FROM task_hold WHERE project = ?1 AND spec = ?2 AND number = ?3 AND "
                                "text = ?4 AND agent = ?5",
                                h.project, h.spec, number, text, h.agent));
  BRELK_TRY_SET(rev, threads::next_rev(db));
  if (own) {
    BRELK_TRY(db.run("UPDATE task_hold SET how = 'hand', at = ?1, rev = ?2 WHERE id = ?3", h.at, rev, *own));
    ctx.last_hold = *own;
    BRELK_TRY(specs::touch(db, h.spec, h.at));
    return *own;
  }
  // The cap matters only on this path, where a row is added. Holds removed above have already made
  // room.
  BRELK_TRY(hard_cap(db, h.project));
  BRELK_TRY(db.run("INSERT INTO task_hold (project, spec, number, text, agent, how, at, rev) VALUES (?1, ?2, ?3, ?4, "
                   "?5, 'hand', ?6, ?7)",
                   h.project, h.spec, number, text, h.agent, h.at, rev));
  const std::int64_t id = db.last_insert_rowid();
  ctx.last_hold = id;
  if (h.base) BRELK_TRY(step_hold_base(db, ctx, id, *h.base, true, std::nullopt));
  BRELK_TRY(specs::touch(db, h.spec, h.at));
  return id;
}

// Adds or refreshes one base of a hold. Without a `seen` value the new revision is stored, which
// ranks the base by when it was written.
sql::Result<void> step_hold_base(sql::Db& db, StepContext& ctx, std::int64_t hold, const std::string& branch,
                                 bool open, std::optional<std::int64_t> seen) {
  // 0 can stand for "the hold just made" because the ids SQLite assigns by itself start at 1.
  if (hold == 0) {
    if (!ctx.last_hold)
      return std::unexpected(hold_error("a base for the hold just made, but this batch made no hold"));
    hold = *ctx.last_hold;
  }
  const std::string b = rows::cut(branch, 512);
  BRELK_TRY_SET(rev, threads::next_rev(db));
  // A branch already known to the hold gets new open and seen values instead of a second row.
  BRELK_TRY(db.run("INSERT INTO task_hold_base (hold, branch, open, seen) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (hold, "
                   "branch) DO UPDATE SET open = excluded.open, seen = excluded.seen",
                   hold, b, open ? 1 : 0, seen.value_or(rev)));
  // Keeps the 8 bases with the highest seen. With eight at 11 to 18, a new one at 19 pushes out
  // 11, but a new one given 5 is itself the row deleted.
  return db.run("DELETE FROM task_hold_base WHERE hold = ?1 AND branch IN (SELECT branch FROM task_hold_base WHERE "
                "hold = ?1 ORDER BY seen DESC, branch DESC LIMIT -1 OFFSET 8)",
                hold);
}

// Turns the waiting holds of a terminal into the agent's own, all with the same revision. Clearing
// the terminal also takes them out of the waiting count in step_hold_make. A terminal without
// holds is no error.
sql::Result<void> step_hold_bind(sql::Db& db, const TerminalId& terminal, std::int64_t agent) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  return db.run("UPDATE task_hold SET agent = ?1, terminal = NULL, rev = ?2 WHERE terminal = ?3", agent, rev,
                terminal.text());
}

sql::Result<void> step_hold_clear(sql::Db& db, std::int64_t hold) {
  // The deleted row cannot carry a revision, so the number is taken for its effect on the counter
  // alone.
  BRELK_TRY(threads::next_rev(db));
  return db.run("DELETE FROM task_hold WHERE id = ?1", hold);
}

// Renames the task of a hold in place, leaving its id, agent and terminal alone. The cuts equal
// those of step_hold_hand, which finds holds by these texts.
sql::Result<void> step_hold_identity(sql::Db& db, std::int64_t hold, const std::string& number, const std::string& text) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  return db.run("UPDATE task_hold SET number = ?1, text = ?2, rev = ?3 WHERE id = ?4", rows::cut(number, 32),
                rows::cut(text, 512), rev, hold);
}

// Ends a hold. With a record it also replaces what was remembered about the task; without one,
// existing records stay as they are.
sql::Result<void> step_hold_close(sql::Db& db, std::int64_t hold, const std::optional<HoldRecord>& record) {
  BRELK_TRY(threads::next_rev(db));
  BRELK_TRY(db.run("DELETE FROM task_hold WHERE id = ?1", hold));
  if (!record) return {};
  const auto repo = record->repo ? std::optional(rows::cut(*record->repo, 1024)) : std::nullopt;
  const auto path = rows::cut(record->path, 1024);
  const auto number = rows::cut(record->number, 32), text = rows::cut(record->text, 512);
  // Earlier records of the same task go first, so closing it again does not pile up rows. IS lets
  // a NULL repo match NULL, which = would not. If the new record has no holders, the task ends up
  // with no records at all.
  BRELK_TRY(db.run("DELETE FROM task_record WHERE repo IS ?1 AND path = ?2 AND number = ?3 AND text = ?4", repo, path,
                   number, text));
  auto holders = record->holders;
  // The latest holders come first so that the resize drops the oldest: of ten with held_at 1 to
  // 10, those at 10 down to 3 remain. The stable sort keeps the given order among equal times.
  std::stable_sort(holders.begin(), holders.end(),
                   [](const RecordHolder& a, const RecordHolder& b) { return a.held_at > b.held_at; });
  if (holders.size() > 8) holders.resize(8);
  // One row is written per holder, each with its own revision; the task's fields are repeated in
  // every row.
  for (const auto& h : holders) {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("INSERT INTO task_record (project, repo, path, number, text, agent, name, harness, held_at, "
                     "done_at, rev) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                     record->project, repo, path, number, text, h.agent, rows::cut(h.name, 512),
                     rows::cut(h.harness, 64), h.held_at, record->done_at, rev));
  }
  // Trimming follows the inserts so the new rows count as well. It goes by done_at, so a record
  // closed with an old time can be trimmed at once. The limit per file comes first, then the one
  // over the whole table.
  BRELK_TRY(trim_records(db, "repo IS ?1 AND path = ?2", 4000, repo, path));
  return db.run("DELETE FROM task_record WHERE id IN (SELECT id FROM task_record ORDER BY done_at DESC, id DESC "
                "LIMIT -1 OFFSET 50000)");
}

sql::Result<void> step_record_clear(sql::Db& db, const std::optional<std::string>& repo, const std::string& path,
                                    const std::string& number, const std::string& text) {
  BRELK_TRY(threads::next_rev(db));
  // The arguments get the same cuts as in step_hold_close, otherwise long values would not match
  // the stored ones.
  return db.run("DELETE FROM task_record WHERE repo IS ?1 AND path = ?2 AND number = ?3 AND text = ?4",
                repo ? std::optional(rows::cut(*repo, 1024)) : std::nullopt, rows::cut(path, 1024),
                rows::cut(number, 32), rows::cut(text, 512));
}

// Works on one row by its id. A task with several holders has several rows, and the others keep
// the old number and text.
sql::Result<void> step_record_identity(sql::Db& db, std::int64_t record, const std::string& number,
                                       const std::string& text) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  return db.run("UPDATE task_record SET number = ?1, text = ?2, rev = ?3 WHERE id = ?4", rows::cut(number, 32),
                rows::cut(text, 512), rev, record);
}

TableStep hold_make_step(HoldMake m) {
  // The step owns its data, so it can run after the caller's objects are gone. The returned id is
  // dropped here, but step_hold_make has already left it in the context.
  return TableStep{"hold-make", [m = std::move(m)](sql::Db& db, StepContext& ctx) -> sql::Result<void> {
                     BRELK_TRY(step_hold_make(db, ctx, m));
                     return {};
                   }};
}
TableStep hold_hand_step(HoldHand h) {
  return TableStep{"hold-hand", [h = std::move(h)](sql::Db& db, StepContext& ctx) -> sql::Result<void> {
                     BRELK_TRY(step_hold_hand(db, ctx, h));
                     return {};
                   }};
}
TableStep hold_base_step(std::int64_t hold, std::string branch, bool open, std::optional<std::int64_t> seen) {
  // This step needs the batch's context to resolve the id 0, so it has to come after the make or
  // hand step it refers to.
  return TableStep{"hold-base", [=, branch = std::move(branch)](sql::Db& db, StepContext& ctx) {
                     return step_hold_base(db, ctx, hold, branch, open, seen);
                   }};
}
TableStep hold_bind_step(TerminalId terminal, std::int64_t agent) {
  return TableStep{"hold-bind", [=](sql::Db& db, StepContext&) { return step_hold_bind(db, terminal, agent); }};
}
TableStep hold_clear_step(std::int64_t hold) {
  return TableStep{"hold-clear", [=](sql::Db& db, StepContext&) { return step_hold_clear(db, hold); }};
}
TableStep hold_identity_step(std::int64_t hold, std::string number, std::string text) {
  return TableStep{"hold-identity", [=, number = std::move(number), text = std::move(text)](sql::Db& db, StepContext&) {
                     return step_hold_identity(db, hold, number, text);
                   }};
}
TableStep hold_close_step(std::int64_t hold, std::optional<HoldRecord> record) {
  return TableStep{"hold-close", [=, record = std::move(record)](sql::Db& db, StepContext&) {
                     return step_hold_close(db, hold, record);
                   }};
}
TableStep record_clear_step(std::optional<std::string> repo, std::string path, std::string number, std::string text) {
  // The default capture copies the strings into the step, so no reference to the parameters
  // outlives this call.
  return TableStep{"record-clear", [=](sql::Db& db, StepContext&) { return step_record_clear(db, repo, path, number, text); }};
}
TableStep record_identity_step(std::int64_t record, std::string number, std::string text) {
  return TableStep{"record-identity",
                   [=](sql::Db& db, StepContext&) { return step_record_identity(db, record, number, text); }};
}

std::expected<std::int64_t, TableWrite> hold_make(TableTx& tx, const HoldMake& m) {
  return tx.write([&](sql::Db& db) {
    // The context lives for this call only. A base in `m` still works because step_hold_make
    // passes the new id on directly, but a later base step needs the returned id.
    StepContext ctx;
    return step_hold_make(db, ctx, m);
  });
}

std::expected<std::int64_t, TableWrite> hold_hand(TableTx& tx, const HoldHand& h) {
  return tx.write([&](sql::Db& db) {
    StepContext ctx;
    return step_hold_hand(db, ctx, h);
  });
}

sql::Result<std::vector<HoldRow>> all_holds(sql::Db& db) {
  return collect(db, fmt::format("SELECT {} FROM task_hold ORDER BY id", kHoldCols), hold_of);
}
sql::Result<std::vector<RecordRow>> all_records(sql::Db& db) {
  return collect(db, fmt::format("SELECT {} FROM task_record ORDER BY id", kRecordCols), record_of);
}
sql::Result<std::vector<BaseRow>> all_bases(sql::Db& db) {
  return collect(db, "SELECT hold, branch, open, seen FROM task_hold_base ORDER BY hold, branch", base_of);
}
// A base row knows only its hold, so the project comes from the join. Bases without a matching
// hold row are left out.
sql::Result<std::vector<BaseRow>> bases_of_project(sql::Db& db, std::int64_t project) {
  return collect(db,
                 "SELECT b.hold, b.branch, b.open, b.seen FROM task_hold_base b JOIN task_hold h ON h.id = b.hold "
                 "WHERE h.project = ?1 ORDER BY b.hold, b.branch",
                 base_of, project);
}
sql::Result<std::pair<std::int64_t, std::int64_t>> read_holds_rev(sql::Db& db) {
  BRELK_TRY_SET(epoch, db.one_int("SELECT value FROM review_meta WHERE key = 'epoch'"));
  BRELK_TRY_SET(rev, db.one_int("SELECT value FROM review_meta WHERE key = 'rev'"));
  // Both values are required; a missing one is an error, not 0, which could pass for a real
  // revision.
  if (!epoch || !rev) return std::unexpected(rows::no_rows());
  return std::pair{*epoch, *rev};
}

std::expected<std::vector<HoldRow>, TableWrite> all_holds(Store& store) {
  // The lambda is needed because all_holds is overloaded and its bare name could not be deduced as
  // F. The argument type then picks the connection version.
  return reading(store, [](sql::Db& db) { return all_holds(db); });
}
std::expected<std::vector<RecordRow>, TableWrite> all_records(Store& store) {
  return reading(store, [](sql::Db& db) { return all_records(db); });
}
std::expected<std::vector<BaseRow>, TableWrite> all_bases(Store& store) {
  return reading(store, [](sql::Db& db) { return all_bases(db); });
}
std::expected<std::vector<BaseRow>, TableWrite> hold_bases(Store& store, std::int64_t project) {
  return reading(store, [=](sql::Db& db) { return bases_of_project(db, project); });
}
// Both values are read in one transaction, so the epoch and the revision belong to the same state
// of the store.
std::expected<std::pair<std::int64_t, std::int64_t>, TableWrite> holds_rev(Store& store) {
  return reading(store, [](sql::Db& db) { return read_holds_rev(db); });
}

}  // namespace brelk::store
