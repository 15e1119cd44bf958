// Pull requests followed by projects and their fetched details.
#include "store/tables_pulls.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "store/tables_common.hpp"

namespace brelk::store {

namespace {

// Puts the blank before `tail` itself, so callers pass "WHERE ..." without one. The column list
// must keep the order in which row_of reads it.
std::string pull_sql(std::string_view tail) {
  return fmt::format("SELECT {} FROM pull_request {}", pulls::kPullColumns, tail);
}

// Rows whose project is active.
constexpr std::string_view kActive = "project IN (SELECT id FROM project WHERE state = 'active')";

// Expects the column order of the SELECT in detail(): key, node, viewer, body, updated_at,
// comments, unresolved, fetched_at.
sql::Result<DetailRow> detail_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  DetailRow d{r.text(0), r.text(1), r.opt_text(2), r.text(3), r.opt_i64(4), r.opt_i64(5), r.opt_i64(6), r.i64(7)};
  if (r.error) return std::unexpected(*r.error);
  return d;
}

// Mapper for queries that select a single text column, used for heads and for detail bodies.
sql::Result<std::string> text_of_row(const sql::Stmt& st) {
  rows::RowReader r(st);
  auto t = r.text(0);
  if (r.error) return std::unexpected(*r.error);
  return t;
}

// For use right after a write, when the row has to exist; here its absence is an error, whereas
// by_id answers with an empty optional.
sql::Result<PullRow> read_back(sql::Db& db, std::int64_t id) {
  BRELK_TRY_SET(row, pulls::by_id(db, id));
  if (!row) return std::unexpected(rows::no_rows());
  return *row;
}

}  // namespace

std::optional<std::uint32_t> PullRow::number() const { return pulls::number_of(key); }

namespace pulls {

// Takes the digits after the last '#', with one optional '+' before them. "x#42" gives 42 and
// "x#+7" gives 7, while "x", "x#", "x#+" and "x#4a" give nothing.
std::optional<std::uint32_t> number_of(std::string_view key) {
  const auto hash = key.rfind('#');
  if (hash == std::string_view::npos) return std::nullopt;
  auto digits = key.substr(hash + 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and cannot overflow 64 bits. "x#4294967295" is accepted and "x#4294967296" is not.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Reads the 21 columns by index, 0 to 20, and checks for a read error once at the end.
sql::Result<PullRow> row_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  PullRow p;
  p.id = r.i64(0);
  p.project = r.i64(1);
  p.folder = r.folder(2);
  p.key = r.text(3);
  p.url = r.text(4);
  p.source = r.text(5);
  p.steward = r.opt_i64(6);
  p.state = r.text(7);
  p.title = r.opt_text(8);
  p.head = r.opt_text(9);
  p.base = r.opt_text(10);
  p.review = r.opt_text(11);
  p.checks_total = r.opt_i64(12);
  p.checks_failing = r.opt_i64(13);
  p.checks_pending = r.opt_i64(14);
  p.comments = r.opt_i64(15);
  p.seen_at = r.opt_i64(16);
  p.added_at = r.i64(17);
  p.detached_at = r.opt_i64(18);
  p.rev = r.i64(19);
  p.folder_given = r.flag(20);
  if (r.error) return std::unexpected(*r.error);
  return p;
}

sql::Result<std::optional<PullRow>> by_id(sql::Db& db, std::int64_t id) {
  return first(db, pull_sql("WHERE id = ?1"), row_of, id);
}

// Detached rows are found too; attach_checked relies on that to tell a pull request that was
// detached from one never followed.
sql::Result<std::optional<PullRow>> of_key(sql::Db& db, std::int64_t project, const std::string& key) {
  return first(db, pull_sql("WHERE project = ?1 AND key = ?2"), row_of, project, key);
}

// Finds another active project that has this key attached through a folder on a different path,
// and answers that project's id, taking the lowest pull request id if there are several. Two
// projects sharing one path do not block each other. `IS NOT` compares NULL as a value, so if
// `folder` itself has no row, every attached row in another active project counts as elsewhere.
sql::Result<std::optional<std::int64_t>> live_elsewhere(sql::Db& db, std::int64_t project, const FolderId& folder,
                                                        const std::string& key) {
  // A row whose folder is gone counts as one on another path.
  return db.one_int(
      "SELECT p.project FROM pull_request p JOIN project pr ON pr.id = p.project LEFT JOIN folder f ON f.id = p.folder "
      "WHERE p.key = ?1 AND p.project <> ?2 AND p.detached_at IS NULL AND pr.state = 'active' AND (f.path IS NULL OR "
      "f.path IS NOT (SELECT path FROM folder WHERE id = ?3)) ORDER BY p.id LIMIT 1",
      key, project, folder.text());
}

// Starts the row in state 'unknown' without title, head or checks; set_pull_status fills those in.
// Performs no limit or duplicate check, which is the work of attach_checked.
sql::Result<PullRow> insert(sql::Db& db, const NewPull& p) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("INSERT INTO pull_request (project, folder, key, url, source, steward, state, added_at, rev, "
                   "folder_given) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'unknown', ?7, ?8, ?9)",
                   p.project, p.folder.text(), p.key, p.url, p.source, p.steward, p.added_at, rev,
                   p.folder_given ? 1 : 0));
  return read_back(db, db.last_insert_rowid());
}

