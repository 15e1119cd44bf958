#include "git/status_worker.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "git/found.hpp"
#include "git/ignore.hpp"
#include "git/locate.hpp"
#include "git/reads.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"
#include "protocol/text.hpp"

namespace brelk::git::statuses {
namespace fs = std::filesystem;

namespace {

const char* word(Badge b) {
  switch (b) {
    case Badge::Modified: return "M";
    case Badge::Added: return "A";
    case Badge::Deleted: return "D";
    case Badge::Renamed: return "R";
    case Badge::Untracked: return "?";
    default: return "plain";
  }
}

std::string entry(const StatusFile& f, bool lfs) {
  bool lossy = !utf8::valid(f.path);
  std::string out = R"({"path":)" + text::json_string(f.path);
  const char* note = nullptr;
  if (f.badge == Badge::Submodule) note = "submodule";
  else if (f.badge == Badge::Repository) note = "repository";
  else if (f.badge == Badge::Link) note = "link";
  else if (lfs) note = "lfs";
  out += R"(,"badge":)";
  out += note ? R"("plain")" : fmt::format(R"("{}")", word(f.badge));
  if (f.old_path) out += R"(,"old":)" + text::json_string(*f.old_path);
  if (lossy) out += R"(,"lossy":true)";
  if (note) out += fmt::format(R"(,"note":"{}")", note);
  if (f.index) out += fmt::format(R"(,"staged":"{}")", word(*f.index));
  if (f.worktree) out += fmt::format(R"(,"unstaged":"{}")", word(*f.worktree));
  if (f.conflict) out += R"(,"conflict":true)";
  out += "}";
  return out;
}

}  // namespace

Encoded encode_files(const std::vector<StatusFile>& files, const std::function<bool(const StatusFile&)>& lfs) {
  Encoded e;
  e.total = files.size();
  const std::string tail = fmt::format(R"(],"total":{}}})", e.total);
  e.bytes = R"({"kind":"files","files":[)";
  std::size_t written = 0;
  for (auto& f : files) {
    if (written == kMaxEntries) break;
    bool is_lfs = f.badge != Badge::Submodule && f.badge != Badge::Repository && f.badge != Badge::Link && lfs &&
                  lfs(f);
    std::string one = entry(f, is_lfs);
    if (e.bytes.size() + (written ? 1 : 0) + one.size() + tail.size() >= kMaxText) break;
    if (written) e.bytes += ",";
    e.bytes += one;
    ++written;
  }
  e.bytes += tail;
  return e;
}

namespace {

using Shared = std::shared_ptr<const std::string>;
Shared shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string ids_of(const StatusJob& job) {
  std::string out;
  for (auto& id : job.folder_ids) out += (out.empty() ? "" : ",") + id;
  return out;
}

Shared from_state(const GitState& s) {
  switch (s.kind) {
    case GitState::Kind::NoRepository: return nullptr;
    case GitState::Kind::NotReadable: return shared(R"({"kind":"not-readable"})");
    case GitState::Kind::NotSupported: return shared(R"({"kind":"not-supported","reason":"other","detail":""})");
  }
  return shared(R"({"kind":"reading"})");
}

}  // namespace

namespace {

// What a path looked like: enough to tell that it is still the same entry and, for a file, the
// same content as far as its size and modification time tell.
struct Stamp {
  int error = 0;  // errno of a failed stat; 0 when the path is there
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Stamp{errno ? errno : -1};
  Stamp s{0, st.st_dev, st.st_ino, st.st_mode, st.st_uid};
  // A folder's size and time change with every entry made in it; only which folder it is counts.
  if (!S_ISDIR(st.st_mode)) {
    s.size = st.st_size;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  return s;
}

// The config files outside the repository that an open reads: each level's search path, as
// libgit2 set it from HOME and XDG_CONFIG_HOME, joined with the level's file name.
std::vector<fs::path> user_configs() {
  struct Level {
    git_config_level_t level;
    const char* name;
  };
  std::vector<fs::path> out;
  for (auto [level, name] : {Level{GIT_CONFIG_LEVEL_PROGRAMDATA, "config"}, Level{GIT_CONFIG_LEVEL_SYSTEM, "gitconfig"},
                             Level{GIT_CONFIG_LEVEL_XDG, "config"}, Level{GIT_CONFIG_LEVEL_GLOBAL, ".gitconfig"}}) {
    Buf buf;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, static_cast<int>(level), &buf.b) != 0 || !buf.b.ptr) {
      git_error_clear();
      continue;
    }
    std::string_view all(buf.b.ptr, buf.b.size);
    for (;;) {
      auto colon = all.find(GIT_PATH_LIST_SEPARATOR);
      auto one = all.substr(0, colon);
      if (!one.empty()) out.push_back(fs::path(std::string(one)) / name);
      if (colon == std::string_view::npos) break;
      all.remove_prefix(colon + 1);
    }
  }
  return out;
}

}  // namespace

