/*
 * Builds and upgrades the store's SQLite tables, with one function per schema version, listed in
 * order by steps(). Simple steps run a block of SQL; others also read rows and write new ones, or
 * copy a table into a new form when a primary key or CHECK changes. That copy goes through
 * rebuild() or is written out in the step, with read_seq and restore_seq carrying the
 * AUTOINCREMENT counter across. The helpers return the first error at once and begin no
 * transaction, so statements already run stay in whatever transaction the caller holds.
 */
#include "store/schema.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "store/table_tx.hpp"

namespace brelk::store::schema {

// The outer Result reports a failed query. The inner optional is empty when the table has no
// counter row, as before its first insert or when it has no AUTOINCREMENT column.
sql::Result<std::optional<std::int64_t>> read_seq(sql::Db& db, std::string_view table) {
  return db.one_int("SELECT seq FROM sqlite_sequence WHERE name = ?1", table);
}

// Keeps a new id from repeating one given out before the table was replaced. If the counter was 12
// but the highest copied row is 9, the counter stands at 9 after the copy; max(9, 12) puts it back
// to 12 and the next row gets 13.
sql::Result<void> restore_seq(sql::Db& db, std::string_view table, std::int64_t seq) {
  if (auto r = db.run("UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = ?2", seq, table); !r)
    return r;
  // A table whose copy moved no rows has no counter row, so the UPDATE matches nothing and the row
  // is inserted here. A match counts as a change even when the value stays the same.
  if (db.changes() == 0)
    return db.run("INSERT INTO sqlite_sequence (name, seq) VALUES (?2, ?1)", seq, table);
  return {};
}

// Replaces a table while keeping its name. `create` is the column list with its parentheses and
// any table options, `copy` must fill the table under its `_new` name, and `after` runs once that
// table has the final name. Identifiers can't be bound, so the name goes into the SQL text and
// must be a plain word. With foreign keys enforced, DROP TABLE deletes the rows first and sets off
// the ON DELETE actions of tables that refer to it; such a table needs the extra copy that
// to_version_10 makes.
sql::Result<void> rebuild(sql::Db& db, std::string_view table, std::string_view create,
                          std::string_view copy, std::string_view after) {
  // Read before the DROP, which removes the table's row from sqlite_sequence.
  auto seq = read_seq(db, table);
  if (!seq) return std::unexpected(seq.error());
  if (auto r = db.exec(fmt::format("CREATE TABLE {}_new {}", table, create)); !r) return r;
  if (auto r = db.exec(copy); !r) return r;
  if (auto r = db.exec(fmt::format("DROP TABLE {}", table)); !r) return r;
  if (auto r = db.exec(fmt::format("ALTER TABLE {}_new RENAME TO {}", table, table)); !r) return r;
  // Indexes belong in `after`: the old ones go away with the old table, and until then their names
  // are taken.
  if (!after.empty())
    if (auto r = db.exec(after); !r) return r;
  // Empty for a table without AUTOINCREMENT, such as review_current, and then there is nothing to
  // restore.
  if (*seq) return restore_seq(db, table, **seq);
  return {};
}

// Looks through the whole database, whether or not foreign keys are being enforced, so a broken
// reference in a table the step didn't touch fails the step too.
sql::Result<void> foreign_key_check(sql::Db& db) {
  auto n = db.one_int("SELECT count(*) FROM pragma_foreign_key_check");
  if (!n) return std::unexpected(n.error());
  if (n->value_or(0) > 0) {
    return std::unexpected(sql::Error{
        SQLITE_CONSTRAINT_FOREIGNKEY,
        fmt::format("{} rows break a foreign key after the rebuild", n->value_or(0))});
  }
  return {};
}

// ---- the steps ----

sql::Result<void> to_version_1(sql::Db& db) {
  // octet_length counts bytes, so the 65536 limit is on the stored size of the body and not on its
  // number of characters. A body that isn't well-formed JSON fails the insert.
  return db.exec(R"(
CREATE TABLE record (
  name TEXT NOT NULL PRIMARY KEY,
  body TEXT NOT NULL CHECK (json_valid(body)) CHECK (octet_length(body) <= 65536)
) STRICT;)");
}

sql::Result<void> to_version_2(sql::Db& db) {
  // In the first two tables the key spans folder and level, plus name in file_name, so a
  // combination is stored once. file_since gets a single row with the time of this upgrade in Unix
  // seconds.
  return db.exec(R"(
CREATE TABLE file_level (folder TEXT NOT NULL, level TEXT NOT NULL,
  PRIMARY KEY (folder, level)) STRICT, WITHOUT ROWID;
CREATE TABLE file_name (folder TEXT NOT NULL, level TEXT NOT NULL, name TEXT NOT NULL,
  new INTEGER NOT NULL, PRIMARY KEY (folder, level, name)) STRICT, WITHOUT ROWID;
CREATE TABLE file_since (at INTEGER NOT NULL) STRICT;
INSERT INTO file_since (at) VALUES (unixepoch());)");
}

sql::Result<void> to_version_3(sql::Db& db) {
  // Deleting a review takes its threads, their comments and its review_current row with it through
  // the cascades. review_gone has no foreign key, so its rows don't depend on a review existing. A
  // UNIQUE token still allows many rows without one, since SQLite treats NULLs as distinct. The
  // `rev` value starts at 0; for `epoch` the mask drops the sign bit of random() and max turns 0
  // into 1, so it lies between 1 and 9007199254740991.
  return db.exec(R"(
CREATE TABLE review (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace TEXT NOT NULL,
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  state TEXT NOT NULL CHECK (state IN ('drafting', 'published', 'approved')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  created_at INTEGER NOT NULL,
  token TEXT UNIQUE,
  sent_at INTEGER,
  approved_at INTEGER,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX review_by_workspace ON review (workspace, rev);
CREATE TABLE review_current (
  workspace TEXT NOT NULL PRIMARY KEY,
  review INTEGER NOT NULL REFERENCES review (id) ON DELETE CASCADE
) STRICT;
CREATE TABLE thread (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  review INTEGER NOT NULL REFERENCES review (id) ON DELETE CASCADE,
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
  unlinked TEXT,
  state TEXT NOT NULL CHECK (state IN ('pending', 'open', 'fixed', 'resolved')),
  turn TEXT NOT NULL CHECK (turn IN ('you', 'agent')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  created_at INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX thread_by_review ON thread (review, id);
CREATE INDEX thread_by_file ON thread (folder, path);
CREATE INDEX thread_by_rev ON thread (rev);
CREATE INDEX thread_by_turn ON thread (review, turn);
CREATE TABLE comment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  thread INTEGER NOT NULL REFERENCES thread (id) ON DELETE CASCADE,
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  body TEXT NOT NULL CHECK (octet_length(body) BETWEEN 1 AND 8000),
  pending INTEGER NOT NULL CHECK (pending IN (0, 1)),
  created_at INTEGER NOT NULL,
  edited_at INTEGER,
  published_at INTEGER,
  token TEXT UNIQUE,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX comment_by_thread ON comment (thread);
CREATE INDEX comment_by_rev ON comment (rev);
CREATE TABLE review_gone (
  id INTEGER PRIMARY KEY,
  workspace TEXT NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX review_gone_by_workspace ON review_gone (workspace, rev);
CREATE TABLE review_meta (key TEXT NOT NULL PRIMARY KEY, value INTEGER NOT NULL) STRICT;
INSERT INTO review_meta (key, value) VALUES ('rev', 0);
INSERT INTO review_meta (key, value) VALUES ('epoch', max(1, random() & 9007199254740991));)");
}

sql::Result<void> to_version_4(sql::Db& db) {
  // json_type gives SQL NULL when the path is absent, so a body of {"sidebar":null} is kept and {}
  // is deleted. name is the primary key, so at most one row goes.
  return db.exec(
      "DELETE FROM record WHERE name = 'layout' AND json_type(body, '$.sidebar') IS NULL");
}

sql::Result<void> to_version_5(sql::Db& db) {
  // session is part of both keys, so the same file can have one row per session. The default of 0
  // doesn't clash with a session's id, as AUTOINCREMENT ids start at 1, and a REFERENCES clause
  // would reject it because no session row has that id.
  return db.exec(R"(
CREATE TABLE file_author (
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  session INTEGER NOT NULL DEFAULT 0,
  author TEXT NOT NULL CHECK (author IN ('you', 'unattributed')),
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  PRIMARY KEY (folder, path, session)
) STRICT, WITHOUT ROWID;
CREATE TABLE file_viewed (
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  session INTEGER NOT NULL DEFAULT 0,
  mtime TEXT NOT NULL,
  size INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (folder, path, session)
) STRICT, WITHOUT ROWID;)");
}

sql::Result<void> to_version_6(sql::Db& db) {
  // session_open lets a folder have one open session and any number of ended ones, because the
  // index covers open rows only; rows with a NULL folder don't clash. While foreign keys are
  // enforced, SQLite accepts an added REFERENCES column only with a NULL default, so existing
  // reviews start with no session.
  if (auto r = db.exec(R"(
CREATE TABLE session (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace TEXT NOT NULL,
  parent INTEGER REFERENCES session (id),
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  folder TEXT,
  path TEXT,
  repository TEXT,
  branch TEXT,
  base TEXT,
  made_by TEXT NOT NULL CHECK (made_by IN ('you', 'offer', 'agent')),
  worktree INTEGER NOT NULL DEFAULT 0 CHECK (worktree IN (0, 1)),
  state TEXT NOT NULL CHECK (state IN ('open', 'ended')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  ended_head TEXT,
  rev INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX session_open ON session (folder) WHERE state = 'open';
CREATE INDEX session_by_workspace ON session (workspace, rev);
ALTER TABLE review ADD COLUMN session INTEGER REFERENCES session (id);)");
      !r)
    return r;
  // The primary key grows from workspace to (workspace, session), which needs a new table. Rows
  // that were there go under session 0, so a workspace keeps its current review and can add one
  // per session. No table refers to review_current, so dropping it sets off no cascade.
  return rebuild(db, "review_current", R"((
  workspace TEXT NOT NULL,
  session INTEGER NOT NULL DEFAULT 0,
  review INTEGER NOT NULL REFERENCES review (id) ON DELETE CASCADE,
  PRIMARY KEY (workspace, session)
) STRICT)",
                 "INSERT INTO review_current_new (workspace, session, review) "
                 "SELECT workspace, 0, review FROM review_current",
                 "");
}

sql::Result<void> to_version_7(sql::Db& db) {
  // agent_one_session covers only rows with no left_at, so an agent is in one session at a time
  // but can leave and join again; joined_at in the primary key keeps those stays apart.
  if (auto r = db.exec(R"(
CREATE TABLE agent (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace TEXT NOT NULL,
  terminal TEXT,
  folder TEXT,
  harness TEXT NOT NULL CHECK (octet_length(harness) BETWEEN 1 AND 64),
  conversation TEXT CHECK (conversation IS NULL OR octet_length(conversation) <= 128),
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  renamed INTEGER NOT NULL DEFAULT 0 CHECK (renamed IN (0, 1)),
  started_at INTEGER NOT NULL,
  worked_at INTEGER,
  ended_at INTEGER,
  rev INTEGER NOT NULL,
  cwd TEXT CHECK (cwd IS NULL OR octet_length(cwd) <= 1024)
) STRICT;
CREATE INDEX agent_by_workspace ON agent (workspace, rev);
CREATE INDEX agent_by_terminal ON agent (terminal) WHERE terminal IS NOT NULL;
CREATE TABLE session_agent (
  session INTEGER NOT NULL REFERENCES session (id),
  agent INTEGER NOT NULL REFERENCES agent (id),
  joined_at INTEGER NOT NULL,
  left_at INTEGER,
  PRIMARY KEY (session, agent, joined_at)
) STRICT;
CREATE UNIQUE INDEX agent_one_session ON session_agent (agent) WHERE left_at IS NULL;
CREATE TABLE collision (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id),
  other INTEGER NOT NULL REFERENCES session (id),
  agent INTEGER NOT NULL REFERENCES agent (id),
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  UNIQUE (session, agent, folder, path)
) STRICT;)");
      !r)
    return r;
  // Widening the CHECK on author to allow 'agent' needs a new table. The copy leaves out agent and
  // last_agent, which therefore start as NULL. ON DELETE SET NULL keeps a file's row when its
  // agent is deleted, so author can say 'agent' while agent is NULL.
  return rebuild(db, "file_author", R"((
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  session INTEGER NOT NULL DEFAULT 0,
  author TEXT NOT NULL CHECK (author IN ('agent', 'you', 'unattributed')),
  agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  last_agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  PRIMARY KEY (folder, path, session)
) STRICT, WITHOUT ROWID)",
                 "INSERT INTO file_author_new (folder, path, session, author, at, rev) "
                 "SELECT folder, path, session, author, at, rev FROM file_author",
                 "CREATE INDEX file_author_by_agent ON file_author (agent) WHERE agent IS NOT NULL;"
                 "CREATE INDEX file_author_by_session ON file_author (session);");
}

sql::Result<void> to_version_8(sql::Db& db) {
  // checkout_open allows one unshared checkout per path in state making or open, across all
  // sessions; shared and ended ones are outside the index. The two UNIQUE rules hold within one
  // session, where a NULL repository can still repeat.
  if (auto r = db.exec(R"(
CREATE TABLE checkout (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id),
  folder TEXT,
  rel TEXT NOT NULL,
  path TEXT NOT NULL,
  repository TEXT,
  image TEXT,
  shared INTEGER NOT NULL CHECK (shared IN (0, 1)),
  branch TEXT,
  start TEXT,
  base TEXT,
  made INTEGER NOT NULL CHECK (made IN (0, 1)),
  state TEXT NOT NULL CHECK (state IN ('making', 'open', 'ended')),
  added_at INTEGER NOT NULL,
  ended_at INTEGER,
  ended_head TEXT,
  rev INTEGER NOT NULL,
  UNIQUE (session, path),
  UNIQUE (session, repository)
) STRICT;
CREATE UNIQUE INDEX checkout_open ON checkout (path)
  WHERE state IN ('making', 'open') AND shared = 0;
CREATE INDEX checkout_by_session ON checkout (session);
CREATE TABLE session_made (
  session INTEGER NOT NULL REFERENCES session (id),
  place TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('folder', 'link')),
  target TEXT,
  PRIMARY KEY (session, place)
) STRICT;)");
      !r)
    return r;
  // Taken once, so the sessions ended by this step share one end time.
  auto now = db.one_int("SELECT CAST(strftime('%s', 'now') AS INTEGER)");
  if (!now) return std::unexpected(now.error());
  const std::int64_t at = now->value_or(0);

  // The open sessions are collected before anything is changed, so the updates don't alter rows
  // that a running SELECT is still walking. Newest first matters for the notice below, which keeps
  // the front of the list.
  std::vector<std::pair<std::int64_t, std::string>> open;
  {
    auto st = db.prepare_once(
        "SELECT id, workspace FROM session WHERE state = 'open' ORDER BY started_at DESC, id DESC");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      open.emplace_back(st->int64(0), st->text(1));
    }
  }
  for (const auto& [id, workspace] : open) {
    auto rev = threads::next_rev(db);
    if (!rev) return std::unexpected(rev.error());
    if (auto r = db.run("UPDATE session SET state = 'ended', ended_at = ?1, rev = ?2 WHERE id = ?3",
                        at, *rev, id);
        !r)
      return r;
    // Closing the open stays frees their agents to join another session, since agent_one_session
    // counts the rows whose left_at is NULL.
    if (auto r = db.run("UPDATE session_agent SET left_at = ?1 WHERE session = ?2 AND left_at IS NULL",
                        at, id);
        !r)
      return r;
    // Only the row of the ended session goes; the workspace's row for session 0 stays.
    if (auto r = db.run("DELETE FROM review_current WHERE workspace = ?1 AND session = ?2",
                        workspace, id);
        !r)
      return r;
  }
  // Takes in the sessions just ended as well as older ones. It has to follow the loop above so
  // that the ended_at copied into each checkout is filled in.
  std::vector<std::int64_t> all;
  {
    auto st = db.prepare_once("SELECT id FROM session ORDER BY id");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      all.push_back(st->int64(0));
    }
  }
  for (std::int64_t id : all) {
    auto rev = threads::next_rev(db);
    if (!rev) return std::unexpected(rev.error());
    // Moves a session's place into one checkout row, before the end of this step drops those
    // columns. image becomes the last part of the path: for /src/app the inner replace gives
    // srcapp, rtrim strips those letters from the end and stops at the slash, leaving /src/, and
    // removing that leaves app. A NULL path becomes '' because the column is NOT NULL, and its
    // image stays NULL. With worktree 1 the row is made and not shared; with 0 it is the reverse.
    auto r = db.run(R"(
INSERT INTO checkout (session, folder, rel, path, repository, image, shared, branch, start, base,
  made, state, added_at, ended_at, ended_head, rev)
SELECT id, folder, '', coalesce(path, ''), repository,
  CASE WHEN path IS NULL THEN NULL
       ELSE replace(path, rtrim(path, replace(path, '/', '')), '') END,
  1 - worktree, branch, base, base, worktree, 'ended', started_at, ended_at, ended_head, ?2
FROM session WHERE id = ?1)",
                    id, *rev);
    if (!r) return r;
  }
  // collision is created again without carrying its rows over, and session may now be NULL. A
  // plain UNIQUE rule would treat two NULL sessions as different, so the index uses
  // coalesce(session, 0): a second row with no session and the same agent, folder and path is
  // refused. The UPDATE rewrites only the terminal records that have a session key.
  if (auto r = db.exec(R"(
DROP TABLE collision;
CREATE TABLE collision (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER REFERENCES session (id),
  other INTEGER NOT NULL REFERENCES session (id),
  agent INTEGER NOT NULL REFERENCES agent (id),
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX collision_one ON collision (coalesce(session, 0), agent, folder, path);
UPDATE record SET body = json_remove(body, '$.session')
  WHERE name LIKE 'terminal:%' AND json_type(body, '$.session') IS NOT NULL;)");
      !r)
    return r;
  // Records which sessions were ended, and writes nothing when there were none. Sessions 7 and 3
  // give {"version":8,"sessions":[7,3]}; the doubled braces are how fmt writes single ones. The
  // record's name has no Record::Kind, so Record::from_name returns nullopt for it.
  if (!open.empty()) {
    std::string ids;
    // 200 ids of up to 19 digits, with their commas, come to about 4000 bytes, well within the
    // 65536 that record.body allows.
    for (std::size_t i = 0; i < open.size() && i < 200; ++i)
      ids += (i ? "," : "") + std::to_string(open[i].first);
    if (auto r = db.run("INSERT OR REPLACE INTO record (name, body) VALUES ('notice:sessions-ended', ?1)",
                        fmt::format("{{\"version\":8,\"sessions\":[{}]}}", ids));
        !r)
      return r;
  }
  // The order counts: mode is filled from worktree before that column goes, and session_open is
  // dropped before folder because SQLite won't drop an indexed column. A NOT NULL column can be
  // added to a table with rows only if it has a non-NULL default, here 'in-place'.
  return db.exec(R"(
ALTER TABLE session ADD COLUMN mode TEXT NOT NULL DEFAULT 'in-place'
  CHECK (mode IN ('worktree', 'in-place'));
UPDATE session SET mode = 'worktree' WHERE worktree = 1;
ALTER TABLE session ADD COLUMN root TEXT;
ALTER TABLE session ADD COLUMN anchor TEXT;
DROP INDEX session_open;
ALTER TABLE session DROP COLUMN folder;
ALTER TABLE session DROP COLUMN path;
ALTER TABLE session DROP COLUMN repository;
ALTER TABLE session DROP COLUMN branch;
ALTER TABLE session DROP COLUMN base;
ALTER TABLE session DROP COLUMN worktree;
ALTER TABLE session DROP COLUMN ended_head;)");
}