// Decides what following a pull request means for the project. The checks run in a fixed order:
// held by another project, not yet known here, already attached, detached earlier. A source of
// "observed" is treated as weaker than any other: it may evict an old row to make room, but it
// does not bring back a detached one.
sql::Result<PullAttach> attach_checked(sql::Db& db, const NewPull& p, std::uint64_t limit) {
  using Kind = PullAttach::Kind;
  BRELK_TRY_SET(other, live_elsewhere(db, p.project, p.folder, p.key));
  // Comes before the lookup in the project itself, so this answer wins even if the project already
  // has a row for the key. The last field carries the other project's id.
  if (other) return PullAttach{Kind::HeldElsewhere, std::nullopt, other};
  BRELK_TRY_SET(found, of_key(db, p.project, p.key));
  const bool observed = p.source == "observed";
  if (!found) {
    BRELK_TRY_SET(n, db.one_int("SELECT count(*) FROM pull_request WHERE project = ?1", p.project));
    // Detached rows count towards the limit as well. With a limit of 3, two attached rows and one
    // detached row are already full.
    if (static_cast<std::uint64_t>(n.value_or(0)) >= limit) {
      // A request from any other source is refused outright and does not push out a row.
      if (!observed) return PullAttach{Kind::Full, std::nullopt, std::nullopt};
      // Review threads hold on to their pull request, and deleting them would lose the
      // review's comments: only a detached row without threads may make room.
      BRELK_TRY_SET(evict, db.one_int("SELECT id FROM pull_request p WHERE project = ?1 AND detached_at IS NOT NULL "
                                      "AND NOT EXISTS (SELECT 1 FROM thread t WHERE t.pull = p.id) ORDER BY "
                                      "detached_at, id LIMIT 1",
                                      p.project));
      if (!evict) {
        BRELK_TRY_SET(detached, db.one_int("SELECT count(*) FROM pull_request WHERE project = ?1 AND detached_at IS "
                                           "NOT NULL",
                                           p.project));
        // Logged only when detached rows exist but all have threads; a project filled with
        // attached rows is refused without a line in the log.
        if (detached.value_or(0) > 0)
          log::line(fmt::format("pull request {} not followed in project {}: the project follows {} pull requests "
                                "and every detached one has review threads",
                                p.key, p.project, n.value_or(0)));
        return PullAttach{Kind::Full, std::nullopt, std::nullopt};
      }
      // Frees exactly one slot for the insert below, so the project's row count ends where it
      // began.
      BRELK_TRY(db.run("DELETE FROM pull_request WHERE id = ?1", *evict));
    }
    BRELK_TRY_SET(row, insert(db, p));
    return PullAttach{Kind::Inserted, std::move(row), std::nullopt};
  }
  // The stored row is returned untouched; source, steward and folder from the request are ignored.
  if (!found->detached_at) return PullAttach{Kind::AlreadyAttached, std::move(found), std::nullopt};
  // A detach is kept against mere observation, so the row stays detached until a request with
  // another source arrives or undo_detach is called.
  if (observed) return PullAttach{Kind::DetachedBefore, std::nullopt, std::nullopt};
  BRELK_TRY_SET(rev, threads::next_rev(db));
  // Reuses the row, so its id and the threads tied to it survive, along with the last known state,
  // title and head. No limit check is needed because the detached row was already counted.
  BRELK_TRY(db.run("UPDATE pull_request SET detached_at = NULL, source = ?1, steward = ?2, folder = ?3, added_at = ?4, "
                   "folder_given = ?5, rev = ?6 WHERE id = ?7",
                   p.source, p.steward, p.folder.text(), p.added_at, p.folder_given ? 1 : 0, rev, found->id));
  BRELK_TRY_SET(row, read_back(db, found->id));
  return PullAttach{Kind::Reattached, std::move(row), std::nullopt};
}

}  // namespace pulls

