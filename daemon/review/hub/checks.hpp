#pragma once
// The re-anchor checks on the hub: building a file's check job from its thread rows, sending the
// wanted files to their folders' file workers, giving up jobs that never answer, planning the
// placements that come back, and keeping the set in line with the files that hold live threads.
//
//   check_work(hub, st, key)      the job of one file, or none (the file left the set)
//   send_ready(hub, st)           one job per wanted, idle file (due step AnchorJobs)
//   give_up(hub, st)              jobs older than the give-up are skipped (due step AnchorChecks)
//   check_done(hub, st, job, r)   a check job's answer
//   check_for_read(hub, st, f, p) the check that rides on a window's read of the file
//   after_moves(hub, st)          the threads after the store moved a corrupt state.db aside
//   plan(tx, record, path, ps)    the changed rows of a check's placements, or skipped
//   pair_changed(hub, st, key, again)   a thread of the file was created, changed or deleted
//   rebuild_anchors(hub, st)      the set from the stored threads (at start)
//   folder_changed(hub, st, root) files below a folder root changed
//   forget_folders(hub, st, ids)  folders that left their project: their files leave the set
//   threads_moved(hub, st, keys)  threads now live in other files: those files are looked at
#include <any>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/review/anchor.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/review/hub/anchors.hpp"
#include "daemon/review/hub/hub_threads.hpp"
#include "files/file_worker.hpp"

namespace brelk::daemon::threads {

struct Plan {
  std::vector<store::ThreadRow> rows;
  bool skipped = false;
};

std::optional<anchor::CheckWork> check_work(Hub& hub, State& st, const AnchorKey& key);
void send_ready(Hub& hub, State& st);
void give_up(Hub& hub, State& st);
std::optional<Clock::duration> give_up_wait(Hub& hub, State& st);
// A check job's answer, by the file service's job number (a check sent as its own job).
void check_done(Hub& hub, State& st, std::uint64_t job, std::any result);
// A check's answer by the check's own number (a check that rode on a read, or one sent alone).
void checked(Hub& hub, State& st, std::uint64_t check, std::any result);
// The check a window's read or diff of the file should carry: none when the file is not in the
// set; when its check is in flight, another is asked for after it and none rides.
std::optional<filesvc::worker::Later> check_for_read(Hub& hub, State& st, const FolderId& folder,
                                                     const std::string& path);
// A check that did not go out: back to wanted; a full inbox marks the folder's worker busy,
// any other refusal waits for the next change or read of the file.
void check_refused(Hub& hub, State& st, std::uint64_t check, const FolderId& folder, bool full);
// The store moved a corrupt state.db aside since the last look (due step Moves): the anchors are
// rebuilt and every window hears of every project's empty threads.
void after_moves(Hub& hub, State& st);
store::TableResult<Plan> plan(store::TableTx& tx, const SentCheck& record, const std::optional<std::string>& new_path,
                              const std::vector<review::Placement>& placements);
void pair_changed(Hub& hub, State& st, const AnchorKey& key, bool again);
void rebuild_anchors(Hub& hub, State& st);
void folder_changed(Hub& hub, State& st, const std::string& root);
// Folders that left their project (an unlink, or the project's removal): every file of theirs
// leaves the set, and a check in flight for one of them is stale. The caller updates the open
// set of the file service once the folders are gone from it too.
void forget_folders(State& st, const std::set<FolderId>& folders);
// Threads that moved to other files (an unlink handed them to another folder): each new file is
// reported as a changed pair.
void threads_moved(Hub& hub, State& st, const std::vector<AnchorKey>& to);

}  // namespace brelk::daemon::threads
