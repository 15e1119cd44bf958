/*
 * Stores projects and their folders as SQL rows and turns rows back into structs through mappers
 * that read columns by position. Functions taking a `sql::Db&` do the work on an open connection,
 * and those taking a `TableTx&` run the work inside `tx.write` or `tx.read`. Writes that touch a
 * project or its folders put a fresh number from `threads::next_rev` on the project row. Removing
 * a folder or project first moves, clears or deletes the rows that refer to it, so the order of
 * statements matters. The two step builders at the end wrap those removals as `TableStep` values.
 */
#include "store/tables_projects.hpp"

#include "store/tables_common.hpp"
#include "store/tables_feed.hpp"

namespace brelk::store {

namespace {

// Column order is a contract with project_of, which reads by index; moving a column here means
// renumbering the reads there.
constexpr std::string_view kProjectCols = "id, name, kind, state, made_at, rev";
// folder_of reads these by index in the same way.
constexpr std::string_view kFolderCols = "id, project, role, path, state, linked_at, made, start, given";
// Sorts the home folder first whatever its linked_at, then the attached ones by age, with id
// settling ties so the order is stable.
constexpr std::string_view kFolderKey = "CASE role WHEN 'home' THEN 0 ELSE 1 END, linked_at, id";

// The argument is glued straight onto the table name, so it must bring its own leading space, as
// in " WHERE id = ?1".
std::string select_projects(std::string_view where) {
  return fmt::format("SELECT {} FROM project{}", kProjectCols, where);
}
std::string select_folders(std::string_view where) {
  return fmt::format("SELECT {} FROM folder{}", kFolderCols, where);
}

}  // namespace

// The texts returned by text_of are what the tables hold, and the `*_of` parsers below must accept
// exactly the same spellings.
const char* text_of(ProjectKind k) { return k == ProjectKind::InPlace ? "in-place" : "worktree"; }
const char* text_of(ProjectState s) {
  switch (s) {
    case ProjectState::Making:
      return "making";
    case ProjectState::Active:
      return "active";
    case ProjectState::Archived:
      return "archived";
  }
  // Reached only for a value outside the enumerators; the switch has no default.
  return "active";
}
const char* text_of(FolderRole r) { return r == FolderRole::Home ? "home" : "attached"; }

// Exact, case-sensitive match; empty for anything else, which project_of turns into an error
// naming the column and the text.
std::optional<ProjectKind> project_kind_of(std::string_view t) {
  if (t == "in-place") return ProjectKind::InPlace;
  if (t == "worktree") return ProjectKind::Worktree;
  return std::nullopt;
}
std::optional<ProjectState> project_state_of(std::string_view t) {
  if (t == "making") return ProjectState::Making;
  if (t == "active") return ProjectState::Active;
  if (t == "archived") return ProjectState::Archived;
  return std::nullopt;
}
std::optional<FolderRole> folder_role_of(std::string_view t) {
  if (t == "home") return FolderRole::Home;
  if (t == "attached") return FolderRole::Attached;
  return std::nullopt;
}
// Gives the enumerator's own spelling, which project_kind_of does not accept, so it must not be
// written to the tables.
const char* debug_of(ProjectKind k) { return k == ProjectKind::InPlace ? "InPlace" : "Worktree"; }
const char* debug_of(ProjectState s) {
  switch (s) {
    case ProjectState::Making:
      return "Making";
    case ProjectState::Active:
      return "Active";
    case ProjectState::Archived:
      return "Archived";
  }
  return "Active";
}
const char* debug_of(FolderRole r) { return r == FolderRole::Home ? "Home" : "Attached"; }

sql::Result<ProjectRow> project_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  ProjectRow p;
  p.id = r.i64(0);
  p.name = r.text(1);
  auto kind = r.text(2);
  auto state = r.text(3);
  p.made_at = r.i64(4);
  p.rev = r.i64(5);
  // The reader keeps its error while the reads go on, so one check after the last read covers them
  // all. It has to come before the texts are parsed, or a failed read would be reported as an
  // unknown value.
  if (r.error) return std::unexpected(*r.error);
  auto k = project_kind_of(kind);
  if (!k) return std::unexpected(rows::unknown_value(2, kind));
  auto s = project_state_of(state);
  if (!s) return std::unexpected(rows::unknown_value(3, state));
  p.kind = *k;
  p.state = *s;
  return p;
}

sql::Result<FolderRow> folder_of(const sql::Stmt& st) {
  rows::RowReader r(st);
  FolderRow f;
  f.id = r.folder(0);
  f.project = r.i64(1);
  auto role = r.text(2);
  f.path = r.text(3);
  // Only the exact text "missing" sets the flag; any other state, 'ok' included, reads as present.
  f.missing = r.text(4) == "missing";
  f.linked_at = r.i64(5);
  f.made = r.is_one(6);
  f.start = r.opt_text(7);
  f.given = r.opt_text(8);
  if (r.error) return std::unexpected(*r.error);
  auto ro = folder_role_of(role);
  if (!ro) return std::unexpected(rows::unknown_value(2, role));
  f.role = *ro;
  return f;
}

