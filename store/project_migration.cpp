// Schema step 15: the older model (sessions, checkouts, workspaces kept in records) becomes
// projects and folders. Runs inside the upgrade's one transaction with foreign keys off.
#include <sqlite3.h>

#include <map>
#include <set>

#include <fmt/format.h>

#include "protocol/json.hpp"
#include "store/schema.hpp"
#include "store/table_tx.hpp"

namespace brelk::store::project_migration {

namespace {

using schema::rebuild;

// One workspace that will become a project. `key` is the part of the record name after
// `workspace:`, and `home` is the folder id its body names, empty when there is none. With
// `recorded` false there was no record and the key was only found in other tables; its project is
// then made archived instead of active.
struct Workspace {
  std::string key, name, home;
  std::int64_t created_at = 0;
  bool recorded = true;
};

// One `folder:` record. `id` is the rest of the record name and is reused as the id of the new
// folder row, so rows elsewhere that hold this id stay valid without any mapping.
struct FolderRecord {
  std::string id, workspace, path;
  std::int64_t linked_at = 0;
  std::optional<std::string> given;
};

// An old checkout as it was read, plus the folder it turned into. `session` doubles as the project
// id, because a session's project takes over its id.
struct CheckoutRow {
  std::int64_t id = 0, session = 0;
  std::optional<std::string> folder;
  std::string rel, path;
  bool made = false;
  std::optional<std::string> start;
  std::int64_t added_at = 0;
  std::string new_folder;  // empty when no folder was made for it
};

// Where old (folder, path) pairs go.
struct Plan {
  // Filled by `build_plan` and only read by the later steps. `m_ws` holds the same pairs for steps
  // done in plain SQL, so an entry added to one has to be added to the other.
  std::map<std::string, std::int64_t> ws;          // workspace key -> project
  std::map<std::int64_t, std::string> home;        // project -> home folder id
  std::map<std::string, std::string> path_of;      // folder id -> path
  std::map<std::string, std::int64_t> project_of;  // folder id -> project
  std::vector<CheckoutRow> checkouts;

  // The new position of an old pair. `rekey_threads` reads `kept` to mark threads outdated; the
  // other callers use only the folder and the path.
  struct Placed {
    std::string folder, path;
    bool kept = true;  // false: the file could not be followed to a new folder
  };

  // A folder record keeps its id; a checkout's folder becomes the folder made from it (the one
  // of the same project first), with the checkout's relative part taken off the path; anything
  // else falls to the project's home folder and is marked as not kept.
  Placed place(const std::string& folder, const std::string& path,
               std::optional<std::int64_t> project) const {
    // Known ids win over checkouts: when a folder record got its row, the pair stays as it is,
    // even if the project also has a checkout made from that folder.
    if (path_of.contains(folder)) return {folder, path, true};
    const CheckoutRow* best = nullptr;
    for (const auto& c : checkouts) {
      if (c.new_folder.empty() || !c.folder || *c.folder != folder) continue;
      // The first match in (session, id) order stands unless a later one belongs to the asked
      // project and the current one does not. With checkouts of the same folder in sessions 3 and
      // 7, project 7 gets the one of session 7, while project 9 or no project gets the one of
      // session 3.
      if (!best || (project && c.session == *project && best->session != *project)) best = &c;
    }
    if (best) {
      std::string p = path;
      // The slash keeps the match to whole path parts: with `rel` "api", "api/src/a.c" becomes
      // "src/a.c", but "apix/a.c" is left alone. An empty path, as passed by callers that only
      // want the folder, also passes through unchanged.
      if (!best->rel.empty() && p.starts_with(best->rel + "/")) p = p.substr(best->rel.size() + 1);
      return {best->new_folder, p, true};
    }
    // Without a project, or for a project that has no home, the old pair is handed back untouched.
    // Callers can therefore get a folder id that has no row in `folder`.
    if (project)
      if (auto it = home.find(*project); it != home.end()) return {it->second, path, false};
    return {folder, path, false};
  }
};

// Calls `f` once per row with the statement standing on that row, and ends at the first error from
// either the step or `f`. Values must be copied out inside `f`, since the next step moves the
// statement on. No rows counts as success.
template <class F>
sql::Result<void> each_row(sql::Db& db, std::string_view text, F&& f) {
  auto st = db.prepare_once(text);
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto r = f(*st); !r) return r;
  }
}

