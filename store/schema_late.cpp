// Schema steps 16 to 25: the thread tables keyed by project and their later columns.
#include <sqlite3.h>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "store/schema.hpp"

namespace brelk::store::schema {

namespace {

// Spliced into both the step 16 form and `thread_form_23`, between two column definitions, so it
// starts on a new line and ends with a comma. `length` of a BLOB counts bytes: `anchor` holds
// exactly 16 and `context` exactly 384, and a row with any other size is refused.
constexpr std::string_view kPlace = R"(
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  line INTEGER NOT NULL CHECK (line >= 1),
  span INTEGER NOT NULL CHECK (span BETWEEN 0 AND 9999),
  anchor BLOB NOT NULL CHECK (length(anchor) = 16),
  context BLOB NOT NULL CHECK (length(context) = 384),
  snippet TEXT,
  outdated INTEGER NOT NULL DEFAULT 0 CHECK (outdated IN (0, 1)),
  reanchor INTEGER NOT NULL DEFAULT 0 CHECK (reanchor IN (0, 1)),
  gen INTEGER NOT NULL DEFAULT 0,
  unlinked TEXT,)";

// Columns of `thread` from version 16 on, up to `held_fixed`.
constexpr std::string_view kThread16 =
    "id, project, folder, path, line, span, anchor, context, snippet, outdated, reanchor, gen, "
    "unlinked, state, turn, author, created_at, rev, agent, agent_by_hand, held_fixed";
// ... and the columns that step 23 added after `fixed_at`.
constexpr std::string_view kThread23 =
    "kind, origin, pull, remote_id, remote_total, original_line, side, diff_hunk, sync_error";

// Returns the text after the table name, as `rebuild` wants it: step 23 passes false, step 25
// true. SQLite takes column definitions before table constraints, so the extra columns and the
// extra CHECK go into separate holes, and the CHECK brings its own leading comma. The shared
// CHECKs tie the kinds together: a local thread has no `pull` and is a 'line'; a github thread is
// 'pull' exactly when it has no `remote_id`. So a github row with kind 'file' and a NULL
// `remote_id` is refused.
std::string thread_form_23(bool final) {
  return fmt::format(R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),{}
  state TEXT NOT NULL CHECK (state IN ('pending', 'held', 'open', 'fixed', 'resolved')),
  turn TEXT NOT NULL CHECK (turn IN ('you', 'agent', 'reviewer')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent', 'reviewer')),
  created_at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  agent INTEGER REFERENCES agent (id),
  agent_by_hand INTEGER NOT NULL DEFAULT 0 CHECK (agent_by_hand IN (0, 1)),
  held_fixed INTEGER NOT NULL DEFAULT 0 CHECK (held_fixed IN (0, 1)),
  fixed_at INTEGER,
  kind TEXT NOT NULL DEFAULT 'line' CHECK (kind IN ('line', 'file', 'pull')),
  origin TEXT NOT NULL DEFAULT 'local' CHECK (origin IN ('local', 'github')),
  pull INTEGER REFERENCES pull_request (id),
  remote_id TEXT CHECK (remote_id IS NULL OR octet_length(remote_id) BETWEEN 1 AND 128),
  remote_total INTEGER,
  original_line INTEGER,
  side TEXT CHECK (side IN ('left', 'right')),
  diff_hunk TEXT CHECK (diff_hunk IS NULL OR octet_length(diff_hunk) <= 8192),
  sync_error TEXT,{}
  CHECK ((origin = 'local') = (pull IS NULL)),
  CHECK (origin = 'github' OR kind = 'line'),
  CHECK ((kind = 'pull') = (origin = 'github' AND remote_id IS NULL)){}
) STRICT)",
                     kPlace,
                     final ? R"(
  merged_into INTEGER REFERENCES thread (id) ON DELETE SET NULL,
  title TEXT CHECK (title IS NULL OR octet_length(title) BETWEEN 1 AND 160),
  ungrouped_by_user INTEGER NOT NULL DEFAULT 0 CHECK (ungrouped_by_user IN (0, 1)),)"
                           : "",
                     final ? R"(,
  CHECK (merged_into IS NULL OR (merged_into <> id AND origin = 'local')))"
                           : "");
}

// Runs as the `after` text of `rebuild`, once the old table is dropped and its index names are
// free again. Step 23 runs it too, since dropping a table drops its indexes.
constexpr std::string_view kThreadIndexes16 = R"(
CREATE INDEX thread_by_project ON thread (project, id);
CREATE INDEX thread_by_file ON thread (folder, path);
CREATE INDEX thread_by_rev ON thread (rev);
CREATE INDEX thread_by_turn ON thread (project, turn);
CREATE INDEX thread_by_agent ON thread (agent);)";

