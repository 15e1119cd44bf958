#include "git/status.hpp"

#include <git2/sys/repository.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sys/stat.h>
#include <thread>

#include "git/stat_warm.hpp"
#include "git/text.hpp"

namespace brelk::git {
namespace fs = std::filesystem;
namespace {

bool plain_path(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The repository path of an entry as a path relative to the folder, or nothing when it lies outside.
std::optional<std::string> to_folder(const std::string& p, const Scope& scope) {
  if (scope.kind == Scope::Kind::Inside) {
    if (scope.prefix.empty()) return p;
    std::string pre = scope.prefix.native() + "/";
    if (p.size() <= pre.size() || p.compare(0, pre.size(), pre) != 0) return std::nullopt;
    return p.substr(pre.size());
  }
  if (scope.kind == Scope::Kind::Contains) return (scope.prefix / p).native() + (p.ends_with('/') ? "/" : "");
  return std::nullopt;
}

std::optional<Badge> index_side(unsigned s) {
  if (s & GIT_STATUS_INDEX_NEW) return Badge::Added;
  if (s & GIT_STATUS_INDEX_DELETED) return Badge::Deleted;
  if (s & (GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_TYPECHANGE)) return Badge::Modified;
  return std::nullopt;
}

std::optional<Badge> worktree_side(unsigned s) {
  if (s & GIT_STATUS_WT_NEW) return Badge::Untracked;
  if (s & GIT_STATUS_WT_DELETED) return Badge::Deleted;
  if (s & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE)) return Badge::Modified;
  return std::nullopt;
}

bool changed(const git_diff_delta* d) { return d && d->status != GIT_DELTA_UNMODIFIED; }

struct Pathspec {
  std::string text;
  char* ptr = nullptr;
  git_strarray array{nullptr, 0};
  explicit Pathspec(const Scope& scope) {
    if (scope.kind == Scope::Kind::Inside && !scope.prefix.empty()) {
      text = scope.prefix.native();
      ptr = text.data();
      array = {&ptr, 1};
    }
  }
};

// Submodules whose recorded commit changed in the index, or whose checkout differs from it.
std::expected<std::map<std::string, std::pair<std::optional<Badge>, std::optional<Badge>>>, StatusError>
submodules(const Located& located, const fs::path& folder, const Scope& scope, git_index* index,
           bool index_is_head) {
  git_repository* repo = located.repo.get();
  std::map<std::string, std::pair<std::optional<Badge>, std::optional<Badge>>> out;
  // A recorded commit changed in the index shows in the HEAD to index comparison; with the index
  // holding HEAD's tree there is none to find.
  Tree tree;
  Diff diff;
  int rc = 0;
  if (!index_is_head) {
    git_reference* h = nullptr;
    rc = git_repository_head(&h, repo);
    Ref head(h);
    if (rc == 0) {
      git_object* t = nullptr;
      if ((rc = git_reference_peel(&t, h, GIT_OBJECT_TREE)) != 0)
        return std::unexpected(status::map_error(GitError::last(rc), folder));
      tree.reset(reinterpret_cast<git_tree*>(t));
    } else if (rc != GIT_ENOTFOUND && rc != GIT_EUNBORNBRANCH) {
      return std::unexpected(status::map_error(GitError::last(rc), folder));
    }
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    Pathspec spec(scope);
    opts.pathspec = spec.array;
    git_diff* d = nullptr;
    if ((rc = git_diff_tree_to_index(&d, repo, tree.get(), index, &opts)) != 0)
      return std::unexpected(status::map_error(GitError::last(rc), folder));
    diff.reset(d);
  }
  git_diff* d = diff.get();
  for (std::size_t i = 0; d && i < git_diff_num_deltas(d); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d, i);
    if (delta->old_file.mode != GIT_FILEMODE_COMMIT && delta->new_file.mode != GIT_FILEMODE_COMMIT) continue;
    const char* p = delta->status == GIT_DELTA_DELETED ? delta->old_file.path : delta->new_file.path;
    if (!p || !plain_path(p)) continue;
    out[p].first = delta->status == GIT_DELTA_ADDED     ? Badge::Added
                   : delta->status == GIT_DELTA_DELETED ? Badge::Deleted
                                                        : Badge::Modified;
  }
  for (std::size_t i = 0; i < git_index_entrycount(index); ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (!e || git_index_entry_stage(e) != 0 || e->mode != GIT_FILEMODE_COMMIT || !plain_path(e->path)) continue;
    if (!to_folder(e->path, scope)) continue;
    // Each component must be a real folder: a link never leads the read elsewhere.
    fs::path cur = located.workdir;
    bool ok = true;
    for (const auto& part : fs::path(e->path)) {
      cur /= part;
      struct stat st;
      if (lstat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    git_repository* sub = nullptr;
    if (git_repository_open_ext(&sub, cur.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) continue;
    Repo keep(sub);
    const char* w = git_repository_workdir(sub);
    std::error_code ec;
    if (!w || fs::canonical(w, ec) != fs::canonical(cur, ec) || ec) continue;
    git_oid id;
    if (git_reference_name_to_id(&id, sub, "HEAD") != 0) continue;
    if (!git_oid_equal(&id, &e->id)) out[e->path].second = Badge::Modified;
  }
  return out;
}

// The stamps a caller asked for, looked up on a few threads of their own while the read runs;
// take() waits for them. Without a thread the look-ups run in take(), on the caller's thread.
class StampTaker {
 public:
  StampTaker(const fs::path& folder, const std::vector<std::string>& paths) : paths_(paths), stamps_(paths.size()) {
    if (paths_.empty()) return;
    root_ = folder.native();
    if (!root_.ends_with('/')) root_ += '/';
    // A thread for every 1,024 paths, at most four; a few hundred look-ups cost less than a
    // thread's start, so they wait for take().
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t n = paths_.size() < 256 ? 0 : std::min<std::size_t>({4, hw, (paths_.size() + 1023) / 1024});
    try {
      for (std::size_t i = 0; i < n; ++i) pool_.emplace_back([this] { work(); });
    } catch (...) {
      // Fewer threads: take() does the rest.
    }
  }
  ~StampTaker() {
    next_.store(paths_.size());
    pool_.clear();
  }
  StampTaker(const StampTaker&) = delete;
  StampTaker& operator=(const StampTaker&) = delete;

  // Joins the threads; gives each asked listed path its stamp. `files` is sorted by path.
  void take(std::vector<StatusFile>& files) {
    work();
    pool_.clear();
    if (paths_.empty()) return;
    std::vector<std::size_t> order;  // the asked paths by their bytes, should a caller not sort them
    const std::vector<std::size_t>* by = nullptr;
    if (!std::is_sorted(paths_.begin(), paths_.end())) {
      order.resize(paths_.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return paths_[a] < paths_[b]; });
      by = &order;
    }
    auto at = [&](std::size_t k) { return by ? (*by)[k] : k; };
    std::size_t k = 0;
    for (auto& f : files) {
      while (k < paths_.size() && paths_[at(k)] < f.path) ++k;
      if (k < paths_.size() && paths_[at(k)] == f.path) f.stamp = stamps_[at(k)];
    }
  }

 private:
  void work() {
    std::string full;
    for (;;) {
      // Chunks of 64 keep the threads off one another's counter.
      std::size_t from = next_.fetch_add(64, std::memory_order_relaxed);
      if (from >= paths_.size()) return;
      std::size_t to = std::min(paths_.size(), from + 64);
      for (std::size_t i = from; i < to; ++i) {
        full.assign(root_).append(paths_[i]);
        struct stat sb {};
        if (::lstat(full.c_str(), &sb) == 0) stamps_[i] = Stamp{true, static_cast<std::int64_t>(sb.st_mtim.tv_sec)};
      }
    }
  }

  const std::vector<std::string>& paths_;
  std::string root_;
  std::vector<Stamp> stamps_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> pool_;
};

// A listed path as the loop below reads it, from a status list or from one part of a split walk.
struct Listed {
  unsigned status = 0;
  const git_diff_delta* h2i = nullptr;
  const git_diff_delta* i2w = nullptr;
};

// The status flags of a delta between the index and the files on disk, as libgit2's status list
// gives them for the same delta (renames on disk are never looked for).
unsigned workdir_status(git_delta_t d) {
  switch (d) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
    case GIT_DELTA_UNTRACKED: return GIT_STATUS_WT_NEW;
    case GIT_DELTA_UNREADABLE: return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_DELETED: return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED: return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_TYPECHANGE: return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_CONFLICTED: return GIT_STATUS_CONFLICTED;
    default: return 0;
  }
}

// The diff flags libgit2's status list uses for the status options below.
constexpr git_diff_option_t kWorkdirFlags = static_cast<git_diff_option_t>(
    GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
    GIT_DIFF_IGNORE_SUBMODULES | GIT_DIFF_DISABLE_PATHSPEC_MATCH);

// Paths per part of a split walk, and the fewest paths worth splitting.
constexpr std::size_t kPathsPerPart = 32;
constexpr std::size_t kSplitFrom = 2 * kPathsPerPart;
constexpr std::size_t kMostParts = 4;

// A delta libgit2's status list leaves out when submodules are excluded: a gitlink on each side
// it has.
bool gitlink_only(const git_diff_delta* d) {
  return (d->status == GIT_DELTA_ADDED || d->old_file.mode == GIT_FILEMODE_COMMIT) &&
         (d->status == GIT_DELTA_DELETED || d->new_file.mode == GIT_FILEMODE_COMMIT);
}

// One part of a split walk: the files on disk against the index for a slice of the paths.
struct Part {
  git_repository* repo = nullptr;
  git_strarray paths{nullptr, 0};
  Diff diff;
  std::optional<GitError> error;

