/*
 * Adds a linked worktree on a new branch and takes back its own steps when a later one fails. The
 * request is checked first, against the sessions folder and then against the repository. After
 * that come the parent folders, the branch and the worktree entry, in that order. Each step notes
 * what was there before it, so the clean-up leaves alone what others made. Errors carry kind 0 for
 * a request or folder step that does not work, 1 for something that exists already and 2 for a
 * failure in git.
 */
#include "git/worktree_add.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "git/errors.hpp"
#include "git/handles.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

std::unexpected<AddError> bad(std::string m) { return std::unexpected(AddError{0, std::move(m)}); }
std::unexpected<AddError> bad_sys(const char* what, int err) {
  return bad(std::string(what) + ": " + std::strerror(err));
}
std::unexpected<AddError> git_failed(int rc) { return std::unexpected(AddError{2, GitError::last(rc).message}); }

// Uses lstat, so a link that leads nowhere counts as present. A path that cannot be examined
// counts as absent.
bool present(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // The swap hands the old descriptor to the temporary on the right, whose destructor closes it.
  // This is how the walk below lets go of each parent as it steps down.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Goes from the last made to the first, so children go before their parents. rmdir refuses a
// folder with content, so files that others put there stay.
void remove_empty(const std::vector<fs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

// Makes the folders on the way through open folder handles, never following a link.
std::expected<std::vector<fs::path>, AddError> make_folders(const fs::path& resolved,
                                                            const std::vector<std::string>& names) {
  std::vector<fs::path> made;
  Fd parent(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return bad_sys("the parent folder does not open", errno);
  fs::path cur = resolved;
  // The error is built before this runs, so the errno in its text is read before the rmdir calls
  // can change it.
  auto undo = [&](std::unexpected<AddError> e) {
    remove_empty(made);
    return e;
  };
  // The last name is left out, since git makes the worktree's own folder: for p, s1 and w only p
  // and s1 are made.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.find('\0') != std::string::npos) return undo(bad("a part of the path holds a NUL"));
    cur /= name;
    // Opened relative to the parent's handle, one name at a time. O_NOFOLLOW looks only at the
    // last part of a path, so a whole path given at once could still pass through a link.
    int fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(parent.fd, name.c_str(), 0755) == 0) {
        // Only folders made by this call are listed. One that another process makes first gives
        // EEXIST, is opened and used, but is not removed by an undo.
        made.push_back(cur);
        fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return undo(bad_sys("a new folder does not open", errno));
      } else if (errno == EEXIST) {
        fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } else {
        return undo(bad_sys("a folder does not make", errno));
      }
    }
    if (fd < 0) {
      // Saved before fstatat can overwrite it. The second look tells a link from a plain file,
      // which the open's error does not say clearly.
      int err = errno;
      struct stat st;
      if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return undo(bad("a part of the path is a link"));
        if (!S_ISDIR(st.st_mode)) return undo(bad("a part of the path is not a folder"));
      }
      return undo(bad_sys("a part of the path does not open", err));
    }
    parent = Fd(fd);
  }
  struct stat st;
  // The second look for the worktree's folder, through the handle of its parent. It finds a folder
  // made since the look at the start of the add.
  if (::fstatat(parent.fd, names.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    remove_empty(made);
    return std::unexpected(AddError{1, "the folder of the worktree exists"});
  }
  return made;
}

// For agent/fix the names are fix, fix1 and so on up to fix99, a hundred tries in all.
std::vector<std::string> entry_names(const std::string& branch) {
  auto slash = branch.rfind('/');
  std::string last = slash == std::string::npos ? branch : branch.substr(slash + 1);
  std::vector<std::string> out{last};
  for (int i = 1; i <= 99; ++i) out.push_back(last + std::to_string(i));
  return out;
}

