#pragma once
// The now section of a brief: who waits for the developer, what is broken, which agents are at
// work, the state of the code, the plans in flight and the other open pull requests.
//
//   now::parts(input, depth)  the parts in the order waits, broken, flight, code, plan, rest;
//                             empty parts left out; at depth 3 only waits, broken and flight;
//                             at depth 2 and 3 each part folded by now::summary. An empty list:
//                             no now section.
//   now::summary(kind, lines) one part's lines folded into a summary line that carries the
//                             first line's target (the code part and a single plan line stay).
//   now::flight / plan / rest the line builders of the agents, specs in flight and open pulls.
#include <vector>

#include "daemon/brief/input.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief::now {

std::vector<Part> parts(const input::Input& in, int depth);
std::vector<Line> summary(PartKind kind, std::vector<Line> lines);

std::vector<Line> flight(const std::vector<input::AgentIn>& agents);
std::vector<Line> plan(const std::vector<input::SpecIn>& specs);
std::vector<Line> rest(const std::vector<input::PullIn>& pulls);

}  // namespace brelk::brief::now
