#pragma once
// Telling an agent that review threads wait for it, and the delivery text each thread then
// shows in the window.
//
//   dispatch_send_message(hub, project, agent, ids, fresh)   one short message to the agent through
//       the best channel it has: an ended agent is resumed when it can be ("waits to send"),
//       else "ended"; an agent running outside without a terminal waits in the continue
//       deliveries until it asks to continue ("asks to continue"); a running agent gets it along its harness's transport, else typed into
//       its terminal while it rests there ("sent"), else "manual". `fresh` counts the new
//       threads among the ids.
//   queue_waiting_threads(hub, threads, agent)   a revived agent's threads that wait to be sent
//       to it ("waits to send") and that no queued message of the agent carries yet become one
//       queued message, counted as `dispatch_send_message` counts (a thread the agent has not
//       answered yet is new to it); the window hears of them. A store failure queues nothing.
#include <cstdint>
#include <string_view>
#include <vector>

#include "daemon/review/hub/hub_threads.hpp"

namespace brelk::daemon::threads {

inline constexpr std::string_view kAsksToContinue = "asks to continue";

void dispatch_send_message(Hub& hub, State& threads, ProjectId project, std::int64_t agent, const std::vector<std::int64_t>& ids,
                           std::uint64_t fresh);
void queue_waiting_threads(Hub& hub, State& threads, std::int64_t agent);

}  // namespace brelk::daemon::threads
