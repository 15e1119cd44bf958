// The changes of a folder against its branch's base, on the status worker: the files that differ
// between the merge base (HEAD with the default branch) and the working folder, the branch's
// own commits and the default branch's name.
#include <fmt/format.h>

#include <set>

#include "daemon/projects/entries.hpp"
#include "git/branch.hpp"
#include "git/session_diff.hpp"
#include "platform/log.hpp"
#include "protocol/text.hpp"

namespace brelk::daemon::projects::feed {

namespace {

// The default branch's name goes along only where the merge base was read far enough to know it.
changes::SessionChanges unavailable(changes::Unavailable reason, std::optional<std::string> default_branch = {}) {
  return changes::SessionChanges{changes::ChangesUnavailable{reason, std::move(default_branch)}};
}

changes::BranchCommit commit_of(const git::BranchCommit& c) {
  return changes::BranchCommit{c.id, c.short_id, c.subject, c.author, c.time};
}

changes::Branch branch_of(const git::BranchRead& read) {
  changes::Branch out;
  using S = git::BranchRead::State;
  switch (read.state) {
    case S::List: out.state = changes::BranchState::list; break;
    case S::Unpushed: out.state = changes::BranchState::unpushed; break;
    case S::OnDefault: out.state = changes::BranchState::on_default; break;
    case S::NoDefault: out.state = changes::BranchState::no_default; break;
  }
  out.default_branch = read.default_name;
  out.current = read.current;
  out.detached = read.detached;
  for (const auto& c : read.commits) out.commits.push_back(commit_of(c));
  out.more = read.more;
  out.capped = read.capped;
  for (const auto& c : read.history) out.history.push_back(commit_of(c));
  out.history_more = read.history_more;
  out.history_capped = read.history_capped;
  return out;
}

// The closing slash keeps the match to whole folder names: "src/" does not match "src2/a.c". An
// empty prefix stays empty and matches every path in the repository.
std::string folder_prefix(const git::Scope& scope) {
  std::string p = scope.prefix.generic_string();
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

}  // namespace

// Finds the merge base, diffs the whole working folder against it, keeps the files under the
// folder, caps the list and adds the branch's commits. Without a base or a diff the answer is
// unavailable with a reason. When only the staged and unstaged parts or the commits fail, that is
// logged and the file list still goes out.
changes::SessionChanges branch_changes(const ChangesJob& job, const git::Located& located, const git::Scope& scope,
                                       const std::vector<git::StatusFile>& files, std::size_t cap) {
  // The status gives paths relative to the folder; the diff runs over the whole working folder
  // and keeps what lies in the folder.
  if (scope.kind != git::Scope::Kind::Inside) return unavailable(changes::Unavailable::not_readable);
  // Borrowed from located, which must stay alive until this function returns.
  git_repository* repo = located.repo.get();
  const std::string project = job.project.text();
  auto base = git::branch::merge_base(repo);
  if (!base) {
    log::linef("project {}: the merge base fails: class {} code {}", project, base.error().codes.klass,
               base.error().codes.code);
    return unavailable(changes::Unavailable::not_readable);
  }
  using K = git::MergeBase::Kind;
  // A branch without a commit has no base either, as the diff of one file says.
  if (base->kind == K::NoHead || base->kind == K::NoDefault) return unavailable(changes::Unavailable::no_default_branch);
  // Here a default branch exists but shares no history with HEAD, so its name can be given, unlike
  // in the cases above.
  if (base->kind == K::Unrelated) return unavailable(changes::Unavailable::no_merge_base, base->default_name);

  const std::string prefix = folder_prefix(scope);
  // What git's status lists is not committed yet; its staged and unstaged sides go with it.
  std::set<std::string> uncommitted;
  for (const auto& f : files) {
    // The status path gets the prefix back to match the diff's paths: "a.c" in the folder "src"
    // becomes "src/a.c".
    uncommitted.insert(prefix + f.path);
    // A renamed file is entered under both names, so an entry for the old path counts as
    // uncommitted too.
    if (f.old_path) uncommitted.insert(prefix + *f.old_path);
  }
  // Stays unset when the status gives no parts, and the diff then gets a null pointer instead of
  // an empty map.
  std::optional<git::PartsMap> parts;
  if (auto of_status = git::session_diff::parts_of_status(files)) {
    parts.emplace();
    // The keys get the same prefix, because the diff below runs over the whole working folder.
    for (auto& [path, p] : *of_status) parts->emplace(prefix + path, p);
  }
  // The empty prefix makes the scope the whole working folder; narrowing to the folder happens in
  // the loop over the files.
  const git::Scope whole{git::Scope::Kind::Inside, {}};
  auto diff = git::session_diff::read_diff(repo, base->base, whole, parts ? &*parts : nullptr);
  if (!diff) {
    using D = git::SessionDiffError::Kind;
    const auto& e = diff.error();
    // Every kind returns, so the code below has a diff to read. Only an index format that cannot
    // be read is reported as not supported.
    switch (e.kind) {
      case D::IndexFormat:
        log::linef("project {}: the changes refuse a format that libgit2 cannot read: class {} code {}", project,
                   e.codes.klass, e.codes.code);
        return unavailable(changes::Unavailable::not_supported, base->default_name);
      case D::Failed:
        log::linef("project {}: the changes fail: class {} code {}", project, e.codes.klass, e.codes.code);
        return unavailable(changes::Unavailable::not_readable, base->default_name);
      case D::Outside:
      case D::StartMissing: return unavailable(changes::Unavailable::not_readable, base->default_name);
    }
  }
  if (diff->parts_error) {
    log::linef("project {}: the parts of the changes fail, the list stays with none: class {} code {}", project,
               diff->parts_error->klass, diff->parts_error->code);
  }

  std::vector<changes::ChangedFile> entries;
  for (const auto& f : diff->files) {
    // A path equal to the prefix would leave an empty name once the prefix is cut off, so it is
    // skipped with those outside the folder.
    if (!f.path.starts_with(prefix) || f.path.size() == prefix.size()) continue;
    std::string path = f.path.substr(prefix.size());
    // A file name in git can be any bytes; one that is not valid UTF-8 is left out of the list.
    if (!text::valid_utf8(path)) continue;
    changes::ChangedFile e;
    e.badge = badge_of(f.change);
    e.author = author_of(job, path, e.agent);
    e.last_agent = last_agent_of(job, path);
    // Looks up the full path, since the set holds prefixed paths; the author and last agent above
    // are looked up by the path inside the folder.
    e.uncommitted = uncommitted.contains(f.path);
    e.staged = side_of(f.staged);
    e.unstaged = side_of(f.unstaged);
    if (f.conflict) e.conflict = true;
    // Moved last, because the author lookups above still read it.
    e.path = std::move(path);
    entries.push_back(std::move(e));
  }
  // The cap comes after the filter, so files outside the folder take no places in the list.
  auto listed = capped(std::move(entries), cap);

  // The list is marked as capped when either the cap here or the diff itself left files out.
  changes::ChangesOk ok{std::move(listed.files), listed.capped || diff->more, std::nullopt, base->default_name};
  // A failure here leaves the branch unset, and the files already collected are still returned.
  if (auto read = git::branch::branch_commits(repo)) {
    ok.branch = branch_of(*read);
  } else {
    log::linef("project {}: the commits of the branch fail: class {} code {}", project, read.error().codes.klass,
               read.error().codes.code);
  }
  return changes::SessionChanges{std::move(ok)};
}

}  // namespace brelk::daemon::projects::feed