sql::Result<void> to_version_9(sql::Db& db) {
  // Existing threads get a NULL agent and agent_by_hand 0. The reference has no ON DELETE action,
  // so with foreign keys enforced an agent can't be deleted while a thread names it.
  return db.exec(R"(
ALTER TABLE thread ADD COLUMN agent INTEGER REFERENCES agent (id);
ALTER TABLE thread ADD COLUMN agent_by_hand INTEGER NOT NULL DEFAULT 0 CHECK (agent_by_hand IN (0, 1));
CREATE INDEX thread_by_agent ON thread (agent);)");
}

namespace {

// The thread columns shared by the forms of steps 10 to 15 (after `review`).
constexpr std::string_view kThreadPlace = R"(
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

// The names of the columns in kThreadPlace, for use in INSERT and SELECT. A column added there but
// not here would be left out of the copy.
constexpr std::string_view kThreadPlaceColumns =
    "folder, path, line, span, anchor, context, snippet, outdated, reanchor, gen, unlinked";

}  // namespace

sql::Result<void> to_version_10(sql::Db& db) {
  auto seq = read_seq(db, "thread");
  if (!seq) return std::unexpected(seq.error());
  // comment refers to thread with ON DELETE CASCADE, so dropping thread deletes the comments while
  // foreign keys are enforced. They are copied out first and put back once the new table has the
  // name thread and the same ids. With enforcement off they were not deleted, and OR IGNORE skips
  // the copies because their ids exist. The last CHECK ties state to review: held without a review
  // passes as 1 = 1, open with one passes as 0 = 0, and open without one fails.
  const std::string create = fmt::format(R"(
CREATE TABLE comment_keep AS SELECT * FROM comment;
CREATE TABLE thread_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  review INTEGER REFERENCES review (id) ON DELETE CASCADE,{}
  state TEXT NOT NULL CHECK (state IN ('pending', 'held', 'open', 'fixed', 'resolved')),
  turn TEXT NOT NULL CHECK (turn IN ('you', 'agent')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  created_at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  agent INTEGER REFERENCES agent (id),
  agent_by_hand INTEGER NOT NULL DEFAULT 0 CHECK (agent_by_hand IN (0, 1)),
  held_session INTEGER,
  held_review_id INTEGER,
  held_review_name TEXT,
  held_fixed INTEGER NOT NULL DEFAULT 0 CHECK (held_fixed IN (0, 1)),
  CHECK ((state = 'held') = (review IS NULL))
) STRICT;
INSERT INTO thread_new (id, review, {}, state, turn, author, created_at, rev, agent, agent_by_hand)
  SELECT id, review, {}, state, turn, author, created_at, rev, agent, agent_by_hand FROM thread;
DROP TABLE thread;
ALTER TABLE thread_new RENAME TO thread;
CREATE INDEX thread_by_review ON thread (review, id);
CREATE INDEX thread_by_file ON thread (folder, path);
CREATE INDEX thread_by_rev ON thread (rev);
CREATE INDEX thread_by_turn ON thread (review, turn);
CREATE INDEX thread_by_agent ON thread (agent);
INSERT OR IGNORE INTO comment SELECT * FROM comment_keep;
DROP TABLE comment_keep;)",
                                         kThreadPlace, kThreadPlaceColumns, kThreadPlaceColumns);
  if (auto r = db.exec(create); !r) return r;
  // Only thread needs this: comment may lose its rows for a moment but is not dropped, and
  // deleting rows doesn't lower a counter.
  if (*seq) return restore_seq(db, "thread", **seq);
  return {};
}

