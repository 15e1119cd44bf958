#pragma once
// The left and next sections of a brief: where each agent left off, and the next open task of
// each spec in flight.
//
//   left::section(input, depth)  the agents' prompts, new recaps and (at depth 1) last answers,
//                                grouped by the spec in flight they work on, for at most three
//                                such specs (`more` counts the others); at depth 1 also the
//                                unsent comments and the terminals' last commands.
//   left::recap_lines(...)       one agent's recap: its left part always, done and next at
//                                depth 1.
//   left::next(input)            the next task of the first three specs in flight that have one.
#include <optional>
#include <vector>

#include "daemon/brief/input.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief::left {

std::optional<LeftSection> section(const input::Input& in, int depth);
std::optional<NextSection> next(const input::Input& in);
std::vector<Line> recap_lines(const input::AgentIn& agent, const std::optional<std::string>& label,
                              int depth);

}  // namespace brelk::brief::left