// Writes the row with state 'ok' and leaves the project's revision alone; the caller stamps it.
// `start` is stored only for a folder with `made` set, so a value passed without it is dropped.
sql::Result<void> insert_folder(sql::Db& db, std::int64_t project, const NewFolder& f) {
  return db.run(
      "INSERT INTO folder (id, project, role, path, state, linked_at, made, start, given) "
      "VALUES (?1, ?2, ?3, ?4, 'ok', ?5, ?6, ?7, ?8)",
      f.id.text(), project, text_of(f.role), f.path, f.linked_at, f.made ? 1 : 0,
      f.made ? f.start : std::nullopt, f.given);
}

sql::Result<std::optional<ProjectRow>> get_project(sql::Db& db, std::int64_t id) {
  return first(db, select_projects(" WHERE id = ?1"), project_of, id);
}

// Home first, as kFolderKey sorts; a project without folders gives an empty list.
sql::Result<std::vector<FolderRow>> folders_of(sql::Db& db, std::int64_t project) {
  return collect(db, select_folders(fmt::format(" WHERE project = ?1 ORDER BY {}", kFolderKey)), folder_of,
                 project);
}

// Draws the next revision and puts it on the project. An id that matches no project fails in
// expect_one, so callers also use this as a check that the project exists.
sql::Result<void> mark_project(sql::Db& db, std::int64_t project) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("UPDATE project SET rev = ?1 WHERE id = ?2", rev, project));
  return rows::expect_one(db);
}

sql::Result<InsertedProject> insert_project(sql::Db& db, const NewProject& p) {
  BRELK_TRY_SET(rev, threads::next_rev(db));
  BRELK_TRY(db.run("INSERT INTO project (name, kind, state, made_at, rev) VALUES (?1, ?2, ?3, ?4, ?5)",
                   p.name, text_of(p.kind), text_of(p.state), p.made_at, rev));
  // Must be read before the folders go in, since their inserts can replace the connection's last
  // rowid.
  const std::int64_t id = db.last_insert_rowid();
  for (const auto& f : p.folders) BRELK_TRY(insert_folder(db, id, f));
  // Reads back instead of copying from `p`, so the caller gets the stored values with the folders
  // in home-first order.
  BRELK_TRY_SET(row, get_project(db, id));
  if (!row) return std::unexpected(rows::no_rows());
  BRELK_TRY_SET(folders, folders_of(db, id));
  return InsertedProject{std::move(*row), std::move(folders)};
}

// Removes one attached folder while keeping what hangs on it: pull requests pass to the project's
// home folder, and spec links become links outside any folder, with absolute paths.
sql::Result<void> delete_folder_row(sql::Db& db, const FolderId& folder) {
  const std::string id = folder.text();
  // A home folder does not match the role filter, so it ends in the same error as an unknown id.
  BRELK_TRY_SET(project, db.one_int("SELECT project FROM folder WHERE id = ?1 AND role = 'attached'", id));
  if (!project) return std::unexpected(rows::changed_rows(0));
  BRELK_TRY_SET(home, db.one_text("SELECT id FROM folder WHERE project = ?1 AND role = 'home'", *project));
  if (!home) return std::unexpected(rows::no_rows());
  BRELK_TRY(db.run("UPDATE pull_request SET folder = ?1 WHERE folder = ?2", *home, id));
  BRELK_TRY_SET(path, db.one_text("SELECT path FROM folder WHERE id = ?1", id));
  // Trailing slashes go so that the join below adds exactly one: "/w/lib/" becomes "/w/lib", and
  // "/" becomes empty, which still yields "/a.md".
  std::string root = path.value_or("");
  while (!root.empty() && root.back() == '/') root.pop_back();
  struct Link {
    std::int64_t id;
    std::string path;
  };
  // The links are gathered in full before the loop, which updates and deletes rows of the same
  // table.
  BRELK_TRY_SET(links, collect(
                           db, "SELECT id, path FROM spec_link WHERE folder = ?1 ORDER BY id",
                           [](const sql::Stmt& st) -> sql::Result<Link> {
                             rows::RowReader r(st);
                             Link l{r.i64(0), r.text(1)};
                             if (r.error) return std::unexpected(*r.error);
                             return l;
                           },
                           id));
  for (const auto& l : links) {
    // With root "/w/lib" and link path "docs/a.md" this gives "/w/lib/docs/a.md".
    const std::string absolute = root + "/" + l.path;
    // If the project already has an outside link for that path, the two are merged onto it;
    // otherwise this link is converted in place and keeps its id and its holds.
    BRELK_TRY_SET(outside, db.one_int("SELECT id FROM spec_link WHERE project = ?1 AND folder IS NULL "
                                      "AND path = ?2",
                                      *project, absolute));
    if (!outside) {
      BRELK_TRY(db.run("UPDATE spec_link SET folder = NULL, path = ?1 WHERE id = ?2", absolute, l.id));
    } else {
      // Holds that the outside link already has for the same holder and task stay where they
      // are and go with the folder's link.
      BRELK_TRY(db.run("UPDATE OR IGNORE task_hold SET spec = ?1 WHERE spec = ?2", *outside, l.id));
      BRELK_TRY(db.run("DELETE FROM spec_link WHERE id = ?1", l.id));
    }
  }
  // Comes last, once pull requests and links no longer name the folder.
  BRELK_TRY(db.run("DELETE FROM folder WHERE id = ?1", id));
  return mark_project(db, *project);
}