// The fallback covers a body that is not an object, a missing key and a value that is not a
// string. An empty string is a string and is returned as such, so a caller that needs text has to
// test for it.
std::string text_or(const json::Value& body, const char* key, std::string fallback) {
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// Keeps "not there" apart from "empty": a missing or non-string value gives nullopt, while ""
// comes back as a value.
std::optional<std::string> opt_text(const json::Value& body, const char* key) {
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Brings a time from a record into the range 0 to INT64_MAX. Missing values, strings and fractions
// give 0, and so does a negative number.
std::int64_t time_of(const json::Value& body, const char* key) {
  if (!body.is_object()) return 0;
  auto it = body.find(key);
  if (it == body.end()) return 0;
  // The unsigned case is tested first because such a value may not fit a signed one:
  // 9223372036854775808 is one past INT64_MAX and is cut to it here, where a signed read could
  // make it negative.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  return 0;
}

// Sixteen random bytes written as hex give 32 characters, the length that the CHECK on `folder.id`
// demands.
sql::Result<std::string> new_folder_id(sql::Db& db) {
  auto id = db.one_text("SELECT lower(hex(randomblob(16)))");
  if (!id) return std::unexpected(id.error());
  return id->value_or("");
}

// Makes the two new tables and three temporary maps from old keys to new ones. The maps let the
// table copies run as joins: `m_ws` from workspace to project, `m_checkout` from checkout to
// folder, `m_review` from review to project. `folder_one_home` covers only home rows, so a project
// can have many attached folders but one home at most.
sql::Result<void> create_tables(sql::Db& db) {
  return db.exec(R"(
CREATE TABLE project (
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  kind TEXT NOT NULL CHECK (kind IN ('in-place', 'worktree')),
  state TEXT NOT NULL CHECK (state IN ('making', 'active', 'archived')),
  made_at INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT;
CREATE TABLE folder (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 32),
  project INTEGER NOT NULL REFERENCES project (id),
  role TEXT NOT NULL CHECK (role IN ('home', 'attached')),
  path TEXT NOT NULL CHECK (octet_length(path) BETWEEN 1 AND 1024),
  state TEXT NOT NULL DEFAULT 'ok' CHECK (state IN ('ok', 'missing')),
  linked_at INTEGER NOT NULL,
  made INTEGER NOT NULL DEFAULT 0 CHECK (made IN (0, 1)),
  start TEXT,
  given TEXT CHECK (octet_length(given) <= 1024),
  CHECK (made = 1 OR start IS NULL),
  UNIQUE (project, path)
) STRICT, WITHOUT ROWID;
CREATE UNIQUE INDEX folder_one_home ON folder (project) WHERE role = 'home';
CREATE TEMP TABLE m_ws (ws TEXT PRIMARY KEY, project INTEGER NOT NULL);
CREATE TEMP TABLE m_checkout (checkout INTEGER PRIMARY KEY, folder TEXT NOT NULL);
CREATE TEMP TABLE m_review (review INTEGER PRIMARY KEY, project INTEGER NOT NULL);)");
}

// Adds one folder and records it in the plan. `inserted` tells the caller whether a row was made;
// a skipped row is not an error. The caller's order matters, because the first folder that gets in
// for a project becomes its home.
sql::Result<void> insert_folder(sql::Db& db, Plan& plan, const std::string& id, std::int64_t project,
                                const std::string& path, std::int64_t linked_at, bool made,
                                const std::optional<std::string>& start,
                                const std::optional<std::string>& given, bool& inserted) {
  const bool home = !plan.home.contains(project);
  // OR IGNORE skips a row whose id or (project, path) is taken, and also one that breaks a CHECK,
  // such as an empty path or one over 1024 bytes. `start` is passed on only for a made folder,
  // since the table refuses a start on any other.
  if (auto r = db.run(
          "INSERT OR IGNORE INTO folder (id, project, role, path, linked_at, made, start, given) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
          id, project, home ? "home" : "attached", path, linked_at, made ? 1 : 0,
          made ? start : std::nullopt, given);
      !r)
    return r;
  inserted = db.changes() > 0;
  // The plan changes only when the row exists. If the first candidate for a home is skipped, the
  // project still counts as having none and the next folder takes the role.
  if (inserted) {
    if (home) plan.home[project] = id;
    plan.path_of[id] = path;
    plan.project_of[id] = project;
  }
  return {};
}

// Steps 1 to 11: projects and folders, and the maps.
sql::Result<void> build_plan(sql::Db& db, Plan& plan) {
  if (auto r = create_tables(db); !r) return r;

  std::vector<Workspace> workspaces;
  std::vector<FolderRecord> folders;
  // Reads both kinds of record with one loop, sorted by name, so that project ids and the choice
  // of a first folder do not depend on how the rows are stored.
  for (const char* prefix : {"workspace:", "folder:"}) {
    auto st = db.prepare_once("SELECT name, body FROM record WHERE name LIKE ?1 || '%' ORDER BY name");
    if (!st) return std::unexpected(st.error());
    st->bind(1, prefix);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      std::string key = st->text(0).substr(std::string_view(prefix).size());
      // A body that does not parse becomes a null value. A workspace with such a body is still
      // kept, with the default name, no home and time 0, whereas a folder is passed over below
      // because it lacks its workspace and path.
      auto body = json::parse(st->text(1)).value_or(json::Value());
      if (prefix[0] == 'w') {
        std::string name = text_or(body, "name", "Workspace");
        // `text_or` lets an empty name through, but the `project` table needs at least one byte.
        if (name.empty()) name = "Workspace";
        workspaces.push_back(
            Workspace{key, name, text_or(body, "home", ""), time_of(body, "created_at"), true});
      } else {
        auto ws = opt_text(body, "workspace");
        auto path = opt_text(body, "path");
        // A folder without a workspace has no project to belong to, and one without a path has
        // nothing to point at. An empty string passes here and is left to the table's CHECK.
        if (!ws || !path) continue;
        folders.push_back(FolderRecord{key, *ws, *path, time_of(body, "linked_at"),
                                       opt_text(body, "given")});
      }
    }
  }

  // Finds the highest id ever given to a session, counting deleted ones, which only the stored
  // sequence remembers. With a largest id of 7 and a sequence of 9, the first workspace project
  // gets 10, so an old reference to session 8 or 9 cannot end up at a workspace's project.
  auto top = db.one_int("SELECT coalesce(max(id), 0) FROM session");
  if (!top) return std::unexpected(top.error());
  auto seq = schema::read_seq(db, "session");
  if (!seq) return std::unexpected(seq.error());
  std::int64_t highest = std::max(top->value_or(0), seq->value_or(0));

  // Each session becomes a project with the same id. Later steps rely on this and copy session
  // columns straight into project columns. An ended session is archived even while a checkout of
  // it is still 'making', because that case is tested first.
  if (auto r = db.exec(R"(
INSERT INTO project (id, name, kind, state, made_at, rev)
SELECT s.id, s.name, s.mode,
  CASE WHEN s.state = 'ended' THEN 'archived'
       WHEN EXISTS (SELECT 1 FROM checkout c WHERE c.session = s.id AND c.state = 'making')
         THEN 'making'
       ELSE 'active' END,
  s.started_at, s.rev
FROM session s;)");
      !r)
    return r;

  // Gathers workspace keys that rows still use but no record describes. Each gets an archived
  // project of its own; without one, the joins on `m_ws` further on would find no project for
  // those rows and drop them. The UNION and the set leave each key once.
  std::set<std::string> known;
  for (const auto& w : workspaces) known.insert(w.key);
  std::set<std::string> unknown;
  if (auto r = each_row(db, R"(
SELECT workspace FROM agent UNION SELECT workspace FROM review UNION SELECT workspace FROM review_gone
UNION SELECT workspace FROM review_current UNION SELECT workspace FROM task_record)",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          if (!st.is_null(0) && !known.contains(st.text(0))) unknown.insert(st.text(0));
                          return {};
                        });
      !r)
    return r;
  for (const auto& key : unknown) workspaces.push_back(Workspace{key, "Unknown workspace", "", 0, false});

  // Workspace projects are numbered upwards after the sessions, and each takes a new revision,
  // whereas a session's project keeps the revision of its session.
  for (const auto& w : workspaces) {
    const std::int64_t id = ++highest;
    auto rev = threads::next_rev(db);
    if (!rev) return std::unexpected(rev.error());
    if (auto r = db.run("INSERT INTO project (id, name, kind, state, made_at, rev) "
                        "VALUES (?1, ?2, 'in-place', ?3, ?4, ?5)",
                        id, w.name, w.recorded ? "active" : "archived", w.created_at, *rev);
        !r)
      return r;
    // The same pair goes to the temp table for the SQL joins and to the plan for lookups in C++.
    if (auto r = db.run("INSERT INTO m_ws (ws, project) VALUES (?1, ?2)", w.key, id); !r) return r;
    plan.ws[w.key] = id;
  }
  // Sets the sequence to the highest id even if no workspace added a row. In the example with ids
  // up to 7 and a sequence of 9, the inserts alone would leave it at 7, and a later project could
  // take the id of a deleted session.
  if (auto r = schema::restore_seq(db, "project", highest); !r) return r;

  // Folders from the folder records; a session's root is given by the session instead.
  std::set<std::string> roots;
  if (auto r = each_row(db, "SELECT root FROM session WHERE root IS NOT NULL",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          roots.insert(st.text(0));
                          return {};
                        });
      !r)
    return r;
  // A home counts only if a folder record with that id was read. A workspace that names an unknown
  // folder gets no entry and falls back to the first folder placed.
  std::set<std::string> record_ids;
  for (const auto& f : folders) record_ids.insert(f.id);
  std::map<std::int64_t, std::string> wanted_home;
  for (const auto& w : workspaces)
    if (record_ids.contains(w.home)) wanted_home[plan.ws[w.key]] = w.home;
  // Homes named by their workspace go first, so that the first-placed rule only applies to
  // projects whose home record is missing.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& f : folders) {
      // The test is against the roots of all sessions, whichever workspace the folder is in. A
      // folder left out here gets no entry in `path_of`, so `place` later sends its files to a
      // checkout's folder or to the project's home.
      if (roots.contains(f.path)) continue;
      auto ws = plan.ws.find(f.workspace);
      if (ws == plan.ws.end()) continue;
      auto want = wanted_home.find(ws->second);
      // The home is looked up through the folder's own workspace. A folder that another workspace
      // names as its home is therefore treated as an ordinary one here.
      const bool is_home = want != wanted_home.end() && want->second == f.id;
      // Pass 0 lets only the named homes through and pass 1 only the others, so each folder is
      // tried once.
      if ((pass == 0) != is_home) continue;
      bool inserted = false;
      if (auto r = insert_folder(db, plan, f.id, ws->second, f.path, f.linked_at, false,
                                 std::nullopt, f.given, inserted);
          !r)
        return r;
    }
  }

  // Folders from checkouts.
  if (auto r = each_row(db,
                        "SELECT id, session, folder, rel, path, made, start, added_at FROM checkout "
                        "ORDER BY session, id",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          plan.checkouts.push_back(CheckoutRow{st.int64(0), st.int64(1), st.opt_text(2),
                                                               st.text(3), st.text(4), st.int64(5) != 0,
                                                               st.opt_text(6), st.int64(7), {}});
                          return {};
                        });
      !r)
    return r;
  for (auto& c : plan.checkouts) {
    // `new_folder` stays empty for such a checkout, and `place` skips it for that reason.
    if (c.path.empty()) continue;
    auto id = new_folder_id(db);
    if (!id) return std::unexpected(id.error());
    bool inserted = false;
    if (auto r = insert_folder(db, plan, *id, c.session, c.path, c.added_at, c.made, c.start,
                               std::nullopt, inserted);
        !r)
      return r;
    // The row was skipped, most often because an earlier checkout of the session has the same
    // path. Both checkouts then share that folder, which keeps the `made` and `start` of the
    // first. If no such folder is found, the row broke another rule and the checkout stays without
    // a folder.
    if (!inserted) {
      auto existing = db.one_text("SELECT id FROM folder WHERE project = ?1 AND path = ?2",
                                  c.session, c.path);
      if (!existing) return std::unexpected(existing.error());
      if (!*existing) continue;
      *id = **existing;
    }
    c.new_folder = *id;
    // The SQL side of `new_folder`, used when pull requests and spec links are copied. A checkout
    // missing here costs a pull request its row, but a spec link only its folder.
    if (auto r = db.run("INSERT OR REPLACE INTO m_checkout (checkout, folder) VALUES (?1, ?2)", c.id, *id);
        !r)
      return r;
  }

  // Sessions still without a home get one at their anchor or root.
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> homeless;
  // The anchor is preferred and the root is used only when the anchor is NULL. Sessions whose
  // checkouts already gave a home are passed over, and one with neither path, or with an empty
  // one, is left without a home.
  if (auto r = each_row(db, "SELECT id, coalesce(anchor, root), started_at FROM session",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          if (!st.is_null(1) && !plan.home.contains(st.int64(0)) && !st.text(1).empty())
                            homeless.emplace_back(st.int64(0), st.text(1), st.int64(2));
                          return {};
                        });
      !r)
    return r;
  for (const auto& [session, path, at] : homeless) {
    auto id = new_folder_id(db);
    if (!id) return std::unexpected(id.error());
    bool inserted = false;
    if (auto r = insert_folder(db, plan, *id, session, path, at, false, std::nullopt, std::nullopt,
                               inserted);
        !r)
      return r;
  }

  // A review's session decides its project and the workspace is used only when there is none. A
  // review with neither gets no entry, and `rebuild_tables` then leaves it out.
  return db.exec(R"(
INSERT INTO m_review (review, project)
SELECT r.id, coalesce(r.session, m.project) FROM review r LEFT JOIN m_ws m ON m.ws = r.workspace
WHERE coalesce(r.session, m.project) IS NOT NULL;)");
}

