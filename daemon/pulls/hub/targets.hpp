#pragma once
// What the pull request pump reads: the read targets and how they follow from the checkouts, their
// GitHub remotes, their live branches and the tracked rows. Plain data and pure functions; the
// hub owns the maps they read.
//
//   Clock                 the hub clock: milliseconds since its first use, plus 1000, saturating.
//   Target                a branch target (the list read of one head branch of one repository), a
//                         pull target (the view read of one row) or a repository target (the
//                         count of open review threads of up to 10 of its pull requests).
//   slug_of_key(key)      owner and name of "owner/name#number": the owner ends at the first "/"
//                         of the part before the last "#"; none without "#" or without that "/".
//   number_of_key(key)    the number after the last "#": one optional "+", decimal digits, at
//                         most 4294967295.
//   derive(in)            the targets in order with the projects each serves, and the checkouts
//                         whose remotes must be read (taken out of the re-read set).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "daemon/pulls/gh.hpp"
#include "daemon/pulls/schedule.hpp"
#include "git/remotes.hpp"
#include "protocol/ids.hpp"
#include "store/tables_pulls.hpp"

namespace brelk::pulls::hub {

using schedule::Time;

class Clock {
 public:
  Time now();
  // Tests move the clock on without waiting.
  void advance(std::chrono::milliseconds by) { offset_ += by; }

 private:
  std::optional<std::chrono::steady_clock::time_point> origin_;
  std::chrono::milliseconds offset_{0};
};

struct BranchTarget {
  std::string path, owner, name, branch;
  bool operator==(const BranchTarget&) const = default;
};
struct PullTarget {
  std::int64_t id = 0;
  bool operator==(const PullTarget&) const = default;
};
struct RepoTarget {
  std::string owner, name;
  bool operator==(const RepoTarget&) const = default;
};
using Target = std::variant<BranchTarget, PullTarget, RepoTarget>;

struct TargetHash {
  std::size_t operator()(const Target& t) const;
};
using TargetSchedule = schedule::Schedule<Target, TargetHash>;

std::optional<Slug> slug_of_key(std::string_view key);
std::optional<std::uint32_t> number_of_key(std::string_view key);

// A checkout: a folder itself (found absent) or a repository found inside it.
struct FolderRepo {
  std::optional<std::string> found;
  FolderId folder;
  auto operator<=>(const FolderRepo&) const = default;
};

struct PullCheckout {
  std::string path;
  std::string name;
  std::optional<std::string> found;
  FolderId folder;
  std::int64_t project = 0;
  std::int64_t linked = 0;
  bool making = false;
  bool missing = false;
  FolderRepo key() const { return {found, folder}; }
  bool operator==(const PullCheckout&) const = default;
};

struct LiveBranch {
  std::optional<std::string> current;
  std::optional<std::string> default_branch;
  bool detached = false;
};

struct Facts {
  std::vector<PullCheckout> checkouts;  // by project, then path
  std::vector<store::PullRow> rows;     // by id, detached rows included
};

struct DeriveIn {
  const Facts& facts;
  const std::map<FolderRepo, std::vector<git::RemoteSlug>>& known;
  const std::set<FolderRepo>& reading;
  std::set<FolderRepo>& reread;  // the checkouts put on the read list leave it
  const std::map<FolderRepo, std::uint64_t>& changes;
  std::function<std::optional<LiveBranch>(const FolderRepo&)> live_branch;
};

struct Derived {
  std::vector<Target> targets;
  std::unordered_map<Target, std::vector<std::int64_t>, TargetHash> projects;
  std::vector<FolderRepo> remote_reads;
};

Derived derive(DeriveIn in);

// The found repository of the row's folder that holds the row: among those whose remotes hold
// the row's repository, the first on the row's head branch, else the first. Never the folder
// itself; none when the key gives no slug or nothing matches.
std::optional<FolderRepo> repo_of(const store::PullRow& row, const std::vector<std::string>& found,
                                  const std::map<FolderRepo, std::vector<git::RemoteSlug>>& known,
                                  const std::function<std::optional<LiveBranch>(const FolderRepo&)>& live_branch);

// The schedule follows the targets; repository targets are started at most once a minute.
void sync(TargetSchedule& schedule, const std::vector<Target>& targets);

}  // namespace brelk::pulls::hub
