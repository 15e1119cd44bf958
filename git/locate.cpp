/*
 * Opens the libgit2 repository around a path, reads its HEAD in two forms and relates a project
 * folder to the working folder. The handle from locate feeds head, which cleans names for display,
 * or head_id, which keeps them exact. Both look HEAD up without resolving it first, so the branch
 * name survives even when the branch has no commit yet. Scope compares paths by whole components
 * and turns folder-relative paths into ones relative to the working folder.
 */
#include "git/locate.hpp"

#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;

std::expected<Located, GitState> locate(const fs::path& path) {
  register_once();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, path.c_str(), 0, nullptr);
  // The error is taken at once, because libgit2 keeps one last error per thread and a later call
  // may replace it.
  if (rc != 0) return std::unexpected(from_open(GitError::last(rc), path));
  // Ownership passes to the handle before the bare check, so that early return frees the
  // repository too.
  Repo repo(raw);
  if (git_repository_is_bare(raw)) return std::unexpected(GitState::unsupported(GitNotSupported::Bare, ""));
  Located out;
  out.git_dir = trimmed(fs::path(git_repository_path(raw)));
  out.common_dir = trimmed(fs::path(git_repository_commondir(raw)));
  if (const char* w = git_repository_workdir(raw)) out.workdir = trimmed(fs::path(w));
  out.repo = std::move(repo);
  return out;
}

std::expected<HeadId, GitState> head_id(git_repository* repo) {
  register_once();
  auto hex = [](const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return std::string(text);
  };
  git_reference* raw = nullptr;
  int rc = git_reference_lookup(&raw, repo, "HEAD");
  if (rc != 0) return std::unexpected(from_read(GitError::last(rc)));
  Ref ref(raw);
  HeadId out;
  if (git_reference_type(raw) == GIT_REFERENCE_DIRECT) {
    out.detached = true;
    out.id = hex(*git_reference_target(raw));
    return out;
  }
  if (git_reference_type(raw) != GIT_REFERENCE_SYMBOLIC)
    return std::unexpected(GitState::unreadable(GitNotReadable::Error,
                                                "HEAD is neither a symbolic nor a direct reference"));
  const std::string target = git_reference_symbolic_target(raw);
  // The prefix is 11 characters: "refs/heads/fix/a" gives "fix/a", while a target outside
  // refs/heads keeps its full name.
  out.name = target.starts_with("refs/heads/") ? target.substr(11) : target;
  git_reference* resolved = nullptr;
  // A failed resolve, whatever its cause, only leaves the id absent; head is the one that tells an
  // unborn branch from a read error.
  if (git_reference_resolve(&resolved, raw) == 0) {
    Ref keep(resolved);
    if (const git_oid* id = git_reference_target(resolved)) out.id = hex(*id);
  }
  return out;
}

std::expected<Head, GitState> head(git_repository* repo) {
  register_once();
  git_reference* raw = nullptr;
  int rc = git_reference_lookup(&raw, repo, "HEAD");
  if (rc != 0) return std::unexpected(from_read(GitError::last(rc)));
  Ref ref(raw);
  Head out;
  if (git_reference_type(raw) == GIT_REFERENCE_DIRECT) {
    out.detached = true;
    out.short_id = short_id(*git_reference_target(raw));
    return out;
  }
  if (git_reference_type(raw) != GIT_REFERENCE_SYMBOLIC)
    return std::unexpected(GitState::unreadable(GitNotReadable::Error,
                                                "HEAD is neither a symbolic nor a direct reference"));
  std::string target = git_reference_symbolic_target(raw);
  std::string name = target;
  if (name.size() > 10 && name.starts_with("refs/heads/")) name.erase(0, 11);
  // Only the shown name is cleaned; the lookup below needs the target's bytes unchanged.
  out.name = clean_name(name);
  git_oid id;
  int r;
  // A target that is not valid UTF-8 is resolved from the reference already held instead of being
  // looked up again by name.
  if (valid_utf8(target)) {
    r = git_reference_name_to_id(&id, repo, target.c_str());
    if (r == 0) out.short_id = short_id(id);
  } else {
    git_reference* resolved = nullptr;
    r = git_reference_resolve(&resolved, raw);
    Ref keep(resolved);
    if (r == 0 && git_reference_target(resolved)) out.short_id = short_id(*git_reference_target(resolved));
  }
  // A target that does not exist, is too long or is malformed counts as unborn: the name stays set
  // and short_id stays absent.
  if (r == GIT_ENOTFOUND || r == GIT_EBUFS || r == GIT_EINVALIDSPEC) {
    out.unborn = true;
  } else if (r != 0) {
    return std::unexpected(from_read(GitError::last(r)));
  }
  return out;
}

namespace {

// The rest of `path` below `base`, component-wise, or nothing.
std::optional<fs::path> under(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (const auto& b : base) {
    if (b.empty()) continue;
    // Whole names are compared, so "/w/ab" is not under "/w/a". Equal paths give an empty rest,
    // which differs from nothing.
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  fs::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

}  // namespace

Scope Scope::of(const Located& located, const fs::path& folder) {
  if (located.workdir.empty()) return {};
  std::error_code e1, e2;
  // Both sides have their symbolic links resolved before they are compared. This needs both to
  // exist; a failure on either gives Apart.
  fs::path w = fs::canonical(located.workdir, e1), f = fs::canonical(folder, e2);
  if (e1 || e2) return {};
  // Inside is tried first, so a folder equal to the working folder becomes Inside with an empty
  // prefix, as whole() expects.
  if (auto rest = under(f, w)) return {Kind::Inside, *rest};
  if (auto rest = under(w, f)) return {Kind::Contains, *rest};
  return {};
}

// Compares the paths as text without touching the disk, so a path that reaches the working folder
// through a link gives Apart.
Scope Scope::found(const Located& located, const fs::path& path) {
  if (!located.workdir.empty() && located.workdir == trimmed(path)) return {Kind::Inside, {}};
  return {};
}

std::optional<fs::path> Scope::to_workdir(const fs::path& path) const {
  switch (kind) {
    case Kind::Inside:
      // With prefix "sub", "a.c" becomes "sub/a.c". An empty path gives the bare prefix, since
      // joining it would add a trailing separator.
      return prefix.empty() ? path : (path.empty() ? prefix : prefix / path);
    case Kind::Contains:
      // With prefix "repo", "repo/a.c" becomes "a.c" and "notes/b" gives nothing, as it lies
      // outside the repository.
      return under(path, prefix);
    case Kind::Apart:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace brelk::git