// Step 12.
sql::Result<void> rekey_threads(sql::Db& db, const Plan& plan) {
  struct Row {
    std::int64_t id;
    std::string folder, path;
    std::optional<std::int64_t> project;
  };
  std::vector<Row> rows;
  // This has to run before the rename below, as it reads `held_session` by its old name. The
  // project comes from the thread's review if that has one, otherwise from the session that held
  // the thread, and may be NULL.
  if (auto r = each_row(db,
                        "SELECT t.id, t.folder, t.path, coalesce(m.project, t.held_session) FROM thread t "
                        "LEFT JOIN m_review m ON m.review = t.review",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          rows.push_back(Row{st.int64(0), st.text(1), st.text(2), st.opt_int64(3)});
                          return {};
                        });
      !r)
    return r;
  if (auto r = db.exec("ALTER TABLE thread RENAME COLUMN held_session TO held_project"); !r) return r;
  for (const auto& row : rows) {
    // A thread whose file could not be followed ends up in the home folder under its old path,
    // which may be a different file there. It is therefore set to outdated; the others keep the
    // flag they had.
    auto placed = plan.place(row.folder, row.path, row.project);
    if (auto r = db.run("UPDATE thread SET folder = ?1, path = ?2, outdated = CASE WHEN ?3 THEN "
                        "outdated ELSE 1 END WHERE id = ?4",
                        placed.folder, placed.path, placed.kept ? 1 : 0, row.id);
        !r)
      return r;
  }
  return {};
}