// The partial indexes leave local threads out. `thread_remote` allows a remote id once per pull,
// and `thread_talk` allows one thread of kind 'pull' per pull, which has no remote id and so would
// slip past the first index.
constexpr std::string_view kThreadIndexes23 = R"(
CREATE UNIQUE INDEX thread_remote ON thread (pull, remote_id) WHERE remote_id IS NOT NULL;
CREATE UNIQUE INDEX thread_talk ON thread (pull) WHERE kind = 'pull';
CREATE INDEX thread_by_pull ON thread (pull) WHERE pull IS NOT NULL;)";

// The full column list of `comment_form(false)`, used by step 24 to copy. A column missing here
// would lose its data without an error if it is nullable or has a default.
constexpr std::string_view kComment23 =
    "id, thread, author, body, pending, created_at, edited_at, published_at, token, rev, "
    "visibility, remote_id, remote_author, remote_kind, verdict, url, tried_at, sync_error";

// The form after the table name: step 23 uses it without the identity columns, step 24 with them.
// Sizes are in bytes, so a body of two-byte characters reaches the 262144 limit at 131072 of them.
// `token` is UNIQUE but may be NULL in many rows. With identity, an icon, model or harness needs a
// name beside it, while a name may stand alone.
std::string comment_form(bool identity) {
  return fmt::format(R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread INTEGER NOT NULL REFERENCES thread (id) ON DELETE CASCADE,
  author TEXT NOT NULL CHECK (author IN ('you', 'agent', 'reviewer')),
  body TEXT NOT NULL CHECK (octet_length(body) BETWEEN 1 AND 262144),
  pending INTEGER NOT NULL CHECK (pending IN (0, 1)),
  created_at INTEGER NOT NULL,
  edited_at INTEGER,
  published_at INTEGER,
  token TEXT UNIQUE,
  rev INTEGER NOT NULL,
  visibility TEXT NOT NULL DEFAULT 'local' CHECK (visibility IN ('local', 'github')),
  remote_id TEXT CHECK (remote_id IS NULL OR octet_length(remote_id) BETWEEN 1 AND 128),
  remote_author TEXT CHECK (remote_author IS NULL OR octet_length(remote_author) <= 256),
  remote_kind TEXT CHECK (remote_kind IN ('person', 'team', 'bot')),
  verdict TEXT CHECK (verdict IN ('approved', 'changes', 'commented', 'dismissed')),
  url TEXT CHECK (url IS NULL OR octet_length(url) <= 512),
  tried_at INTEGER,
  sync_error TEXT,{}
  CHECK (visibility = 'github' OR remote_id IS NULL){}
) STRICT)",
                     identity ? R"(
  agent_id INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  identity_name TEXT CHECK (identity_name IS NULL OR octet_length(identity_name) BETWEEN 1 AND 64),
  identity_icon TEXT CHECK (identity_icon IS NULL OR octet_length(identity_icon) BETWEEN 1 AND 64),
  identity_model TEXT CHECK (identity_model IS NULL OR octet_length(identity_model) BETWEEN 1 AND 64),
  identity_harness TEXT CHECK (identity_harness IS NULL OR octet_length(identity_harness) BETWEEN 1 AND 64),)"
                              : "",
                     identity ? R"(,
  CHECK (identity_name IS NOT NULL OR (identity_icon IS NULL AND identity_model IS NULL AND identity_harness IS NULL)))"
                              : "");
}

// A remote id is unique within its thread, not across the table; comments without one are outside
// that index.
constexpr std::string_view kCommentIndexes = R"(
CREATE INDEX comment_by_thread ON comment (thread);
CREATE INDEX comment_by_rev ON comment (rev);
CREATE UNIQUE INDEX comment_remote ON comment (thread, remote_id) WHERE remote_id IS NOT NULL;)";

}  // namespace

