#pragma once
// Careful repository discovery: decides whether a folder inside a project holds a repository
// that may be opened, reading the repository's own files only through a probe that refuses
// protected locations, links inside the project, other devices and oversized files.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "git/errors.hpp"
#include "git/located.hpp"
#include "git/protected.hpp"

namespace brelk::git::found {

enum class Kind { Folder, File, Link, Pipe, Other };

struct Stat {
  enum class Outcome { Refused, NotFound, Found };
  Outcome outcome = Outcome::NotFound;
  Kind kind = Kind::Other;
  std::uint64_t device = 0;
};

class Probe {
 public:
  Probe(std::filesystem::path root, std::shared_ptr<const Protected> locations);

  bool permit(const std::filesystem::path& path);
  Stat stat(const std::filesystem::path& path);
  std::optional<std::string> read(const std::filesystem::path& path);
  // Resolves a path read from a git file one component at a time, checking every step.
  std::optional<std::filesystem::path> walk_why(const std::filesystem::path& from,
                                                const std::filesystem::path& target,
                                                std::uint64_t device, std::uint64_t root_device);
  bool alternates_ok(const std::filesystem::path& git_dir, std::uint64_t device,
                     std::uint64_t root_device);

  const std::filesystem::path& root() const { return root_; }
  const std::set<std::filesystem::path>& refused() const { return refused_; }
  const std::set<std::filesystem::path>& outside() const { return outside_; }

 private:
  std::filesystem::path root_;
  std::shared_ptr<const Protected> locations_;
  std::set<std::filesystem::path> refused_;
  std::set<std::filesystem::path> outside_;
};

// What a folder's `.git` entry is.
struct Checked {
  enum class Kind { Repository, Linked, Doubt, Nothing };
  Kind kind = Kind::Nothing;
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;
};

struct DotGit {
  Checked checked;
  std::set<std::filesystem::path> refused;  // paths left alone as protected
  std::set<std::filesystem::path> outside;  // paths read outside the root
};

// Why open_found gave no repository.
struct FoundError {
  enum class Kind { Plain, Doubt, Bare, Open };
  Kind kind = Kind::Plain;
  GitState state;  // for Open
};

std::optional<std::filesystem::path> parse_gitfile(std::string_view bytes);
std::optional<std::filesystem::path> path_of(std::string_view bytes);
std::string_view trim_end(std::string_view bytes);
std::filesystem::path normalized(const std::filesystem::path& path);

bool walk_clean(const std::filesystem::path& root, const std::filesystem::path& path,
                const std::shared_ptr<const Protected>& locations);
DotGit dot_git(const std::filesystem::path& root, const std::filesystem::path& path,
               const std::shared_ptr<const Protected>& locations);
std::expected<Located, FoundError> open_found(const std::filesystem::path& root,
                                              const std::filesystem::path& path,
                                              const std::shared_ptr<const Protected>& locations);

// How many careful opens reached libgit2 in this process.
std::uint64_t opens();

}  // namespace brelk::git::found
