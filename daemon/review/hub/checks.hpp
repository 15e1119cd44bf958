#pragma once
// The re-anchor checks on the hub: building a file's check job from its thread rows, sending the
// wanted files to their folders' file workers, giving up jobs that never answer, planning the
// placements that come back, and keeping the set in line with the files that hold live threads.
//
//   check_work(hub, st, key)      the job of one file, or none (the file left the set)
//   send_ready(hub, st)           one job per wanted, idle file (due step AnchorJobs)
//   give_up(hub, st)              jobs older than the give-up are skipped (due step AnchorChecks)
//   check_done(hub, st, job, r)   a check job's answer
//   plan(tx, record, path, ps)    the changed rows of a check's placements, or skipped
//   pair_changed(hub, st, key, again)   a thread of the file was created, changed or deleted
//   rebuild_anchors(hub, st)      the set from the stored threads (at start)
//   folder_changed(hub, st, root) files below a folder root changed
#include <any>
#include <optional>
#include <string>
#include <vector>

#include "daemon/review/anchor.hpp"
#include "daemon/review/hub/anchor_read.hpp"
#include "daemon/review/hub/anchors.hpp"
#include "daemon/review/hub/hub_threads.hpp"

namespace brelk::daemon::threads {

struct Plan {
  std::vector<store::ThreadRow> rows;
  bool skipped = false;
};

std::optional<anchor::CheckWork> check_work(Hub& hub, State& st, const AnchorKey& key);
void send_ready(Hub& hub, State& st);
void give_up(Hub& hub, State& st);
std::optional<Clock::duration> give_up_wait(Hub& hub, State& st);
void check_done(Hub& hub, State& st, std::uint64_t job, std::any result);
store::TableResult<Plan> plan(store::TableTx& tx, const SentCheck& record, const std::optional<std::string>& new_path,
                              const std::vector<review::Placement>& placements);
void pair_changed(Hub& hub, State& st, const AnchorKey& key, bool again);
void rebuild_anchors(Hub& hub, State& st);
void folder_changed(Hub& hub, State& st, const std::string& root);

}  // namespace brelk::daemon::threads
