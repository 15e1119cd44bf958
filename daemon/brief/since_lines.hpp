#pragma once
// The since section of a brief: what changed since the developer last looked, from the stored
// snapshot against the current one and the commits made since.
//
//   since_lines::section(input, depth)  none without a previous snapshot. Depth 1: the commits
//       (or "The history changed"), then each changed thread and pull request. Depth 2: counts
//       of commits, threads and pull requests. Depth 3: pull requests merged, specs all done,
//       agents ended.
#include <optional>

#include "daemon/brief/input.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief::since_lines {

std::optional<SinceSection> section(const input::Input& in, int depth);

}  // namespace brelk::brief::since_lines
