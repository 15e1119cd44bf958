#pragma once
// Project requests of ui.sock: list, open, rename, snooze, remove, select, watch, touch, holders
// and files (plug_project plugs them). The requests on a project's folders, worktree starts and
// offers are control_folder.hpp's.
//
// Keys with a default ("new", "confirm", "brief") take it only when missing: null there does not
// read. Optional keys ("until", "project" of project.watch, "scope") read as none when missing or
// null. "scope" is read as plain text; the daemon judges its words (files_scope).
//
//   check_project_name(name)   the project-name rule shared by project.rename, idea.start and
//                              project.worktree-start: 1 to 512 bytes without a control character
//                              (U+0000-U+001F, U+007F-U+009F), checked in that order; the
//                              failure carries the code "invalid".
//   files_scope(scope)         the scope that "project.files" asks for, or the failure "the scope
//                              is not known" (code "invalid") for any other word.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/control.hpp"
#include "protocol/ids.hpp"
#include "protocol/record.hpp"

namespace brelk::control {

namespace req {

struct ProjectList {
  static constexpr std::string_view record_name = "ProjectList";
  static auto fields() { return std::tuple{}; }
};

struct ProjectOpen {
  std::string path;
  bool fresh = false;  // "new": make a project even when others hold the folder

  static constexpr std::string_view record_name = "ProjectOpen";
  static auto fields() {
    using namespace record;
    return std::tuple{field("path", &ProjectOpen::path), field("new", &ProjectOpen::fresh, def(false))};
  }
};

struct ProjectRename {
  ProjectId project;
  std::string name;

  static constexpr std::string_view record_name = "ProjectRename";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectRename::project), field("name", &ProjectRename::name)};
  }
};

struct ProjectSnooze {
  ProjectId project;
  std::optional<std::uint64_t> until;  // none: wake; 0: without end; N: until N

  static constexpr std::string_view record_name = "ProjectSnooze";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectSnooze::project),
                      field("until", &ProjectSnooze::until, opt_omit)};
  }
};

struct ProjectRemove {
  ProjectId project;
  bool confirm = false;  // false lets the daemon ask first

  static constexpr std::string_view record_name = "ProjectRemove";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectRemove::project),
                      field("confirm", &ProjectRemove::confirm, def(false))};
  }
};

// "project.select" and "project.touch".
struct OnProject {
  ProjectId project;

  static constexpr std::string_view record_name = "OnProject";
  static auto fields() { return std::tuple{record::field("project", &OnProject::project)}; }
};

struct ProjectWatch {
  std::optional<ProjectId> project;  // none: follow no project; always written
  bool brief = false;                // written only when true

  static constexpr std::string_view record_name = "ProjectWatch";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectWatch::project, opt_null),
                      field("brief", &ProjectWatch::brief, def_omit(false))};
  }
};

struct ProjectHolders {
  ProjectId project;
  FolderId folder;
  std::string path;  // relative to the folder's root

  static constexpr std::string_view record_name = "ProjectHolders";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectHolders::project),
                      field("folder", &ProjectHolders::folder), field("path", &ProjectHolders::path)};
  }
};

struct ProjectFiles {
  ProjectId project;
  std::optional<std::string> scope;  // none: "uncommitted"

  static constexpr std::string_view record_name = "ProjectFiles";
  static auto fields() {
    using namespace record;
    return std::tuple{field("project", &ProjectFiles::project),
                      field("scope", &ProjectFiles::scope, opt_omit)};
  }
};

}  // namespace req

void plug_project(Table& table);

// The reply of "project.select": the selection time, whole seconds since 1970.
struct ProjectSelected {
  std::uint64_t at = 0;

  static constexpr std::string_view record_name = "ProjectSelected";
  static auto fields() { return std::tuple{record::field("at", &ProjectSelected::at)}; }
  bool operator==(const ProjectSelected&) const = default;
};

inline constexpr std::size_t kLongestProjectName = 512;  // bytes

std::optional<ReplyError> check_project_name(std::string_view name);

// Which changes "project.files" asks for.
enum class FilesScope { uncommitted, branch };
std::expected<FilesScope, ReplyError> files_scope(const std::optional<std::string>& scope);
inline constexpr std::string_view kUnknownScope = "the scope is not known";

// Whether the text holds a code point below U+0020 or from U+007F to U+009F (the text is UTF-8,
// as every JSON string read is).
bool holds_control(std::string_view text);

}  // namespace brelk::control
