#pragma once
// Tool calls from agent.sock on the hub: while the daemon stops every call is answered
// "Brelk is closing"; else the arguments are checked, the caller's terminal is kept only when its
// shell is among the caller's ancestors, the calling agent and its project are found, and the
// call goes to its tool.
//
//   drop_foreign_terminal(hub, caller, ancestors)   clears a claimed terminal whose shell is not
//                   an ancestor of the calling process.
//   caller_agent(hub, caller, ancestors)   the calling agent: the one the terminal shows (no
//                   harness named), or the one of the conversation the harness names, taken only
//                   when its terminal's shell or its own process is an ancestor of the caller.
//   caller_project(hub, caller, agent)   the agent's active project, else the active project
//                   whose folder holds the start folder (nearest folder first), else the
//                   project of the caller's terminal; none gives E3.
// The tools whose handlers are not built yet answer isError "Brelk does not do this yet.".
#include <cstdint>
#include <optional>
#include <vector>

#include "daemon/core/hub.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::daemon::agents {

inline constexpr std::string_view kClosing = "Brelk is closing";
inline constexpr std::string_view kToolNotYet = "Brelk does not do this yet.";

void drop_foreign_terminal(Hub& hub, Caller& caller, const std::vector<std::uint32_t>& ancestors);
std::optional<std::int64_t> caller_agent(Hub& hub, const Caller& caller, const std::vector<std::uint32_t>& ancestors);
std::optional<ProjectId> caller_project(Hub& hub, const Caller& caller, std::optional<std::int64_t> agent);
void tool_call(Hub& hub, msg::Ask& ask);
void plug_calls(Plugs& plugs);

}  // namespace brelk::daemon::agents
