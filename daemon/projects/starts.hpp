#pragma once
// Worktree starts after their plan: the adds of the new worktrees, one "project-add" thread per
// repository, and the roll-back of a start that failed on a "project-rollback" thread. The thread
// bodies here touch only git and the disk; their results go back to the hub (starts_hub.cpp).
//
//   add_work(parent, planned, branch)   locates the repository ("The repository does not
//                       read."), resolves the start commit again (HEAD for "head", the remote's
//                       default branch for "default", else the plan's commit; "The repository has
//                       no commit." without one) and adds the linked worktree on the new branch.
//                       The git layer's failures keep their message, cleaned of control
//                       characters and cut after 400 characters, with the code invalid (a bad
//                       request), exists (folder or branch) or git.
//   roll_back(made, branch, parent)     for each made worktree, under its repository's lock:
//                       nothing there counts as removed; else the git layer's check and removal,
//                       then the branch is deleted when it still points at the start commit; a
//                       worktree that must stay is kept with phrase(reason). Then the folders that
//                       held several repositories' worktrees go when empty.
//   Adds and roll-backs of one repository take the same lock, so they never overlap.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/projects/start_plan.hpp"
#include "git/worktree_remove.hpp"
#include "protocol/control.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::projects::start {

namespace added {
struct Made {};
struct Skipped {};
struct Failed {
  std::string message;
  control::ErrorCode code = control::ErrorCode::error;
};
}  // namespace added
using AddResult = std::variant<added::Made, added::Skipped, added::Failed>;

struct Job {
  Planned planned;
  FolderId folder;
};

struct MadeWorktree {
  Planned planned;
  std::shared_ptr<std::mutex> lock;
};

struct RollReport {
  std::vector<std::string> removed;
  std::vector<KeptWorktree> kept;
};

struct ActiveStart {
  std::string parent;
  std::string branch;
  std::vector<Job> jobs;
  std::vector<FolderId> made;
  std::optional<std::pair<std::string, std::string>> failure;  // repository name, message
  std::optional<std::string> launch;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::size_t out = 0;  // adds still out
  std::string name;     // the new project's name
  std::string made_by = "you";
  bool rolling = false;                  // the roll-back was asked for
  std::optional<std::chrono::steady_clock::time_point> retry;  // its thread did not start
};

std::string clean_message(std::string_view message);
AddResult add_work(const std::string& parent, const Planned& planned, const std::string& branch);
std::string phrase(const git::KeepReason& reason);
RollReport roll_back(const std::vector<MadeWorktree>& made, const std::string& branch, const std::string& parent);

}  // namespace brelk::daemon::projects::start
