#include "git/stat_warm.hpp"

#include <dirent.h>
#include <git2/sys/repository.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace brelk::git::stat_warm {
namespace {

// What the stat comparison needs of an index entry, copied so the threads never touch libgit2.
struct Entry {
  std::string_view path;  // in its Entries' names, followed there by a NUL
  std::size_t path_at = 0, path_len = 0;  // where in the names
  std::size_t name_at = 0;  // where the last component starts
  std::uint32_t mode = 0;
  std::int32_t mtime_s = 0, ctime_s = 0;
  std::uint32_t mtime_ns = 0, ctime_ns = 0;
  std::uint32_t ino = 0, uid = 0, gid = 0, size = 0;
  bool always = false;  // listed without a look at the disk
};

// Entries with their paths in one buffer: a large index would otherwise cost an allocation (and
// its free) per entry, on the path of every status read.
struct Entries {
  std::vector<Entry> list;
  std::vector<char> names;

  void add(Entry&& x, std::string_view path) {
    x.path_at = names.size();
    x.path_len = path.size();
    names.insert(names.end(), path.begin(), path.end());
    names.push_back('\0');
    list.push_back(std::move(x));
  }
  // Points each path into the names, once no more are added.
  void done() {
    for (Entry& e : list) e.path = std::string_view(names.data() + e.path_at, e.path_len);
  }
};

struct Dir {
  std::string path;  // relative to the working folder, "" for its top
  std::vector<std::uint32_t> files;  // entries directly inside, sorted by name
  std::vector<std::uint32_t> subdirs;
  bool failed = false;
};

std::string_view name_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// True when libgit2 would take the file for unmodified from its stat data alone. Stricter than
// libgit2 where that is simpler (nanoseconds, ctime and the exact mode are always compared).
bool clean(const Entry& e, const struct stat& st, std::int64_t index_mtime) {
  if (S_ISREG(st.st_mode)) {
    std::uint32_t m = (st.st_mode & 0100) ? 0100755 : 0100644;
    if (e.mode != m) return false;
  } else if (S_ISLNK(st.st_mode)) {
    if (e.mode != 0120000) return false;
  } else {
    return false;
  }
  // A file written in the same second as the index, or later, may have changed unseen.
  if (e.mtime_s >= index_mtime) return false;
  return static_cast<std::uint32_t>(st.st_size) == e.size && static_cast<std::int32_t>(st.st_mtim.tv_sec) == e.mtime_s &&
         static_cast<std::uint32_t>(st.st_mtim.tv_nsec) == e.mtime_ns &&
         static_cast<std::int32_t>(st.st_ctim.tv_sec) == e.ctime_s &&
         static_cast<std::uint32_t>(st.st_ctim.tv_nsec) == e.ctime_ns && static_cast<std::uint32_t>(st.st_ino) == e.ino &&
         st.st_uid == e.uid && st.st_gid == e.gid;
}

std::string_view name_of(const Entry& e) { return std::string_view(e.path).substr(e.name_at); }

// Reads one folder: stats its tracked files and lists the names the index lacks.
void scan(const std::string& root, Dir& dir, const std::vector<Entry>& entries, const std::vector<Dir>& dirs,
          std::int64_t index_mtime, std::vector<std::string>& out) {
  std::string abs = root + dir.path;
  int fd = ::open(abs.empty() ? "." : abs.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    dir.failed = true;
    return;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    dir.failed = true;
    return;
  }
  auto prefix = dir.path.empty() ? std::string() : dir.path + "/";
  auto known = [&](std::string_view name) {
    auto by_name = [&](std::uint32_t i, std::string_view n) { return name_of(entries[i]) < n; };
    auto f = std::lower_bound(dir.files.begin(), dir.files.end(), name, by_name);
    if (f != dir.files.end() && name_of(entries[*f]) == name) return true;
    auto by_dir = [&](std::uint32_t i, std::string_view n) { return name_of(dirs[i].path) < n; };
    auto s = std::lower_bound(dir.subdirs.begin(), dir.subdirs.end(), name, by_dir);
    return s != dir.subdirs.end() && name_of(dirs[*s].path) == name;
  };
  while (const dirent* de = ::readdir(d)) {
    std::string_view name = de->d_name;
    if (name == "." || name == "..") continue;
    if (!known(name)) out.push_back(prefix + std::string(name));
  }
  int dfd = ::dirfd(d);
  for (std::uint32_t i : dir.files) {
    const Entry& e = entries[i];
    if (e.always) continue;
    struct stat st;
    if (::fstatat(dfd, e.path.data() + e.name_at, &st, AT_SYMLINK_NOFOLLOW) != 0 || !clean(e, st, index_mtime))
      out.emplace_back(e.path);
  }
  ::closedir(d);
}

void include_all(const std::vector<Dir>& dirs, const std::vector<Entry>& entries, std::uint32_t at,
                 std::vector<std::string>& out) {
  out.push_back(dirs[at].path);
  for (std::uint32_t i : dirs[at].files) out.emplace_back(entries[i].path);
  for (std::uint32_t s : dirs[at].subdirs) include_all(dirs, entries, s, out);
}

// The paths that differ between HEAD and the index, renames' both sides among them.
bool head_to_index(git_repository* repo, git_index* idx, const std::string& prefix, std::vector<std::string>& out) {
  Tree tree;
  git_reference* h = nullptr;
  int rc = git_repository_head(&h, repo);
  Ref head(h);
  if (rc == 0) {
    git_object* t = nullptr;
    if (git_reference_peel(&t, h, GIT_OBJECT_TREE) != 0) {
      git_error_clear();
      return false;
    }
    tree.reset(reinterpret_cast<git_tree*>(t));
  } else if (rc != GIT_ENOTFOUND && rc != GIT_EUNBORNBRANCH) {
    git_error_clear();
    return false;
  }
  git_error_clear();
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  std::string spec_text = prefix;
  char* spec_ptr = spec_text.data();
  if (!prefix.empty()) opts.pathspec = {&spec_ptr, 1};
  git_diff* raw = nullptr;
  if (git_diff_tree_to_index(&raw, repo, tree.get(), idx, &opts) != 0) {
    git_error_clear();
    return false;
  }
  Diff diff(raw);
  for (std::size_t i = 0; i < git_diff_num_deltas(raw); ++i) {
    const git_diff_delta* d = git_diff_get_delta(raw, i);
    if (d->old_file.path) out.emplace_back(d->old_file.path);
    if (d->new_file.path) out.emplace_back(d->new_file.path);
  }
  return true;
}

enum class Take { Keep, Skip, Refuse };

// Where the name of an entry's path starts; Skip for a path outside `under`, Refuse for one the
// pass cannot name (then the caller walks everything).
Take take_path(std::string_view p, const std::string& under, Entry& x) {
  if (!under.empty() && !p.starts_with(under)) return Take::Skip;
  if (p.empty() || p.front() == '/' || p.back() == '/' || p.find("//") != std::string_view::npos) return Take::Refuse;
  auto slash = p.rfind('/');
  x.name_at = slash == std::string_view::npos ? 0 : slash + 1;
  return Take::Keep;
}

// Conflicts, gitlinks and entries with flags are listed without a look at the disk.
bool always_listed(const git_index_entry* e) {
  return git_index_entry_stage(e) != 0 || e->mode == GIT_FILEMODE_COMMIT || e->flags_extended != 0 ||
         (e->flags & GIT_INDEX_ENTRY_VALID);
}

Take from_libgit2(const git_index_entry* e, const std::string& under, Entry& x) {
  if (!e || !e->path) return Take::Refuse;
  Take t = take_path(e->path, under, x);
  if (t != Take::Keep) return t;
  x.mode = e->mode;
  x.mtime_s = e->mtime.seconds;
  x.mtime_ns = e->mtime.nanoseconds;
  x.ctime_s = e->ctime.seconds;
  x.ctime_ns = e->ctime.nanoseconds;
  x.ino = e->ino;
  x.uid = e->uid;
  x.gid = e->gid;
  x.size = e->file_size;
  x.always = always_listed(e);
  return Take::Keep;
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

struct FileRead {
  Entries entries;
  struct stat st {};
};

// Reads the entries of an index file as git writes it (versions 2 to 4), the same fields
// libgit2 gives. Faster than libgit2's load, which also checks the file's hash and builds its
// tables, so the stat pass can start on these while libgit2 loads the same file. Nothing when
// the file is not one it reads, or as soon as `stop` is set.
std::optional<FileRead> read_index_file(const std::string& path, const std::string& under,
                                        const std::atomic<bool>& stop) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileRead out;
  constexpr std::size_t kHash = 20, kHeader = 12;
  if (::fstat(fd, &out.st) != 0 || !S_ISREG(out.st.st_mode) || out.st.st_size < off_t(kHeader + kHash) ||
      out.st.st_size > (off_t(1) << 31) || stop.load(std::memory_order_relaxed)) {
    ::close(fd);
    return std::nullopt;
  }
  const std::size_t size = static_cast<std::size_t>(out.st.st_size);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buf.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != size || std::memcmp(buf.get(), "DIRC", 4) != 0) return std::nullopt;
  const unsigned char* p = buf.get() + kHeader;
  const unsigned char* const end = buf.get() + size - kHash;
  const std::uint32_t version = be32(buf.get() + 4), count = be32(buf.get() + 8);
  if (version < 2 || version > 4 || count > size / 32) return std::nullopt;
  out.entries.list.reserve(count);
  out.entries.names.reserve(size);
  std::string name;  // the previous entry's path, which a version 4 path starts from
  for (std::uint32_t i = 0; i < count; ++i) {
    if ((i & 255) == 0 && stop.load(std::memory_order_relaxed)) return std::nullopt;
    constexpr std::size_t kFixed = 62;  // stat data, object id, flags
    if (end - p < std::ptrdiff_t(kFixed)) return std::nullopt;
    const std::uint16_t flags = be16(p + 60);
    std::uint16_t extended = 0;
    std::size_t fixed = kFixed;
    if (flags & 0x4000) {
      if (version < 3 || end - p < std::ptrdiff_t(kFixed + 2)) return std::nullopt;
      extended = be16(p + kFixed);
      fixed += 2;
    }
    const unsigned char* at = p + fixed;
    const unsigned char* next = nullptr;
    if (version == 4) {
      // How many bytes of the previous path to drop, as git's offset varint.
      if (at >= end) return std::nullopt;
      std::uint64_t drop = *at & 127;
      while (*at++ & 128) {
        if (at >= end || drop > (std::uint64_t(1) << 40)) return std::nullopt;
        drop = ((drop + 1) << 7) | (*at & 127);
      }
      auto nul = static_cast<const unsigned char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
      if (!nul || drop > name.size()) return std::nullopt;
      name.resize(name.size() - drop);
      name.append(reinterpret_cast<const char*>(at), static_cast<std::size_t>(nul - at));
      next = nul + 1;
    } else {
      auto nul = static_cast<const unsigned char*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
      if (!nul) return std::nullopt;
      name.assign(reinterpret_cast<const char*>(at), static_cast<std::size_t>(nul - at));
      // Padded with one to eight NULs to a multiple of eight bytes.
      std::size_t length = (fixed + name.size() + 8) & ~std::size_t(7);
      if (std::size_t(end - p) < length) return std::nullopt;
      next = p + length;
    }
    Entry x;
    Take t = take_path(name, under, x);
    if (t == Take::Refuse) return std::nullopt;
    if (t == Take::Keep) {
      x.ctime_s = static_cast<std::int32_t>(be32(p));
      x.ctime_ns = be32(p + 4);
      x.mtime_s = static_cast<std::int32_t>(be32(p + 8));
      x.mtime_ns = be32(p + 12);
      x.ino = be32(p + 20);
      x.mode = be32(p + 24);
      x.uid = be32(p + 28);
      x.gid = be32(p + 32);
      x.size = be32(p + 36);
      x.always = (flags & 0x3000) != 0 || x.mode == GIT_FILEMODE_COMMIT || extended != 0 || (flags & 0x8000);
      out.entries.add(std::move(x), name);
    }
    p = next;
  }
  out.entries.done();
  return out;
}

