#pragma once
// Whether a linked worktree may go, and its careful removal. Used when a start that failed takes
// back the worktrees it made: nothing the user may still want is ever deleted, and git is never
// forced.
//
//   worktree_check(path)   opens the worktree at `path` and answers the first reason, in this
//                          order, why it must stay:
//     NotReadable          it does not open as a linked worktree of a repository, or a read of
//                          it fails;
//     Locked               git's administration entry of the worktree holds a "locked" file (or
//                          that cannot be checked);
//     Changes              a tracked file differs from HEAD, in the index or on disk;
//     Untracked            a file that git does not track and does not ignore is there;
//     SubmoduleChanges     a submodule's working folder or index differs from its recorded
//                          commit, or holds untracked files (`name` says which);
//     SubmoduleUnpushed    a submodule's checked-out commit is reachable from none of its
//                          remote-tracking branches (`name`);
//     HoldsSubmodule       any other submodule is there: git cannot remove a worktree that
//                          holds one without forcing.
//                          Files that git ignores do not keep a worktree.
//   worktree_remove(path)  the check again, then deletes the worktree's folder (links inside are
//                          removed, never followed) and prunes git's administration entry of it,
//                          which goes only once its folder is gone (no forced prune). A failure
//                          on the way is NotReadable with the system's or git's text.
#include <expected>
#include <filesystem>
#include <string>

namespace brelk::git {

struct KeepReason {
  enum class Kind { NotReadable, Locked, Changes, Untracked, SubmoduleChanges, SubmoduleUnpushed, HoldsSubmodule };
  Kind kind = Kind::NotReadable;
  std::string name;    // the submodule, for the two submodule kinds
  std::string detail;  // NotReadable: what failed
  bool operator==(const KeepReason&) const = default;
};

std::expected<void, KeepReason> worktree_check(const std::filesystem::path& path);
std::expected<void, KeepReason> worktree_remove(const std::filesystem::path& path);

}  // namespace brelk::git