// Step 13.
sql::Result<void> rebuild_tables(sql::Db& db) {
  // The tables are copied so that those pointed at come before those that point at them: reviews
  // before current reviews, agents before collisions, spec links before task holds. Row ids are
  // copied as they are, so references between these tables need no mapping. The inner join drops
  // reviews without a project.
  if (auto r = rebuild(db, "review", R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),
  name TEXT NOT NULL CHECK (octet_length(name) BETWEEN 1 AND 512),
  state TEXT NOT NULL CHECK (state IN ('drafting', 'published', 'approved')),
  author TEXT NOT NULL CHECK (author IN ('you', 'agent')),
  created_at INTEGER NOT NULL,
  token TEXT UNIQUE,
  sent_at INTEGER,
  approved_at INTEGER,
  rev INTEGER NOT NULL
) STRICT)",
                       "INSERT INTO review_new (id, project, name, state, author, created_at, token, "
                       "sent_at, approved_at, rev) SELECT r.id, m.project, r.name, r.state, r.author, "
                       "r.created_at, r.token, r.sent_at, r.approved_at, r.rev FROM review r "
                       "JOIN m_review m ON m.review = r.id",
                       "CREATE INDEX review_by_project ON review (project, rev);");
      !r)
    return r;
  // Session 0 means that the row belongs to the workspace itself. With workspace "ab" mapped to
  // project 12, the pair (ab, 0) becomes project 12 and (ab, 5) becomes project 5. Project is now
  // the whole key, so if two old rows lead to the same one, OR IGNORE keeps the first. Rows for a
  // review that was left out go too.
  if (auto r = rebuild(db, "review_current", R"((
  project INTEGER NOT NULL PRIMARY KEY,
  review INTEGER NOT NULL REFERENCES review (id) ON DELETE CASCADE
) STRICT)",
                       "INSERT OR IGNORE INTO review_current_new (project, review) "
                       "SELECT CASE WHEN c.session = 0 THEN m.project ELSE c.session END, c.review "
                       "FROM review_current c LEFT JOIN m_ws m ON m.ws = c.workspace "
                       "WHERE (c.session <> 0 OR m.project IS NOT NULL) "
                       "AND c.review IN (SELECT review FROM m_review)",
                       "");
      !r)
    return r;
  // Only the workspace decides here. The join finds a project for every non-null key, because
  // `build_plan` also collected unknown workspaces from this table.
  if (auto r = rebuild(db, "review_gone", R"((
  id INTEGER PRIMARY KEY,
  project INTEGER NOT NULL,
  rev INTEGER NOT NULL
) STRICT)",
                       "INSERT INTO review_gone_new (id, project, rev) SELECT g.id, m.project, g.rev "
                       "FROM review_gone g JOIN m_ws m ON m.ws = g.workspace",
                       "CREATE INDEX review_gone_by_project ON review_gone (project, rev);");
      !r)
    return r;
  // An agent goes to the session it has not left, and otherwise to its workspace's project. The
  // WHERE repeats the expression to drop agents with neither, which NOT NULL on `project` would
  // refuse. `folder` still holds the old id after this copy; `rekey_agent_folders` replaces it.
  if (auto r = rebuild(db, "agent", R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),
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
) STRICT)",
                       "INSERT INTO agent_new (id, project, terminal, folder, harness, conversation, "
                       "name, renamed, started_at, worked_at, ended_at, rev, cwd) SELECT a.id, "
                       "coalesce((SELECT sa.session FROM session_agent sa WHERE sa.agent = a.id AND "
                       "sa.left_at IS NULL), m.project), a.terminal, a.folder, a.harness, "
                       "a.conversation, a.name, a.renamed, a.started_at, a.worked_at, a.ended_at, "
                       "a.rev, a.cwd FROM agent a LEFT JOIN m_ws m ON m.ws = a.workspace "
                       "WHERE coalesce((SELECT sa.session FROM session_agent sa WHERE sa.agent = a.id "
                       "AND sa.left_at IS NULL), m.project) IS NOT NULL",
                       "CREATE INDEX agent_by_project ON agent (project, rev);"
                       "CREATE INDEX agent_by_terminal ON agent (terminal) WHERE terminal IS NOT NULL;");
      !r)
    return r;
  // `session` and `other` are copied unchanged since they are already project ids. SQLite treats
  // NULLs in a unique index as different from each other, so the index uses coalesce to make two
  // rows with, say, no project and the same remaining values count as equal.
  if (auto r = rebuild(db, "collision", R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER REFERENCES project (id),
  other INTEGER NOT NULL REFERENCES project (id),
  agent INTEGER NOT NULL REFERENCES agent (id),
  folder TEXT,
  root TEXT,
  path TEXT NOT NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  CHECK (folder IS NOT NULL OR root IS NOT NULL)
) STRICT)",
                       "INSERT INTO collision_new (id, project, other, agent, folder, root, path, at, "
                       "rev) SELECT id, session, other, agent, folder, root, path, at, rev FROM collision",
                       "CREATE UNIQUE INDEX collision_one ON collision (coalesce(project, 0), agent, "
                       "coalesce(folder, ''), coalesce(root, ''), path);"
                       "CREATE INDEX collision_by_other ON collision (other);");
      !r)
    return r;
  // A pull request must have a folder, so the inner join drops one whose checkout got none.
  // Several checkouts may share a folder; the key stays unique per project, not per folder.
  if (auto r = rebuild(db, "pull_request", R"((
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),
  folder TEXT NOT NULL REFERENCES folder (id),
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
  UNIQUE (project, key)
) STRICT)",
                       "INSERT INTO pull_request_new (id, project, folder, key, url, source, steward, "
                       "state, title, head, base, review, checks_total, checks_failing, checks_pending, "
                       "comments, seen_at, added_at, detached_at, rev, folder_given) SELECT p.id, "
                       "p.session, m.folder, p.key, p.url, p.source, p.steward, p.state, p.title, "
                       "p.head, p.base, p.review, p.checks_total, p.checks_failing, p.checks_pending, "
                       "p.comments, p.seen_at, p.added_at, p.detached_at, p.rev, p.folder_given "
                       "FROM pull_request p JOIN m_checkout m ON m.checkout = p.checkout",
                       "CREATE INDEX pull_by_project ON pull_request (project);"
                       "CREATE INDEX pull_by_key ON pull_request (key);");
      !r)
    return r;
  // The left join keeps a link whose checkout gave no folder and stores NULL for it. Because NULLs
  // never clash in a unique index, such links need the second index, which compares project and
  // path alone.
  if (auto r = rebuild(db, "spec_link", R"((
  id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id) ON DELETE CASCADE,
  folder TEXT REFERENCES folder (id) ON DELETE CASCADE,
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
) STRICT)",
                       "INSERT INTO spec_link_new (id, project, folder, format, path, how, agent, state, "
                       "has_plan, branch, end_state, end_done, end_total, attached_at, rev) SELECT s.id, "
                       "s.session, m.folder, s.format, s.path, s.how, s.agent, s.state, s.has_plan, "
                       "s.branch, s.end_state, s.end_done, s.end_total, s.attached_at, s.rev "
                       "FROM spec_link s LEFT JOIN m_checkout m ON m.checkout = s.checkout",
                       "CREATE UNIQUE INDEX spec_link_in ON spec_link (project, folder, path) WHERE "
                       "folder IS NOT NULL;"
                       "CREATE UNIQUE INDEX spec_link_out ON spec_link (project, path) WHERE folder IS NULL;"
                       "CREATE INDEX spec_link_by_project ON spec_link (project, state);");
      !r)
    return r;
  // No map is needed, since the session is the project and spec links kept their ids. The CHECK
  // demands exactly one holder, an agent or a terminal, and each kind has its own unique index
  // because the other column is NULL.
  if (auto r = rebuild(db, "task_hold", R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id) ON DELETE CASCADE,
  spec INTEGER NOT NULL REFERENCES spec_link (id) ON DELETE CASCADE,
  number TEXT NOT NULL DEFAULT '' CHECK (octet_length(number) <= 32),
  text TEXT NOT NULL CHECK (octet_length(text) BETWEEN 1 AND 512),
  agent INTEGER REFERENCES agent (id) ON DELETE CASCADE,
  terminal TEXT,
  how TEXT NOT NULL CHECK (how IN ('claim', 'start', 'hand', 'assign')),
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  CHECK ((agent IS NULL) <> (terminal IS NULL))
) STRICT)",
                       "INSERT INTO task_hold_new (id, project, spec, number, text, agent, terminal, how, "
                       "at, rev) SELECT id, session, spec, number, text, agent, terminal, how, at, rev "
                       "FROM task_hold",
                       "CREATE UNIQUE INDEX task_hold_agent ON task_hold (spec, agent, number, text) "
                       "WHERE agent IS NOT NULL;"
                       "CREATE UNIQUE INDEX task_hold_terminal ON task_hold (spec, terminal, number, "
                       "text) WHERE terminal IS NOT NULL;"
                       "CREATE INDEX task_hold_by_project ON task_hold (project);"
                       "CREATE INDEX task_hold_by_agent ON task_hold (agent) WHERE agent IS NOT NULL;");
      !r)
    return r;
  // Finished tasks have only a workspace to go by. Unknown workspaces were collected from this
  // table as well, so rows with a non-null key find a project.
  return rebuild(db, "task_record", R"((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project INTEGER NOT NULL REFERENCES project (id),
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
) STRICT)",
                 "INSERT INTO task_record_new (id, project, repo, path, number, text, agent, name, "
                 "harness, held_at, done_at, rev) SELECT t.id, m.project, t.repo, t.path, t.number, "
                 "t.text, t.agent, t.name, t.harness, t.held_at, t.done_at, t.rev FROM task_record t "
                 "JOIN m_ws m ON m.ws = t.workspace",
                 "CREATE INDEX task_record_by_file ON task_record (repo, path);");
}

