#pragma once
// The guarded removals of the projects (removal.cpp):
//
//   folder_unlink(hub, conn, id, project, folder, confirm)   "project.unlink-folder": an unknown
//       project or folder and the home folder are refused at once; else the shells of the
//       folder's terminals are asked, and the decision reads the folder's review threads: those
//       another folder of the project covers move there, the open or pending rest count as lost.
//   project_remove(hub, st, conn, id, project, confirm)   "project.remove": the shells of the
//       project's terminals are asked; decide_remove refuses a project in the making, counts the
//       comments and threads that would go, and removes rows, records and terminal records in one
//       write before anything in memory changes.
//
// Unconfirmed requests that would lose work are answered with the question for the window
// (`Asks` for an unlink, `RemoveAsks` for a removal).
#include <cstdint>
#include <memory>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/terminals/hub/plug.hpp"

namespace brelk::daemon::threads {
struct State;
}

namespace brelk::daemon::projects {

struct State;

// Plugs "project.remove" and "project.unlink-folder"; after the projects' own plug. `anchors`
// is the review threads' state: the files of a folder that went are no longer checked there.
void plug_removal(Plugs& plugs, std::shared_ptr<threads::State> anchors = nullptr);

void folder_unlink(Hub& hub, std::uint64_t conn, std::uint64_t request, ProjectId project,
                   const FolderId& folder, bool confirm, threads::State* anchors = nullptr);
void project_remove(Hub& hub, State& st, std::uint64_t conn, std::uint64_t request, ProjectId project,
                    bool confirm, threads::State* anchors = nullptr);
void decide_remove(Hub& hub, State& st, ProjectId project, const terminals::Asking& asking,
                   std::vector<terminals::StillRuns> running, threads::State* anchors = nullptr);

}  // namespace brelk::daemon::projects
