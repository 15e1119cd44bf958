/*
 * Holds results as plain values, so the structs own no libgit2 handle and can outlive the
 * repository they were read from. An empty optional or a Kind marks an answer that doesn't exist,
 * while ReadError and WalkError carry failures where a function reports them. Functions taking a
 * git_repository only borrow it; walk opens its own from a git directory.
 */
#pragma once
// Branch questions: the default branch, the merge base, the commits the current branch adds,
// recent history, names changed since the merge base, reachability and bounded walks.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/errors.hpp"

namespace brelk::git {

struct DefaultBranch {
  std::string name;   // origin/main or main
  std::string short_name;  // main
  git_oid tip{};
  bool remote = false;
};

// Keys are equal only when HEAD's commit, the branch and the default's name and tip all match; a
// detached HEAD leaves branch empty.
struct BranchKey {
  std::optional<std::string> head;
  std::optional<std::string> default_tip;
  std::optional<std::string> branch;
  std::optional<std::string> default_name;
  bool operator==(const BranchKey&) const = default;
};

struct BranchCommit {
  std::string id;
  std::string short_id;
  std::string subject;
  std::string author;
  std::int64_t time = 0;
};

struct BranchRead {
  // List fills commits, OnDefault fills history, Unpushed fills both and NoDefault neither.
  enum class State { List = 0, Unpushed = 1, OnDefault = 2, NoDefault = 3 };
  State state = State::List;
  std::optional<std::string> default_name;
  std::optional<std::string> current;
  std::optional<std::string> detached;
  std::vector<BranchCommit> commits;
  std::uint64_t more = 0;
  // When set, more is a lower bound, since the walk stopped at its budget.
  bool capped = false;
  std::vector<BranchCommit> history;
  std::uint64_t history_more = 0;
  bool history_capped = false;
};

struct MergeBase {
  enum class Kind { Found, NoHead, NoDefault, Unrelated };
  Kind kind = Kind::NoHead;
  std::string default_name;
  std::string base;  // Found: 40 hexadecimal characters
};

struct ChangedName {
  // The old path for a deletion, otherwise the new one.
  std::string path;
  bool deleted = false;
  bool operator==(const ChangedName&) const = default;
};

struct Names {
  std::vector<ChangedName> names;
  bool capped = false;
};

struct WalkCommit {
  std::string id;
  std::string subject;
  std::string author;
  std::int64_t time = 0;
};

struct History {
  std::vector<WalkCommit> commits;
  bool more = false;
};

struct WalkError {
  enum class Kind { NotFound, Git };
  Kind kind = Kind::NotFound;
  std::string codes;  // "{class}/{code}" for Git
};

std::optional<DefaultBranch> default_branch_of(git_repository* repo);
std::optional<DefaultBranch> remote_default(git_repository* repo);

namespace branch {

BranchKey branch_key(git_repository* repo);
std::expected<MergeBase, ReadError> merge_base(git_repository* repo);
std::expected<BranchRead, ReadError> branch_commits(git_repository* repo);
std::expected<void, ReadError> read_history(git_repository* repo, const git_oid& start, BranchRead& into);
// False also covers specs that don't resolve, failed reads and a limit that runs out first.
bool is_ancestor(git_repository* repo, const std::string& from, const std::string& ancestor, std::uint64_t limit);
std::expected<History, WalkError> walk(const std::filesystem::path& git_dir, const std::optional<std::string>& base,
                                       const std::string& tip, std::size_t limit);

}  // namespace branch

namespace names {

std::expected<std::optional<Names>, ReadError> names_since(git_repository* repo);
std::expected<Names, ReadError> names_between(git_repository* repo, const git_oid& base);

}  // namespace names
}  // namespace brelk::git