void discard_half_made(git_repository* repo, const fs::path& common, const std::string& entry,
                       const fs::path& folder, bool folder_existed) {
  fs::path entry_dir = common / "worktrees" / entry;
  if (!present(entry_dir)) return;
  git_worktree* wt = nullptr;
  int rc = git_worktree_lookup(&wt, repo, entry.c_str());
  Worktree keep(wt);
  if (rc == 0) {
    // With the default options libgit2 does not prune an entry whose worktree is still valid or
    // locked, so the entry is removed by hand further down when this fails.
    git_worktree_prune_options opts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    rc = git_worktree_prune(wt, &opts);
  }
  if (rc == 0) return;
  std::fprintf(stderr, "brelk-git: the clean-up cannot prune the entry %s: %s\n", entry.c_str(),
               GitError::last(rc).message.c_str());
  std::error_code ec;
  fs::remove_all(entry_dir, ec);
  // Only a folder this try made goes: one that another process made in between is left alone.
  struct stat st;
  if (!folder_existed && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fs::remove_all(folder, ec);
}

std::expected<Added, AddError> run_add(const AddRequest& req, const fs::path& resolved,
                                       const std::vector<std::string>& names) {
  if (req.delay) std::this_thread::sleep_for(*req.delay);
  int valid = 0;
  std::string full = "refs/heads/" + req.branch;
  // refs/heads/HEAD is a well-formed reference name, so HEAD needs its own test.
  if (req.branch == "HEAD" || git_reference_name_is_valid(&valid, full.c_str()) != 0 || !valid)
    return bad("the branch name is not good");
  git_repository* raw = nullptr;
  if (int rc = git_repository_open(&raw, req.repository.c_str()); rc != 0) return git_failed(rc);
  Repo repo(raw);
  git_oid start;
  git_commit* c = nullptr;
  // An abbreviated id does not parse and gets the same message as an unknown one.
  if (!parse_oid(req.start, start) || git_commit_lookup(&c, raw, &start) != 0)
    return bad("the start commit does not exist");
  Commit commit(c);
  git_reference* existing = nullptr;
  int rc = git_branch_lookup(&existing, raw, req.branch.c_str(), GIT_BRANCH_LOCAL);
  git_reference_free(existing);
  if (rc == 0) return std::unexpected(AddError{1, "the branch exists"});
  if (rc != GIT_ENOTFOUND) return git_failed(rc);
  // These names also hold the missing parts of the sessions path. A ".." would make the walk climb
  // instead of descend.
  for (const auto& n : names)
    if (n.empty() || n == "." || n == "..") return bad("a part of the path is not good");
  auto made = make_folders(resolved, names);
  if (!made) return std::unexpected(made.error());
  git_reference* b = nullptr;
  // The 0 means no overwriting: a branch created by another process since the lookup gives
  // GIT_EEXISTS and is reported as existing.
  if ((rc = git_branch_create(&b, raw, req.branch.c_str(), c, 0)) != 0) {
    AddError e{rc == GIT_EEXISTS ? 1 : 2, rc == GIT_EEXISTS ? "the branch exists" : GitError::last(rc).message};
    remove_empty(*made);
    return std::unexpected(e);
  }
  Ref branch(b);
  fs::path common = trimmed(fs::path(git_repository_commondir(raw)));
  fs::path worktrees = common / "worktrees";
  // Noted before git can create the folder, so a failure removes it only when this add brought it
  // in.
  bool worktrees_existed = present(worktrees);
  std::string message = "the add fails (test hook)";
  bool folder_existed = false;
  if (!req.fail_after_branch) {
    for (const auto& entry : entry_names(req.branch)) {
      bool entry_existed = present(worktrees / entry);
      folder_existed = present(req.folder);
      git_worktree_add_options opts = GIT_WORKTREE_ADD_OPTIONS_INIT;
      // Without a reference libgit2 would create a branch named after the entry instead of using
      // this one.
      opts.ref = b;
      git_worktree* wt = nullptr;
      rc = git_worktree_add(&wt, raw, entry.c_str(), req.folder.c_str(), &opts);
      Worktree keep(wt);
      if (rc == 0) {
        std::error_code ec;
        fs::path path = fs::canonical(req.folder, ec);
        return Added{ec ? req.folder : path, entry};
      }
      message = GitError::last(rc).message;
      // If something exists but the worktree's folder does not, the entry name was taken and the
      // next one is tried. If the folder is there, another name would not help and the loop ends.
      if (rc == GIT_EEXISTS && !present(req.folder)) continue;
      if (!entry_existed) discard_half_made(raw, common, entry, req.folder, folder_existed);
      break;
    }
  }
  git_reference* now = nullptr;
  if (git_reference_lookup(&now, raw, full.c_str()) == 0) {
    Ref keep(now);
    // The branch is looked up again and deleted only while it still points at the start commit. If
    // someone has committed to it since, it stays.
    const git_oid* at = git_reference_target(now);
    if (at && git_oid_equal(at, &start) && (rc = git_reference_delete(now)) != 0)
      std::fprintf(stderr, "brelk-git: the clean-up cannot delete the branch %s: %s\n", req.branch.c_str(),
                   GitError::last(rc).message.c_str());
  }
  std::vector<fs::path> to_remove = *made;
  // Put last because remove_empty starts at the end, so the worktree's folder goes before its
  // parents. After the test hook it does not exist and the rmdir just fails.
  if (!folder_existed) to_remove.push_back(req.folder);
  remove_empty(to_remove);
  if (!worktrees_existed) ::rmdir(worktrees.c_str());
  return std::unexpected(AddError{2, message});
}

}  // namespace

std::expected<Added, AddError> worktree_add_at(const AddRequest& req) {
  register_once();
  if (present(req.folder)) return std::unexpected(AddError{1, "the folder of the worktree exists"});
  // The folder must lie below the sessions folder, whole components compared.
  auto f = req.folder.begin();
  // Comparing whole parts keeps /s/ab from passing as a folder below /s/a.
  for (const auto& s : trimmed(req.sessions)) {
    while (f != req.folder.end() && f->empty()) ++f;
    if (f == req.folder.end() || *f != s) return bad("the path is not below the sessions folder");
    ++f;
  }
  std::vector<std::string> rel;
  for (; f != req.folder.end(); ++f)
    if (!f->empty()) rel.push_back(f->native());
  if (rel.empty()) return bad("the path is not below the sessions folder");
  // Resolve the sessions folder: its deepest existing ancestor and the names below it.
  fs::path at = req.sessions;
  std::vector<std::string> missing;
  fs::path resolved;
  // canonical needs a path that exists, so this climbs until one resolves. With /t/sessions
  // missing and p/w asked for, resolved becomes /t and the names to walk are sessions, p and w.
  // Links above that point are resolved here, and those below it are refused by make_folders.
  while (true) {
    std::error_code ec;
    resolved = fs::canonical(at, ec);
    if (!ec) break;
    if (ec != std::errc::no_such_file_or_directory || !at.has_relative_path())
      return bad("the parent folder does not resolve: " + ec.message());
    // Put in front, because the climb meets the deepest name first and the walk needs the topmost
    // first.
    missing.insert(missing.begin(), at.filename().native());
    at = at.parent_path();
  }
  for (const auto& n : rel) {
    // A path such as sessions/../x passes the comparison above and would still leave the sessions
    // folder.
    if (n == "/" || n == "." || n == "..") return bad("a part of the path is not good");
    if (!valid_utf8(n)) return bad("a part of the path is not text");
    missing.push_back(n);
  }
  return run_add(req, resolved, missing);
}

}  // namespace brelk::git
