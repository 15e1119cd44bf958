#pragma once
// The hub's side of the folders: the folder table and the readers, the project requests that wait
// for a path resolve, and the carrying out of folder plans. Everything here runs on the hub
// thread (the restore step on the main thread before the loop), against one `FolderHub` that the
// plug function makes and shares among the closures it plugs.
//
//   plug(plugs)                 plugs "project.open", "project.attach-folder" and
//                               "project.relink-folder", the path-request wait and due step, the
//                               restore of projects and folders, and the reader and resolver
//                               messages (Resolved, FolderRead, ReaderReport, ReaderPaths).
//   run_effects(hub, f, e)      stops readers (routes first), starts readers, ends file indexes.
//   start_reader(hub, f, path)  one reader thread for a path that wants one; a thread that
//                               cannot be made leaves the path reading, with a log line.
//   refresh_state(hub, f, path) the shown states of the path and its finders; each change goes to
//                               every window as "folder.state".
//   send_folder_state(hub, f, id)  one folder's state to every window.
//   changed_everywhere(hub, f, path)  every file of the path counts as changed for the windows
//                               (the found repositories below it moved).
//   push_request / enqueue      a project request queued behind its path resolve (4 seconds);
//                               refused at once while the daemon stops.
//   due_requests(hub, f, now)   answers the queued requests strictly in queue order: a request
//                               past its deadline "the folder does not answer", a resolved one
//                               planned on the table and carried out.
//   carry_out_with(hub, f, conn, id, outcome)  writes a plan to the store, applies what was
//                               written to the table, answers the request exactly once, then
//                               sends states and carries out the effects. Nothing in memory
//                               changes when the write fails.
//   after_tables(hub, outcome)  what a relational commit means for the log and the notices.
//   restore_projects(hub, f)    repairs and reads the project and folder rows, builds the table
//                               and starts every reader.
//   on_resolved / on_folder_read / on_reader_report / on_reader_paths   the messages of the
//                               resolvers and readers; reports of a replaced reader are dropped.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "daemon/core/hub.hpp"
#include "files/folders_table.hpp"
#include "files/reader.hpp"
#include "files/resolve.hpp"
#include "files/routes.hpp"
#include "store/tables_feed.hpp"

namespace brelk::daemon::folders_hub {

namespace f = ::brelk::folders;

struct FolderHub {
  f::Folders table;
  std::shared_ptr<f::Live> live;  // made on the first reader start
  std::uint64_t next_reader = 0;
  // The project requests that wait for their path resolve, in the order they came.
  std::deque<f::pending::Pending> requests;
  std::uint64_t next_key = 0;
  std::uint64_t request_count = 0;
  bool changed = false;  // folder states changed since the hub core last looked
  // Told of every path whose entry left the table with its file index (set by search).
  std::function<void(Hub&, const std::string&)> unindexed;
  // Told every folder state a reader reports and every state sent for a new folder (the
  // projects list the worktrees of the repositories the states name).
  std::function<void(Hub&, const FolderState&)> on_state;

};

// The outcome of planning one project request on the table.
using PlanOutcome = std::variant<f::Refusal, f::Reply, f::ReplyRefresh, f::Plan>;

void plug(Plugs& plugs);
// The hub's folder table; none before the folders' restore step made it the hub's.
f::Folders* table(Hub& hub);

void run_effects(Hub& hub, FolderHub& fh, f::Effects effects);
void start_reader(Hub& hub, FolderHub& fh, const std::string& path);
void refresh_state(Hub& hub, FolderHub& fh, const std::string& path);
void send_folder_state(Hub& hub, FolderHub& fh, const FolderId& folder);
void changed_everywhere(Hub& hub, FolderHub& fh, const std::string& path);

std::optional<std::uint64_t> push_request(Hub& hub, FolderHub& fh, std::uint64_t conn,
                                          std::uint64_t request, f::pending::Ask ask);
// An attach's `limit` runs on the resolver's thread with the resolved folder.
void enqueue(Hub& hub, FolderHub& fh, std::uint64_t conn, std::uint64_t request,
             f::pending::Ask ask, std::string path, f::resolve::AttachCheck::Limit limit = {});
std::optional<Clock::duration> wait_requests(const FolderHub& fh, Clock::time_point now);
void due_requests(Hub& hub, FolderHub& fh);

// What a table commit's outcome means for the notices: a full disk shows one, a write that went
// through clears it; a moved-aside file is logged.
void after_tables(Hub& hub, const std::expected<void, store::TableWrite>& outcome);

// The review threads of an unlinked folder that go to another folder of the project: written
// with the unlink or not at all; `moved` is told once they were written and the table changed.
struct ThreadMoves {
  std::vector<store::ThreadMove> moves;
  std::function<void(Hub&)> moved;
};
void carry_out_with(Hub& hub, FolderHub& fh, std::uint64_t conn, std::uint64_t request,
                    PlanOutcome outcome, ThreadMoves moves = {});

void restore_projects(Hub& hub, FolderHub& fh);

void on_resolved(Hub& hub, FolderHub& fh, msg::Resolved& m);
void on_folder_read(Hub& hub, FolderHub& fh, msg::FolderRead& m);
void on_reader_report(Hub& hub, FolderHub& fh, msg::ReaderReport& m);
void on_reader_paths(Hub& hub, FolderHub& fh, msg::ReaderPaths& m);

}  // namespace brelk::daemon::folders_hub
