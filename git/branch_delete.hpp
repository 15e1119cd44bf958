#pragma once
// Deletes a session's branch, but only when nothing else depends on it.
#include <filesystem>
#include <optional>
#include <string>

namespace brelk::git {

struct BranchDeleted {
  enum class Outcome { Deleted = -1, Moved = 0, CheckedOut = 1, Configured = 2, Missing = 3, GitFailure = 4 };
  Outcome outcome = Outcome::Deleted;
  int code = 0;  // libgit2's raw error code for GitFailure
};

BranchDeleted branch_delete(const std::filesystem::path& repository, const std::string& branch,
                            const std::string& expected_tip, const std::optional<std::filesystem::path>& ignore);

}  // namespace brelk::git
