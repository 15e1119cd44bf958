/*
 * Walks from a project root down to a folder, inspects its .git entry through a Probe, and opens
 * it with libgit2 only when that inspection found a complete repository. open_found drives the
 * sequence: walk_clean checks the way down, dot_git classifies the entry, complete and
 * alternates_at check what lies behind it, and same_folder compares what libgit2 opened with what
 * was checked. Paths read from git files go through walk_why, which resolves them one component at
 * a time. One Probe serves a whole dot_git call and gathers the refused and outside paths that
 * DotGit reports.
 */
#include "git/found.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <system_error>

namespace brelk::git::found {
namespace fs = std::filesystem;
namespace {

// Counts only, so relaxed ordering is enough: no other data is published through it.
std::atomic<std::uint64_t> open_count{0};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

// Lexical: the path lies below or at the root (both taken as given, "." and empty parts ignored).
bool below_or_at(const fs::path& path, const fs::path& root) {
  // Comparing whole components keeps "/a/bc" from counting as below "/a/b", which a string prefix
  // test would allow.
  fs::path p = normalized(path), r = normalized(root);
  auto pi = p.begin();
  for (const auto& part : r) {
    if (pi == p.end() || *pi != part) return false;
    ++pi;
  }
  return true;
}

bool plain_bytes(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20; the cast
    // lets UTF-8 names pass.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// The components of a path, first on top of the stack.
void push_names(std::deque<std::string>& stack, const fs::path& target) {
  std::deque<std::string> parts;
  for (const auto& part : target) {
    const std::string& s = part.native();
    if (s.empty() || s == "/" || s == ".") continue;
    parts.push_back(s);
  }
  // Pushed in reverse so the first component ends on top: with "c" left on the stack, a link
  // target "a/b" gives a, b, c. A ".." stays for walk_why to resolve.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_front(*it);
}

}  // namespace

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<fs::path> path_of(std::string_view bytes) {
  // An inner newline or other control byte refuses the whole value, so callers trim line ends
  // first.
  if (!plain_bytes(bytes)) return std::nullopt;
  return fs::path(std::string(bytes));
}

std::optional<fs::path> parse_gitfile(std::string_view bytes) {
  std::string_view s = trim_end(bytes);
  // After the trim, "gitdir:" with nothing behind it is 7 bytes long and is refused; "gitdir:
  // ../x" yields "../x".
  if (s.size() <= 7 || s.substr(0, 7) != "gitdir:") return std::nullopt;
  s.remove_prefix(7);
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return path_of(s);
}

// Works on the text alone, so ".." drops the name before it even where that name is a link on
// disk.
fs::path normalized(const fs::path& path) {
  fs::path out = path.has_root_directory() ? fs::path("/") : fs::path();
  for (const auto& part : path.relative_path()) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      // A ".." with nothing left to drop is kept in a relative path and lost at "/": "a/../../b"
      // becomes "../b", "/../a" becomes "/a".
      if (out.has_relative_path() && out.filename() != "..") out = out.parent_path();
      else if (!path.has_root_directory()) out /= part;
      continue;
    }
    out /= part;
  }
  return out;
}

Probe::Probe(fs::path root, std::shared_ptr<const Protected> locations)
    : root_(std::move(root)), locations_(std::move(locations)) {}

// Lying outside the root is recorded, not refused; only protected locations are refused. Ancestors
// of the root are not recorded, since a walk from "/" to the root passes through them.
bool Probe::permit(const fs::path& path) {
  if (locations_ && locations_->skips(path, root_)) {
    refused_.insert(path);
    return false;
  }
  if (!below_or_at(path, root_) && !below_or_at(root_, path)) outside_.insert(path);
  return true;
}

Stat Probe::stat(const fs::path& path) {
  Stat out;
  if (!permit(path)) {
    out.outcome = Stat::Outcome::Refused;
    return out;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as missing. Other errors, such as EACCES, become Refused, so callers do
    // not mistake an unreadable entry for an absent one.
    out.outcome = errno == ENOENT ? Stat::Outcome::NotFound : Stat::Outcome::Refused;
    return out;
  }
  out.outcome = Stat::Outcome::Found;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  if (S_ISDIR(st.st_mode)) out.kind = Kind::Folder;
  else if (S_ISREG(st.st_mode)) out.kind = Kind::File;
  else if (S_ISLNK(st.st_mode)) out.kind = Kind::Link;
  else if (S_ISFIFO(st.st_mode)) out.kind = Kind::Pipe;
  else out.kind = Kind::Other;
  return out;
}