// Deletes a project with the rows that belong to it, and clears its agents out of rows that other
// projects keep.
sql::Result<void> delete_project_rows(sql::Db& db, std::int64_t project) {
  BRELK_TRY(delete_project_threads(db, project));
  // Agents of the project being removed. The subquery looks at the live agent table, so statements
  // using it have to run before the agents are deleted; afterwards it would match nothing and
  // leave references behind.
  static constexpr std::string_view kAgents = "(SELECT id FROM agent WHERE project = ?1)";
  const std::string statements[] = {
      "DELETE FROM task_wait WHERE project = ?1",
      "DELETE FROM task_hold WHERE project = ?1",
      "DELETE FROM spec_link WHERE project = ?1",
      "DELETE FROM task_record WHERE project = ?1",
      "DELETE FROM pull_request WHERE project = ?1",
      fmt::format("DELETE FROM collision WHERE project = ?1 OR other = ?1 OR agent IN {}", kAgents),
      "DELETE FROM file_author WHERE project = ?1",
      "DELETE FROM file_viewed WHERE project = ?1",
      fmt::format("DELETE FROM task_hold WHERE agent IN {}", kAgents),
      fmt::format("UPDATE task_record SET agent = NULL WHERE agent IN {}", kAgents),
      fmt::format("UPDATE file_author SET agent = NULL WHERE agent IN {}", kAgents),
      fmt::format("UPDATE file_author SET last_agent = NULL WHERE last_agent IN {}", kAgents),
      "",  // the threads of other projects: below, each with a revision
      fmt::format("UPDATE pull_request SET steward = NULL WHERE steward IN {}", kAgents),
      "DELETE FROM agent WHERE project = ?1",
      "DELETE FROM folder WHERE project = ?1",
  };
  // Runs in list order, with the project bound as ?1. The project's own task and file rows are
  // deleted before the agent updates, so those updates reach only rows of other projects.
  for (const auto& s : statements) {
    if (s.empty()) {
      // Threads of other projects lose their agent; each takes a revision so that the windows
      // following those projects' feeds learn of it.
      BRELK_TRY_SET(ids, collect(db, fmt::format("SELECT id FROM thread WHERE agent IN {} ORDER BY id", kAgents),
                                 int_of, project));
      for (auto t : ids) {
        BRELK_TRY_SET(rev, threads::next_rev(db));
        BRELK_TRY(db.run("UPDATE thread SET agent = NULL, rev = ?1 WHERE id = ?2", rev, t));
      }
      continue;
    }
    BRELK_TRY(db.run(s, project));
  }
  // Details are keyed by pull request key, not by project, so one survives while a pull request of
  // another project still has that key.
  BRELK_TRY(db.run(
      "DELETE FROM pull_detail WHERE key NOT IN (SELECT key FROM pull_request)"));
  BRELK_TRY(db.run("DELETE FROM project WHERE id = ?1", project));
  return rows::expect_one(db);
}

std::expected<InsertedProject, TableWrite> insert_project(TableTx& tx, const NewProject& p) {
  return tx.write([&](sql::Db& db) { return insert_project(db, p); });
}

// An unknown project fails in mark_project. The returned row is read back, so it shows what
// insert_folder really stored, for example no `start` when `made` is false.
std::expected<FolderRow, TableWrite> add_folder(TableTx& tx, std::int64_t project, const NewFolder& f) {
  return tx.write([&](sql::Db& db) -> sql::Result<FolderRow> {
    BRELK_TRY(insert_folder(db, project, f));
    BRELK_TRY(mark_project(db, project));
    BRELK_TRY_SET(row, first(db, select_folders(" WHERE id = ?1"), folder_of, f.id.text()));
    if (!row) return std::unexpected(rows::no_rows());
    return std::move(*row);
  });
}

