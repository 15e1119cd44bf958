#include "files/file_worker.hpp"

#include <pthread.h>

#include <fmt/format.h>

#include "files/diff.hpp"

namespace brelk::filesvc {

namespace worker {

namespace {

// The job's path relative to the found repository, and the prefix that brings result paths
// back to the folder.
std::string prefix_of(const Job& job) { return job.found && !job.found->rel.empty() ? job.found->rel + "/" : ""; }

std::string inside(const std::string& path, const std::string& prefix) {
  if (!prefix.empty() && path.starts_with(prefix)) return path.substr(prefix.size());
  if (!prefix.empty() && path + "/" == prefix) return "";
  return path;
}

}  // namespace

Done run_job(const Context& context, Job& job, Instant now) {
  // A staging or write job is claimed before it runs: the hub claims the same flag when it gives
  // the job up at its deadline, so exactly one of the two wins and a job the window was told
  // "does not answer" never changes a file or the index afterwards.
  Started* flag = nullptr;
  if (auto* s = std::get_if<Stage>(&job.work)) flag = &s->started;
  if (auto* w = std::get_if<Write>(&job.work)) flag = &w->started;
  if (flag && *flag && !claim(*flag)) return done::Expired{};
  if (now >= job.deadline) {
    if (std::holds_alternative<Remotes>(job.work)) return done::Slugs{};
    return done::Expired{};
  }
  if (job.pause) std::this_thread::sleep_for(*job.pause);

  const std::filesystem::path root = job.found ? job.found->path : context.root;
  const std::string prefix = prefix_of(job);
  return std::visit(
      [&](auto& w) -> Done {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, List>) {
          auto l = list_level(root, inside(w.path, prefix), context.locations);
          if (l) for (auto& p : l->ignored) p = prefix + p;
          return done::Listed{std::move(l)};
        } else if constexpr (std::is_same_v<W, Read>) {
          auto r = read_text(root, inside(w.path, prefix), prefix);
          if (!r) return done::Read{std::unexpected(r.error())};
          return done::Read{std::move(r->bytes)};
        } else if constexpr (std::is_same_v<W, ReadImage>) {
          auto r = read_image(root, inside(w.path, prefix));
          if (!r) return done::Read{std::unexpected(r.error())};
          return done::Read{std::move(r->bytes)};
        } else if constexpr (std::is_same_v<W, Diff>) {
          std::optional<std::string> old_here;
          if (w.old && (prefix.empty() || w.old->starts_with(prefix))) old_here = inside(*w.old, prefix);
          return done::Read{diffs::diff(root, inside(w.path, prefix), w.old, w.against, job.found,
                                        context.locations, old_here)};
        } else if constexpr (std::is_same_v<W, Stage>) {
          std::vector<std::string> paths;
          for (const auto& p : w.paths) paths.push_back(inside(p, prefix));
          auto r = staging::run(root, paths, w.unstage, job.found, context.locations);
          if (r) for (auto& refused : r->refused) refused.path = prefix + refused.path;
          return done::Staged{std::move(r)};
        } else if constexpr (std::is_same_v<W, Write>) {
          if (!context.journal)
            return done::Written{std::unexpected(writes::WriteFailure{"the daemon has no journal of writes",
                                                                      std::nullopt, control::ErrorCode::failed})};
          return done::Written{writes::run(root, job.folder, inside(w.path, prefix), w.text, w.stamp, *context.journal,
                                         prefix)};
        } else if constexpr (std::is_same_v<W, Custom>) {
          if (!w.run) return done::Custom{};
          return done::Custom{w.run(root)};
        } else if constexpr (std::is_same_v<W, Remotes>) {
          auto read = git::remotes::read_checkout(root);
          if (!read) return done::Slugs{};
          return done::Slugs{std::move(read->slugs), std::move(read->default_branch)};
        } else if constexpr (std::is_same_v<W, StampOf>) {
          return done::StampRead{stamp(root, inside(w.path, prefix))};
        } else {
          std::vector<std::pair<std::string, Stamp>> pairs;
          for (const auto& [p, s] : w.pairs) pairs.emplace_back(inside(p, prefix), s);
          auto r = changed(root, pairs);
          if (r) for (auto& p : *r) p = prefix + p;
          return done::Changed{std::move(r)};
        }
      },
      job.work);
}

std::optional<Later> take_later(Job& job) {
  std::optional<Later> later;
  if (auto* r = std::get_if<Read>(&job.work)) later = std::exchange(r->later, std::nullopt);
  if (auto* d = std::get_if<Diff>(&job.work)) later = std::exchange(d->later, std::nullopt);
  return later;
}

Done run_later(const Context& context, Later& later, bool carried) {
  if (!carried || !later.run) return done::Custom{};
  if (later.pause) std::this_thread::sleep_for(*later.pause);
  return done::Custom{later.run(context.root)};
}

}  // namespace worker

