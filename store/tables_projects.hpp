#pragma once
// Projects and their folders (tables `project` and `folder`).
//
//   insert_project(tx, NewProject)        the new project row (next revision) and its folders.
//   add_folder(tx, project, NewFolder)    inserts a folder and stamps its project.
//   relink_folder(tx, id, path, given, linked_at)   new path, state ok; stamps the project.
//   rename_project / set_project_state    one row must change.
//   repair_projects(tx)                   drops folder rows of missing projects and gives each
//                                         project without a home its earliest folder as home;
//                                         answers the number of rows changed.
//   project / projects / folder / folders_of / all_folders   reads; folders list the home first,
//                                         then by linked_at, then id.
//   folder_remove_step(id) / project_remove_step(id)   the table steps that remove an attached
//                                         folder, or a project with every row hanging on it.
// A write that changes a project or one of its folders leaves a new `rev` on the project row.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/ids.hpp"
#include "store/table_step.hpp"
#include "store/table_tx.hpp"

namespace brelk::store {

enum class ProjectKind { InPlace, Worktree };
enum class ProjectState { Making, Active, Archived };
enum class FolderRole { Home, Attached };

const char* text_of(ProjectKind k);
const char* text_of(ProjectState s);
const char* text_of(FolderRole r);
std::optional<ProjectKind> project_kind_of(std::string_view text);
std::optional<ProjectState> project_state_of(std::string_view text);
std::optional<FolderRole> folder_role_of(std::string_view text);
const char* debug_of(ProjectKind k);
const char* debug_of(ProjectState s);
const char* debug_of(FolderRole r);

struct ProjectRow {
  std::int64_t id = 0;
  std::string name;
  ProjectKind kind = ProjectKind::InPlace;
  ProjectState state = ProjectState::Active;
  std::int64_t made_at = 0;
  std::int64_t rev = 0;
  bool operator==(const ProjectRow&) const = default;
};

struct FolderRow {
  FolderId id;
  std::int64_t project = 0;
  FolderRole role = FolderRole::Home;
  std::string path;
  bool missing = false;
  std::int64_t linked_at = 0;
  bool made = false;
  std::optional<std::string> start;
  std::optional<std::string> given;
  bool operator==(const FolderRow&) const = default;
};

struct NewFolder {
  FolderId id;
  FolderRole role = FolderRole::Home;
  std::string path;
  std::int64_t linked_at = 0;
  std::optional<std::string> given;
  bool made = false;
  std::optional<std::string> start;
};

struct NewProject {
  std::string name;
  ProjectKind kind = ProjectKind::InPlace;
  ProjectState state = ProjectState::Active;
  std::int64_t made_at = 0;
  std::vector<NewFolder> folders;
};

struct InsertedProject {
  ProjectRow project;
  std::vector<FolderRow> folders;
};

// Row mappers over the column lists "id, name, kind, state, made_at, rev" and
// "id, project, role, path, state, linked_at, made, start, given".
sql::Result<ProjectRow> project_of(const sql::Stmt& st);
sql::Result<FolderRow> folder_of(const sql::Stmt& st);

// Connection-level operations, shared with the table steps.
sql::Result<InsertedProject> insert_project(sql::Db& db, const NewProject& p);
sql::Result<void> insert_folder(sql::Db& db, std::int64_t project, const NewFolder& f);
sql::Result<std::optional<ProjectRow>> get_project(sql::Db& db, std::int64_t id);
sql::Result<std::vector<FolderRow>> folders_of(sql::Db& db, std::int64_t project);
sql::Result<void> mark_project(sql::Db& db, std::int64_t project);
sql::Result<void> delete_folder_row(sql::Db& db, const FolderId& folder);
sql::Result<void> delete_project_rows(sql::Db& db, std::int64_t project);

std::expected<InsertedProject, TableWrite> insert_project(TableTx& tx, const NewProject& p);
std::expected<FolderRow, TableWrite> add_folder(TableTx& tx, std::int64_t project, const NewFolder& f);
std::expected<void, TableWrite> relink_folder(TableTx& tx, const FolderId& id, const std::string& path,
                                              const std::optional<std::string>& given,
                                              std::int64_t linked_at);
std::expected<void, TableWrite> rename_project(TableTx& tx, std::int64_t project, const std::string& name);
std::expected<void, TableWrite> set_project_state(TableTx& tx, std::int64_t project, ProjectState state);
std::expected<std::int64_t, TableWrite> repair_projects(TableTx& tx);
std::expected<std::optional<ProjectRow>, TableWrite> project(TableTx& tx, std::int64_t id);
std::expected<std::vector<ProjectRow>, TableWrite> projects(TableTx& tx);
std::expected<std::optional<FolderRow>, TableWrite> folder(TableTx& tx, const FolderId& id);
std::expected<std::vector<FolderRow>, TableWrite> folders_of(TableTx& tx, std::int64_t project);
std::expected<std::vector<FolderRow>, TableWrite> all_folders(TableTx& tx);

TableStep folder_remove_step(FolderId folder);    // "delete-folder"
TableStep project_remove_step(std::int64_t project);  // "delete-project"

}  // namespace brelk::store