struct KeptRepository::State {
  std::uint64_t opens = 0;
  std::optional<Located> located;
  std::string key;
  fs::path folder;                 // canonical key, or the found repository's path
  std::optional<FoundRepo> found;
  std::shared_ptr<const Protected> locations;
  found::Checked checked;          // what the careful look at a found repository's `.git` gave
  std::vector<std::pair<fs::path, Stamp>> stamps;
  status::Spares spares;  // more handles on `located`'s repository, for a long read's walk

  void drop() {
    located.reset();
    spares = {};
    stamps.clear();
  }

  // Takes the stamps of what an open of this repository read. Called right after the open and
  // before the first read: libgit2 loads config values, attributes, ignore rules and the index
  // only when a read first needs them, so whatever they hold is no older than these stamps.
  // False when the repository should not be kept.
  bool watch(const Located& l) {
    stamps.clear();
    auto add = [&](fs::path p) {
      Stamp s = stamp_of(p);
      stamps.emplace_back(std::move(p), s);
      return s;
    };
    if (l.workdir.empty()) return false;
    if (!found) {
      std::error_code ec;
      fs::path top = fs::canonical(l.workdir, ec);
      if (ec) return false;
      // The search upward from the folder met nothing before the working folder. A `.git` or a
      // HEAD made in a folder between would be found first: each must stay absent.
      for (fs::path d = folder; d != top; d = d.parent_path()) {
        if (d == d.parent_path()) return false;  // the folder is not below the working folder
        add(d);
        if (add(d / ".git").error == 0 || add(d / "HEAD").error == 0) return false;
      }
    }
    add(l.workdir);
    add(l.workdir / ".git");
    add(l.git_dir);
    add(l.git_dir / "commondir");
    add(l.common_dir);
    add(l.common_dir / "config");
    for (auto& p : user_configs()) add(p);
    return true;
  }

  // Whether the kept repository is still the one a fresh open for the job would give, with its
  // index brought up to date; sets the folder the read is for.
  bool still(const StatusJob& job, const std::shared_ptr<const Protected>& places, fs::path& out_folder) {
    if (!located || job.key != key || places != locations || job.found.has_value() != found.has_value()) return false;
    if (job.found) {
      if (job.found->root != found->root || job.found->path != found->path) return false;
      if (!found::walk_clean(found->root, found->path, locations)) return false;
      auto dot = found::dot_git(found->root, found->path, locations);
      if (dot.checked.kind != checked.kind || dot.checked.git_dir != checked.git_dir ||
          dot.checked.common_dir != checked.common_dir)
        return false;
      out_folder = found->path;
    } else {
      std::error_code ec;
      fs::path now = fs::canonical(job.key, ec);
      if (ec || now != folder) return false;
      out_folder = folder;
    }
    for (auto& [p, s] : stamps)
      if (stamp_of(p) != s) return false;
    // libgit2 reloads an index file that changed, but keeps its entries when the file went away,
    // where a fresh open has none.
    git_index* raw = nullptr;
    if (git_repository_index(&raw, located->repo.get()) != 0) {
      git_error_clear();
      return false;
    }
    Index index(raw);
    const char* path = git_index_path(raw);
    struct stat st{};
    if (!path || ::stat(path, &st) != 0) return false;
    if (git_index_read(raw, 0) != 0) {
      git_error_clear();
      return false;
    }
    return true;
  }
};

