#pragma once
// Ignore rules, attributes and LFS marks, answered by libgit2 only after every rule file it
// would read was checked: plain, at most 1 MiB, and outside protected locations.
#include <git2.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "git/errors.hpp"
#include "git/protected.hpp"

namespace brelk::git {

enum class EntryKind { File, Folder, Link, Other };

namespace ignore {

// The rule files of one kind on a path's way: the first refused one, and whether any is there.
struct RuleFiles {
  std::optional<std::filesystem::path> refused;
  bool any = false;
};
// Those inside the working tree, from its top down to `folder` (relative to the working folder).
RuleFiles check_in_tree(const std::filesystem::path& workdir, const std::filesystem::path& folder, const char* name);
// Those outside it: the repository's info file and the global file that `key` (or git's default
// place) names.
RuleFiles check_outside(git_repository* repo, const std::optional<Guard>& guard, const char* info,
                        const char* key, const char* global);
// Nothing when every rule file is acceptable, else the first refused path.
std::optional<std::filesystem::path> check(git_repository* repo, const std::optional<Guard>& guard,
                                           const std::filesystem::path& folder, const char* name,
                                           const char* info, const char* key, const char* global);
bool regular(const std::filesystem::path& path);
bool default_ignored(const std::filesystem::path& path, EntryKind kind);

struct Attributes {
  bool not_read = false;  // a rule file was refused
  bool binary = false;
  bool lfs = false;
  bool filtered = false;
  bool encoded = false;
};

std::expected<Attributes, ReadError> read_attributes(git_repository* repo, const std::optional<Guard>& guard,
                                                     const std::string& path, unsigned flags);
inline std::expected<Attributes, ReadError> attributes_guarded(git_repository* repo,
                                                               const std::optional<Guard>& guard,
                                                               const std::string& path) {
  return read_attributes(repo, guard, path, GIT_ATTR_CHECK_NO_SYSTEM);
}

}  // namespace ignore

class Ignores {
 public:
  static Ignores guarded(git_repository* repo, const std::optional<Guard>& guard, std::filesystem::path folder);
  std::expected<bool, ReadError> is_ignored(const std::filesystem::path& path, EntryKind kind) const;
  const std::optional<std::filesystem::path>& refused() const { return refused_; }

 private:
  std::filesystem::path folder_;
  std::optional<std::filesystem::path> refused_;
  git_repository* repo_ = nullptr;
};

class LfsChecker {
 public:
  LfsChecker(git_repository* repo, std::optional<Guard> guard);
  bool is_lfs(const std::filesystem::path& path);

 private:
  git_repository* repo_;
  std::optional<std::filesystem::path> workdir_;
  std::optional<Guard> guard_;
  std::optional<ignore::RuleFiles> outside_;
  std::optional<bool> indexed_;  // whether the index holds an attributes file
  std::map<std::filesystem::path, ignore::RuleFiles> passed_;
};

}  // namespace brelk::git
