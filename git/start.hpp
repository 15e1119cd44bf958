#pragma once
// Reads and the one write where sessions and projects begin.
#include <git2.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "git/errors.hpp"

namespace brelk::git::start {

// The 40-character id of the commit HEAD resolves to.
std::optional<std::string> head_commit(git_repository* repo);
// Whether the path exists at the commit a new worktree starts from.
bool start_holds(git_repository* repo, const std::string& path);
// The branch name for a new repository ("main" when the configuration gives none or a bad one).
std::string default_branch();
std::string default_branch_with(const std::optional<std::filesystem::path>& config_file);
// Creates a repository in an existing folder on the given branch.
std::expected<void, GitError> init(const std::filesystem::path& folder, const std::string& branch);

}  // namespace brelk::git::start