sql::Result<void> to_version_11(sql::Db& db) {
  // A CHECK that comes out NULL passes, so nullable columns such as title and review accept NULL
  // without naming it. A key can appear once per session, and other sessions may hold the same
  // one. Deleting the steward agent clears that field and keeps the row.
  return db.exec(R"(
CREATE TABLE pull_request (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id),
  checkout INTEGER NOT NULL REFERENCES checkout (id),
  key TEXT NOT NULL CHECK (octet_length(key) BETWEEN 5 AND 220),
  url TEXT NOT NULL CHECK (octet_length(url) <= 256),
  source TEXT NOT NULL CHECK (source IN ('call', 'observed', 'you')),
  steward INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  state TEXT NOT NULL CHECK (state IN ('unknown', 'draft', 'open', 'merged', 'closed')),
  title TEXT CHECK (octet_length(title) <= 256),
  head TEXT CHECK (octet_length(head) <= 256),
  base TEXT CHECK (octet_length(base) <= 256),
  review TEXT CHECK (review IN ('approved', 'changes', 'required')),
  checks_total INTEGER,
  checks_failing INTEGER,
  checks_pending INTEGER,
  comments INTEGER,
  seen_at INTEGER,
  added_at INTEGER NOT NULL,
  detached_at INTEGER,
  rev INTEGER NOT NULL,
  UNIQUE (session, key)
) STRICT;
CREATE INDEX pull_by_session ON pull_request (session);
CREATE INDEX pull_by_key ON pull_request (key);)");
}

