#pragma once
// Narrows a status read to the paths that can be in its answer, so libgit2's single-threaded walk
// stats a few hundred files instead of every tracked one. The stat pass runs on a few threads.
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "git/located.hpp"

namespace brelk::git::stat_warm {

struct Narrowed {
  std::vector<std::string> paths;
  // The index holds HEAD's tree exactly (its tree cache says so), so nothing is staged and the
  // read need not compare HEAD with the index at all.
  bool index_is_head = false;
};

// The repository paths a status read below `prefix` ("" for all) can list: every path whose
// stat data differs from the index (or is racily clean), every name on disk the index lacks,
// every path that differs between HEAD and the index, conflicts, gitlinks and flagged entries.
// Sorted, no duplicates; a superset, never a subset, of the paths the full walk would list.
// Nothing when it cannot tell (then the caller walks everything); all threads are joined on return.
std::optional<Narrowed> candidates(const Located& located, const std::string& prefix);

// True when the index's tree cache is whole and names the tree of HEAD's commit. Reads no tree
// object and writes nothing: an index whose cache is not whole (something staged since the last
// commit or tree write), a conflict, an unborn HEAD or any error gives false.
bool index_is_head(git_repository* repo, git_index* index);

// Whether this file's own read of the index file gives the entries libgit2 loaded into `index`
// (paths, stat data, modes, stages and flags, in order). The stat pass starts on its own read
// while libgit2 loads; it is kept only when this holds.
bool file_reads_as_loaded(git_index* index);

}  // namespace brelk::git::stat_warm