// The entries of a loaded index below `under`, or nothing when one cannot be named.
std::optional<Entries> entries_of(git_index* idx, const std::string& under) {
  Entries entries;
  std::size_t count = git_index_entrycount(idx);
  entries.list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Entry x;
    const git_index_entry* e = git_index_get_byindex(idx, i);
    Take t = from_libgit2(e, under, x);
    if (t == Take::Refuse) return std::nullopt;
    if (t == Take::Keep) entries.add(std::move(x), e->path);
  }
  entries.done();
  return entries;
}

// Whether the entries read from the file are those libgit2 loaded, in the same order.
bool same_entries(git_index* idx, const std::string& under, const std::vector<Entry>& read) {
  std::size_t at = 0;
  std::size_t count = git_index_entrycount(idx);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(idx, i);
    if (!e || !e->path) return false;
    std::string_view p = e->path;
    if (!under.empty() && !p.starts_with(under)) continue;
    if (at == read.size()) return false;
    const Entry& x = read[at++];
    if (x.path != p || x.mode != e->mode || x.mtime_s != e->mtime.seconds || x.mtime_ns != e->mtime.nanoseconds ||
        x.ctime_s != e->ctime.seconds || x.ctime_ns != e->ctime.nanoseconds || x.ino != e->ino || x.uid != e->uid ||
        x.gid != e->gid || x.size != e->file_size || x.always != always_listed(e))
      return false;
  }
  return at == read.size();
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The folders to read: the top of the scope and every folder that holds a tracked path.
std::vector<Dir> folders_of(const std::vector<Entry>& entries, const std::string& prefix) {
  std::vector<Dir> dirs;
  std::unordered_map<std::string, std::uint32_t> dir_at;
  auto dir_of = [&](const std::string& path) {
    std::string chain = path;
    std::uint32_t child = UINT32_MAX;
    std::uint32_t first = UINT32_MAX;
    while (true) {
      auto found = dir_at.find(chain);
      std::uint32_t at;
      bool fresh = found == dir_at.end();
      if (fresh) {
        at = static_cast<std::uint32_t>(dirs.size());
        dirs.push_back(Dir{chain, {}, {}, false});
        dir_at.emplace(chain, at);
      } else {
        at = found->second;
      }
      if (child != UINT32_MAX) dirs[at].subdirs.push_back(child);
      if (first == UINT32_MAX) first = at;
      if (!fresh || chain == prefix) break;
      child = at;
      auto slash = chain.rfind('/');
      chain = slash == std::string::npos ? std::string() : chain.substr(0, slash);
    }
    return first;
  };
  // The index is sorted, so a folder's files mostly follow one another: the last one is kept.
  std::string_view last_parent;
  std::uint32_t last_dir = dir_of(prefix);
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    std::string_view parent = std::string_view(e.path).substr(0, e.name_at ? e.name_at - 1 : 0);
    if (i == 0 || parent != last_parent) {
      last_dir = dir_of(std::string(parent));
      last_parent = parent;
    }
    dirs[last_dir].files.push_back(i);
  }
  auto by_name = [&](std::uint32_t a, std::uint32_t b) { return name_of(entries[a]) < name_of(entries[b]); };
  for (Dir& d : dirs) {
    if (!std::is_sorted(d.files.begin(), d.files.end(), by_name)) std::sort(d.files.begin(), d.files.end(), by_name);
    std::sort(d.subdirs.begin(), d.subdirs.end(),
              [&](std::uint32_t a, std::uint32_t b) { return name_of(dirs[a].path) < name_of(dirs[b].path); });
  }
  return dirs;
}

