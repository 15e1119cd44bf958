// Spec links, their flight rows and the listed spec stores.
#include "store/tables_specs.hpp"

#include <fmt/format.h>

#include "store/tables_common.hpp"

namespace brelk::store {

namespace {

// The column list is in the order that specs::row_of reads by position. The tail is pasted into
// the SQL as it stands, so it must be fixed text with its values left as ?1, ?2 and so on.
std::string link_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM spec_link {}", specs::kLinkColumns, tail);
}

// Reads by position: spec, pinned_at, active_at, the order in which spec_flights selects them.
sql::Result<SpecFlight> flight_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  SpecFlight f{r.i64(0), r.opt_i64(1), r.opt_i64(2)};
  if (r.error) return std::unexpected(*r.error);
  return f;
}

// Expects root, id, canonical, listed_at in the order of the SELECT in spec_store_rows.
sql::Result<SpecStoreRow> store_row_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  SpecStoreRow s{r.text(0), r.text(1), r.opt_text(2), r.i64(3)};
  if (r.error) return std::unexpected(*r.error);
  return s;
}

// The row just written, which the transaction must find.
sql::Result<SpecLink> read_back(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(row, specs::by_id(db, id));
  // A missing row becomes an error here, whereas by_id answers it with an empty optional.
  if (!row) return std::unexpected(rows::no_rows());
  return *row;
}

}  // namespace

namespace specs {

// The positions follow specs::kLinkColumns, so a column added or moved there must be added or
// moved here too. The reader's error is looked at once, after the last column, and a row with an
// error is never handed out.
sql::Result<SpecLink> row_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  SpecLink l;
  l.id = r.i64(0);
  l.project = r.i64(1);
  l.folder = r.opt_folder(2);
  l.format = r.text(3);
  l.path = r.text(4);
  l.how = r.text(5);
  l.agent = r.opt_i64(6);
  // Every text other than "held" reads as Detached.
  l.state = r.text(7) == "held" ? SpecLinkState::Held : SpecLinkState::Detached;
  l.has_plan = r.flag(8);
  l.branch = r.opt_text(9);
  l.end_state = r.opt_text(10);
  l.end_done = r.opt_i64(11);
  l.end_total = r.opt_i64(12);
  l.attached_at = r.i64(13);
  l.rev = r.i64(14);
  if (r.error) return std::unexpected(*r.error);
  return l;
}

sql::Result<std::optional<SpecLink>> by_id(sql::Db& db, std::int64_t id) {
  return first(db, link_sql("WHERE id = ?1"), row_of, id);
}

sql::Result<std::int64_t> held_count(sql::Db& db, std::int64_t project) {
  BRELK_TRY_SET(n, db.one_int("SELECT count(*) FROM spec_link WHERE project = ?1 AND state = 'held'", project));
  return n.value_or(0);
}

// The condition on the upsert lets only a later time through, or a first one when the flight row
// has no time yet. With 50 stored, 60 is written and answers true, while 40 or 50 changes no row
// and answers false. The link's state is not looked at here, so callers check it themselves.
sql::Result<bool> touch(sql::Db& db, std::int64_t spec, std::int64_t at) {
  BRELK_TRY(db.run("INSERT INTO spec_flight (spec, active_at) VALUES (?1, ?2) ON CONFLICT (spec) DO UPDATE SET "
                   "active_at = excluded.active_at WHERE active_at IS NULL OR active_at < excluded.active_at",
                   spec, at));
  return db.changes() > 0;
}

// Answers the value stored, or nothing when the link is missing or not held, in which case nothing
// is written.
sql::Result<std::optional<std::int64_t>> pin(sql::Db& db, std::int64_t spec, std::int64_t at) {
  BRELK_TRY_SET(link, by_id(db, spec));
  if (!link || link->state != SpecLinkState::Held) return std::optional<std::int64_t>{};
  // The highest pin among all flights of the project, this link's own included. It is empty when
  // nothing in the project is pinned.
  BRELK_TRY_SET(top, db.one_int("SELECT max(f.pinned_at) FROM spec_flight f JOIN spec_link l ON l.id = f.spec "
                                "WHERE l.project = ?1",
                                link->project));
  // A new pin must exceed every other pin of the project even if the clock stood still or went
  // back. With a top of 100, a pin at 90 or 100 stores 101 and a pin at 200 stores 200. Pinning
  // the top link again also raises it.
  const std::int64_t value = top ? std::max(at, *top + 1) : at;
  BRELK_TRY(db.run("INSERT INTO spec_flight (spec, pinned_at) VALUES (?1, ?2) ON CONFLICT (spec) DO UPDATE SET "
                   "pinned_at = excluded.pinned_at",
                   spec, value));
  return std::optional<std::int64_t>(value);
}

