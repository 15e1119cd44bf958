#include "daemon/brief/now.hpp"

namespace brelk::brief::now {

std::vector<Part> parts(const input::Input&, int) { return {}; }
std::vector<Line> summary(PartKind, std::vector<Line> lines) { return lines; }
std::vector<Line> flight(const std::vector<input::AgentIn>&) { return {}; }
std::vector<Line> plan(const std::vector<input::SpecIn>&) { return {}; }
std::vector<Line> rest(const std::vector<input::PullIn>&) { return {}; }

}  // namespace brelk::brief::now