// The stat pass: folders handed out one at a time to a few threads, started by start(); the
// thread that started it does its share in finish(). Dropping it stops and joins the threads.
struct Pass {
  std::string root;
  std::string prefix;
  std::vector<Entry> entries;
  std::vector<char> names;  // the entries' paths
  std::vector<Dir> dirs;
  std::int64_t index_mtime = 0;
  std::vector<std::vector<std::string>> found;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> broke{false};
  std::vector<std::jthread> pool;

  Pass(std::string r, std::string p, Entries e, std::int64_t mtime)
      : root(std::move(r)), prefix(std::move(p)), entries(std::move(e.list)), names(std::move(e.names)),
        index_mtime(mtime) {
    dirs = folders_of(entries, prefix);
  }
  ~Pass() {
    next.store(dirs.size());
    pool.clear();
  }
  // Scans folders until none is left, or (given `until`) until it is set.
  void work(std::size_t t, const std::atomic<bool>* until = nullptr) {
    try {
      while (!until || !until->load()) {
        std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= dirs.size()) break;
        scan(root, dirs[i], entries, dirs, index_mtime, found[t]);
      }
    } catch (...) {
      broke = true;
    }
  }
  void start() {
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    std::size_t n_threads = std::min<std::size_t>({8, hw, dirs.size()});
    found.resize(std::max<std::size_t>(1, n_threads));
    pool.reserve(n_threads);
    try {
      for (std::size_t t = 1; t < n_threads; ++t) pool.emplace_back([this, t] { work(t); });
    } catch (...) {
      // Fewer threads: the ones started and this one finish the folders.
    }
  }
  void finish() {
    work(0);
    pool.clear();
  }
};