namespace {

// The columns of pull_request as to_version_11 makes them. One list serves both sides of the copy
// in to_version_12, so the order of names and values can't drift apart.
constexpr std::string_view kPullColumns =
    "id, session, checkout, key, url, source, steward, state, title, head, base, review, "
    "checks_total, checks_failing, checks_pending, comments, seen_at, added_at, detached_at, rev";

}  // namespace

sql::Result<void> to_version_12(sql::Db& db) {
  // The counters are read for all three tables before any is dropped. An empty entry means the
  // table has had no row since it was created.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> seqs;
  for (const char* t : {"checkout", "pull_request", "collision"}) {
    auto s = read_seq(db, t);
    if (!s) return std::unexpected(s.error());
    seqs.emplace_back(t, *s);
  }
  // pull_request refers to checkout, so it is replaced along with it, though its own change is
  // just folder_given. The child is dropped before the parent and filled after it, with ids kept,
  // so its references hold throughout. checkout loses its UNIQUE (session, repository) rule, so a
  // session can hold one repository at two paths. A collision may now name a root in place of a
  // folder, and coalesce in its index keeps NULLs from making equal rows look different.
  const std::string sql = fmt::format(R"(
CREATE TABLE pull_copy AS SELECT * FROM pull_request;
CREATE TABLE checkout_copy AS SELECT * FROM checkout;
CREATE TABLE collision_copy AS SELECT * FROM collision;
DROP TABLE pull_request;
DROP TABLE checkout;
DROP TABLE collision;
CREATE TABLE checkout (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id),
  folder TEXT,
  rel TEXT NOT NULL,
  path TEXT NOT NULL,
  repository TEXT,
  image TEXT,
  shared INTEGER NOT NULL CHECK (shared IN (0, 1)),
  branch TEXT,
  start TEXT,
  base TEXT,
  made INTEGER NOT NULL CHECK (made IN (0, 1)),
  state TEXT NOT NULL CHECK (state IN ('making', 'open', 'ended')),
  added_at INTEGER NOT NULL,
  ended_at INTEGER,
  ended_head TEXT,
  rev INTEGER NOT NULL,
  adopted INTEGER NOT NULL DEFAULT 0 CHECK (adopted IN (0, 1)),
  linked INTEGER NOT NULL DEFAULT 0 CHECK (linked IN (0, 1)),
  UNIQUE (session, path),
  CHECK (adopted = 0 OR made = 0)
) STRICT;
CREATE UNIQUE INDEX checkout_open ON checkout (path)
  WHERE state IN ('making', 'open') AND shared = 0;
CREATE INDEX checkout_by_session ON checkout (session);
CREATE TABLE collision (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER REFERENCES session (id),
  other INTEGER NOT NULL REFERENCES session (id),
  agent INTEGER NOT NULL REFERENCES agent (id),
  folder TEXT,
  root TEXT,
  path TEXT NOT NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  CHECK (folder IS NOT NULL OR root IS NOT NULL)
) STRICT;
CREATE UNIQUE INDEX collision_one ON collision
  (coalesce(session, 0), agent, coalesce(folder, ''), coalesce(root, ''), path);
CREATE TABLE pull_request (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id),
  checkout INTEGER NOT NULL REFERENCES checkout (id),
  key TEXT NOT NULL CHECK (octet_length(key) BETWEEN 5 AND 220),
  url TEXT NOT NULL CHECK (octet_length(url) <= 256),
  source TEXT NOT NULL CHECK (source IN ('call', 'observed', 'you')),
  steward INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  state TEXT NOT NULL CHECK (state IN ('unknown', 'draft', 'open', 'merged', 'closed')),
  title TEXT CHECK (octet_length(title) <= 256),
  head TEXT CHECK (octet_length(head) <= 256),
  base TEXT CHECK (octet_length(base) <= 256),
  review TEXT CHECK (review IN ('approved', 'changes', 'required')),
  checks_total INTEGER,
  checks_failing INTEGER,
  checks_pending INTEGER,
  comments INTEGER,
  seen_at INTEGER,
  added_at INTEGER NOT NULL,
  detached_at INTEGER,
  rev INTEGER NOT NULL,
  folder_given INTEGER NOT NULL DEFAULT 0 CHECK (folder_given IN (0, 1)),
  UNIQUE (session, key)
) STRICT;
CREATE INDEX pull_by_session ON pull_request (session);
CREATE INDEX pull_by_key ON pull_request (key);
INSERT INTO checkout (id, session, folder, rel, path, repository, image, shared, branch, start,
    base, made, state, added_at, ended_at, ended_head, rev, adopted, linked)
  SELECT id, session, folder, rel, path, repository, image, shared, branch, start, base, made,
    state, added_at, ended_at, ended_head, rev, 0, 0 FROM checkout_copy;
