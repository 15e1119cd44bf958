// The thread bodies of worktree starts: one add, and the roll-back of what a failed start made.
#include <sys/stat.h>
#include <unistd.h>

#include "daemon/projects/starts.hpp"
#include "git/branch.hpp"
#include "git/branch_delete.hpp"
#include "git/locate.hpp"
#include "git/start.hpp"
#include "git/text.hpp"
#include "git/worktree_add.hpp"
#include "platform/utf8.hpp"

namespace brelk::daemon::projects::start {

namespace {

using control::ErrorCode;
// Counts characters that are kept, not bytes, so the cleaned message can be longer than 400 bytes.
constexpr std::size_t kLongestMessage = 400;

bool there(const std::string& path) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as there.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  // A path without a slash, or with its only slash in front, gives "/": "/a" gives "/", and "/a/b"
  // gives "/a".
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string clean_message(std::string_view message) {
  // Broken bytes are replaced first, so the loop copies whole, well-formed characters and the cut
  // at the limit never splits one.
  const std::string text = utf8::lossy(message);
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < kLongestMessage;) {
    const auto d = utf8::decode(text, at);
    // Line feeds and tabs are control characters too, so a message of several lines comes out as
    // one line with nothing put in their place.
    if (!(d.value < 0x20 || (d.value >= 0x7F && d.value <= 0x9F))) {
      out.append(text, at, d.length);
      ++kept;
    }
    at += d.length;
  }
  return out;
}

// Looks up the start commit again when the add runs: HEAD for a head start, else the tip of the
// remote's default branch. The planned commit is only the fallback when that lookup gives nothing.
AddResult add_work(const std::string& parent, const Planned& planned, const std::string& branch) {
  auto located = git::locate(planned.workdir);
  if (!located) return added::Failed{"The repository does not read.", ErrorCode::invalid};
  std::optional<std::string> commit;
  if (planned.kind == StartKind::head) {
    commit = git::start::head_commit(located->repo.get());
  } else if (auto d = git::remote_default(located->repo.get())) {
    commit = git::hex(d->tip);
  }
  if (!commit) commit = planned.commit;
  if (!commit) return added::Failed{"The repository has no commit.", ErrorCode::invalid};
  // The commit is held as text by now, so the repository handle is released before the add, which
  // works from the path.
  located.value().repo.reset();

  git::AddRequest request;
  request.repository = planned.workdir;
  request.sessions = parent;
  request.folder = planned.worktree;
  request.branch = branch;
  request.start = *commit;
  auto made = git::worktree_add_at(request);
  if (made) return added::Made{};
  // Kinds other than 0 and 1 are all reported as a git error.
  const auto code = made.error().kind == 0 ? ErrorCode::invalid
                    : made.error().kind == 1 ? ErrorCode::exists
                                             : ErrorCode::git;
  return added::Failed{clean_message(made.error().message), code};
}

std::string phrase(const git::KeepReason& reason) {
  using K = git::KeepReason::Kind;
  switch (reason.kind) {
    case K::Locked:
      return "The worktree is locked.";
    case K::Changes:
      return "The worktree has changes.";
    case K::Untracked:
      return "The worktree has files that git does not track.";
    case K::SubmoduleChanges:
      return "The submodule " + reason.name + " has changes.";
    case K::SubmoduleUnpushed:
      return "The submodule " + reason.name + " has a commit that is not pushed.";
    case K::HoldsSubmodule:
      return "The worktree holds a submodule.";
    case K::NotReadable:
      break;
  }
  return "The worktree does not read.";
}

// Takes the worktrees one at a time, each under its own lock. One that cannot be removed is
// reported with its reason, keeps its branch, and does not stop the others.
RollReport roll_back(const std::vector<MadeWorktree>& made, const std::string& branch, const std::string& parent) {
  RollReport report;
  for (const auto& m : made) {
    std::lock_guard held(*m.lock);
    const auto& p = m.planned;
    if (!there(p.worktree)) {
      report.removed.push_back(p.name);
      continue;
    }
    auto removed = git::worktree_remove(p.worktree);
    if (!removed) {
      report.kept.push_back(KeptWorktree{p.name, phrase(removed.error())});
      continue;
    }
    // Git does not delete a branch that a worktree has checked out, so the worktree goes first.
    // The result is dropped: a branch that stays does not change the report.
    if (p.commit) (void)git::branch_delete(p.workdir, branch, *p.commit, std::nullopt);
    report.removed.push_back(p.name);
  }
  // The folder that held several repositories' worktrees goes only when it is empty.
  std::string trimmed = parent;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Runs after all removals because several worktrees can share a folder. rmdir refuses a folder
  // that is not empty, so one with a kept worktree stays, and a second try on the same folder does
  // no harm.
  for (const auto& m : made) {
    const auto folder = parent_of(m.planned.worktree);
    // The sessions folder itself is never removed. With parent "/w/", the worktree "/w/x/repo" has
    // "/w/x" tried, while "/w/x" has the folder "/w", which equals the trimmed parent.
    if (folder != trimmed) (void)::rmdir(folder.c_str());
  }
  return report;
}

}  // namespace brelk::daemon::projects::start