std::int64_t seconds_of(const struct stat& st) { return static_cast<std::int32_t>(st.st_mtim.tv_sec); }

bool config_true(git_config* cfg, const char* name) {
  int v = 0;
  return git_config_get_bool(&v, cfg, name) == 0 && v;
}

}  // namespace

bool index_is_head(git_repository* repo, git_index* index) {
  git_reference* h = nullptr;
  int rc = git_repository_head(&h, repo);
  Ref head(h);
  git_object* c = nullptr;
  if (rc != 0 || git_reference_peel(&c, h, GIT_OBJECT_COMMIT) != 0) {
    git_error_clear();
    return false;
  }
  Object commit(c);
  // libgit2 answers a tree write from the index's tree cache when the cache is whole, without
  // touching any object store; only when it is not does it build and store trees. The write is
  // therefore asked of a repository whose object store is empty and has nowhere to store
  // anything: a cache that is not whole makes it fail, and the real repository never gains an
  // object.
  git_repository* raw = nullptr;
  if (git_repository_new(&raw) != 0) {
    git_error_clear();
    return false;
  }
  Repo scratch(raw);
  git_odb* o = nullptr;
  if (git_odb_new(&o) != 0) {
    git_error_clear();
    return false;
  }
  Odb empty(o);
  if (git_repository_set_odb(scratch.get(), o) != 0) {
    git_error_clear();
    return false;
  }
  git_oid cached;
  if (git_index_write_tree_to(&cached, index, scratch.get()) != 0) {
    git_error_clear();
    return false;
  }
  return git_oid_equal(&cached, git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get())));
}