INSERT INTO collision (id, session, other, agent, folder, root, path, at, rev)
  SELECT id, session, other, agent, folder, NULL, path, at, rev FROM collision_copy;
INSERT INTO pull_request ({0}, folder_given) SELECT {0}, 0 FROM pull_copy;
DROP TABLE pull_copy;
DROP TABLE checkout_copy;
DROP TABLE collision_copy;)",
                                      kPullColumns);
  if (auto r = db.exec(sql); !r) return r;
  // Inserting explicit ids lifts a counter only to the highest id copied, so ids of deleted rows
  // would be given out again without this.
  for (const auto& [t, s] : seqs)
    if (s)
      if (auto r = restore_seq(db, t, *s); !r) return r;
  // Needed for the case where enforcement is off during the copy, when a pull request with an
  // unknown checkout id would go in without an error.
  return foreign_key_check(db);
}

sql::Result<void> to_version_13(sql::Db& db) {
  // Two partial indexes stand in for one UNIQUE (session, checkout, path), which would let the
  // same session and path in twice with a NULL checkout. Neither looks at state, so a detached
  // link still holds its place. Links go with their session or checkout, but only lose the agent
  // field when the agent is deleted.
  return db.exec(R"(
CREATE TABLE spec_link (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id) ON DELETE CASCADE,
  checkout INTEGER REFERENCES checkout (id) ON DELETE CASCADE,
  format TEXT NOT NULL CHECK (octet_length(format) BETWEEN 1 AND 16),
  path TEXT NOT NULL CHECK (octet_length(path) BETWEEN 1 AND 1024),
  how TEXT NOT NULL CHECK (how IN ('work', 'write', 'you', 'call')),
  agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  state TEXT NOT NULL CHECK (state IN ('held', 'detached')),
  has_plan INTEGER NOT NULL DEFAULT 0 CHECK (has_plan IN (0, 1)),
  branch TEXT CHECK (octet_length(branch) <= 256),
  end_state TEXT CHECK (octet_length(end_state) <= 32),
  end_done INTEGER,
  end_total INTEGER,
  attached_at INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX spec_link_in ON spec_link (session, checkout, path) WHERE checkout IS NOT NULL;
CREATE UNIQUE INDEX spec_link_out ON spec_link (session, path) WHERE checkout IS NULL;
CREATE INDEX spec_link_by_session ON spec_link (session, state);
CREATE TABLE spec_store (
  root TEXT NOT NULL PRIMARY KEY CHECK (octet_length(root) BETWEEN 1 AND 1024),
  id TEXT NOT NULL CHECK (octet_length(id) BETWEEN 1 AND 100),
  canonical TEXT CHECK (canonical IS NULL OR octet_length(canonical) BETWEEN 1 AND 1024),
  listed_at INTEGER NOT NULL
) STRICT, WITHOUT ROWID;)");
}