// Step 14: the per-file rows, keyed by (folder, path, project).
sql::Result<void> rekey_file_rows(sql::Db& db, const Plan& plan) {
  // The copies are filled row by row from C++, as the new folder and path come from `place`.
  // `project` has no reference to the `project` table, because 0 is stored there for rows that
  // belonged to no session.
  if (auto r = db.exec(R"(
CREATE TABLE file_author_new (
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  project INTEGER NOT NULL,
  author TEXT NOT NULL CHECK (author IN ('agent', 'you', 'unattributed')),
  agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  last_agent INTEGER REFERENCES agent (id) ON DELETE SET NULL,
  at INTEGER NOT NULL,
  rev INTEGER NOT NULL,
  PRIMARY KEY (folder, path, project)
) STRICT, WITHOUT ROWID;
CREATE TABLE file_viewed_new (
  folder TEXT NOT NULL,
  path TEXT NOT NULL,
  project INTEGER NOT NULL,
  mtime TEXT NOT NULL,
  size INTEGER NOT NULL,
  at INTEGER NOT NULL,
  PRIMARY KEY (folder, path, project)
) STRICT, WITHOUT ROWID;)");
      !r)
    return r;
  auto placed_of = [&](sql::Stmt& st) {
    // Session 0 must become "no project" before `place` sees it. Such a row can still move to the
    // first checkout made from its folder, but never to a home folder; the stored project stays 0.
    std::int64_t session = st.int64(2);
    return plan.place(st.text(0), st.text(1),
                      session ? std::optional<std::int64_t>(session) : std::nullopt);
  };
  // Two old rows can meet at one new key: "a.c" in two lost folders of project 7 both land in that
  // project's home. OR IGNORE keeps the first one read, where a plain insert would fail the whole
  // step.
  if (auto r = each_row(db, "SELECT folder, path, session, author, agent, last_agent, at, rev FROM file_author",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          auto p = placed_of(st);
                          return db.run("INSERT OR IGNORE INTO file_author_new VALUES (?1, ?2, ?3, ?4, "
                                        "?5, ?6, ?7, ?8)",
                                        p.folder, p.path, st.int64(2), st.text(3), st.opt_int64(4),
                                        st.opt_int64(5), st.int64(6), st.int64(7));
                        });
      !r)
    return r;
  if (auto r = each_row(db, "SELECT folder, path, session, mtime, size, at FROM file_viewed",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          auto p = placed_of(st);
                          return db.run("INSERT OR IGNORE INTO file_viewed_new VALUES (?1, ?2, ?3, ?4, "
                                        "?5, ?6)",
                                        p.folder, p.path, st.int64(2), st.text(3), st.int64(4),
                                        st.int64(5));
                        });
      !r)
    return r;
  // The old tables go first to free their names for the copies. The indexes on `file_author` are
  // made last, on the table under its final name.
  return db.exec(R"(
DROP TABLE file_author;
ALTER TABLE file_author_new RENAME TO file_author;
CREATE INDEX file_author_by_agent ON file_author (agent) WHERE agent IS NOT NULL;
CREATE INDEX file_author_by_project ON file_author (project);
DROP TABLE file_viewed;
ALTER TABLE file_viewed_new RENAME TO file_viewed;)");
}

