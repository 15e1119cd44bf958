#include "git/status_worker.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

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

namespace brelk::git::statuses {
namespace fs = std::filesystem;

std::string json_string(std::string_view bytes) {
  std::string text = utf8::valid(bytes) ? std::string(bytes) : utf8::lossy(bytes);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string event_frame(std::int64_t project, std::string_view folder, const std::optional<std::string>& repo,
                        std::string_view status) {
  std::string out = fmt::format(R"({{"ev":"git.status","project":{},"folder":{},)", project, json_string(folder));
  if (repo) out += R"("repo":)" + json_string(*repo) + ",";
  out += R"("status":)";
  out += status;
  out += "}";
  return out;
}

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
  std::string out = R"({"path":)" + json_string(f.path);
  const char* note = nullptr;
  if (f.badge == Badge::Submodule) note = "submodule";
  else if (f.badge == Badge::Repository) note = "repository";
  else if (f.badge == Badge::Link) note = "link";
  else if (lfs) note = "lfs";
  out += R"(,"badge":)";
  out += note ? R"("plain")" : fmt::format(R"("{}")", word(f.badge));
  if (f.old_path) out += R"(,"old":)" + json_string(*f.old_path);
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

void read(const StatusJob& job, const std::shared_ptr<const Protected>& locations, const SendToHub& send) {
  StatusDone done;
  done.key = job.key;
  done.lease = job.lease;
  auto finish = [&] { send(std::move(done)); };

  std::optional<Located> located;
  fs::path folder;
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
    located = std::move(*opened);
  } else {
    std::error_code ec;
    folder = fs::canonical(job.key, ec);
    if (ec) return finish();
    auto opened = locate(folder);
    if (!opened) {
      done.bytes = from_state(opened.error());
      return finish();
    }
    located = std::move(*opened);
  }
  Scope scope = job.found ? Scope::found(*located, folder) : Scope::of(*located, folder);
  done.operation = Operation::None;
  if (scope.kind == Scope::Kind::Apart) {
    done.bytes = shared(R"({"kind":"outside"})");
    return finish();
  }
  auto files = status::status(*located, folder, scope);
  if (!files) {
    const auto& e = files.error();
    using K = StatusError::Kind;
    switch (e.kind) {
      case K::Outside: done.bytes = shared(R"({"kind":"outside"})"); break;
      case K::IndexFormat:
        log::line(fmt::format("folder {}: the status refuses a format that libgit2 cannot read: class {} code {}",
                              ids_of(job), e.codes.klass, e.codes.code));
        done.bytes = shared(R"({"kind":"not-supported","reason":"index","detail":)" +
                            json_string(e.message.empty() ? e.name : e.message) + "}");
        break;
      case K::Denied:
        log::line(fmt::format("folder {}: the status cannot read a tracked file: class {} code {}", ids_of(job),
                              e.codes.klass, e.codes.code));
        done.bytes = e.path ? shared(R"({"kind":"not-readable","path":)" + json_string(*e.path) + "}")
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
  git_repository* repo = located->repo.get();
  done.operation = reads::operation(repo) ? Operation::InProgress : Operation::None;
  done.conflicts = reads::has_conflicts(repo);
  if (job.wants_paths) {
    PathsRead paths{job.key, job.lease, {}};
    for (auto& f : *files) {
      if (!utf8::valid(f.path)) continue;
      struct stat st{};
      std::optional<std::int64_t> mtime;
      if (::lstat((folder / f.path).c_str(), &st) == 0) mtime = files::stamp_of(st).mtime_ns;
      paths.paths.push_back({f.path, mtime});
    }
    if (!send(std::move(paths))) return;
  }
  if (job.changes) job.changes(*located, *files);
  LfsChecker lfs(repo, located->guard);
  auto encoded = encode_files(*files, [&](const StatusFile& f) { return lfs.is_lfs(folder / f.path); });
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

SysResult<StatusThread> StatusThread::spawn(std::string key, SendToHub send, std::shared_ptr<const Protected> locations) {
  auto inbox = std::make_shared<Inbox>();
  auto t = thread::spawn("status", [inbox, send = std::move(send), locations, key = std::move(key)] {
    struct Ended {
      Inbox& in;
      ~Ended() {
        std::lock_guard l(in.m);
        in.ended = true;
      }
    } ended{*inbox};
    for (;;) {
      StatusJob job;
      {
        std::unique_lock l(inbox->m);
        inbox->cv.wait(l, [&] { return inbox->job || inbox->closed; });
        if (!inbox->job) return;
        job = std::move(*inbox->job);
        inbox->job.reset();
      }
      bool alive = true;
      SendToHub guarded = [&](StatusMessage m) { return alive = alive && send(std::move(m)); };
      read(job, locations, guarded);
      if (!alive) return;
    }
  });
  if (!t) return std::unexpected(t.error());
  t->detach();
  return StatusThread(std::move(inbox));
}

}  // namespace brelk::git::statuses