std::optional<std::string> Probe::read(const fs::path& path) {
  if (!permit(path)) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOFOLLOW fails when
  // the last component is a link. Type and size then come from the descriptor, so they belong to
  // the very file being read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= 4096) {
    // One byte more than the limit: a file that grew after fstat reaches byte 4097 and is dropped
    // instead of being returned cut short.
    std::string buf(4097, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= 4096) {
      buf.resize(got);
      out = std::move(buf);
    }
  }
  ::close(fd);
  return out;
}

// From "/r/w", the target "../g/x" moves to "/r", then checks "/r/g" and "/r/g/x". Each named
// component must be a folder or a link that may be followed, so a path ending in a plain file
// gives nothing.
std::optional<fs::path> Probe::walk_why(const fs::path& from, const fs::path& target,
                                        std::uint64_t device, std::uint64_t root_device) {
  fs::path cur = target.is_absolute() ? fs::path("/") : from;
  std::deque<std::string> stack;
  push_names(stack, target);
  int links = 0;
  while (!stack.empty()) {
    std::string name = std::move(stack.front());
    stack.pop_front();
    if (name == "..") {
      if (cur.has_relative_path()) cur = cur.parent_path();
      continue;
    }
    fs::path cand = cur / name;
    Stat st = stat(cand);
    if (st.outcome != Stat::Outcome::Found) return std::nullopt;
    bool inside = below_or_at(cand, root_);
    if (st.kind == Kind::Folder) {
      // Inside the root a folder must lie on the given device. Outside it the device of "/" is
      // accepted too, since an absolute path may start on the system disk and reach a mount
      // further down.
      if (inside ? st.device != device : (st.device != device && st.device != root_device))
        return std::nullopt;
      cur = std::move(cand);
    } else if (st.kind == Kind::Link) {
      // Links are followed outside the root only, at most 32 over the whole walk, which also ends
      // link cycles.
      if (inside || ++links > 32) return std::nullopt;
      std::error_code ec;
      fs::path to = fs::read_symlink(cand, ec);
      if (ec) return std::nullopt;
      // A relative link target continues from the folder holding the link, so cur changes only for
      // an absolute one.
      if (to.is_absolute()) cur = "/";
      push_names(stack, to);
    } else {
      return std::nullopt;
    }
  }
  return cur;
}

namespace {

bool alternates_at(Probe& probe, const fs::path& objects, std::uint64_t device,
                   std::uint64_t root_device, int depth, std::set<fs::path>& seen) {
  fs::path file = objects / "info" / "alternates";
  Stat st = probe.stat(file);
  // Only a missing file passes here. For a link or a protected file the read below gives nothing
  // and the check fails.
  if (st.outcome == Stat::Outcome::NotFound) return true;
  auto bytes = probe.read(file);
  if (!bytes) return false;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    // A bare name such as "store" fails the check. Relative entries are resolved from the objects
    // folder, not from its info folder.
    if (line.front() != '/' && line.front() != '.') return false;
    auto target = probe.walk_why(objects, fs::path(std::string(line)), device, root_device);
    if (!target) return false;
    Stat t = probe.stat(*target);
    if (t.outcome != Stat::Outcome::Found || t.kind != Kind::Folder || t.device != device)
      return false;
    // The set keeps stores that name each other from looping. Depth is 1 for the first objects
    // folder; targets named at depth 5 are still checked, but their own alternates are not read.
    if (depth < 5 && seen.insert(*target).second &&
        !alternates_at(probe, *target, device, root_device, depth + 1, seen))
      return false;
  }
  return true;
}

// An entry that may be missing but, when present, must be of the given kind.
bool absent_or(Probe& probe, const fs::path& p, Kind kind) {
  Stat st = probe.stat(p);
  return st.outcome == Stat::Outcome::NotFound ||
         (st.outcome == Stat::Outcome::Found && st.kind == kind);
}

