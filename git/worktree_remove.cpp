#include "git/worktree_remove.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <vector>

#include "git/errors.hpp"
#include "git/handles.hpp"

namespace brelk::git {

namespace fs = std::filesystem;

namespace {

using Kind = KeepReason::Kind;
using Submodule = Handle<git_submodule, git_submodule_free>;

std::unexpected<KeepReason> keep(Kind kind, std::string name = {}, std::string detail = {}) {
  return std::unexpected(KeepReason{kind, std::move(name), std::move(detail)});
}

std::unexpected<KeepReason> unreadable(int code, std::string_view what) {
  auto e = GitError::last(code);
  return keep(Kind::NotReadable, {}, std::string(what) + ": " + e.message);
}

struct Opened {
  Repo repo;
  Worktree worktree;
};

std::expected<Opened, KeepReason> open_worktree(const fs::path& path) {
  register_once();
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return keep(Kind::NotReadable, {}, "the worktree is not a folder");
  }
  git_repository* r = nullptr;
  if (int rc = git_repository_open_ext(&r, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); rc != 0) {
    return unreadable(rc, "open");
  }
  Opened out{Repo(r), Worktree()};
  if (git_repository_is_worktree(r) != 1) return keep(Kind::NotReadable, {}, "not a linked worktree");
  git_worktree* w = nullptr;
  if (int rc = git_worktree_open_from_repository(&w, r); rc != 0) return unreadable(rc, "worktree");
  out.worktree.reset(w);
  return out;
}

// The tracked changes first, then the untracked files; ignored files do not count.
std::expected<void, KeepReason> check_status(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* l = nullptr;
  if (int rc = git_status_list_new(&l, repo, &opts); rc != 0) return unreadable(rc, "status");
  StatusList list(l);
  constexpr unsigned kTracked = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_MODIFIED |
                                GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED |
                                GIT_STATUS_WT_UNREADABLE | GIT_STATUS_CONFLICTED;
  bool untracked = false;
  const std::size_t n = git_status_list_entrycount(l);
  for (std::size_t k = 0; k < n; ++k) {
    const auto* e = git_status_byindex(l, k);
    if (!e) continue;
    if (e->status & kTracked) return keep(Kind::Changes);
    if (e->status & GIT_STATUS_WT_NEW) untracked = true;
  }
  if (untracked) return keep(Kind::Untracked);
  return {};
}

// Whether the submodule's checked-out commit is on one of its remote-tracking branches.
std::expected<bool, KeepReason> pushed(git_submodule* sm) {
  git_repository* r = nullptr;
  if (int rc = git_submodule_open(&r, sm); rc != 0) return unreadable(rc, "submodule");
  Repo sub(r);
  git_oid head;
  if (git_reference_name_to_id(&head, r, "HEAD") != 0) return true;  // nothing checked out
  git_reference_iterator* it = nullptr;
  if (int rc = git_reference_iterator_glob_new(&it, r, "refs/remotes/*"); rc != 0) return unreadable(rc, "refs");
  RefIter iter(it);
  git_reference* ref = nullptr;
  while (git_reference_next(&ref, it) == 0) {
    Ref owned(ref);
    git_reference* resolved = nullptr;
    if (git_reference_resolve(&resolved, ref) != 0) continue;
    Ref direct(resolved);
    const git_oid* tip = git_reference_target(resolved);
    if (!tip) continue;
    if (git_oid_equal(tip, &head) || git_graph_descendant_of(r, tip, &head) == 1) return true;
  }
  return false;
}

std::expected<void, KeepReason> check_submodules(git_repository* repo) {
  std::vector<std::string> names;
  auto collect = [](git_submodule* sm, const char* name, void* payload) -> int {
    (void)sm;
    static_cast<std::vector<std::string>*>(payload)->emplace_back(name);
    return 0;
  };
  if (int rc = git_submodule_foreach(repo, collect, &names); rc != 0) return unreadable(rc, "submodules");
  constexpr unsigned kChanged = GIT_SUBMODULE_STATUS_INDEX_ADDED | GIT_SUBMODULE_STATUS_INDEX_DELETED |
                                GIT_SUBMODULE_STATUS_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_ADDED |
                                GIT_SUBMODULE_STATUS_WD_DELETED | GIT_SUBMODULE_STATUS_WD_MODIFIED |
                                GIT_SUBMODULE_STATUS_WD_INDEX_MODIFIED | GIT_SUBMODULE_STATUS_WD_WD_MODIFIED |
                                GIT_SUBMODULE_STATUS_WD_UNTRACKED;
  std::vector<Submodule> present;
  for (const auto& name : names) {
    unsigned status = 0;
    if (int rc = git_submodule_status(&status, repo, name.c_str(), GIT_SUBMODULE_IGNORE_NONE); rc != 0) {
      return unreadable(rc, "submodule status");
    }
    const bool checked_out = (status & GIT_SUBMODULE_STATUS_IN_WD) && !(status & GIT_SUBMODULE_STATUS_WD_UNINITIALIZED);
    if (status & kChanged) return keep(Kind::SubmoduleChanges, name);
    if (!checked_out) continue;
    git_submodule* sm = nullptr;
    if (int rc = git_submodule_lookup(&sm, repo, name.c_str()); rc != 0) return unreadable(rc, "submodule");
    present.emplace_back(sm);
  }
  for (auto& sm : present) {
    auto on_remote = pushed(sm.get());
    if (!on_remote) return std::unexpected(on_remote.error());
    if (!*on_remote) return keep(Kind::SubmoduleUnpushed, git_submodule_name(sm.get()));
  }
  if (!present.empty()) return keep(Kind::HoldsSubmodule);
  return {};
}

std::expected<void, KeepReason> check_open(Opened& o) {
  int locked = git_worktree_is_locked(nullptr, o.worktree.get());
  if (locked != 0) return keep(Kind::Locked);  // locked, or the entry cannot be checked
  if (auto s = check_status(o.repo.get()); !s) return s;
  return check_submodules(o.repo.get());
}

}  // namespace

std::expected<void, KeepReason> worktree_check(const fs::path& path) {
  auto opened = open_worktree(path);
  if (!opened) return std::unexpected(opened.error());
  return check_open(*opened);
}

std::expected<void, KeepReason> worktree_remove(const fs::path& path) {
  auto opened = open_worktree(path);
  if (!opened) return std::unexpected(opened.error());
  if (auto checked = check_open(*opened); !checked) return checked;
  opened->repo.reset();
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return keep(Kind::NotReadable, {}, "remove: " + ec.message());
  // Without its folder the entry is no longer valid, so an unforced prune takes it.
  git_worktree_prune_options opts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
  opts.flags = 0;
  if (int rc = git_worktree_prune(opened->worktree.get(), &opts); rc != 0) return unreadable(rc, "prune");
  return {};
}

}  // namespace brelk::git
