/*
 * Answers questions about the starting point of new work, and creates repositories. Lookups fold
 * each failure into an empty optional, false or "main", so callers cannot tell an absent value
 * from a failed read; only init reports an error.
 */
#include "git/start.hpp"

#include <string_view>

#include "git/branch.hpp"
#include "git/handles.hpp"
#include "git/text.hpp"

namespace brelk::git::start {
namespace fs = std::filesystem;

std::optional<std::string> head_commit(git_repository* repo) {
  git_reference* h = nullptr;
  if (git_reference_lookup(&h, repo, "HEAD") != 0) return std::nullopt;
  Ref head(h);
  git_reference* r = nullptr;
  // Fails on an unborn branch, where HEAD names a branch without a commit, so a fresh repository
  // gives no id.
  if (git_reference_resolve(&r, h) != 0) return std::nullopt;
  Ref resolved(r);
  const git_oid* id = git_reference_target(r);
  if (!id) return std::nullopt;
  return hex(*id);
}

bool start_holds(git_repository* repo, const std::string& path) {
  std::optional<std::string> id;
  // The tip of the remote's default branch wins; HEAD is used only when there is none.
  if (auto d = remote_default(repo)) id = hex(d->tip);
  else id = head_commit(repo);
  if (!id) return false;
  git_oid oid;
  if (!parse_oid(*id, oid)) return false;
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, &oid) != 0) return false;
  Commit commit(c);
  git_tree* t = nullptr;
  if (git_commit_tree(&t, c) != 0) return false;
  Tree tree(t);
  git_tree_entry* e = nullptr;
  // A folder matches as well as a file.
  if (git_tree_entry_bypath(&e, t, path.c_str()) != 0) return false;
  git_tree_entry_free(e);
  return true;
}

std::string default_branch() { return default_branch_with(std::nullopt); }

std::string default_branch_with(const std::optional<fs::path>& file) {
  register_once();
  git_config* c = nullptr;
  int rc = file ? git_config_open_ondisk(&c, file->c_str()) : git_config_open_default(&c);
  if (rc != 0) return "main";
  Config cfg(c);
  git_config* snap = nullptr;
  // libgit2 hands out string pointers only from a snapshot, and v stays valid only while it lives.
  if (git_config_snapshot(&snap, c) != 0) return "main";
  Config snapshot(snap);
  const char* v = nullptr;
  if (git_config_get_string(&v, snap, "init.defaultBranch") != 0 || !v) return "main";
  std::string_view s = v;
  auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  if (s.empty()) return "main";
  std::string full = "refs/heads/" + std::string(s);
  int valid = 0;
  // Checked as a full reference name: "a..b" is invalid under refs/heads/ and gives "main".
  if (git_reference_name_is_valid(&valid, full.c_str()) != 0 || !valid) return "main";
  return std::string(s);
}

std::expected<void, GitError> init(const fs::path& folder, const std::string& branch) {
  register_once();
  git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
  // Makes init fail on an existing repository instead of reinitializing it.
  opts.flags = GIT_REPOSITORY_INIT_NO_REINIT;
  opts.initial_head = branch.c_str();
  git_repository* raw = nullptr;
  if (int rc = git_repository_init_ext(&raw, folder.c_str(), &opts); rc != 0)
    return std::unexpected(GitError::last(rc));
  Repo repo(raw);
  std::error_code ec;
  // A failed removal is ignored, since the repository already exists by then.
  fs::remove(fs::path(git_repository_path(raw)) / "hooks" / "README.sample", ec);
  return {};
}

}  // namespace brelk::git::start
