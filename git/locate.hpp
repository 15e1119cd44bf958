#pragma once
// Finding and opening the repository that holds a path, reading HEAD for display, and where a
// project folder lies inside its repository.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "git/errors.hpp"
#include "git/located.hpp"

namespace brelk::git {

// Opens the repository that holds the path, searching upward.
std::expected<Located, GitState> locate(const std::filesystem::path& path);

// What HEAD shows.
struct Head {
  bool detached = false;
  std::string name;                // the branch's display name (not detached)
  std::optional<std::string> short_id;  // 7 characters; absent for an unborn branch
  bool unborn = false;
};

std::expected<Head, GitState> head(git_repository* repo);

// HEAD with whole commit ids, as the spec readers key their reads: the branch's name as stored
// after "refs/heads/" (not cleaned for display) with its commit, absent for an unborn branch;
// or the detached commit.
struct HeadId {
  bool detached = false;
  std::string name;               // not detached
  std::optional<std::string> id;  // 40 hexadecimal characters
};
std::expected<HeadId, GitState> head_id(git_repository* repo);

// Where a project folder lies relative to the working folder of its repository.
struct Scope {
  enum class Kind { Inside, Contains, Apart };
  Kind kind = Kind::Apart;
  std::filesystem::path prefix;  // Inside: folder below workdir; Contains: workdir below folder

  static Scope of(const Located& located, const std::filesystem::path& folder);
  static Scope found(const Located& located, const std::filesystem::path& path);
  // A path relative to the folder as a path relative to the working folder.
  std::optional<std::filesystem::path> to_workdir(const std::filesystem::path& path) const;
  bool whole() const { return kind == Kind::Inside && prefix.empty(); }
};

}  // namespace brelk::git
