#pragma once
// The write boundary's hook side: what each hook signal of an agent does to the authorship
// windows, and the collision rows of a write into a path another agent holds.
//
//   holders_state(hub)     the holder index of now: every live agent's held paths (the folders,
//                          or a plain plan's tasks.md, of the specs it holds a task of) that
//                          lie in a known folder.
//   folder_rows(hub)       every folder of every project: path (no trailing '/'), id, project;
//                          from the hub's folder table, else from the store.
//   known_folders(hub)     the folder paths, sorted, once each.
//   map_text(held, path)   an absolute path as (folder path, relative path); none outside.
//   holders_of(held, folder, rel)   the agents holding the path or a folder above it (up to
//                          the folder), ascending.
//   collision_rows(hub, held, folders, writer, folder, rel, at)   one row per other agent that
//                          holds the path, when `writer` is an agent of the table (none else).
//   store_write_exits(hub, folder, rel)   the file is a plan file that the daemon itself is
//                          saving for the window, or that is still as such a save left it: an
//                          agent's report of it is no write of the agent's.
//   boundary_event(hub, agent, signal)   stop / end: the agent's windows stop (a "clear" or
//                          "compact" end closes only its foreground window); a shell or file
//                          tool's start opens a window on the agent's folder; tool end closes
//                          it; a write reports each plain path (but the daemon's own plan saves)
//                          and writes a collision row per other holder, and a known agent's
//                          write into the folder of a spec store attaches that spec to its
//                          project. A hook of no known agent counts as one outside writer of
//                          its folder.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/projects/holders.hpp"
#include "protocol/hook.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::holds {

struct Held {
  projects::HolderIndex index;
  std::vector<std::string> roots;  // the known folders
};

struct FolderOf {
  std::string path;
  FolderId id;
  std::int64_t project = 0;
};

std::vector<FolderOf> folder_rows(Hub& hub);
std::vector<std::string> known_folders(Hub& hub);
Held holders_state(Hub& hub);
std::optional<std::pair<std::string, std::string>> map_text(const Held& held, const std::string& path);
std::vector<std::int64_t> holders_of(const Held& held, const std::string& folder, const std::string& rel);
std::vector<store::CollisionRow> collision_rows(Hub& hub, const Held& held, const std::vector<FolderOf>& folders,
                                               std::int64_t writer, const std::string& folder, const std::string& rel,
                                               std::int64_t at_seconds);
bool store_write_exits(Hub& hub, const std::string& folder, const std::string& rel);
void boundary_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal);

}  // namespace brelk::daemon::holds