// The checks run from cheapest answer to write: a held link answers before the limit is counted,
// and a revision is taken only once a write is certain. So AlreadyHeld, Declined and AtLimit use
// up no revision.
sql::Result<AttachOutcome> attach(sql::Db& db, const NewSpecLink& n, std::uint64_t limit) {
  using Kind = AttachOutcome::Kind;
  // IS rather than = because the folder may be NULL: in SQL, NULL = NULL is not true, so a link
  // without a folder would never be found again and would be inserted a second time.
  BRELK_TRY_SET(found, first(db, link_sql("WHERE project = ?1 AND folder IS ?2 AND path = ?3"), row_of, n.project,
                             id_text(n.folder), n.path));
  // Counted only when a link is about to become held. The limit is the number allowed, so with a
  // limit of 20, a project holding 19 may take one more and one holding 20 may not.
  auto at_limit = [&]() -> sql::Result<bool> {
    BRELK_TRY_SET(held, held_count(db, n.project));
    return static_cast<std::uint64_t>(held) >= limit;
  };
  if (!found) {
    BRELK_TRY_SET(full, at_limit());
    if (full) return AttachOutcome{Kind::AtLimit, std::nullopt};
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("INSERT INTO spec_link (project, folder, format, path, how, agent, state, has_plan, attached_at, "
                     "rev) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'held', ?7, ?8, ?9)",
                     n.project, id_text(n.folder), n.format, n.path, n.how, n.agent, n.has_plan ? 1 : 0, n.at, rev));
    // Must be read before touch, which runs an insert of its own and could change the value.
    const std::int64_t id = db.last_insert_rowid();
    BRELK_TRY(touch(db, id, n.at));
    BRELK_TRY_SET(row, read_back(db, id));
    return AttachOutcome{Kind::Attached, std::move(row)};
  }
  if (found->state == SpecLinkState::Held) return AttachOutcome{Kind::AlreadyHeld, std::move(found)};
  // Tested before the limit, so these two sources get Declined even when the project is full.
  if (n.how == "work" || n.how == "write") return AttachOutcome{Kind::Declined, std::nullopt};
  BRELK_TRY_SET(full, at_limit());
  if (full) return AttachOutcome{Kind::AtLimit, std::nullopt};
  BRELK_TRY_SET(rev, threads::next_rev(db));
  // The row keeps its id, format and path, while the branch and end values of its earlier time are
  // cleared. The flight is not touched, so the link comes back with the empty pin and activity
  // that detach left.
  BRELK_TRY(db.run("UPDATE spec_link SET state = 'held', how = ?1, agent = ?2, has_plan = ?3, attached_at = ?4, rev = "
                   "?5, branch = NULL, end_state = NULL, end_done = NULL, end_total = NULL WHERE id = ?6",
                   n.how, n.agent, n.has_plan ? 1 : 0, n.at, rev, found->id));
  BRELK_TRY_SET(row, read_back(db, found->id));
  return AttachOutcome{Kind::Reattached, std::move(row)};
}

// Answers the detached row, or nothing when the link is missing or already detached, so a second
// call changes nothing.
sql::Result<std::optional<SpecLink>> detach(sql::Db& db, std::int64_t spec) {
  BRELK_TRY_SET(link, by_id(db, spec));
  if (!link || link->state != SpecLinkState::Held) return std::optional<SpecLink>{};
  BRELK_TRY_SET(rev, threads::next_rev(db));
  // The end values go at once, but the branch stays readable on the detached row until a later
  // attach clears it.
  BRELK_TRY(db.run("UPDATE spec_link SET state = 'detached', rev = ?1, end_state = NULL, end_done = NULL, end_total = "
                   "NULL WHERE id = ?2",
                   rev, spec));
  BRELK_TRY(db.run("DELETE FROM task_hold WHERE spec = ?1", spec));
  // The flight row itself stays with both times NULL, so pin's maximum no longer counts this link.
  BRELK_TRY(db.run("UPDATE spec_flight SET pinned_at = NULL, active_at = NULL WHERE spec = ?1", spec));
  // Counted after the update, so the link just detached is included.
  BRELK_TRY_SET(detached, db.one_int("SELECT count(*) FROM spec_link WHERE project = ?1 AND state = 'detached'",
                                     link->project));
  // One call adds one detached row and removes at most one, which is enough to hold the number:
  // the 101st detached link pushes out the one with the lowest revision. The link just detached is
  // excluded from the choice because read_back must still find it below.
  if (detached.value_or(0) > kDetachedSpecKeep)
    BRELK_TRY(db.run("DELETE FROM spec_link WHERE id = (SELECT id FROM spec_link WHERE project = ?1 AND state = "
                     "'detached' AND id <> ?2 ORDER BY rev, id LIMIT 1)",
                     link->project, spec));
  BRELK_TRY_SET(row, read_back(db, spec));
  return std::optional<SpecLink>(std::move(row));
}

}  // namespace specs

// Held and detached links alike.
std::expected<std::vector<SpecLink>, TableWrite> spec_links(TableTx& tx, std::int64_t project) {
  return tx.read(
      [=](sql::Db& db) { return collect(db, link_sql("WHERE project = ?1 ORDER BY id"), specs::row_of, project); });
}

// The filter is on the project's state, not the link's, so detached links of active projects are
// listed too.
std::expected<std::vector<SpecLink>, TableWrite> spec_links_open(TableTx& tx) {
  return tx.read([](sql::Db& db) {
    return collect(db, link_sql("WHERE project IN (SELECT id FROM project WHERE state = 'active') ORDER BY id"),
                   specs::row_of);
  });
}

