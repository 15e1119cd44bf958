#pragma once
// The pull requests on the hub: their state in Domains, the pump on every turn, the gh worker's
// results, the hub's wake for them and the remote reads of the checkouts.
//
//   plug(plugs)     joins the pull requests to the hub (before the specs, which share a step).
//   state(hub)      the hub's pull request state, made on first use.
#include "daemon/core/hub.hpp"
#include "daemon/pulls/hub/pump.hpp"

namespace brelk::daemon::pulls_hub {

struct State {
  pulls::hub::Pulls pulls;
  std::optional<Clock::time_point> origin;
  std::size_t remote_threads = 0;  // "pull-remotes" threads that run now
  // What the folder table showed at the last pass: folders, paths and states. Until the
  // project changes tell the pump of new checkouts and branches, a change here does.
  std::string folders_seen;
};

State& state(Hub& hub);
void plug(Plugs& plugs);

// At most this many remote reads run at once; a checkout not started waits for a later pass.
inline constexpr std::size_t kRemoteThreads = 4;

}  // namespace brelk::daemon::pulls_hub