// Step 15.
sql::Result<void> rekey_agent_folders(sql::Db& db, const Plan& plan) {
  // Runs after `rebuild_tables`, because it reads the new `project` columns of both tables. The
  // rows are collected before any is changed, so no table is updated while a query is still
  // walking it.
  std::vector<std::tuple<std::int64_t, std::string, std::int64_t>> agents;
  if (auto r = each_row(db, "SELECT id, folder, project FROM agent WHERE folder IS NOT NULL",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          agents.emplace_back(st.int64(0), st.text(1), st.int64(2));
                          return {};
                        });
      !r)
    return r;
  for (const auto& [id, folder, project] : agents) {
    // An agent has only a folder, so the path is empty and the one returned is ignored.
    auto p = plan.place(folder, "", project);
    if (auto r = db.run("UPDATE agent SET folder = ?1 WHERE id = ?2", p.folder, id); !r) return r;
  }
  std::vector<std::tuple<std::int64_t, std::string, std::string, std::int64_t>> collisions;
  if (auto r = each_row(db,
                        "SELECT id, folder, path, project FROM collision WHERE folder IS NOT NULL AND "
                        "project IS NOT NULL",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          collisions.emplace_back(st.int64(0), st.text(1), st.text(2), st.int64(3));
                          return {};
                        });
      !r)
    return r;
  for (const auto& [id, folder, path, project] : collisions) {
    auto p = plan.place(folder, path, project);
    // Moving a row can make it equal to another under the index `collision_one`. OR IGNORE then
    // leaves this row with its old folder and path instead of failing the step.
    if (auto r = db.run("UPDATE OR IGNORE collision SET folder = ?1, path = ?2 WHERE id = ?3", p.folder,
                        p.path, id);
        !r)
      return r;
  }
  return {};
}