KeptRepository::KeptRepository() : state_(std::make_unique<State>()) {}
KeptRepository::~KeptRepository() = default;
KeptRepository::KeptRepository(KeptRepository&&) noexcept = default;
KeptRepository& KeptRepository::operator=(KeptRepository&&) noexcept = default;
std::uint64_t KeptRepository::opens() const { return state_ ? state_->opens : 0; }

void read(const StatusJob& job, const std::shared_ptr<const Protected>& locations, const SendToHub& send) {
  KeptRepository once;
  read(job, locations, send, once);
}

void read(const StatusJob& job, const std::shared_ptr<const Protected>& locations, const SendToHub& send,
          KeptRepository& kept) {
  StatusDone done;
  done.key = job.key;
  done.lease = job.lease;
  auto finish = [&] { send(std::move(done)); };
  if (!kept.state_) kept.state_ = std::make_unique<KeptRepository::State>();
  auto& st = *kept.state_;

  const Located* located = nullptr;
  fs::path folder;
  Scope scope;
  std::optional<std::expected<std::vector<StatusFile>, StatusError>> result;
  if (st.still(job, locations, folder)) {
    scope = job.found ? Scope::found(*st.located, folder) : Scope::of(*st.located, folder);
    if (scope.kind == Scope::Kind::Inside) {
      result = status::status(*st.located, folder, scope, job.stamps, &st.spares);
      if (*result) located = &*st.located;
    }
  }

  std::optional<Located> fresh;
  if (!located) {
    // Opened afresh, as every read did before repositories were kept: a failed read on the kept
    // one is never the answer, only this open's is.
    st.drop();
    ++st.opens;
    if (job.found) {
      folder = job.found->path;
      auto opened = found::open_found(job.found->root, job.found->path, locations);
      if (!opened) {
        using K = found::FoundError::Kind;
        const auto& e = opened.error();
        if (e.kind == K::Bare) done.bytes = shared(R"({"kind":"not-supported","reason":"other","detail":""})");
        else if (e.kind == K::Open) done.bytes = from_state(e.state);
        else if (e.kind == K::Doubt) done.bytes = shared(R"({"kind":"not-readable"})");
        return finish();
      }
      fresh = std::move(*opened);
    } else {
      std::error_code ec;
      folder = fs::canonical(job.key, ec);
      if (ec) return finish();
      auto opened = locate(folder);
      if (!opened) {
        done.bytes = from_state(opened.error());
        return finish();
      }
      fresh = std::move(*opened);
    }
    st.key = job.key;
    st.folder = folder;
    st.found = job.found;
    st.locations = locations;
    bool keep = true;
    if (job.found) {
      st.checked = found::dot_git(job.found->root, job.found->path, locations).checked;
      keep = st.checked.kind == found::Checked::Kind::Repository || st.checked.kind == found::Checked::Kind::Linked;
    }
    keep = st.watch(*fresh) && keep;
    scope = job.found ? Scope::found(*fresh, folder) : Scope::of(*fresh, folder);
    done.operation = Operation::None;
    if (scope.kind == Scope::Kind::Apart) {
      done.bytes = shared(R"({"kind":"outside"})");
      return finish();
    }
    result = status::status(*fresh, folder, scope, job.stamps, &st.spares);
    if (!*result) {
      st.spares = {};
      const auto& e = result->error();
      using K = StatusError::Kind;
      switch (e.kind) {
        case K::Outside: done.bytes = shared(R"({"kind":"outside"})"); break;
        case K::IndexFormat:
          log::line(fmt::format("folder {}: the status refuses a format that libgit2 cannot read: class {} code {}",
                                ids_of(job), e.codes.klass, e.codes.code));
          done.bytes = shared(R"({"kind":"not-supported","reason":"index","detail":)" +
                              text::json_string(e.message.empty() ? e.name : e.message) + "}");
          break;
        case K::Denied:
          log::line(fmt::format("folder {}: the status cannot read a tracked file: class {} code {}", ids_of(job),
                                e.codes.klass, e.codes.code));
          done.bytes = e.path ? shared(R"({"kind":"not-readable","path":)" + text::json_string(*e.path) + "}")
                              : shared(R"({"kind":"not-readable"})");
          break;
        case K::Failed:
          log::line(fmt::format("folder {}: the status fails: class {} code {}", ids_of(job), e.codes.klass,
                                e.codes.code));
          done.bytes = shared(R"({"kind":"not-readable"})");
          break;
      }
      return finish();
    }
    if (keep && scope.kind == Scope::Kind::Inside) {
      st.located = std::move(fresh);
      fresh.reset();
      located = &*st.located;
    } else {
      located = &*fresh;
      st.spares = {};
    }
  }
  const std::vector<StatusFile>& list = **result;
  git_repository* repo = located->repo.get();
  done.operation = reads::operation(repo) ? Operation::InProgress : Operation::None;
  done.conflicts = reads::has_conflicts(repo);
  if (job.wants_paths) {
    PathsRead paths{job.key, job.lease, {}, job.began};
    for (auto& f : list) {
      if (!utf8::valid(f.path)) continue;
      struct stat sb{};
      std::optional<std::int64_t> mtime;
      std::optional<std::uint64_t> size;
      if (::lstat((folder / f.path).c_str(), &sb) == 0) {
        mtime = files::stamp_of(sb).mtime_ns;
        size = static_cast<std::uint64_t>(sb.st_size);
      }
      paths.paths.push_back({f.path, mtime, size});
    }
    if (!send(std::move(paths))) return;
  }
  if (job.changes) job.changes(*located, scope, list);
  LfsChecker lfs(repo, located->guard);
  // The checker takes paths in the working folder, as libgit2's attribute lookup does; it also
  // checks the attribute files of each folder on the path, which must stop at the repository's
  // top. A path from the root of the file system found no marks at all.
  auto encoded = encode_files(list, [&](const StatusFile& f) {
    auto in_workdir = scope.to_workdir(f.path);
    return in_workdir && lfs.is_lfs(*in_workdir);
  });
  done.bytes = shared(std::move(encoded.bytes));
  done.total = encoded.total;
  finish();
}

