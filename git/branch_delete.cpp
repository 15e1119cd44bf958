#include "git/branch_delete.hpp"

#include "git/errors.hpp"
#include "git/handles.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

using O = BranchDeleted::Outcome;

fs::path canonical_or(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? trimmed(p) : c;
}

// True when the repository's HEAD names the branch.
bool head_is(git_repository* repo, const std::string& full) {
  git_reference* h = nullptr;
  if (git_reference_lookup(&h, repo, "HEAD") != 0) return true;
  Ref head(h);
  return git_reference_type(h) == GIT_REFERENCE_SYMBOLIC && full == git_reference_symbolic_target(h);
}

// Any doubt counts as checked out, so that the branch is kept.
bool checked_out(git_repository* repo, const std::string& branch, const std::optional<fs::path>& ignore) {
  std::string full = "refs/heads/" + branch;
  std::optional<fs::path> skip = ignore ? std::optional(canonical_or(*ignore)) : std::nullopt;
  // The main worktree too: libgit2 lists only the linked ones.
  Repo owned;
  git_repository* main = repo;
  if (git_repository_is_worktree(repo)) {
    git_repository* m = nullptr;
    if (git_repository_open(&m, git_repository_commondir(repo)) != 0) return true;
    owned.reset(m);
    main = m;
  }
  if (!git_repository_is_bare(main)) {
    const char* mw = git_repository_workdir(main);
    if (!(skip && mw && canonical_or(mw) == *skip) && head_is(main, full)) return true;
  }
  StrArray names;
  if (git_worktree_list(&names.a, repo) != 0) return true;
  for (std::size_t i = 0; i < names.a.count; ++i) {
    git_worktree* wt = nullptr;
    if (git_worktree_lookup(&wt, repo, names.a.strings[i]) != 0) return true;
    Worktree keep(wt);
    const char* p = git_worktree_path(wt);
    if (!p) return true;
    if (skip && canonical_or(p) == *skip) continue;
    git_repository* other = nullptr;
    if (git_repository_open_from_worktree(&other, wt) != 0) return true;
    Repo keep_repo(other);
    if (head_is(other, full)) return true;
  }
  return false;
}

bool configured(git_repository* repo, const std::string& branch) {
  git_config* c = nullptr;
  if (git_repository_config_snapshot(&c, repo) != 0) return true;
  Config cfg(c);
  // Every entry is walked: a glob iterator matches with a regular expression, whose match memory
  // libgit2 with PCRE2 never frees.
  git_config_iterator* it = nullptr;
  if (git_config_iterator_new(&it, c) != 0) return true;
  ConfigIter iter(it);
  git_config_entry* e = nullptr;
  int rc;
  while ((rc = git_config_next(&e, it)) == 0) {
    std::string_view name = e->name;
    if (!name.starts_with("branch.")) continue;
    auto last = name.rfind('.');
    if (last <= 7) continue;
    if (name.substr(7, last - 7) == branch) return true;
  }
  return rc != GIT_ITEROVER;
}

}  // namespace

BranchDeleted branch_delete(const fs::path& repository, const std::string& branch, const std::string& expected_tip,
                            const std::optional<fs::path>& ignore) {
  register_once();
  git_repository* raw = nullptr;
  if (int rc = git_repository_open(&raw, repository.c_str()); rc != 0) return {O::GitFailure, rc};
  Repo repo(raw);
  git_oid tip;
  if (!parse_oid(expected_tip, tip)) return {O::Missing, 0};
  git_reference* r = nullptr;
  int rc = git_branch_lookup(&r, raw, branch.c_str(), GIT_BRANCH_LOCAL);
  if (rc == GIT_ENOTFOUND) return {O::Missing, 0};
  if (rc != 0) return {O::GitFailure, rc};
  Ref ref(r);
  const git_oid* at = git_reference_target(r);
  if (!at || !git_oid_equal(at, &tip)) return {O::Moved, 0};
  if (checked_out(raw, branch, ignore)) return {O::CheckedOut, 0};
  if (configured(raw, branch)) return {O::Configured, 0};
  // libgit2's branch delete refuses while any worktree, the one being removed included, has the
  // branch checked out; the checks above already decided, so the reference goes directly.
  if ((rc = git_reference_delete(r)) != 0) return {O::GitFailure, rc};
  return {O::Deleted, 0};
}

}  // namespace brelk::git
