/*
 * Declares the result and error types of a comparison against a start commit, and the calls that
 * produce them. Both inline calls end in read_diff and differ only in its last argument: one
 * passes null, the other the address of a map the caller already holds. The start commit is
 * optional in each call that takes one, and failures of the reads come back through std::expected.
 */
#pragma once
// The files of the working folder that differ from a session's start commit, each with what is
// staged and what is only on disk.
#include <git2.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "git/errors.hpp"
#include "git/locate.hpp"
#include "git/reads.hpp"
#include "git/status.hpp"

namespace brelk::git {

struct SessionFile {
  std::string path;
  bool conflict = false;
  Badge change = Badge::Modified;
  // The two badges are separate optionals, so one file can carry a staged and an unstaged change
  // at once.
  std::optional<Badge> staged;
  std::optional<Badge> unstaged;
  bool operator==(const SessionFile&) const = default;
};

// The fields of a SessionFile that can be known without the start commit's badge; PartsMap
// supplies the path as its key, so a path has at most one.
struct FileParts {
  bool conflict = false;
  std::optional<Badge> staged;
  std::optional<Badge> unstaged;
  bool operator==(const FileParts&) const = default;
};

using PartsMap = std::map<std::string, FileParts>;

struct SessionDiff {
  std::vector<SessionFile> files;
  // Travels inside a successful result, so a caller that tests only the std::expected misses it.
  std::optional<Codes> parts_error;
  bool more = false;
};

struct SessionDiffError {
  enum class Kind { Outside, StartMissing, IndexFormat, Failed };
  // A default-built error reads as Failed, so the other kinds must be set explicitly.
  Kind kind = Kind::Failed;
  Codes codes;
};

namespace session_diff {

// The start commit's tree; an empty handle when no start is given.
struct TreeError {
  bool start_missing = false;
  ReadError error;
};
std::expected<Tree, TreeError> from_tree(git_repository* repo, const std::optional<std::string>& start);

std::expected<SessionDiff, SessionDiffError> read_diff(git_repository* repo, const std::optional<std::string>& start,
                                                       const Scope& scope, const PartsMap* parts);
inline std::expected<SessionDiff, SessionDiffError> session_diff(git_repository* repo,
                                                                 const std::optional<std::string>& start,
                                                                 const Scope& scope) {
  return read_diff(repo, start, scope, nullptr);
}
inline std::expected<SessionDiff, SessionDiffError> session_diff_given(git_repository* repo,
                                                                       const std::optional<std::string>& start,
                                                                       const Scope& scope, const PartsMap& parts) {
  return read_diff(repo, start, scope, &parts);
}

std::optional<PartsMap> parts_of_status(const std::vector<StatusFile>& files);
std::optional<SessionDiff> session_diff_from_status(const Scope& scope, const std::vector<StatusFile>& files);

// StartMissing is the error with start_missing set.
std::expected<BlobRead, TreeError> blob_at(git_repository* repo, const std::optional<std::string>& start,
                                           const std::string& path, std::uint64_t limit);

}  // namespace session_diff
}  // namespace brelk::git
