#include "daemon/brief/left.hpp"

namespace brelk::brief::left {

std::optional<LeftSection> section(const input::Input&, int) { return std::nullopt; }
std::optional<NextSection> next(const input::Input&) { return std::nullopt; }
std::vector<Line> recap_lines(const input::AgentIn&, const std::optional<std::string>&, int) {
  return {};
}

}  // namespace brelk::brief::left
