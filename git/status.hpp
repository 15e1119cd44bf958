#pragma once
// The git status of a project folder: one record per changed path, relative to the folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/errors.hpp"
#include "git/locate.hpp"

namespace brelk::git {

enum class Badge { Submodule, Repository, Link, Modified, Added, Deleted, Renamed, Untracked };

struct StatusFile {
  std::string path;  // bytes, relative to the folder
  std::optional<std::string> old_path;
  bool conflict = false;
  Badge badge = Badge::Modified;
  std::optional<Badge> index;     // HEAD to index
  std::optional<Badge> worktree;  // index to files on disk
  bool operator==(const StatusFile&) const = default;
};

struct StatusError {
  enum class Kind { Outside, IndexFormat, Denied, Failed };
  Kind kind = Kind::Failed;
  std::string name;                 // IndexFormat: the refused extension
  std::optional<std::string> path;  // Denied: relative to the folder
  std::string message;              // Failed: scrubbed with the folder
  Codes codes;
};

namespace status {

std::expected<std::vector<StatusFile>, StatusError> status(const Located& located,
                                                           const std::filesystem::path& folder,
                                                           const Scope& scope);
StatusError map_error(const GitError& e, const std::filesystem::path& folder);

}  // namespace status

// Sorts by the bytes of the path, stable.
void sort_by_path(std::vector<StatusFile>& files);

}  // namespace brelk::git
