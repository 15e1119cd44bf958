#pragma once
// The claim_tasks tool of the agents and the tie check that the recap tool shares.
//
//   check_claim_tie(scope)   (project, agent) of a caller that is a live, not ended agent of
//                            the scope's project; E55 otherwise.
//   claim_tasks_call(use)    answers the call once: E55 alone as an error, or the
//                            ClaimTasksResult with one result per item in call order.
#include <cstdint>
#include <expected>
#include <utility>

#include "daemon/core/hub.hpp"
#include "daemon/core/tool_scope.hpp"
#include "daemon/tools/tool_error.hpp"

namespace brelk::daemon::holds {

std::expected<std::pair<std::int64_t, std::int64_t>, tools::ToolError> check_claim_tie(Hub& hub,
                                                                                      const OwnedScope& scope);
void claim_tasks_call(Hub& hub, ToolUse& use);

}  // namespace brelk::daemon::holds
