#pragma once
// An open repository and where it lies.
#include <filesystem>
#include <optional>

#include "git/handles.hpp"
#include "git/protected.hpp"

namespace brelk::git {

struct Located {
  Repo repo;
  std::filesystem::path git_dir;     // normalised
  std::filesystem::path common_dir;  // the git folder shared by all worktrees, normalised
  std::filesystem::path workdir;     // normalised; empty when the repository has none
  std::optional<Guard> guard;        // set by the careful open of a found repository
};

}  // namespace brelk::git
