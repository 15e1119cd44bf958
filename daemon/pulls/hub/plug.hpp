#pragma once
// The pull requests on the hub: their state in Domains, the pump on every turn, the gh worker's
// results, the hub's wake for them and the remote reads of the checkouts.
//
//   plug(plugs)     joins the pull requests to the hub (before the specs, which share a step).
//   state(hub)      the hub's pull request state, made on first use.
#include "daemon/core/hub.hpp"
#include "daemon/pulls/hub/avatars.hpp"
#include "daemon/pulls/hub/checkouts.hpp"
#include "daemon/pulls/hub/merge_reads.hpp"
#include "daemon/pulls/hub/pump.hpp"
#include "daemon/pulls/url.hpp"

namespace brelk::daemon::pulls_hub {

// One call of attach_pull_request, held until it is answered.
struct AttachCall {
  std::optional<std::int64_t> caller;
  ReplySender<ToolAnswer> reply;
  std::string project_name;
  pulls::PullUrl url;
  std::optional<std::string> working;  // where the calling agent works
  std::optional<std::string> folder;   // the "folder" argument as given
  std::int64_t project = 0;
};
struct PendingAttach {
  AttachCall call;
  Clock::time_point deadline;
};
inline constexpr std::chrono::seconds kAttachWait{8};

struct State {
  pulls::hub::Pulls pulls;
  std::optional<Clock::time_point> origin;
  std::size_t remote_threads = 0;  // "pull-remotes" threads that run now
  // What the folder table showed at the last pass: folders, paths and states. Until the
  // project changes tell the pump of new checkouts and branches, a change here does.
  std::string folders_seen;
  std::string folders_now;  // the buffer each pass writes the table's signature into
  std::vector<PendingAttach> attaches;  // calls that wait for remotes, in arrival order
  Checkouts checkouts;                  // remote reads on the file workers, status results
  std::unique_ptr<avatars::Avatars> avatars;  // made at the restore step Avatars
  std::shared_ptr<MergeReads> merge_reads;  // none: merges read their files on the hub
};

State& state(Hub& hub);
// The hub clock of the pull requests (milliseconds since its first use, plus 1000).
pulls::hub::Time clock_now(Hub& hub);
// The checkouts of the active projects and the tracked rows.
pulls::hub::Facts facts_of(Hub& hub);
// The repositories found inside the folder at `path`, as paths below it.
std::vector<std::string> found_in(Hub& hub, const std::string& path);
// `files`: the file service, whose workers read the folders' own remotes.
void plug(Plugs& plugs, const std::shared_ptr<filesvc_hub::FileHub>& files = nullptr);

// At most this many remote reads run at once; a checkout not started waits for a later pass.
inline constexpr std::size_t kRemoteThreads = 4;

}  // namespace brelk::daemon::pulls_hub