// Points an existing folder at a new path and clears its missing state; role, `made` and `start`
// stay as they were. `given` is overwritten even when empty.
std::expected<void, TableWrite> relink_folder(TableTx& tx, const FolderId& id, const std::string& path,
                                              const std::optional<std::string>& given,
                                              std::int64_t linked_at) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(project, db.one_int("SELECT project FROM folder WHERE id = ?1", id.text()));
    if (!project) return std::unexpected(rows::no_rows());
    BRELK_TRY(db.run("UPDATE folder SET path = ?1, state = 'ok', linked_at = ?2, given = ?3 WHERE id = ?4",
                     path, linked_at, given, id.text()));
    BRELK_TRY(rows::expect_one(db));
    return mark_project(db, *project);
  });
}

std::expected<void, TableWrite> rename_project(TableTx& tx, std::int64_t project, const std::string& name) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    // Name and revision change in one statement, so mark_project is not needed; an unknown id
    // fails in expect_one.
    BRELK_TRY(db.run("UPDATE project SET name = ?1, rev = ?2 WHERE id = ?3", name, rev, project));
    return rows::expect_one(db);
  });
}

// Accepts a change from any state to any other, and setting the current state again still takes a
// new revision.
std::expected<void, TableWrite> set_project_state(TableTx& tx, std::int64_t project, ProjectState state) {
  return tx.write([&](sql::Db& db) -> sql::Result<void> {
    BRELK_TRY_SET(rev, threads::next_rev(db));
    BRELK_TRY(db.run("UPDATE project SET state = ?1, rev = ?2 WHERE id = ?3", text_of(state), rev, project));
    return rows::expect_one(db);
  });
}

std::expected<std::int64_t, TableWrite> repair_projects(TableTx& tx) {
  return tx.write([&](sql::Db& db) -> sql::Result<std::int64_t> {
    // Has to run first: a folder of a vanished project could otherwise become a candidate below,
    // and mark_project would fail on it.
    BRELK_TRY(db.run("DELETE FROM folder WHERE project NOT IN (SELECT id FROM project)"));
    std::int64_t count = db.changes();
    struct Candidate {
      std::int64_t project;
      std::string folder;
    };
    // Grouping starts from folder rows, so a project with no folders is not found. With two
    // attached folders linked at 20 and 10, the one linked at 10 is chosen.
    BRELK_TRY_SET(found, collect(
                             db,
                             "SELECT f.project, (SELECT g.id FROM folder g WHERE g.project = f.project "
                             "ORDER BY g.linked_at, g.id LIMIT 1) FROM folder f GROUP BY f.project "
                             "HAVING sum(f.role = 'home') = 0 ORDER BY f.project",
                             [](const sql::Stmt& st) -> sql::Result<Candidate> {
                               rows::RowReader r(st);
                               Candidate c{r.i64(0), r.text(1)};
                               if (r.error) return std::unexpected(*r.error);
                               return c;
                             }));
    for (const auto& c : found) {
      BRELK_TRY(db.run("UPDATE folder SET role = 'home' WHERE id = ?1", c.folder));
      BRELK_TRY(mark_project(db, c.project));
      // Counts the promoted folder but not the revision stamp: two orphans dropped and one home
      // assigned answer 3.
      ++count;
    }
    return count;
  });
}

std::expected<std::optional<ProjectRow>, TableWrite> project(TableTx& tx, std::int64_t id) {
  return tx.read([&](sql::Db& db) { return get_project(db, id); });
}

std::expected<std::vector<ProjectRow>, TableWrite> projects(TableTx& tx) {
  return tx.read([&](sql::Db& db) { return collect(db, select_projects(" ORDER BY id"), project_of); });
}

std::expected<std::optional<FolderRow>, TableWrite> folder(TableTx& tx, const FolderId& id) {
  return tx.read([&](sql::Db& db) { return first(db, select_folders(" WHERE id = ?1"), folder_of, id.text()); });
}

std::expected<std::vector<FolderRow>, TableWrite> folders_of(TableTx& tx, std::int64_t project) {
  return tx.read([&](sql::Db& db) { return folders_of(db, project); });
}

// Sorting by project first keeps each project's folders together, home at the front of its group.
std::expected<std::vector<FolderRow>, TableWrite> all_folders(TableTx& tx) {
  return tx.read([&](sql::Db& db) {
    return collect(db, select_folders(fmt::format(" ORDER BY project, {}", kFolderKey)),
                   folder_of);
  });
}

// The lambda captures the id by value because the step outlives this call's argument.
TableStep folder_remove_step(FolderId folder) {
  return TableStep{"delete-folder", [folder](sql::Db& db, StepContext&) { return delete_folder_row(db, folder); }};
}

TableStep project_remove_step(std::int64_t project) {
  return TableStep{"delete-project",
                   [project](sql::Db& db, StepContext&) { return delete_project_rows(db, project); }};
}

}  // namespace brelk::store
