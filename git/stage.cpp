/*
 * Applies a list of paths to the index in two phases. The first turns each path into a Target,
 * hashing working files into the object store when staging. The second runs rounds that reload the
 * index from disk, replay the targets on it and write it. A round yields an outcome, an error, or
 * an empty optional that asks for another round, and two flags outside the loop bound how often
 * that can happen. A mutex per git folder is held across both phases.
 */
#include "git/stage.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "git/handles.hpp"
#include "git/ignore.hpp"

namespace brelk::git::stage {
namespace fs = std::filesystem;

namespace {

// One mutex per canonical git folder, for the life of the process.
std::shared_ptr<std::mutex> lock_of(const fs::path& git_dir) {
  static std::mutex map_m;
  static std::map<fs::path, std::shared_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::canonical(git_dir, ec);
  if (ec) key = git_dir;
  // Guards only the map, and is taken after the file system call above; the caller locks the
  // returned mutex itself.
  std::lock_guard lock(map_m);
  auto& m = locks[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

enum class Action { None, Add, Delete, NotPlain, Filter };

struct Target {
  std::optional<std::string> repo_path;
  Action action = Action::None;
  bool link = false;
  git_index_entry entry{};
  std::string entry_path;  // owns entry.path
  std::size_t given = 0;
  std::optional<Reason> refused;  // refused before anything was read
};

// A missing file gives the default value, so missing before and missing after compare equal, while
// a file that appears or vanishes compares different. Git replaces the index by renaming a new
// file over it, which normally shows up in the inode.
struct FileId {
  bool readable = false;
  ino_t ino = 0;
  std::int64_t sec = 0, nsec = 0;
  off_t size = 0;
  bool operator==(const FileId&) const = default;
};

FileId identity(const fs::path& index) {
  struct stat st{};
  if (::stat(index.c_str(), &st) != 0) return {};
  return {true, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// The given path's own defects, checked before anything is read.
std::optional<Reason> defect(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Reason::Other;
  if (path.empty() || path.front() == '/') return path.empty() ? Reason::Other : Reason::Outside;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view part(path.data() + start, (end == std::string::npos ? path.size() : end) - start);
    // Catches doubled and trailing slashes: for "a//b" the second part starts and ends at 2, and
    // for "a/" the last part starts at the end of the string.
    if (part.empty()) return Reason::Other;
    if (part == "..") return Reason::Outside;
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> repo_path_of(const Scope& scope, const std::string& given) {
  auto p = scope.to_workdir(fs::path(given));
  if (!p) return std::nullopt;
  return p->generic_string();
}

// Call it directly after the failing libgit2 call, since libgit2 keeps one last error per thread
// and a later call may replace it.
std::unexpected<WriteError> fail(int code) { return std::unexpected(map_error(GitError::last(code))); }

using Round = std::expected<std::optional<StageOutcome>, WriteError>;  // none: start again

}  // namespace

WriteError map_error(const GitError& e) {
  if (e.code == GIT_ELOCKED) return {WriteError::Kind::Locked, {}, {}, {}};
  static constexpr std::string_view phrase = "unsupported mandatory extension";
  if (e.klass == GIT_ERROR_INDEX) {
    auto at = e.message.find(phrase);
    // A phrase that ends the message leaves no name to extract, so such an error falls through to
    // the general Git kind.
    if (at != std::string::npos && at + phrase.size() < e.message.size()) {
      // For a rest of ": 'abcd'" the loops strip the colon, the space and the quote, then count up
      // to the closing quote, giving n = 4 and the name abcd.
      std::string_view rest = std::string_view(e.message).substr(at + phrase.size());
      while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
      while (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
      std::size_t n = 0;
      while (n < rest.size() && rest[n] != '\'' && !std::isspace(static_cast<unsigned char>(rest[n]))) ++n;
      return {WriteError::Kind::UnsupportedExtension, std::string(rest.substr(0, n)), {}, {}};
    }
  }
  return {WriteError::Kind::Git, {}, Codes::of(e), e.message};
}

std::expected<StageOutcome, WriteError> write(const Located& located, const Scope& scope,
                                              const std::vector<std::string>& paths, const StageOptions& options,
                                              Direction direction) {
  register_once();
  if (scope.kind == Scope::Kind::Apart) return std::unexpected(WriteError{WriteError::Kind::Outside, {}, {}, {}});
  auto folder_lock = lock_of(located.git_dir);
  std::lock_guard serial(*folder_lock);
  git_repository* repo = located.repo.get();

  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return fail(rc);
  Index index(raw);
  if (int rc = git_index_read(index.get(), 1); rc < 0) return fail(rc);

  // Targets, one per given path, before the index is touched.
  std::vector<Target> targets;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Target t;
    t.given = i;
    t.refused = defect(paths[i]);
    if (!t.refused) t.repo_path = repo_path_of(scope, paths[i]);
    // Unstaging needs only HEAD and the index, so the disk is not looked at and a deleted working
    // file can still be unstaged.
    if (t.refused || !t.repo_path || direction == Direction::Unstage) {
      targets.push_back(std::move(t));
      continue;
    }
    fs::path file = located.workdir / *t.repo_path;
    struct stat st{};
    // lstat judges a symbolic link as itself, so a link whose target is gone is staged and not
    // taken for a deletion.
    if (::lstat(file.c_str(), &st) != 0) {
      int err = errno;
      // ENOTDIR means a parent folder became something else: with "a" now a plain file, "a/b" no
      // longer exists and counts as deleted.
      if (err == ENOENT || err == ENOTDIR) {
        t.action = Action::Delete;
      } else {
        GitError e{GIT_ERROR, GIT_ERROR_OS, std::string("cannot read the file: ") + std::strerror(err)};
        return std::unexpected(map_error(e));
      }
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      t.link = S_ISLNK(st.st_mode);
      auto attrs = ignore::attributes_guarded(repo, located.guard, *t.repo_path);
      if (!attrs || attrs->not_read || attrs->filtered || attrs->lfs || attrs->encoded) {
        // Recorded as an action and not refused here, because a conflict or Plain refusal found in
        // the round takes precedence.
        t.action = Action::Filter;
      } else {
        // Run for its side effect of hashing the file and storing the blob. The change to the
        // index itself is discarded by the forced read in each round, and only the copied entry
        // survives, so a restarted round stages the content read here.
        if (int rc = git_index_add_bypath(index.get(), t.repo_path->c_str()); rc < 0) return fail(rc);
        const git_index_entry* e = git_index_get_bypath(index.get(), t.repo_path->c_str(), 0);
        if (!e) return std::unexpected(map_error(GitError{GIT_ERROR, GIT_ERROR_INDEX, "the staged entry is missing"}));
        t.entry = *e;
        // The copied entry's path still points into memory of the index, which the next forced
        // read may free, so the text is kept separately.
        t.entry_path = e->path;
        t.action = Action::Add;
      }
    } else {
      t.action = Action::NotPlain;
    }
    targets.push_back(std::move(t));
  }

  const fs::path index_file = located.git_dir / "index";
  unsigned round = 0;
  bool restarted_for_identity = false, waited_for_lock = false;
  for (;;) {
    // Taken before the index is read: a change that lands between the two is then seen as a
    // difference later, where the reverse order would hide it.
    FileId noted = identity(index_file);
    auto one = [&]() -> Round {
      // Also drops the edits of an earlier round that did not get written.
      if (int rc = git_index_read(index.get(), 1); rc < 0) return fail(rc);
      // Stays empty on an unborn branch; each lookup below then counts as not found, and unstaging
      // removes the path from the index.
      Tree tree;
      if (direction == Direction::Unstage) {
        git_reference* head = nullptr;
        int rc = git_repository_head(&head, repo);
        Ref head_ref(head);
        if (rc == 0) {
          git_object* obj = nullptr;
          if (int prc = git_reference_peel(&obj, head, GIT_OBJECT_TREE); prc < 0) return fail(prc);
          tree.reset(reinterpret_cast<git_tree*>(obj));
        } else if (rc != GIT_ENOTFOUND && rc != GIT_EUNBORNBRANCH) {
          return fail(rc);
        }
      }
      StageOutcome out;
      for (auto& t : targets) {
        const std::string& given = paths[t.given];
        if (t.refused) {
          out.refused.push_back({given, *t.refused});
          continue;
        }
        if (!t.repo_path) {
          out.refused.push_back({given, Reason::Outside});
          continue;
        }
        const char* p = t.repo_path->c_str();
        if (git_index_get_bypath(index.get(), p, 1) || git_index_get_bypath(index.get(), p, 2) ||
            git_index_get_bypath(index.get(), p, 3)) {
          out.refused.push_back({given, Reason::Conflict});
          continue;
        }
        const git_index_entry* cur = git_index_get_bypath(index.get(), p, 0);
        auto remove = [&]() -> std::expected<void, WriteError> {
          int rc = git_index_remove(index.get(), p, 0);
          // An entry that is already gone counts as success and leaves changed untouched.
          if (rc == GIT_ENOTFOUND) return {};
          if (rc < 0) return fail(rc);
          out.changed = true;
          return {};
        };
        if (direction == Direction::Unstage) {
          git_tree_entry* te = nullptr;
          int rc = tree ? git_tree_entry_bypath(&te, tree.get(), p) : GIT_ENOTFOUND;
          TreeEntry entry(te);
          if (rc < 0 && rc != GIT_ENOTFOUND) return fail(rc);
          git_object_t type = entry ? git_tree_entry_type(entry.get()) : GIT_OBJECT_INVALID;
          // A path that is a folder in HEAD fails this test, so a file entry of that name in the
          // index is removed instead of reset.
          if (entry && (type == GIT_OBJECT_BLOB || type == GIT_OBJECT_COMMIT)) {
            git_index_entry made{};
            made.path = p;
            made.mode = static_cast<std::uint32_t>(git_tree_entry_filemode(entry.get()));
            git_oid_cpy(&made.id, git_tree_entry_id(entry.get()));
            // The low 12 bits hold the path length, capped at 0xFFF: a 5000-byte path stores 4095.
            // The stage bits stay zero, which marks a normal entry.
            made.flags = static_cast<std::uint16_t>(std::min<std::size_t>(t.repo_path->size(), 0xFFF));
            // An entry that already matches HEAD is left alone, so unstaging it again causes no
            // index write. Extended flags force a fresh entry.
            if (cur && git_oid_equal(&cur->id, &made.id) && cur->mode == made.mode && cur->flags_extended == 0)
              continue;
            if (int arc = git_index_add(index.get(), &made); arc < 0) return fail(arc);
            out.changed = true;
          } else if (cur) {
            if (auto r = remove(); !r) return std::unexpected(r.error());
          }
          continue;
        }
        switch (t.action) {
          case Action::Delete:
            // Neither tracked nor on disk: nothing to do, and not a refusal.
            if (!cur) break;
            if (cur->mode == GIT_FILEMODE_COMMIT) {
              out.refused.push_back({given, Reason::Plain});
              break;
            }
            if (auto r = remove(); !r) return std::unexpected(r.error());
            break;
          case Action::NotPlain: out.refused.push_back({given, Reason::Plain}); break;
          case Action::Add:
          case Action::Filter:
            // Refuses to replace a gitlink, or to turn a tracked plain file into a link. A tracked
            // link that is now a plain file passes.
            if (cur && (cur->mode == GIT_FILEMODE_COMMIT || (cur->mode != GIT_FILEMODE_LINK && t.link))) {
              out.refused.push_back({given, Reason::Plain});
              break;
            }
            if (t.action == Action::Filter) {
              out.refused.push_back({given, Reason::Filter});
              break;
            }
            // Set only now because targets were moved into the vector, and a short string's
            // characters move with the object.
            t.entry.path = t.entry_path.c_str();
            if (int arc = git_index_add(index.get(), &t.entry); arc < 0) return fail(arc);
            out.changed = true;
            break;
          case Action::None: break;
        }
      }
      if (!out.changed) return out;
      if (options.before_write) options.before_write(located.git_dir, round);
      ++round;
      if (!restarted_for_identity) {
        FileId now = identity(index_file);
        // Another process wrote the index after this round read it, and writing now would discard
        // its entries, so the targets are replayed on the new file.
        if (now != noted && (now.readable || noted.readable)) {
          restarted_for_identity = true;
          return std::optional<StageOutcome>{};
        }
      }
      int wrc = git_index_write(index.get());
      if (wrc == 0) return out;
      if (wrc == GIT_ELOCKED && !waited_for_lock) {
        GitError kept = GitError::last(wrc);
        waited_for_lock = true;
        auto wait = options.lock_wait.value_or(std::chrono::seconds(2));
        auto begin = std::chrono::steady_clock::now();
        const fs::path lock_file = located.git_dir / "index.lock";
        for (;;) {
          std::error_code ec;
          if (!fs::exists(lock_file, ec)) break;
          auto spent = std::chrono::steady_clock::now() - begin;
          // Running out of time still leads to one more round; if the lock is held then,
          // waited_for_lock sends the error to fail.
          if (spent >= wait) break;
          // Sleeping no longer than the time left keeps to the limit: a wait of 250 ms sleeps
          // about 100, 100 and 50.
          std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(wait - spent,
                                                                                    std::chrono::milliseconds(100)));
        }
        (void)kept;
        return std::optional<StageOutcome>{};
      }
      return fail(wrc);
    };
    auto r = one();
    if (!r) return std::unexpected(r.error());
    if (*r) return std::move(**r);
  }
}

}  // namespace brelk::git::stage
