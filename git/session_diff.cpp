/*
 * Lists the files that differ between a start commit and the working tree, each with one overall
 * badge and its staged and unstaged parts. `read_diff` asks libgit2 and takes the parts from the
 * caller's map or from a status read of its own. `session_diff_from_status` builds the same result
 * from status rows alone and returns nothing when they do not settle it. `blob_at` reads a file's
 * content from the same start tree, so both sides treat a missing start alike.
 */
#include "git/session_diff.hpp"

#include <algorithm>
#include <cctype>

#include "git/handles.hpp"

namespace brelk::git::session_diff {
namespace {

// The cap on rows: `read_diff` cuts its list here and sets `more`, while the two functions fed
// from status rows return nothing instead.
constexpr std::size_t kMaxFiles = 5000;

// Brings equal paths next to each other, which the duplicate check in `session_diff_from_status`
// relies on.
void sort_files(std::vector<SessionFile>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const SessionFile& a, const SessionFile& b) { return a.path < b.path; });
}

// Reads the staged and unstaged parts of the listed paths.
std::optional<Codes> read_parts(git_repository* repo, std::vector<SessionFile>& files) {
  // Holds pointers into the paths of `files`, so neither the vector nor its strings may change
  // until the status call returns.
  std::vector<char*> specs;
  for (auto& f : files) specs.push_back(f.path.data());
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // With pathspec matching disabled the paths are taken literally, so a file named "a[1].txt" is
  // not read as a pattern.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES |
               GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
  opts.pathspec = {specs.data(), specs.size()};
  git_status_list* raw = nullptr;
  if (int rc = git_status_list_new(&raw, repo, &opts); rc != 0) return Codes::of(GitError::last(rc));
  StatusList list(raw);
  PartsMap parts;
  for (std::size_t i = 0; i < git_status_list_entrycount(raw); ++i) {
    const git_status_entry* e = git_status_byindex(raw, i);
    const git_diff_delta* d = e->head_to_index ? e->head_to_index : e->index_to_workdir;
    if (!d) continue;
    const char* p = d->old_file.path ? d->old_file.path : d->new_file.path;
    if (!p) continue;
    unsigned s = e->status;
    FileParts fp;
    // A conflicted file gets no staged badge, whatever other bits are set.
    if (s & GIT_STATUS_CONFLICTED) {
      fp.conflict = true;
      fp.unstaged = Badge::Modified;
    } else {
      // The index and worktree bits are tested separately because a file can have both: a new file
      // staged and then edited gets staged Added and unstaged Modified.
      if (s & GIT_STATUS_INDEX_RENAMED) fp.staged = Badge::Renamed;
      else if (s & GIT_STATUS_INDEX_NEW) fp.staged = Badge::Added;
      else if (s & GIT_STATUS_INDEX_DELETED) fp.staged = Badge::Deleted;
      else if (s & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE)) fp.staged = Badge::Modified;
      if (s & GIT_STATUS_WT_NEW) fp.unstaged = Badge::Untracked;
      else if (s & GIT_STATUS_WT_DELETED) fp.unstaged = Badge::Deleted;
      else if (s & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE)) fp.unstaged = Badge::Modified;
    }
    parts[p] = fp;
  }
  // A file without a status entry keeps empty parts, for example one committed since the start and
  // unchanged after that.
  for (auto& f : files) {
    if (auto it = parts.find(f.path); it != parts.end()) {
      f.conflict = it->second.conflict;
      f.staged = it->second.staged;
      f.unstaged = it->second.unstaged;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Tree, TreeError> from_tree(git_repository* repo, const std::optional<std::string>& start) {
  // No start gives a null tree, which libgit2 compares as an empty one.
  if (!start) return Tree();
  git_oid id;
  bool hex = !start->empty() && start->size() <= GIT_OID_HEXSZ &&
             std::all_of(start->begin(), start->end(), [](unsigned char c) { return std::isxdigit(c); });
  // Only a full-length hex id is accepted; an abbreviated one counts as a missing start and is not
  // looked up as a prefix.
  if (!hex || start->size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, start->c_str()) != 0)
    return std::unexpected(TreeError{true, {}});
  git_commit* c = nullptr;
  int rc = git_commit_lookup(&c, repo, &id);
  // A commit or tree absent from the object database is reported as a missing start, apart from
  // other read errors, which carry their codes.
  if (rc == GIT_ENOTFOUND) return std::unexpected(TreeError{true, {}});
  if (rc != 0) return std::unexpected(TreeError{false, ReadError::last(rc)});
  Commit commit(c);
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, c);
  if (rc == GIT_ENOTFOUND) return std::unexpected(TreeError{true, {}});
  if (rc != 0) return std::unexpected(TreeError{false, ReadError::last(rc)});
  return Tree(t);
}