// Step 16: record names that named a workspace or a session now name its project.
sql::Result<void> rewrite_records(sql::Db& db, const Plan& plan) {
  // The part after the prefix is tried as a workspace key first and as an id second. With "ab"
  // mapped to 12, "panes:ab" becomes "panes:12", while "panes:5" gives 5 and keeps its name.
  // Anything else yields nullopt and the record is left alone.
  auto project_for = [&](std::string_view rest) -> std::optional<std::int64_t> {
    if (auto it = plan.ws.find(std::string(rest)); it != plan.ws.end()) return it->second;
    if (auto id = parse_project_id(rest)) return *id;  // a session's id is its project's id
    return std::nullopt;
  };
  for (const char* prefix : {"panes:", "stage:", "stack:", "agents-hidden:", "dismissed-offers:"}) {
    // Names are collected first and rewritten after the query has ended, so a newly written name
    // is not read again as if it were an old one.
    std::vector<std::pair<std::string, std::int64_t>> renames;
    auto st = db.prepare_once("SELECT name FROM record WHERE name LIKE ?1 || '%' ORDER BY name");
    if (!st) return std::unexpected(st.error());
    st->bind(1, prefix);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      std::string name = st->text(0);
      if (auto p = project_for(std::string_view(name).substr(std::string_view(prefix).size())))
        renames.emplace_back(name, *p);
    }
    for (const auto& [name, project] : renames) {
      std::string to = fmt::format("{}{}", prefix, project);
      // Needed for more than speed: with equal names, the insert would replace the record with
      // itself and the delete after it would remove it.
      if (to == name) continue;
      // Copies the body to the new name and then deletes the old record. A record already stored
      // under the new name is overwritten, unlike the recent items at the end, where the existing
      // one stays.
      if (auto r = db.run("INSERT OR REPLACE INTO record (name, body) SELECT ?2, body FROM record "
                          "WHERE name = ?1",
                          name, to);
          !r)
        return r;
      if (auto r = db.run("DELETE FROM record WHERE name = ?1", name); !r) return r;
    }
  }
  struct Terminal {
    std::string name;
    std::optional<std::string> ws, folder;
    std::optional<std::int64_t> session;
  };
  std::vector<Terminal> terminals;
  bool not_object = false;
  if (auto r = each_row(db,
                        "SELECT name, json_type(body), json_extract(body, '$.workspace'), "
                        "json_extract(body, '$.session'), json_extract(body, '$.folder') FROM record "
                        "WHERE name LIKE 'terminal:%'",
                        [&](sql::Stmt& st) -> sql::Result<void> {
                          if (st.text(1) != "object") not_object = true;
                          Terminal t{st.text(0), std::nullopt, std::nullopt, std::nullopt};
                          // The types are checked because json_extract returns whatever the body
                          // holds. A workspace that is a number or a session that is text counts
                          // as absent.
                          if (st.type(2) == SQLITE_TEXT) t.ws = st.text(2);
                          if (st.type(3) == SQLITE_INTEGER) t.session = st.int64(3);
                          if (st.type(4) == SQLITE_TEXT) t.folder = st.text(4);
                          terminals.push_back(std::move(t));
                          return {};
                        });
      !r)
    return r;
  // Tested before any terminal is written. The later json_set calls need an object to put their
  // keys in, so one body of another type fails the whole step.
  if (not_object) return std::unexpected(sql::Error{SQLITE_ERROR, "a terminal body is an object"});
  for (const auto& t : terminals) {
    // The session wins over the workspace, as it does for reviews and agents. A terminal with
    // neither, or with an unknown workspace, has no project, and its folder is then placed without
    // one.
    std::optional<std::int64_t> project = t.session;
    if (!project && t.ws)
      if (auto it = plan.ws.find(*t.ws); it != plan.ws.end()) project = it->second;
    std::optional<std::string> folder;
    if (t.folder) folder = plan.place(*t.folder, "", project).folder;
    // The two old keys are removed in any case, and `$.project` is written only when a project was
    // found. Setting it with a NULL parameter would store a JSON null instead of leaving the key
    // out.
    if (auto r = db.run(
            "UPDATE record SET body = json_remove(CASE WHEN ?2 IS NULL THEN body ELSE "
            "json_set(body, '$.project', ?2) END, '$.workspace', '$.session') WHERE name = ?1",
            t.name, project);
        !r)
      return r;
    // A separate update, so a terminal without a text folder does not gain a `$.folder` key.
    if (folder)
      if (auto r = db.run("UPDATE record SET body = json_set(body, '$.folder', ?2) WHERE name = ?1",
                          t.name, *folder);
          !r)
        return r;
  }
  // The recent items that were kept per session become the per-project lists (an existing
  // list wins).
  return db.exec(R"(
INSERT OR IGNORE INTO record (name, body)
  SELECT 'recent-items:' || e.key, e.value FROM record r, json_each(r.body) e
  WHERE r.name = 'session-recent' AND json_type(r.body) = 'object'
    AND e.type IN ('object', 'array') AND e.key GLOB '[1-9]*' AND NOT e.key GLOB '*[^0-9]*'
    AND CAST(e.key AS INTEGER) IN (SELECT id FROM project);
DELETE FROM record WHERE name IN ('session-recent', 'notice:sessions-ended', 'tree', 'selection')
  OR name LIKE 'workspace:%' OR name LIKE 'folder:%';)");
}

}  // namespace