sql::Result<void> to_version_14(sql::Db& db) {
  // The CHECK on task_hold wants exactly one of agent and terminal. Deleting an agent therefore
  // has to remove its holds, as SET NULL would leave both NULL and break the rule. NULLs don't
  // clash in a unique index, so each kind of holder has its own index, and number uses '' for
  // none. task_record can outlast the work it describes: it has no reference to a session or hold,
  // and keeps name and harness beside an agent that may become NULL.
  return db.exec(R"(
CREATE TABLE task_hold (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session INTEGER NOT NULL REFERENCES session (id) ON DELETE CASCADE,
  spec INTEGER NOT NULL REFERENCES spec_link (id) ON DELETE CASCADE,
  number TEXT NOT NULL DEFAULT '' CHECK (octet_length(number) <= 32),
  text TEXT NOT NULL CHECK (octet_length(text) BETWEEN 1 AND 512),
  agent INTEGER REFERENCES agent (id) ON DELETE CASCADE,
  terminal TEXT,
  how TEXT NOT NULL CHECK (how IN ('claim', 'start', 'hand', 'assign')),
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  CHECK ((agent IS NULL) <> (terminal IS NULL))
) STRICT;
CREATE UNIQUE INDEX task_hold_agent ON task_hold (spec, agent, number, text) WHERE agent IS NOT NULL;
CREATE UNIQUE INDEX task_hold_terminal ON task_hold (spec, terminal, number, text)
  WHERE terminal IS NOT NULL;
CREATE INDEX task_hold_by_session ON task_hold (session);
CREATE INDEX task_hold_by_agent ON task_hold (agent) WHERE agent IS NOT NULL;
CREATE TABLE task_hold_base (
  hold INTEGER NOT NULL REFERENCES task_hold (id) ON DELETE CASCADE,
  branch TEXT NOT NULL CHECK (octet_length(branch) <= 512),
  open INTEGER NOT NULL CHECK (open IN (0, 1)),
  seen INTEGER NOT NULL,
  PRIMARY KEY (hold, branch)
) STRICT, WITHOUT ROWID;
CREATE TABLE task_record (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  workspace TEXT NOT NULL,
  repo TEXT CHECK (repo IS NULL OR octet_length(repo) BETWEEN 1 AND 1024),
  path TEXT NOT NULL CHECK (octet_length(path) BETWEEN 1 AND 1024),
  number TEXT NOT NULL DEFAULT '' CHECK (octet_length(number) <= 32),
  text TEXT NOT NULL CHECK (octet_length(text) BETWEEN 1 AND 512),
  agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  harness TEXT NOT NULL CHECK (octet_length(harness) BETWEEN 1 AND 64),
  held_at INTEGER NOT NULL,
  done_at INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE INDEX task_record_by_file ON task_record (repo, path);)");
}

sql::Result<void> to_version_15(sql::Db& db) { return project_migration::run(db); }

// The position is the version: index 0 holds to_version_1, and the list runs without gaps to 26. A
// new step goes at the end, since moving or removing one would shift those after it. Later steps
// also lean on earlier ones, as to_version_7 rebuilds the file_author that to_version_5 creates.
std::vector<Step> steps() {
  return {to_version_1,  to_version_2,  to_version_3,  to_version_4,  to_version_5,
          to_version_6,  to_version_7,  to_version_8,  to_version_9,  to_version_10,
          to_version_11, to_version_12, to_version_13, to_version_14, to_version_15,
          to_version_16, to_version_17, to_version_18, to_version_19, to_version_20,
          to_version_21, to_version_22, to_version_23, to_version_24, to_version_25,
          to_version_26};
}

}  // namespace brelk::store::schema