std::expected<SessionDiff, SessionDiffError> read_diff(git_repository* repo, const std::optional<std::string>& start,
                                                       const Scope& scope, const PartsMap* parts) {
  register_once();
  if (!scope.whole()) return std::unexpected(SessionDiffError{SessionDiffError::Kind::Outside, {}});
  auto tree = from_tree(repo, start);
  if (!tree) {
    if (tree.error().start_missing) return std::unexpected(SessionDiffError{SessionDiffError::Kind::StartMissing, {}});
    return std::unexpected(SessionDiffError{SessionDiffError::Kind::Failed, tree.error().error.codes});
  }
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // Untracked folders are walked so that their files get rows of their own. Only paths and states
  // are used here, not contents, so the binary check is skipped.
  opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_TYPECHANGE |
               GIT_DIFF_IGNORE_SUBMODULES | GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_SKIP_BINARY_CHECK;
  git_diff* raw = nullptr;
  if (int rc = git_diff_tree_to_workdir_with_index(&raw, repo, tree->get(), &opts); rc != 0) {
    GitError e = GitError::last(rc);
    // Index errors get their own kind, so a caller can tell an index that libgit2 cannot read from
    // other failures.
    bool format = e.message.starts_with("unsupported mandatory extension") || e.klass == GIT_ERROR_INDEX;
    return std::unexpected(SessionDiffError{
        format ? SessionDiffError::Kind::IndexFormat : SessionDiffError::Kind::Failed, Codes::of(e)});
  }
  Diff diff(raw);
  SessionDiff out;
  for (std::size_t i = 0; i < git_diff_num_deltas(raw); ++i) {
    const git_diff_delta* d = git_diff_get_delta(raw, i);
    // A commit mode on either side marks a submodule, which also drops a path that changed between
    // file and submodule.
    if (d->old_file.mode == GIT_FILEMODE_COMMIT || d->new_file.mode == GIT_FILEMODE_COMMIT) continue;
    std::optional<Badge> change;
    switch (d->status) {
      case GIT_DELTA_ADDED: change = Badge::Added; break;
      case GIT_DELTA_DELETED: change = Badge::Deleted; break;
      case GIT_DELTA_MODIFIED:
      case GIT_DELTA_TYPECHANGE:
      case GIT_DELTA_CONFLICTED: change = Badge::Modified; break;
      case GIT_DELTA_UNTRACKED: change = Badge::Untracked; break;
      default: break;
    }
    // States without a badge above, such as ignored or unreadable, give no row.
    if (!change) continue;
    const char* p = d->status == GIT_DELTA_DELETED ? d->old_file.path : d->new_file.path;
    if (!p || std::string_view(p).ends_with('/')) continue;
    // Tested before adding, so `more` is set only when a further file really exists: exactly 5000
    // files leave it false.
    if (out.files.size() == kMaxFiles) {
      out.more = true;
      break;
    }
    out.files.push_back(SessionFile{p, false, *change, std::nullopt, std::nullopt});
  }
  if (parts) {
    for (auto& f : out.files) {
      if (auto it = parts->find(f.path); it != parts->end()) {
        f.conflict = it->second.conflict;
        f.staged = it->second.staged;
        f.unstaged = it->second.unstaged;
      }
    }
  } else if (!out.files.empty()) {
    // Not called for an empty list, since an empty pathspec would make libgit2 scan the whole
    // repository. A failure is stored beside the files and does not fail the diff.
    out.parts_error = read_parts(repo, out.files);
  }
  sort_files(out.files);
  return out;
}