// The order matters: orphans go first because the new `project` column is NOT NULL, then the table
// is rebuilt, and the review tables are dropped last because the copy still reads them.
sql::Result<void> to_version_16(sql::Db& db) {
  // A thread takes the first project found through its review, its held project, its agent or
  // its folder. A row that finds none cannot be placed; it goes (with its comments) rather than
  // failing the upgrade, which would keep the daemon from ever starting on this file.
  const std::string project_of =
      "coalesce((SELECT r.project FROM review r WHERE r.id = t.review), t.held_project,"
      " (SELECT a.project FROM agent a WHERE a.id = t.agent),"
      " (SELECT f.project FROM folder f WHERE f.id = t.folder))";
  // The expression refers to the alias `t`, so each query that uses it must name the thread table
  // that way.
  auto orphans = db.one_int(fmt::format("SELECT count(*) FROM thread t WHERE {} IS NULL", project_of));
  if (!orphans) return std::unexpected(orphans.error());
  if (orphans->value_or(0) > 0) {
    log::line(fmt::format("the upgrade drops {} review threads that belong to no project",
                          orphans->value_or(0)));
    // The orphan ids are fixed in a temporary table so that both deletes work on the same set.
    // Comments go first, leaving none that points at a deleted thread.
    if (auto r = db.exec(fmt::format(
            "CREATE TEMP TABLE thread_orphan AS SELECT id FROM thread t WHERE {} IS NULL;"
            "DELETE FROM comment WHERE thread IN (SELECT id FROM thread_orphan);"
            "DELETE FROM thread WHERE id IN (SELECT id FROM thread_orphan);"
            "DROP TABLE thread_orphan;",
            project_of));
        !r)
      return r;
  }
  // Here `turn` and `author` still refuse 'reviewer'; `thread_form_23` widens them.
  const std::string create = fmt::format(R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),{}
  state TEXT NOT NULL CHECK (state IN ('pending', 'held', 'open', 'fixed', 'resolved')),
  turn TEXT NOT NULL CHECK (turn IN ('you', 'agent')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  created_at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  agent INTEGER REFERENCES agent (id),
  agent_by_hand INTEGER NOT NULL DEFAULT 0 CHECK (agent_by_hand IN (0, 1)),
  held_fixed INTEGER NOT NULL DEFAULT 0 CHECK (held_fixed IN (0, 1))
) STRICT)",
                                         kPlace);
  // The SELECT must yield its values in the order of `kThread16`, with the found project second.
  // An 'open' or 'fixed' thread of an approved review becomes 'resolved', while 'held' and
  // 'pending' stay. Without a review the subquery is NULL, the WHEN is not true, and the state is
  // kept.
  const std::string copy = fmt::format(
      "INSERT INTO thread_new ({0}) SELECT t.id, {1}, t.folder, t.path, t.line, t.span, t.anchor,"
      " t.context, t.snippet, t.outdated, t.reanchor, t.gen, t.unlinked,"
      " CASE WHEN t.state NOT IN ('held', 'pending') AND"
      "   (SELECT r.state FROM review r WHERE r.id = t.review) = 'approved'"
      "   THEN 'resolved' ELSE t.state END,"
      " t.turn, t.author, t.created_at, t.rev, t.agent, t.agent_by_hand, t.held_fixed FROM thread t",
      kThread16, project_of);
  if (auto r = rebuild(db, "thread", create, copy, kThreadIndexes16); !r) return r;
  // `thread_gone` has no foreign key on `project`, so its rows neither block the deletion of a
  // project nor vanish with it. The index serves reads of one project's deletions in `rev` order.
  if (auto r = db.exec(R"(
DROP TABLE review_current;
DROP TABLE review_gone;
DROP TABLE review;
CREATE TABLE thread_gone (
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX thread_gone_by_project ON thread_gone (project, rev);)");
      !r)
    return r;
  return foreign_key_check(db);
}

// There is no IF EXISTS, so a file that lacks one of these tables fails the step.
sql::Result<void> to_version_17(sql::Db& db) {
  return db.exec("DROP TABLE file_name; DROP TABLE file_level; DROP TABLE file_since;");
}

// The reference is also the primary key: a spec has at most one row, which goes when its
// `spec_link` row goes.
sql::Result<void> to_version_18(sql::Db& db) {
  return db.exec(R"(
CREATE TABLE spec_flight (
  spec INTEGER PRIMARY KEY REFERENCES spec_link (id) ON DELETE CASCADE,
  pinned_at INTEGER,
  active_at INTEGER
) STRICT;)");
}

// One row per project. `length` of TEXT counts characters, so this limit is not one of bytes as
// the `octet_length` limits are.
sql::Result<void> to_version_19(sql::Db& db) {
  return db.exec(R"(
CREATE TABLE brief_mark (
  project INTEGER PRIMARY KEY REFERENCES project (id) ON DELETE CASCADE,
  interacted_at INTEGER NOT NULL,
  snapped_at INTEGER,
  snapshot TEXT CHECK (snapshot IS NULL OR length(snapshot) <= 65536)
) STRICT;)");
}

// A NOT NULL column can be added to a table only with a non-NULL default; existing agents get
// `outside` 0 and `pid` NULL.
sql::Result<void> to_version_20(sql::Db& db) {
  return db.exec(R"(
ALTER TABLE agent ADD COLUMN outside INTEGER NOT NULL DEFAULT 0 CHECK (outside IN (0, 1));
ALTER TABLE agent ADD COLUMN pid INTEGER;)");
}

// The text is part of the key, so the same number with changed text is a new row with its own
// `first_seen` and `since`.
sql::Result<void> to_version_21(sql::Db& db) {
  return db.exec(R"(
CREATE TABLE task_wait (
  project INTEGER NOT NULL REFERENCES project (id) ON DELETE CASCADE,
  spec INTEGER NOT NULL REFERENCES spec_link (id) ON DELETE CASCADE,
  number TEXT NOT NULL,
  text TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  since INTEGER NOT NULL,
  PRIMARY KEY (project, spec, number, text)
) STRICT, WITHOUT ROWID;)");
}

