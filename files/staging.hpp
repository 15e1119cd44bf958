#pragma once
// Staging on the file worker: staging::run(root, paths, unstage, found) opens the repository,
// refuses ("outside") a path whose folder part passes through a link or cannot be opened, hands
// the others to git's stage::write and gives the refusals in the request's order, or the
// failure of the whole call. A folder part that is gone still reaches git, so that a deleted
// file can be unstaged.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/protected.hpp"
#include "protocol/control.hpp"
#include "protocol/files.hpp"

namespace brelk::filesvc {

// A repository found below a folder that holds a job's path.
struct FoundJob {
  std::filesystem::path path;  // the repository's folder (absolute)
  std::string rel;             // that folder relative to the folder's root
  std::filesystem::path folder_root;
};

namespace staging {

struct StageFailure {
  std::string message;
  std::optional<std::string> detail;
  std::optional<control::ErrorCode> code;
  bool operator==(const StageFailure&) const = default;
};

std::expected<files::StageReply, StageFailure> run(const std::filesystem::path& root,
                                                   const std::vector<std::string>& paths, bool unstage,
                                                   const std::optional<FoundJob>& found,
                                                   const std::shared_ptr<const git::Protected>& locations);

}  // namespace staging
}  // namespace brelk::filesvc