std::optional<PartsMap> parts_of_status(const std::vector<StatusFile>& files) {
  if (files.size() > kMaxFiles) return std::nullopt;
  PartsMap out;
  for (const auto& f : files) {
    // `read_diff` runs no rename detection, so a rename appears there as an added and a deleted
    // path; the parts are split the same way to fit those rows.
    std::optional<Badge> staged = f.index == Badge::Renamed ? std::optional(Badge::Added) : f.index;
    out[f.path] = FileParts{f.conflict, staged, f.worktree};
  }
  // Runs after all rows have their own entries, so a file that now stands at the old path keeps
  // its own parts.
  for (const auto& f : files)
    if (f.index == Badge::Renamed && f.old_path && !out.contains(*f.old_path))
      out[*f.old_path] = FileParts{false, Badge::Deleted, std::nullopt};
  return out;
}

std::optional<SessionDiff> session_diff_from_status(const Scope& scope, const std::vector<StatusFile>& files) {
  // Takes no start commit, so the result is relative to whatever the status was read against.
  if (!scope.whole() || files.size() >= kMaxFiles) return std::nullopt;
  SessionDiff out;
  for (const auto& f : files) {
    if (f.badge == Badge::Submodule || f.badge == Badge::Repository || f.badge == Badge::Link ||
        f.path.ends_with('/'))
      continue;
    if (f.index == Badge::Renamed) {
      // A renamed file that was then deleted in the worktree, for example, fits neither row below,
      // so the whole result is given up.
      if ((f.worktree && f.worktree != Badge::Modified) || !f.old_path) return std::nullopt;
      out.files.push_back(SessionFile{f.path, f.conflict, Badge::Added, Badge::Added, f.worktree});
      out.files.push_back(SessionFile{*f.old_path, false, Badge::Deleted, Badge::Deleted, std::nullopt});
      continue;
    }
    if (f.conflict) {
      out.files.push_back(SessionFile{f.path, true, Badge::Modified, f.index, f.worktree});
      continue;
    }
    std::optional<Badge> change;
    auto i = f.index, w = f.worktree;
    // Only pairs with a certain net change are listed. Staged Modified with unstaged Modified is
    // not, because the second edit may undo the first; staged Added with unstaged Modified is
    // still Added.
    if (!i && w == Badge::Modified) change = Badge::Modified;
    else if (!i && w == Badge::Deleted) change = Badge::Deleted;
    else if (!i && w == Badge::Untracked) change = Badge::Untracked;
    else if (i == Badge::Modified && !w) change = Badge::Modified;
    else if (i == Badge::Added && (!w || w == Badge::Modified)) change = Badge::Added;
    else if (i == Badge::Deleted && !w) change = Badge::Deleted;
    if (!change) return std::nullopt;
    out.files.push_back(SessionFile{f.path, false, *change, i, w});
  }
  // Checked again because a rename gives two rows: 3000 renames pass the first test but make 6000
  // rows.
  if (out.files.size() >= kMaxFiles) return std::nullopt;
  sort_files(out.files);
  // A path may have only one row. Renaming "a" to "b" and then creating a new "a" gives "a" twice,
  // so nothing is returned.
  for (std::size_t k = 1; k < out.files.size(); ++k)
    if (out.files[k].path == out.files[k - 1].path) return std::nullopt;
  return out;
}

std::expected<BlobRead, TreeError> blob_at(git_repository* repo, const std::optional<std::string>& start,
                                           const std::string& path, std::uint64_t limit) {
  register_once();
  auto tree = from_tree(repo, start);
  if (!tree) return std::unexpected(tree.error());
  // With no start there is no old side, so the result is an empty BlobRead and not an error.
  if (!*tree) return BlobRead{};
  auto b = reads::blob_in(repo, tree->get(), path, limit);
  if (!b) return std::unexpected(TreeError{false, b.error()});
  return *b;
}

}  // namespace brelk::git::session_diff