// Held links of every project, whether active or not.
std::expected<std::vector<SpecLink>, TableWrite> spec_links_held_all(TableTx& tx) {
  return tx.read([](sql::Db& db) { return collect(db, link_sql("WHERE state = 'held' ORDER BY id"), specs::row_of); });
}

std::expected<std::optional<SpecLink>, TableWrite> spec_link(TableTx& tx, std::int64_t id) {
  return tx.read([=](sql::Db& db) { return specs::by_id(db, id); });
}

// The flight row carries no project, so the join with spec_link supplies it. A link without a
// flight row does not appear.
std::expected<std::vector<SpecFlight>, TableWrite> spec_flights(TableTx& tx, std::int64_t project) {
  return tx.read([=](sql::Db& db) {
    return collect(db,
                   "SELECT f.spec, f.pinned_at, f.active_at FROM spec_flight f JOIN spec_link l ON l.id = f.spec "
                   "WHERE l.project = ?1 ORDER BY f.spec",
                   flight_of, project);
  });
}

std::expected<std::vector<SpecStoreRow>, TableWrite> spec_store_rows(TableTx& tx) {
  return tx.read([](sql::Db& db) {
    return collect(db, "SELECT root, id, canonical, listed_at FROM spec_store ORDER BY root", store_row_of);
  });
}

std::expected<AttachOutcome, TableWrite> spec_attach(TableTx& tx, const NewSpecLink& link, std::uint64_t limit) {
  return tx.write([&](sql::Db& db) { return specs::attach(db, link, limit); });
}

std::expected<std::optional<SpecLink>, TableWrite> spec_detach(TableTx& tx, std::int64_t id) {
  return tx.write([=](sql::Db& db) { return specs::detach(db, id); });
}

// Works on held and detached links alike. An empty answer means either that the link does not
// exist or that nothing differed.
std::expected<std::optional<SpecLink>, TableWrite> spec_set_read(TableTx& tx, std::int64_t id,
                                                                 const std::optional<std::string>& branch,
                                                                 bool has_plan) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::optional<SpecLink>> {
    BRELK_TRY_SET(link, specs::by_id(db, id));
    if (!link) return std::optional<SpecLink>{};
    // A reading that names no branch never clears a stored one.
    const auto next = branch ? branch : link->branch;
    // An unchanged reading takes no revision: with "main" stored, a reading with no branch and the
    // same plan flag stops here.
    if (next == link->branch && has_plan == link->has_plan) return std::optional<SpecLink>{};
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE spec_link SET branch = ?1, has_plan = ?2, rev = ?3 WHERE id = ?4", next,
                     has_plan ? 1 : 0, rev, id));
    BRELK_TRY_SET(row, read_back(db, id));
    return std::optional<SpecLink>(std::move(row));
  });
}

// The state check keeps the flight of a detached link empty. False also comes back when the stored
// time is already as late as the given one.
std::expected<bool, TableWrite> spec_set_active(TableTx& tx, std::int64_t id, std::int64_t at) {
  return tx.write([=](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY_SET(link, specs::by_id(db, id));
    if (!link || link->state != SpecLinkState::Held) return false;
    return specs::touch(db, id, at);
  });
}

std::expected<std::optional<std::int64_t>, TableWrite> spec_pin(TableTx& tx, std::int64_t id, std::int64_t at) {
  return tx.write([=](sql::Db& db) { return specs::pin(db, id, at); });
}

// The IS NOT NULL condition makes the change count tell whether a pin was really removed. The
// activity time stays.
std::expected<bool, TableWrite> spec_unpin(TableTx& tx, std::int64_t id) {
  return tx.write([=](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY(db.run("UPDATE spec_flight SET pinned_at = NULL WHERE spec = ?1 AND pinned_at IS NOT NULL", id));
    return db.changes() > 0;
  });
}

// The old rows go first, so an empty list leaves no stores, and every canonical value is lost and
// has to be set again with spec_store_set_canonical.
std::expected<void, TableWrite> spec_store_replace(TableTx& tx,
                                                   const std::vector<std::pair<std::string, std::string>>& stores,
                                                   std::int64_t listed_at) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(clear, db.prepare_once("DELETE FROM spec_store"));
    BRELK_TRY(clear.run());
    // Only a repeated root is skipped; a value that breaks a column check still fails.
    for (const auto& [root, id] : stores)
      BRELK_TRY(db.run("INSERT INTO spec_store (root, id, canonical, listed_at) VALUES (?1, ?2, NULL, ?3) ON CONFLICT "
                       "(root) DO NOTHING",
                       root, id, listed_at));
    return {};
  });
}

// A root that is not listed matches no row, and the call still succeeds.
std::expected<void, TableWrite> spec_store_set_canonical(TableTx& tx, const std::string& root,
                                                         const std::string& canonical) {
  return tx.write([&](sql::Db& db) {
    return db.run("UPDATE spec_store SET canonical = ?1 WHERE root = ?2", canonical, root);
  });
}

}  // namespace brelk::store
