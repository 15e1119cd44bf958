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
//   from_agent_tree(hub, agent, ancestors)   whether the ancestry of a calling process (read from
//                   the kernel's peer credentials) reaches the agent's own process or its
//                   terminal's shell: what makes a caller or a hook's sender that agent.
//   real_start(hub, caller, agent, ancestors, cwds)   the claimed start folder, normalised, when
//                   it is the working folder (cwds, links resolved by the kernel) of the calling
//                   process, of the agent's process or of the nearest ancestor that runs the
//                   caller's harness; else the calling process's own working folder; E5 for a
//                   claim that is no absolute path or when that folder cannot be read. A folder
//                   only claimed, or one below where the caller works, never moves a call into
//                   another place.
//   caller_project(hub, caller, agent, start, rows)   the agent's open project, else the open
//                   project of the caller's terminal, else the open project whose deepest folder
//                   holds the start folder (scope::project_of); E3 when none does.
//   tool_call(hub, ask)   the whole road: the scope of the call is built and the call routed.
//   route(hub, use)  hands the call to the route its domain plugged (plugs.tools); a tool
//                   without one answers isError "Brelk does not do this yet." with a log line.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/tools/tool_error.hpp"
#include "protocol/agent_request.hpp"

namespace brelk::daemon::agents {

inline constexpr std::string_view kClosing = "Brelk is closing";
inline constexpr std::string_view kToolNotYet = "Brelk does not do this yet.";

void drop_foreign_terminal(Hub& hub, Caller& caller, const std::vector<std::uint32_t>& ancestors);
std::optional<std::int64_t> caller_agent(Hub& hub, const Caller& caller, const std::vector<std::uint32_t>& ancestors);
bool from_agent_tree(Hub& hub, std::int64_t agent, const std::vector<std::uint32_t>& ancestors);
std::expected<std::string, tools::ToolError> real_start(Hub& hub, const Caller& caller,
                                                        std::optional<std::int64_t> agent,
                                                        const std::vector<std::uint32_t>& ancestors,
                                                        const std::vector<std::string>& cwds);
StartFolder start_folder(const Caller& caller);
std::expected<ProjectId, tools::ToolError> caller_project(Hub& hub, const Caller& caller, std::optional<std::int64_t> agent,
                                                          const StartFolder& start, const std::vector<FolderRow>& rows);
void tool_call(Hub& hub, msg::Ask& ask);
void route(Hub& hub, ToolUse& use);
void plug_calls(Plugs& plugs);

}  // namespace brelk::daemon::agents