// The order is fixed. `build_plan` fills the plan and the temp maps that all later steps read; the
// tables are rebuilt before `rekey_agent_folders` uses their new columns; and the workspace and
// folder records are deleted only in `rewrite_records`, long after they were read. The first error
// ends the run and is returned.
sql::Result<void> run(sql::Db& db) {
  Plan plan;
  if (auto r = build_plan(db, plan); !r) return r;
  if (auto r = rekey_threads(db, plan); !r) return r;
  if (auto r = rebuild_tables(db); !r) return r;
  if (auto r = rekey_file_rows(db, plan); !r) return r;
  if (auto r = rekey_agent_folders(db, plan); !r) return r;
  if (auto r = rewrite_records(db, plan); !r) return r;
  // Dropped last because earlier steps still read them, such as `session_agent` when agents are
  // copied. The temp maps belong to the connection and would otherwise stay until it closes.
  if (auto r = db.exec(R"(
DROP TABLE session_made;
DROP TABLE checkout;
DROP TABLE session_agent;
DROP TABLE session;
DROP TABLE m_ws;
DROP TABLE m_checkout;
DROP TABLE m_review;)");
      !r)
    return r;
  // With foreign keys off, nothing has tested the references while rows were moved and dropped.
  // This looks at them once everything is in place, and its result decides whether the step
  // succeeds.
  return schema::foreign_key_check(db);
}

}  // namespace brelk::store::project_migration
