#pragma once
// Resuming an ended agent in a terminal, and delivering the messages queued for an agent.
//
//   agent_resume(hub, conn, request, agent)   refuses in this order, changing nothing: an
//       unknown or deleted agent, one that has not ended, a resume under way (60 s) or asked
//       (15 s), a harness the registry does not know, no conversation its pattern accepts, no
//       resume line, a folder the daemon no longer has. Else the ask is recorded under
//       (conn, request) and the resume line goes to a new shell of the agent's old terminal when
//       its shell has ended, otherwise to a new terminal in the agent's folder (and working
//       folder). The terminal service answers the request. True when the resume started.
//   send_resume(hub, agent)    true when a resume is under way or now starts (the hub asks
//       for it itself, as connection 0).
//   queue_delivery(hub, agent, delivery)   a message waits for the agent ("waits to send").
//   deliver_pending_messages(hub, agent)   sends the agent's waiting messages along its
//       transport, in order: "sent"; a dead socket ends the agent and asks for its resume (the
//       rest wait again when the resume starts, else "ended"); any other failure: "manual".
//       Every delivery carries its landing, so a command that fails later turns "sent" into
//       "manual" (on_command_failed).
#include <cstdint>

#include "daemon/agents/hub/state.hpp"
#include "protocol/control.hpp"

namespace brelk::daemon::agents {

inline constexpr std::string_view kNoSuchAgent = "the project has no such agent";
inline constexpr std::string_view kNotEnded = "the agent has not ended";
inline constexpr std::string_view kFolderMissing = "The folder is missing.";
inline constexpr std::string_view kNoChannel = "the agent names no channel";

// Why a resume of the agent would be refused, its running aside (the checks made before a live
// agent is ended for its resume).
std::optional<std::pair<control::ErrorCode, std::string>> resume_refusal(Hub& hub, std::int64_t agent);
bool agent_resume(Hub& hub, std::uint64_t conn, std::uint64_t request, std::int64_t agent);
bool send_resume(Hub& hub, std::int64_t agent);
void queue_delivery(Hub& hub, std::int64_t agent, PendingDelivery delivery);
void deliver_pending_messages(Hub& hub, std::int64_t agent);
void on_command_failed(Hub& hub, msg::CommandFailed& m);

}  // namespace brelk::daemon::agents