std::expected<PullAttach, TableWrite> attach_checked(TableTx& tx, const NewPull& p, std::uint64_t limit) {
  return tx.write([&](sql::Db& db) { return pulls::attach_checked(db, p, limit); });
}

std::expected<std::optional<std::int64_t>, TableWrite> held_elsewhere(TableTx& tx, std::int64_t project,
                                                                      const FolderId& folder, const std::string& key) {
  return tx.read([&](sql::Db& db) { return pulls::live_elsewhere(db, project, folder, key); });
}

// Answers false, with no row changed, when the id is unknown, the pull request is already detached
// or its project is not active. A repeated call therefore keeps the first detach time.
std::expected<bool, TableWrite> detach_pull(TableTx& tx, std::int64_t id, std::int64_t at) {
  return tx.write([=](sql::Db& db) -> sql::Result<bool> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run(fmt::format("UPDATE pull_request SET detached_at = ?1, rev = ?2 WHERE id = ?3 AND detached_at IS "
                                 "NULL AND {}",
                                 kActive),
                     at, rev, id));
    return db.changes() == 1;
  });
}

// Empty when there was nothing to undo: an unknown id, a row still attached, or a project that is
// not active. Source, steward, folder and added_at stay as they were, unlike a reattach through
// attach_checked.
std::expected<std::optional<PullRow>, TableWrite> undo_detach(TableTx& tx, std::int64_t id) {
  return tx.write([=](sql::Db& db) -> sql::Result<std::optional<PullRow>> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run(fmt::format("UPDATE pull_request SET detached_at = NULL, rev = ?1 WHERE id = ?2 AND detached_at "
                                 "IS NOT NULL AND {}",
                                 kActive),
                     rev, id));
    // Tested before the read back, which would otherwise return an unchanged row as if it had been
    // restored.
    if (db.changes() != 1) return std::optional<PullRow>{};
    BRELK_TRY_SET(row, read_back(db, id));
    return std::optional<PullRow>(std::move(row));
  });
}

// Moves a pull request to another folder of its own project, and only while its folder is still
// open to correction.
std::expected<bool, TableWrite> rehome_pull(TableTx& tx, std::int64_t id, const FolderId& folder) {
  return tx.write([&](sql::Db& db) -> sql::Result<bool> {
    // The folder must belong to the pull request's project. For an unknown id the inner query is
    // NULL, the count is 0 and the answer is false.
    BRELK_TRY_SET(n, db.one_int("SELECT count(*) FROM folder WHERE id = ?1 AND project = (SELECT project FROM "
                                "pull_request WHERE id = ?2)",
                                folder.text(), id));
    if (n.value_or(0) == 0) return false;
    BRELK_TRY_SET(rev, threads::next_rev(db));
    // The row must come from source 'call', have no explicitly given folder, be attached and have
    // no head yet. Once set_pull_status has stored a head, the folder stays put. The last
    // condition turns a move to the same folder into false, with no new revision on the row.
    BRELK_TRY(db.run("UPDATE pull_request SET folder = ?1, rev = ?2 WHERE id = ?3 AND source = 'call' AND folder_given "
                     "= 0 AND detached_at IS NULL AND head IS NULL AND folder <> ?1",
                     folder.text(), rev, id));
    return db.changes() > 0;
  });
}

// Writes a fetched status only if it differs from the stored one. Empty means either an unknown id
// or no change, and callers cannot tell the two apart.
std::expected<std::optional<PullRow>, TableWrite> set_pull_status(TableTx& tx, std::int64_t id,
                                                                  const PullStatus& s, std::int64_t seen_at) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::optional<PullRow>> {
    BRELK_TRY_SET(row, pulls::by_id(db, id));
    if (!row) return std::optional<PullRow>{};
    // Must cover every status field the UPDATE below writes: a field left out here would lose a
    // change that touches it alone. An equal status takes no revision and also leaves seen_at
    // alone, so seen_at holds the time given with the last differing status.
    if (row->state == s.state && row->title == s.title && row->head == s.head && row->base == s.base &&
        row->review == s.review && row->checks_total == s.checks_total && row->checks_failing == s.checks_failing &&
        row->checks_pending == s.checks_pending && row->comments == s.comments)
      return std::optional<PullRow>{};
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE pull_request SET state = ?1, title = ?2, head = ?3, base = ?4, review = ?5, checks_total "
                     "= ?6, checks_failing = ?7, checks_pending = ?8, comments = ?9, seen_at = ?10, rev = ?11 WHERE "
                     "id = ?12",
                     s.state, s.title, s.head, s.base, s.review, s.checks_total, s.checks_failing, s.checks_pending,
                     s.comments, seen_at, rev, id));
    BRELK_TRY_SET(back, read_back(db, id));
    return std::optional<PullRow>(std::move(back));
  });
}