// Returning `out` before its kind is set means Nothing: no repository here. Doubt means something
// is there but an entry failed its check. Entries of a single worktree are looked up in git_dir,
// shared ones in common.
Checked complete(Probe& probe, const fs::path& git_dir, bool linked, std::uint64_t device,
                 std::uint64_t root_device) {
  Checked out;
  Stat gd = probe.stat(git_dir);
  if (gd.outcome != Stat::Outcome::Found || gd.kind != Kind::Folder) return out;
  fs::path common = git_dir;
  Stat cd = probe.stat(git_dir / "commondir");
  if (cd.outcome == Stat::Outcome::Refused) return {Checked::Kind::Doubt, {}, {}};
  if (cd.outcome == Stat::Outcome::Found) {
    auto bytes = cd.kind == Kind::File ? probe.read(git_dir / "commondir") : std::nullopt;
    auto p = bytes ? path_of(trim(*bytes)) : std::nullopt;
    if (!p) return {Checked::Kind::Doubt, {}, {}};
    // For a git folder "/r/.git/worktrees/w", a commondir of "../.." walks up to "/r/.git".
    auto resolved = probe.walk_why(git_dir, normalized(*p), device, root_device);
    if (!resolved) return {Checked::Kind::Doubt, {}, {}};
    Stat c = probe.stat(*resolved);
    if (c.outcome != Stat::Outcome::Found || c.kind != Kind::Folder)
      return {Checked::Kind::Doubt, {}, {}};
    common = *resolved;
  }
  // Entries a repository cannot do without: their absence means there is none here.
  for (auto [p, kind] : {std::pair{common / "objects", Kind::Folder},
                         std::pair{common / "refs", Kind::Folder}, std::pair{git_dir / "HEAD", Kind::File}}) {
    Stat st = probe.stat(p);
    if (st.outcome == Stat::Outcome::NotFound) return out;
    if (st.outcome != Stat::Outcome::Found || st.kind != kind) return {Checked::Kind::Doubt, {}, {}};
  }
  // Entries libgit2 may read: present ones must be plain files or folders, never links.
  for (const auto& p : {common / "config", git_dir / "config.worktree", common / "shallow",
                        git_dir / "index", common / "packed-refs", common / "info" / "grafts",
                        common / "info" / "exclude", git_dir / "gitdir"})
    if (!absent_or(probe, p, Kind::File)) return {Checked::Kind::Doubt, {}, {}};
  if (!absent_or(probe, common / "worktrees", Kind::Folder)) return {Checked::Kind::Doubt, {}, {}};
  std::set<fs::path> seen{common / "objects"};
  if (!alternates_at(probe, common / "objects", device, root_device, 1, seen))
    return {Checked::Kind::Doubt, {}, {}};
  out.kind = linked ? Checked::Kind::Linked : Checked::Kind::Repository;
  out.git_dir = git_dir;
  out.common_dir = common;
  return out;
}

}  // namespace

bool Probe::alternates_ok(const fs::path& git_dir, std::uint64_t device, std::uint64_t root_device) {
  std::set<fs::path> seen{git_dir / "objects"};
  return alternates_at(*this, git_dir / "objects", device, root_device, 1, seen);
}

// A path equal to the root gives the relative path "." and passes on the root's own check. A link
// on the way fails, because stat reports it as a link and not as the folder behind it.
bool walk_clean(const fs::path& root, const fs::path& path,
                const std::shared_ptr<const Protected>& locations) {
  if (!below_or_at(path, root)) return false;
  Probe probe(root, locations);
  Stat r = probe.stat(root);
  if (r.outcome != Stat::Outcome::Found || r.kind != Kind::Folder) return false;
  fs::path rel = path.lexically_relative(root);
  fs::path cur = root;
  for (const auto& part : rel) {
    const std::string& s = part.native();
    if (s == "." || s.empty()) continue;
    if (s == "..") return false;
    cur /= part;
    Stat st = probe.stat(cur);
    if (st.outcome != Stat::Outcome::Found || st.kind != Kind::Folder || st.device != r.device)
      return false;
  }
  return true;
}

