#pragma once
// The plan of a worktree start: which repositories of a project get a new linked worktree, on
// which branch, in which folders, from which commit, and which of them cannot. `plan` reads the
// disk and the repositories and runs on a job thread; the rest is pure.
//
//   check_branch(text)   the branch-name rule, first fault found: empty; more than 255 bytes;
//                        exactly "HEAD"; a character at or below U+0020 or in U+007F-U+009F;
//                        one of * : ? [ \ ^ ~; "..", "@{" or "//"; "@", a leading "/" or "-", a
//                        trailing "." or "/"; a component that begins with "." or ends with
//                        ".lock". All faults read "<branch, debug-quoted> is not a valid branch
//                        name" (branch_failure).
//   plan(input, ask)     branch: the asked one when not empty, else the name trimmed (Unicode
//                        White_Space) with each blank a "-", else "worktree"; name: the asked one
//                        when not empty, else "<project>-<branch>" cut to 512 bytes on a
//                        character boundary; directory "<parent>/<project>-<branch>" with every
//                        "/" of the two a "-". One repository whose working folder is the home
//                        folder gets the directory itself, others "<directory>/<repository name>".
//                        Each repository is located for its start choices ("default": the
//                        remote's default branch; "head": HEAD) and start commit, and refused,
//                        first that applies: a worktree path over 1,024 bytes; something at the
//                        worktree path; something at the directory (several repositories); no
//                        start commit.
//   Planned::wire()      the candidate the preview shows.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/control.hpp"
#include "protocol/project_start.hpp"

namespace brelk::daemon::projects::start {

enum class BranchFault { Empty, TooLong, Head, Control, Other };
std::optional<BranchFault> check_branch(std::string_view branch);
control::ReplyError branch_failure(std::string_view branch);

// A name with its leading and trailing Unicode White_Space removed.
std::string_view trim_space(std::string_view text);

struct Repo {
  std::string name;        // the working folder's last component
  std::string workdir;     // the working folder, as found
  std::string repository;  // the repository path of the folder state
};

struct PlanInput {
  std::string project_name;
  std::string home;    // the home folder's path
  std::string parent;  // the worktree parent
  std::vector<Repo> repos;
};

struct Ask {
  std::optional<std::string> name;
  std::optional<std::string> branch;
  StartKind start = StartKind::default_;
};

struct Planned {
  std::string name;
  std::string worktree;
  std::string repository;
  std::string workdir;
  std::vector<StartChoice> choices;
  std::optional<std::string> commit;  // 40 hexadecimal digits
  std::optional<std::string> refusal;
  StartKind kind = StartKind::default_;
  bool fallback = false;

  Candidate wire() const;
};

struct Plan {
  std::string name;
  std::string branch;
  std::string directory;
  std::string parent;
  std::vector<Planned> repos;

  StartPreview preview() const;
};

std::expected<Plan, control::ReplyError> plan(const PlanInput& input, const Ask& ask);

// The last "/"-separated component of a path, trailing "/" trimmed.
std::string last_component(std::string_view path);

}  // namespace brelk::daemon::projects::start
