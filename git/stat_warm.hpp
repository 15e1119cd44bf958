#pragma once
// Narrows a status read to the paths that can be in its answer, so libgit2's single-threaded walk
// stats a few hundred files instead of every tracked one. The stat pass runs on a few threads.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "git/located.hpp"

namespace brelk::git::stat_warm {

// The repository paths a status read below `prefix` ("" for all) can list: every path whose
// stat data differs from the index (or is racily clean), every name on disk the index lacks,
// every path that differs between HEAD and the index, conflicts, gitlinks and flagged entries.
// Sorted, no duplicates; a superset, never a subset, of the paths the full walk would list.
// Nothing when it cannot tell (then the caller walks everything); all threads are joined on return.
std::optional<std::vector<std::string>> candidates(const Located& located, const std::string& prefix);

}  // namespace brelk::git::stat_warm
