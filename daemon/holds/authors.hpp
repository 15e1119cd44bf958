#pragma once
// The write boundary's folder side: who wrote each changed file of a folder, who works in a
// folder, and whether a folder's changed paths are wanted at all.
//
//   working_of(hub, path)        the folder's path as the folder table records it; `path` itself
//                                when it records none. Trailing '/' removed.
//   agent_working_folder(hub, live, held)   the known folder the agent works in: its process's
//                                working folder (/proc/<pid>/cwd) mapped onto the known folders;
//                                when that gives none, the folder its hooks last named.
//   shell_folders(hub, held)     for each running terminal that hosts no live agent, the known
//                                folder of its foreground process's working folder (the group
//                                the terminal's shell sees in the foreground).
//   people_in(hub, held, folder) the plain shells and the live agents that work in the folder.
//   authors_wanted(hub, path)    an agent's window is open on the folder now, or a live agent
//                                works in it.
//   authors_read(hub, folder, paths, covers)   decides the author of each changed path (relative
//                                to the folder, with the time of its change) and writes the
//                                author rows of every project that has the folder, and collision
//                                rows where an agent wrote what another agent holds. A change no
//                                newer than its row (whole seconds) is already decided and left.
//                                With `covers` (a relative folder, "" for all) the list is every
//                                change below it: rows of paths below it that left the list go,
//                                but for rows written since `began` (Unix seconds, when the read
//                                was asked for), which the list may not know: a file saved from
//                                the window while the read ran keeps its author.
//                                With `again` every path is decided afresh: a tool end's report
//                                may come after a status read already decided the change.
//                                A change that left the file as the daemon's own save for the
//                                window left it (Boundary::is_saved) is the user's ("you"),
//                                whatever the windows and reports say.
//   collisions_changed(hub)      the project list shows the collisions again.
//   project_holders(hub, conn, request)   answers "project.holders".
//   plug_boundary(plugs, files)  the changed paths of status reads, "project.holders", and the
//                                window's saves through the file service `files` (when given).
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agents/live.hpp"
#include "daemon/core/hub.hpp"
#include "daemon/holds/boundary.hpp"
#include "protocol/control.hpp"

namespace brelk::daemon::filesvc_hub {
struct FileHub;
}

namespace brelk::daemon::holds {

inline constexpr std::int64_t kAuthorRows = 5000;

struct People {
  std::size_t shells = 0;
  std::size_t agents = 0;
  bool operator==(const People&) const = default;
};

struct ChangedPath {
  std::string path;     // relative to the folder
  std::uint64_t at = 0;  // when it changed, Unix nanoseconds; 0: not known (now)
  std::optional<std::uint64_t> size;  // its size then, when known
};

std::string working_of(Hub& hub, const std::string& path);
std::optional<std::string> agent_working_folder(Hub& hub, const agents::Live& live, const Held& held);
std::vector<std::string> shell_folders(Hub& hub, const Held& held);
People people_in(Hub& hub, const Held& held, const std::string& folder);
bool authors_wanted(Hub& hub, const std::string& path);
void authors_read(Hub& hub, const std::string& folder, const std::vector<ChangedPath>& paths,
                  const std::optional<std::string>& covers = std::nullopt, bool again = false,
                  std::int64_t began = std::numeric_limits<std::int64_t>::max());
void collisions_changed(Hub& hub);
void project_holders(Hub& hub, std::uint64_t conn, control::Request& request);
void plug_boundary(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files = nullptr);

}  // namespace brelk::daemon::holds
