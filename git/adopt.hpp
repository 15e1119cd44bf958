#pragma once
// Whether a folder may be adopted as a worktree of a project, resolving its path without
// trusting links.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "git/protected.hpp"

namespace brelk::git {

struct Adoptable {
  enum class Kind { GitFile, GitFolder, Known };
  std::filesystem::path real;
  std::optional<std::filesystem::path> common_dir;
  std::optional<std::string> branch;
  std::optional<std::string> commit;
  Kind kind = Kind::Known;
};

struct AdoptRefused {
  enum class Kind { Missing, NoWorktree, Foreign, Unreadable, Protected, ProtectedPath };
  Kind kind = Kind::Missing;
  std::filesystem::path path;  // ProtectedPath
  bool operator==(const AdoptRefused&) const = default;
};

using Opened = std::function<bool(const std::filesystem::path&)>;

// Resolves a path component by component, following at most 32 links, asking `opened` of every step.
std::expected<std::filesystem::path, AdoptRefused> walk(const std::filesystem::path& path, const Opened& opened);

// The system's path of the open folder, or nothing.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path);

std::expected<Adoptable, AdoptRefused> adopt_check(const std::filesystem::path& path,
                                                   const std::vector<std::filesystem::path>& commons,
                                                   const std::vector<std::filesystem::path>& knowns,
                                                   const std::vector<std::filesystem::path>& exceptions,
                                                   const std::shared_ptr<const Protected>& locations);

// The real path of an unprotected folder, or nothing.
std::optional<std::filesystem::path> guarded_real(const std::filesystem::path& path,
                                                  const std::shared_ptr<const Protected>& locations);

}  // namespace brelk::git