std::expected<std::optional<PullRow>, TableWrite> pull(TableTx& tx, std::int64_t id) {
  return tx.read([=](sql::Db& db) { return pulls::by_id(db, id); });
}

std::expected<std::optional<PullRow>, TableWrite> pull_of_key(TableTx& tx, std::int64_t project,
                                                              const std::string& key) {
  return tx.read([&](sql::Db& db) { return pulls::of_key(db, project, key); });
}

// Looks across active projects; when several follow the key, the row with the lowest id is taken.
std::expected<std::optional<PullRow>, TableWrite> live_pull_of_key(TableTx& tx, const std::string& key) {
  return tx.read([&](sql::Db& db) {
    return first(db,
                 pull_sql(fmt::format("WHERE key = ?1 AND detached_at IS NULL AND {} ORDER BY id LIMIT 1", kActive)),
                 pulls::row_of, key);
  });
}

// Same filter and order as live_pull_of_key without its limit, so the first element here is the
// row that function returns.
std::expected<std::vector<PullRow>, TableWrite> live_pulls_of_key(TableTx& tx, const std::string& key) {
  return tx.read([&](sql::Db& db) {
    return collect(db, pull_sql(fmt::format("WHERE key = ?1 AND detached_at IS NULL AND {} ORDER BY id", kActive)),
                   pulls::row_of, key);
  });
}

// Includes detached rows, and applies whatever state the project is in.
std::expected<std::vector<PullRow>, TableWrite> pulls_of(TableTx& tx, std::int64_t project) {
  return tx.read(
      [=](sql::Db& db) { return collect(db, pull_sql("WHERE project = ?1 ORDER BY id"), pulls::row_of, project); });
}

// Filters on the project's state alone, so detached rows and pull requests of any state are
// included.
std::expected<std::vector<PullRow>, TableWrite> open_pulls(TableTx& tx) {
  return tx.read([](sql::Db& db) {
    return collect(db, pull_sql(fmt::format("WHERE {} ORDER BY id", kActive)), pulls::row_of);
  });
}

// The counterpart filter: attached rows only, but of projects in any state, archived ones
// included.
std::expected<std::vector<PullRow>, TableWrite> pulls_attached_all(TableTx& tx) {
  return tx.read([](sql::Db& db) {
    return collect(db, pull_sql("WHERE detached_at IS NULL ORDER BY id"), pulls::row_of);
  });
}

// Searches all projects and detached rows too, and takes the head from the row with the highest
// revision. Rows without a head are skipped, so a newly added row does not hide a head known from
// an older one.
std::expected<std::optional<std::string>, TableWrite> known_head(TableTx& tx, const std::string& key) {
  return tx.read([&](sql::Db& db) {
    return first(db, "SELECT head FROM pull_request WHERE key = ?1 AND head IS NOT NULL ORDER BY rev DESC LIMIT 1",
                 text_of_row, key);
  });
}

// Keeps one row per key, shared by the projects that follow it. On a conflict every other column
// is replaced, so an empty optional in `d` clears the stored value instead of keeping it.
std::expected<void, TableWrite> detail_put(TableTx& tx, const DetailRow& d) {
  return tx.write([&](sql::Db& db) {
    return db.run("INSERT INTO pull_detail (key, node, viewer, body, updated_at, comments, unresolved, fetched_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (key) DO UPDATE SET node = excluded.node, "
                  "viewer = excluded.viewer, body = excluded.body, updated_at = excluded.updated_at, comments = "
                  "excluded.comments, unresolved = excluded.unresolved, fetched_at = excluded.fetched_at",
                  d.key, d.node, d.viewer, d.body, d.updated_at, d.comments, d.unresolved, d.fetched_at);
  });
}

// Column order must match detail_of; a key whose details were not stored gives an empty optional.
std::expected<std::optional<DetailRow>, TableWrite> detail(TableTx& tx, const std::string& key) {
  return tx.read([&](sql::Db& db) {
    return first(db,
                 "SELECT key, node, viewer, body, updated_at, comments, unresolved, fetched_at FROM pull_detail "
                 "WHERE key = ?1",
                 detail_of, key);
  });
}

// Rowid order stays stable across refreshes, because the upsert in detail_put updates the existing
// row in place.
std::expected<std::vector<std::string>, TableWrite> detail_bodies(TableTx& tx) {
  return tx.read([](sql::Db& db) { return collect(db, "SELECT body FROM pull_detail ORDER BY rowid", text_of_row); });
}

}  // namespace brelk::store