SysResult<std::shared_ptr<FileWorker>> FileWorker::spawn(std::uint64_t number, std::filesystem::path root, Sink sink,
                                                         std::shared_ptr<const git::Protected> locations,
                                                         std::shared_ptr<pending::Writes> journal,
                                                         std::chrono::milliseconds idle) {
  std::shared_ptr<FileWorker> w(new FileWorker());
  w->number_ = number;
  w->inbox_ = std::make_shared<Inbox>();
  worker::Context context{std::move(root), std::move(locations), std::move(journal)};
  try {
    w->thread_ = std::thread([inbox = w->inbox_, context = std::move(context), sink = std::move(sink), number,
                              idle] {
      auto name = fmt::format("files-{}", number);
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      for (;;) {
        std::optional<worker::Job> job;
        {
          std::unique_lock g(inbox->m);
          // The idle end is decided under the inbox's lock: a job sent after it finds the worker
          // gone and goes to a new one, never into an inbox that nobody reads.
          if (!inbox->cv.wait_for(g, idle, [&] { return !inbox->q.empty() || inbox->sender_gone; })) {
            inbox->idled = true;
            inbox->receiver_gone = true;
            break;
          }
          if (inbox->q.empty()) break;
          job = std::move(inbox->q.front());
          inbox->q.pop_front();
        }
        auto later = worker::take_later(*job);
        auto done = worker::run_job(context, *job, std::chrono::steady_clock::now());
        const bool carried = !std::holds_alternative<worker::done::Expired>(done);
        if (!sink(number, job->number, std::move(done))) break;
        if (later && !sink(number, later->number, worker::run_later(context, *later, carried))) break;
      }
      std::lock_guard g(inbox->m);
      inbox->receiver_gone = true;
      inbox->q.clear();
    });
    // Nothing joins it: it ends by itself, idle or once the hub dropped it, and a thread left
    // joinable would keep its stack after it ended.
    w->thread_.detach();
  } catch (const std::system_error& e) {
    return sys_fail(e.code().value());
  }
  return w;
}

FileWorker::~FileWorker() {
  {
    std::lock_guard g(inbox_->m);
    inbox_->sender_gone = true;
  }
  inbox_->cv.notify_all();
  // The thread may be inside a long job: it ends on its own after it.
  if (thread_.joinable()) thread_.detach();
}

bool FileWorker::idled() const {
  std::lock_guard g(inbox_->m);
  return inbox_->idled;
}

FileWorker::Sent FileWorker::send(worker::Job& job) {
  {
    std::lock_guard g(inbox_->m);
    if (inbox_->receiver_gone) return Sent::Gone;
    if (inbox_->q.size() >= kInbox) return Sent::Full;
    inbox_->q.push_back(std::move(job));
  }
  inbox_->cv.notify_one();
  return Sent::Sent;
}

}  // namespace brelk::filesvc