  void walk(git_index* index) {
    git_diff_options o = GIT_DIFF_OPTIONS_INIT;
    o.flags = kWorkdirFlags;
    o.pathspec = paths;
    git_diff* d = nullptr;
    if (int rc = git_diff_index_to_workdir(&d, repo, index, &o); rc != 0) {
      error = GitError::last(rc);
      return;
    }
    diff.reset(d);
  }
};

}  // namespace

namespace status {

struct Spares::State {
  fs::path git_dir, common_dir, workdir;  // of the repository the handles were opened on
  git_index* index = nullptr;             // the index each handle was given as its own
  std::vector<Repo> repos;
};

Spares::Spares() = default;
Spares::~Spares() = default;
Spares::Spares(Spares&&) noexcept = default;
Spares& Spares::operator=(Spares&&) noexcept = default;
std::size_t Spares::opened() const { return state_ ? state_->repos.size() : 0; }

struct SparesAccess {
  // At least `n` handles on the repository `located` names, each with `index` (that of
  // `located`'s repository) as its own, or false. A handle is only taken when libgit2 gives it
  // the same folders as `located`.
  static bool ensure(Spares& spares, const Located& located, git_index* index, std::size_t n) {
    if (!spares.state_) spares.state_ = std::make_unique<Spares::State>();
    auto& st = *spares.state_;
    if (st.git_dir != located.git_dir || st.common_dir != located.common_dir || st.workdir != located.workdir ||
        st.index != index) {
      st.repos.clear();
      st.git_dir = located.git_dir;
      st.common_dir = located.common_dir;
      st.workdir = located.workdir;
      st.index = index;
    }
    while (st.repos.size() < n) {
      git_repository* raw = nullptr;
      if (git_repository_open_ext(&raw, located.git_dir.c_str(),
                                  GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT, nullptr) != 0) {
        git_error_clear();
        return false;
      }
      Repo repo(raw);
      const char* w = git_repository_workdir(raw);
      if (!w || trimmed(fs::path(w)) != located.workdir || trimmed(fs::path(git_repository_path(raw))) != located.git_dir ||
          trimmed(fs::path(git_repository_commondir(raw))) != located.common_dir)
        return false;
      // Whatever the walk asks of the repository's own index (attribute files kept there, whether
      // a stored file holds carriage returns) then reads the read's index too, and no copy of it
      // is loaded. libgit2 takes the handle for the index's owner from here on, and for none once
      // the handles are gone; only a write of a tree or an entry asks for the owner, and the
      // status reads of a repository never write to its index.
      git_repository_set_index(raw, index);
      st.repos.push_back(std::move(repo));
    }
    return true;
  }
  static git_repository* at(Spares& spares, std::size_t i) { return spares.state_->repos[i].get(); }
};

}  // namespace status

namespace {

// The workdir side of the status for `paths`, split in parts walked at once: the first on this
// thread with `repo`, each other on a thread of its own with a spare handle, all reading the
// same index (read only: no part refreshes or writes it). Nothing when the spares cannot be had.
std::optional<std::vector<Part>> split_walk(const Located& located, git_index* index, std::vector<char*>& paths,
                                            status::Spares& spares) {
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t n = std::min<std::size_t>({kMostParts, hw, paths.size() / kPathsPerPart});
  if (n < 2 || !status::SparesAccess::ensure(spares, located, index, n - 1)) return std::nullopt;
  std::vector<Part> parts(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = paths.size() * k / n, to = paths.size() * (k + 1) / n;
    parts[k].repo = k == 0 ? located.repo.get() : status::SparesAccess::at(spares, k - 1);
    parts[k].paths = {paths.data() + from, to - from};
  }
  {
    std::vector<std::jthread> pool;
    pool.reserve(n - 1);
    std::size_t started = 1;
    try {
      for (; started < n; ++started) pool.emplace_back([&part = parts[started], index] { part.walk(index); });
    } catch (...) {
      // Fewer threads: this one walks the parts left.
    }
    parts[0].walk(index);
    for (std::size_t k = started; k < n; ++k) parts[k].walk(index);
  }
  return parts;
}

}  // namespace

void sort_by_path(std::vector<StatusFile>& files) {
  auto less = [](const StatusFile& a, const StatusFile& b) { return a.path < b.path; };
  std::stable_sort(files.begin(), files.end(), less);
}

namespace status {

StatusError map_error(const GitError& e, const fs::path& folder) {
  StatusError out;
  out.codes = Codes::of(e);
  static constexpr std::string_view phrase = "unsupported mandatory extension";
  if (out.codes.klass == "Index") {
    if (auto at = e.message.find(phrase); at != std::string::npos) {
      std::string_view rest = std::string_view(e.message).substr(at + phrase.size());
      if (auto again = rest.find(phrase); again != std::string_view::npos) rest = rest.substr(0, again);
      while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
      while (!rest.empty() && rest.front() == '\'') rest.remove_prefix(1);
      std::size_t end = 0;
      while (end < rest.size() && rest[end] != '\'' && rest[end] != ' ' && rest[end] != '\n' && rest[end] != '\t')
        ++end;
      out.kind = StatusError::Kind::IndexFormat;
      out.name = std::string(rest.substr(0, end));
      return out;
    }
  }
  if (out.codes.klass == "Os" &&
      (out.codes.code == "Locked" || e.message.find("Permission denied") != std::string::npos)) {
    out.kind = StatusError::Kind::Denied;
    auto open = e.message.find('\'');
    auto close = open == std::string::npos ? open : e.message.find('\'', open + 1);
    if (close != std::string::npos) {
      std::string p = e.message.substr(open + 1, close - open - 1);
      if (!p.empty() && p.front() == '/')
        if (auto rel = relative_to(p, folder)) out.path = rel->native();
    }
    return out;
  }
  out.kind = StatusError::Kind::Failed;
  out.message = scrub(e.message, folder);
  return out;
}

std::expected<std::vector<StatusFile>, StatusError> status(const Located& located, const fs::path& folder,
                                                           const Scope& scope, const std::vector<std::string>& stamps,
                                                           Spares* spares) {
  register_once();
  if (scope.kind == Scope::Kind::Apart) return std::unexpected(StatusError{StatusError::Kind::Outside, {}, {}, {}, {}});
  std::error_code ec;
  fs::path canon = fs::canonical(folder, ec);
  if (ec) canon = folder;
  StampTaker stamper(folder, stamps);
  git_repository* repo = located.repo.get();
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
  Pathspec spec(scope);
  opts.pathspec = spec.array;
  // Only the paths that can be listed, when they can be told apart from the rest: the walk then
  // stats those alone. An empty list means nothing on disk or in the index differs.
  auto narrow = stat_warm::candidates(located, scope.kind == Scope::Kind::Inside ? scope.prefix.native() : std::string());
  std::vector<char*> narrow_ptrs;
  const bool index_is_head = narrow && narrow->index_is_head;
  if (narrow) {
    for (auto& p : narrow->paths) narrow_ptrs.push_back(p.data());
    opts.pathspec = {narrow_ptrs.data(), narrow_ptrs.size()};
    // Nothing is staged: only the files on disk can differ from the index.
    if (index_is_head) opts.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  }
  Index index;
  auto the_index = [&]() -> std::expected<git_index*, StatusError> {
    if (!index) {
      git_index* i = nullptr;
      if (int r = git_repository_index(&i, repo); r != 0) return std::unexpected(map_error(GitError::last(r), canon));
      index.reset(i);
    }
    return index.get();
  };
  std::vector<Listed> listed;
  StatusList list;
  std::optional<std::vector<Part>> parts;
  // Many paths to look at, none staged: the walk is split (the index the narrowing just brought
  // up to date is the one every part reads).
  if (narrow && index_is_head && spares && narrow_ptrs.size() >= kSplitFrom) {
    auto idx = the_index();
    if (!idx) return std::unexpected(idx.error());
    parts = split_walk(located, *idx, narrow_ptrs, *spares);
  }
  if (parts) {
    for (auto& part : *parts) {
      if (part.error) return std::unexpected(map_error(*part.error, canon));
      for (std::size_t i = 0; i < git_diff_num_deltas(part.diff.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(part.diff.get(), i);
        if (gitlink_only(d)) continue;
        if (unsigned s = workdir_status(d->status)) listed.push_back(Listed{s, nullptr, d});
      }
    }
    // A folder named whole in one part lists what another part may list too.
    auto path_of = [](const Listed& l) { return std::string_view(l.i2w->old_file.path); };
    std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) { return path_of(a) < path_of(b); });
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [&](const Listed& a, const Listed& b) { return path_of(a) == path_of(b); }),
                 listed.end());
  } else if (!narrow || !narrow->paths.empty()) {
    git_status_list* raw = nullptr;
    int rc = git_status_list_new(&raw, repo, &opts);
    if (rc != 0) return std::unexpected(map_error(GitError::last(rc), canon));
    list.reset(raw);
    const std::size_t n = git_status_list_entrycount(raw);
    listed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const git_status_entry* e = git_status_byindex(raw, i);
      listed.push_back(Listed{static_cast<unsigned>(e->status), e->head_to_index, e->index_to_workdir});
    }
  }
  std::vector<StatusFile> files;
  for (const Listed& e : listed) {
    unsigned s = e.status;
    const git_diff_delta* h2i = e.h2i;
    const git_diff_delta* i2w = e.i2w;
    bool renamed = s & GIT_STATUS_INDEX_RENAMED;
    const char* p = renamed && h2i ? h2i->new_file.path
                    : h2i          ? h2i->old_file.path
                    : i2w          ? i2w->old_file.path
                                   : nullptr;
    if (!p) continue;
    std::string path = p;
    if ((s & GIT_STATUS_WT_DELETED) && !renamed) {
      auto idx = the_index();
      if (!idx) return std::unexpected(idx.error());
      const git_index_entry* ie = git_index_get_bypath(*idx, path.c_str(), 0);
      if (ie && (ie->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)) continue;
    }
    bool gitlink = false;
    for (const git_diff_delta* d : {h2i, i2w})
      if (d && (d->old_file.mode == GIT_FILEMODE_COMMIT || d->new_file.mode == GIT_FILEMODE_COMMIT)) gitlink = true;
    std::optional<std::uint32_t> mode;
    if (changed(i2w)) mode = i2w->new_file.mode;
    else if (changed(h2i)) mode = h2i->new_file.mode;
    bool is_link = mode == GIT_FILEMODE_LINK;
    bool type_changed = s & (GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_WT_TYPECHANGE);
    StatusFile f;
    f.path = path;
    if (renamed) {
      f.badge = Badge::Renamed;
      f.index = Badge::Renamed;
      if (h2i && h2i->old_file.path) f.old_path = h2i->old_file.path;
    } else if (gitlink) {
      f.badge = Badge::Submodule;
    } else if ((s & GIT_STATUS_WT_NEW) && !(s & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED |
                                                  GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_TYPECHANGE))) {
      f.badge = path.ends_with('/')                                  ? Badge::Repository
                : ((s & GIT_STATUS_WT_TYPECHANGE) && is_link)         ? Badge::Link
                                                                      : Badge::Untracked;
    } else if (is_link && type_changed) {
      f.badge = Badge::Link;
    } else if (s & GIT_STATUS_INDEX_NEW) {
      f.badge = Badge::Added;
    } else if (((s & GIT_STATUS_INDEX_DELETED) && !(s & GIT_STATUS_WT_NEW)) || (s & GIT_STATUS_WT_DELETED)) {
      f.badge = Badge::Deleted;
    } else {
      f.badge = Badge::Modified;
    }
    if (s & GIT_STATUS_CONFLICTED) {
      f.conflict = true;
      f.index.reset();
      f.worktree = Badge::Modified;
    } else {
      if (!renamed) f.index = index_side(s);
      f.worktree = worktree_side(s);
    }
    auto rel = to_folder(f.path, scope);
    if (!rel) continue;
    f.path = *rel;
    if (f.old_path) {
      auto old = to_folder(*f.old_path, scope);
      if (!old) {
        f.old_path.reset();
        f.badge = Badge::Added;
      } else {
        f.old_path = *old;
      }
    }
    files.push_back(std::move(f));
  }
  auto idx = the_index();
  if (!idx) return std::unexpected(idx.error());
  auto subs = submodules(located, canon, scope, *idx, index_is_head);
  if (!subs) return std::unexpected(subs.error());
  for (const auto& [p, sides] : *subs) {
    auto rel = to_folder(p, scope);
    if (!rel) continue;
    if (std::any_of(files.begin(), files.end(), [&](const StatusFile& f) { return f.path == *rel; })) continue;
    files.push_back(StatusFile{*rel, std::nullopt, false, Badge::Submodule, sides.first, sides.second});
  }
  sort_by_path(files);
  stamper.take(files);
  return files;
}

}  // namespace status
}  // namespace brelk::git
