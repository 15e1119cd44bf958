#pragma once
// The scope of a tool call: which project the caller works in, the project's folders as rows,
// and the mapping of a path an agent gives (absolute, or relative to where it started) to a
// folder of the project. The rules in `scope::` are pure; `folder_rows` and `scope_with` read the
// hub's tables.
//
//   scope::lies_above(a, p)    a holds p at a "/" boundary: /a/b holds /a/b and /a/b/c, not
//                              /a/bc. a's trailing "/" go first (but "/" stays "/"); an a that
//                              becomes empty holds every path.
//   scope::normalize(path)     "." and empty parts dropped, ".." taken back; none for a path that
//                              is empty, relative, or climbs above "/".
//   scope::relative_candidates(rel, start, folders)   the start folder first, then the deepest
//                              project folder holding the start (all folders when none does),
//                              each joined with rel and normalised, duplicates dropped.
//   scope::map_absolute(path, start, rows, project)   a path seen under the start folder's or a
//                              folder's other path is carried to the path the project holds, then
//                              given its folder and the path relative to it; I1 when no folder
//                              holds it.
//   scope::project_of(start, terminal, terminals, rows, recent)   the open project of the calling
//                              terminal, else the project whose deepest folder holds the start
//                              folder (ties: the one selected most recently, then the smallest
//                              id); E3 when no folder holds it.
//   folder_rows(hub)           every folder of the hub's table, by folder id.
//   scope_with(hub, project, start, rows, agent)   the scope of a call in `project`; none when
//                              the hub has no such project.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/tool_scope.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon {
class Hub;
}

namespace brelk::daemon::scope {

bool lies_above(std::string_view a, std::string_view p);
std::optional<std::string> normalize(std::string_view path);
void push_unique(std::vector<std::string>& list, std::string text);

std::vector<std::string> relative_candidates(std::string_view rel, const std::optional<std::string>& start,
                                             const std::vector<std::string>& folders);

std::expected<Mapped, tools::ToolError> map_absolute(std::string_view path, const StartFolder& start,
                                                     const std::vector<FolderRow>& rows,
                                                     std::string_view project);

// What the hub knows of a calling terminal: whether its project is open, and that project.
struct TerminalProject {
  bool open = false;
  ProjectId project;
};

std::expected<ProjectId, tools::ToolError> project_of(const StartFolder& start,
                                                      const std::optional<TerminalId>& terminal,
                                                      const std::map<TerminalId, TerminalProject>& terminals,
                                                      const std::vector<FolderRow>& rows,
                                                      const std::vector<std::uint64_t>& recent);

}  // namespace brelk::daemon::scope

namespace brelk::daemon::agents {

std::vector<FolderRow> folder_rows(Hub& hub);
// Whether the hub has the project open (active).
bool project_open(Hub& hub, ProjectId project);
std::optional<OwnedScope> scope_with(Hub& hub, ProjectId project, const StartFolder& start,
                                     const std::vector<FolderRow>& rows, std::optional<std::int64_t> agent);
// The hub's recent order of projects, most recent first.
std::vector<std::uint64_t> recent_order(Hub& hub);

}  // namespace brelk::daemon::agents