bool file_reads_as_loaded(git_index* index) {
  const char* ip = git_index_path(index);
  if (!ip) return false;
  std::atomic<bool> never{false};
  auto read = read_index_file(ip, "", never);
  return read && same_entries(index, "", read->entries.list);
}

std::optional<Narrowed> candidates(const Located& located, const std::string& prefix) {
  git_repository* repo = located.repo.get();
  const char* wd = git_repository_workdir(repo);
  const char* gd = git_repository_path(repo);
  if (!wd || !*wd || !gd || !*gd) return std::nullopt;
  std::string root = wd;
  if (!root.ends_with('/')) root += '/';
  {
    // Names compared without regard to case or normal form would not match ours byte for byte.
    git_config* c = nullptr;
    if (git_repository_config_snapshot(&c, repo) != 0) {
      git_error_clear();
      return std::nullopt;
    }
    Config cfg(c);
    if (config_true(c, "core.ignorecase") || config_true(c, "core.precomposeunicode")) return std::nullopt;
    git_error_clear();
  }
  const std::string under = prefix.empty() ? std::string() : prefix + "/";
  std::string index_file = gd;
  if (!index_file.ends_with('/')) index_file += '/';
  index_file += "index";

  // libgit2 loads the index (on a repository kept open: only checks that it is unchanged) on
  // another thread while this one reads the same file itself and starts the stat pass on what
  // it read; once libgit2 is done, the pass is kept only if both read the same entries. This
  // thread makes no libgit2 call until the loader is joined.
  git_index* idx = nullptr;
  int load_rc = 0;
  std::atomic<bool> loaded{false};
  auto load = [&] {
    load_rc = git_repository_index(&idx, repo);
    if (load_rc == 0) load_rc = git_index_read(idx, 0);
    if (load_rc != 0) git_error_clear();
    loaded.store(true);
  };
  std::optional<FileRead> read;
  std::unique_ptr<Pass> pass;
  // A small index loads in less time than a thread takes to start.
  constexpr off_t kLoadBeside = 256 * 1024;
  struct stat before {};
  if (::stat(index_file.c_str(), &before) != 0 || before.st_size < kLoadBeside) {
    load();
  } else {
    std::jthread loader;
    try {
      loader = std::jthread(load);
    } catch (...) {
      load();
    }
    read = read_index_file(index_file, under, loaded);
    if (read) {
      pass = std::make_unique<Pass>(root, prefix, std::move(read->entries), seconds_of(read->st));
      pass->start();
      // This thread's share of the pass, while libgit2 is still loading.
      pass->work(0, &loaded);
    }
  }
  Index index(idx);
  // The same refresh the status read makes, so both see the same entries.
  if (load_rc != 0 || (git_index_caps(idx) & GIT_INDEX_CAPABILITY_IGNORE_CASE)) return std::nullopt;
  struct stat now {};
  const char* ip = git_index_path(idx);
  if (!ip || ::stat(ip, &now) != 0 || seconds_of(now) == 0) return std::nullopt;
  if (pass && !(index_file == ip && same_file(read->st, now) && same_entries(idx, under, pass->entries)))
    pass.reset();
  if (!pass) {
    auto entries = entries_of(idx, under);
    if (!entries) return std::nullopt;
    pass = std::make_unique<Pass>(root, prefix, std::move(*entries), seconds_of(now));
    pass->start();
  }

  // Meanwhile this thread diffs HEAD against the index (the only libgit2 work here), then does
  // its share of the pass.
  Narrowed narrowed;
  std::vector<std::string>& out = narrowed.paths;
  narrowed.index_is_head = index_is_head(repo, idx);
  if (!narrowed.index_is_head && !head_to_index(repo, idx, prefix, out)) pass->broke = true;
  pass->finish();
  if (pass->broke) return std::nullopt;

  const auto& entries = pass->entries;
  const auto& dirs = pass->dirs;
  for (auto& f : pass->found) {
    out.insert(out.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
    f.clear();
  }
  for (std::uint32_t i = 0; i < dirs.size(); ++i) {
    if (!dirs[i].failed) continue;
    if (dirs[i].path == prefix) return std::nullopt;
    include_all(dirs, entries, i, out);
  }
  for (const Entry& e : entries)
    if (e.always) out.emplace_back(e.path);

  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  // A long list saves little over the plain walk.
  if (out.size() > 1000 && out.size() * 4 > entries.size()) return std::nullopt;
  return narrowed;
}

}  // namespace brelk::git::stat_warm