// Existing threads get NULL, even those already 'fixed'. Step 23 therefore copies `fixed_at` by
// name, apart from `kThread16`.
sql::Result<void> to_version_22(sql::Db& db) {
  return db.exec("ALTER TABLE thread ADD COLUMN fixed_at INTEGER;");
}

// ALTER TABLE cannot widen a CHECK or add a table constraint, so both tables are rebuilt. The copy
// leaves the new thread columns out, and the defaults satisfy the CHECKs: origin 'local' with a
// NULL `pull`, and kind 'line'.
sql::Result<void> to_version_23(sql::Db& db) {
  if (auto r = rebuild(db, "thread", thread_form_23(false),
                       fmt::format("INSERT INTO thread_new ({0}, fixed_at) SELECT {0}, fixed_at FROM thread",
                                   kThread16),
                       fmt::format("{}{}", kThreadIndexes16, kThreadIndexes23));
      !r)
    return r;
  // The remaining columns fall to their defaults: `visibility` becomes 'local' and `remote_id`
  // NULL, which the CHECK on the two accepts.
  constexpr std::string_view old_comment =
      "id, thread, author, body, pending, created_at, edited_at, published_at, token, rev";
  if (auto r = rebuild(db, "comment", comment_form(false),
                       fmt::format("INSERT INTO comment_new ({0}) SELECT {0} FROM comment", old_comment),
                       kCommentIndexes);
      !r)
    return r;
  if (auto r = db.exec(R"(
CREATE TABLE pull_detail (
  key TEXT PRIMARY KEY,
  node TEXT NOT NULL CHECK (octet_length(node) BETWEEN 1 AND 128),
  viewer TEXT CHECK (viewer IS NULL OR octet_length(viewer) <= 256),
  body TEXT NOT NULL CHECK (json_valid(body) AND octet_length(body) <= 1048576),
  updated_at INTEGER,
  comments INTEGER,
  unresolved INTEGER,
  fetched_at INTEGER NOT NULL
) STRICT;)");
      !r)
    return r;
  return foreign_key_check(db);
}

// The copy leaves the identity columns NULL, which their CHECK accepts because the icon, model and
// harness are NULL along with the name.
sql::Result<void> to_version_24(sql::Db& db) {
  if (auto r = rebuild(db, "comment", comment_form(true),
                       fmt::format("INSERT INTO comment_new ({0}) SELECT {0} FROM comment", kComment23),
                       fmt::format("{}\nCREATE INDEX comment_by_agent ON comment (agent_id) "
                                   "WHERE agent_id IS NOT NULL;",
                                   kCommentIndexes));
      !r)
    return r;
  return foreign_key_check(db);
}

sql::Result<void> to_version_25(sql::Db& db) {
  std::vector<std::string> saved;
  {
    // The index and trigger texts must be read before `rebuild` drops the table, which drops them
    // too. Automatic indexes have a NULL `sql` and come back with the table form. The inner scope
    // finalizes this query before the schema changes.
    auto st = db.prepare_once(
        "SELECT sql FROM sqlite_master WHERE tbl_name = 'thread' AND type IN ('index', 'trigger') "
        "AND sql IS NOT NULL ORDER BY rowid");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      saved.push_back(st->text(0));
    }
  }
  std::string after;
  // The stored text carries no closing semicolon, so one is added to let `exec` run them as a
  // script.
  for (const auto& s : saved) after += s + ";\n";
  after += "CREATE INDEX thread_by_merged ON thread (merged_into) WHERE merged_into IS NOT NULL;";
  // Foreign key enforcement has to be off when the old table is dropped: with it on, SQLite first
  // deletes the rows, and the cascade would take their comments. Old rows get NULL for
  // `merged_into` and `title`, and 0 for `ungrouped_by_user`.
  if (auto r = rebuild(db, "thread", thread_form_23(true),
                       fmt::format("INSERT INTO thread_new ({0}, fixed_at, {1}) SELECT {0}, fixed_at, "
                                   "{1} FROM thread",
                                   kThread16, kThread23),
                       after);
      !r)
    return r;
  return foreign_key_check(db);
}

// A deleted thread keeps the file it lay on, so that a read of one file's threads hears of its
// deletion too; rows written before this step have neither.
sql::Result<void> to_version_26(sql::Db& db) {
  // Both columns are nullable because ADD COLUMN refuses NOT NULL without a default.
  return db.exec(R"(
ALTER TABLE thread_gone ADD COLUMN folder TEXT;
ALTER TABLE thread_gone ADD COLUMN path TEXT;)");
}

}  // namespace brelk::store::schema
