#pragma once
// Telling an agent that review threads wait for it, and the delivery text each thread then
// shows in the window.
//
//   dispatch_send_message(hub, project, agent, ids, fresh)   one short message to the agent through
//       the best channel it has: an ended agent is resumed when it can be ("waits to send"),
//       else "ended"; a running agent gets it along its harness's transport, else typed into
//       its terminal while it rests there ("sent"), else "manual". `fresh` counts the new
//       threads among the ids.
#include <cstdint>
#include <vector>

#include "daemon/core/hub.hpp"

namespace brelk::daemon::threads {

void dispatch_send_message(Hub& hub, ProjectId project, std::int64_t agent, const std::vector<std::int64_t>& ids,
                           std::uint64_t fresh);

}  // namespace brelk::daemon::threads