DotGit dot_git(const fs::path& root, const fs::path& path,
               const std::shared_ptr<const Protected>& locations) {
  Probe probe(root, locations);
  DotGit out;
  // Call it once, as it moves `out` away. Going through it on every exit reports the refused and
  // outside paths even when no repository was found.
  auto finish = [&](Checked c) {
    out.checked = std::move(c);
    out.refused = probe.refused();
    out.outside = probe.outside();
    return std::move(out);
  };
  if (!below_or_at(path, root)) return finish({});
  Stat st = probe.stat(path);
  if (st.outcome != Stat::Outcome::Found) return finish({});
  struct stat rs;
  // If "/" cannot be read, the folder's own device stands in, and walk_why then accepts that one
  // device only.
  std::uint64_t root_device = ::lstat("/", &rs) == 0 ? static_cast<std::uint64_t>(rs.st_dev) : st.device;
  fs::path dot = path / ".git";
  Stat g = probe.stat(dot);
  if (g.outcome != Stat::Outcome::Found) return finish({});
  if (g.kind == Kind::Folder) {
    if (g.device != st.device) return finish({});
    return finish(complete(probe, dot, false, st.device, root_device));
  }
  if (g.kind == Kind::File) {
    auto bytes = probe.read(dot);
    auto target = bytes ? parse_gitfile(*bytes) : std::nullopt;
    // A relative gitdir starts at the folder that holds the .git file. A target that cannot be
    // parsed or resolved counts as Nothing, not as Doubt.
    auto git_dir = target ? probe.walk_why(path, *target, st.device, root_device) : std::nullopt;
    if (!git_dir) return finish({});
    return finish(complete(probe, *git_dir, true, st.device, root_device));
  }
  return finish({});
}

namespace {

bool same_folder(const char* reported, const fs::path& checked) {
  if (!reported) return false;
  fs::path r = trimmed(fs::path(reported));
  // libgit2 ends folder paths with a separator, hence the trimming. It may also report links above
  // the root as resolved, say "/private/tmp/p/.git" for "/tmp/p/.git"; the canonical form below
  // covers that.
  if (r == trimmed(checked)) return true;
  std::error_code ec;
  fs::path c = fs::weakly_canonical(checked, ec);
  return !ec && trimmed(c) == r;
}

}  // namespace

std::expected<Located, FoundError> open_found(const fs::path& root, const fs::path& path,
                                              const std::shared_ptr<const Protected>& locations) {
  // Comes first because dot_git looks at the folder itself and not at the ones between it and the
  // root.
  if (!walk_clean(root, path, locations)) return std::unexpected(FoundError{});
  DotGit dot = dot_git(root, path, locations);
  if (dot.checked.kind == Checked::Kind::Nothing) return std::unexpected(FoundError{});
  if (dot.checked.kind == Checked::Kind::Doubt)
    return std::unexpected(FoundError{FoundError::Kind::Doubt, {}});
  register_once();
  // Counted before the call, so failed opens are included and folders turned down by the checks
  // are not.
  open_count.fetch_add(1, std::memory_order_relaxed);
  git_repository* raw = nullptr;
  // A checked .git folder is opened directly, without appending ".git". A linked one is opened
  // through its working folder, so libgit2 follows the .git file itself. NO_SEARCH keeps both from
  // climbing to a parent's repository.
  int rc = dot.checked.kind == Checked::Kind::Repository
               ? git_repository_open_ext(&raw, dot.checked.git_dir.c_str(),
                                         GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT, nullptr)
               : git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc != 0) return std::unexpected(FoundError{FoundError::Kind::Open, from_open(GitError::last(rc), path)});
  Repo repo(raw);
  if (git_repository_is_bare(raw)) return std::unexpected(FoundError{FoundError::Kind::Bare, {}});
  // libgit2 works out both folders on its own, so they must match the checked ones; a mismatch is
  // reported like a missing repository.
  if (!same_folder(git_repository_path(raw), dot.checked.git_dir) ||
      !same_folder(git_repository_commondir(raw), dot.checked.common_dir))
    return std::unexpected(FoundError{});
  Located out;
  out.git_dir = trimmed(fs::path(git_repository_path(raw)));
  out.common_dir = trimmed(fs::path(git_repository_commondir(raw)));
  if (const char* w = git_repository_workdir(raw)) out.workdir = trimmed(fs::path(w));
  out.guard = Guard{locations, root};
  out.repo = std::move(repo);
  return out;
}

std::uint64_t opens() { return open_count.load(std::memory_order_relaxed); }

}  // namespace brelk::git::found