struct StatusThread::Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::optional<StatusJob> job;
  bool closed = false;  // the hub dropped its end
  bool ended = false;   // the worker is gone
};

StatusThread::StatusThread(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
StatusThread::StatusThread(StatusThread&&) noexcept = default;
StatusThread& StatusThread::operator=(StatusThread&&) noexcept = default;

StatusThread::~StatusThread() {
  if (!inbox_) return;
  {
    std::lock_guard l(inbox_->m);
    inbox_->closed = true;
  }
  inbox_->cv.notify_all();
}

StatusThread::Offer StatusThread::offer(StatusJob job) {
  {
    std::lock_guard l(inbox_->m);
    if (inbox_->ended) return {Offer::Kind::Ended, std::move(job)};
    if (inbox_->job) return {Offer::Kind::Full, {}};
    inbox_->job = std::move(job);
  }
  inbox_->cv.notify_all();
  return {Offer::Kind::Accepted, {}};
}

SysResult<StatusThread> StatusThread::spawn(std::string key, SendToHub send, std::shared_ptr<const Protected> locations,
                                            std::chrono::milliseconds idle) {
  auto inbox = std::make_shared<Inbox>();
  auto t = thread::spawn("status", [inbox, send = std::move(send), locations, key = std::move(key), idle] {
    struct Ended {
      Inbox& in;
      ~Ended() {
        std::lock_guard l(in.m);
        in.ended = true;
      }
    } ended{*inbox};
    KeptRepository kept;  // dropped before `ended` tells the hub this worker is gone
    for (;;) {
      StatusJob job;
      {
        std::unique_lock l(inbox->m);
        if (!inbox->cv.wait_for(l, idle, [&] { return inbox->job || inbox->closed; })) {
          // Idle: the kept repository goes first, then the thread, unless a job came meanwhile.
          // `ended` is set under the lock that offers take, so no job is accepted and lost.
          l.unlock();
          kept = KeptRepository();
          l.lock();
          if (!inbox->job && !inbox->closed) {
            inbox->ended = true;
            return;
          }
        }
        if (!inbox->job) return;
        job = std::move(*inbox->job);
        inbox->job.reset();
      }
      bool alive = true;
      SendToHub guarded = [&](StatusMessage m) { return alive = alive && send(std::move(m)); };
      read(job, locations, guarded, kept);
      if (!alive) return;
    }
  });
  if (!t) return std::unexpected(t.error());
  t->detach();
  return StatusThread(std::move(inbox));
}

}  // namespace brelk::git::statuses
