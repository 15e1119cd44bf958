/*
 * Runs gh commands and login shell lookups one after another on a thread of their own and reports
 * each result to the hub as a PullsDone message. GhWorker::send() puts a job into a queue with a
 * single place, work() takes it out, and run_job() turns the end of the process into an Outcome:
 * reads fold the output, writes give text or a WriteClass. The queue's fields are guarded by its
 * mutex. Queue and slot are shared between handle and thread, so that kill() can reach a running
 * gh and the detached thread can outlive the handle.
 */
#include "daemon/pulls/hub/worker.hpp"

#include <any>
#include <exception>
#include <thread>

#include "daemon/agents/clean.hpp"
#include "daemon/agents/login.hpp"
#include "daemon/pulls/detail_fold.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace brelk::pulls::worker {

namespace ran = agents::runner::ran;
using failure::How;

Limits limits_of(Kind kind) {
  using std::chrono::seconds;
  switch (kind) {
    case Kind::status:
    case Kind::write:
      return {1048576, seconds(20), false};
    case Kind::detail:
    case Kind::thread:
      return {16777216, seconds(30), true};
  }
  // Reached only by a value outside the enumerators, which gets the smaller limits.
  return {1048576, seconds(20), false};
}

// Copies the limits of the kind into the run, so a caller may still change them for one job. A
// detail or thread run also needs its matching `fold` set afterwards; without it folded() gives
// Failed.
GhRun gh_run(Kind kind, std::string program, std::vector<std::string> args, Pairs env,
             std::filesystem::path folder) {
  const Limits l = limits_of(kind);
  GhRun run;
  run.program = std::move(program);
  run.args = std::move(args);
  run.env = std::move(env);
  run.folder = std::move(folder);
  run.kind = kind;
  run.output_cap = l.output_cap;
  run.keep_partial = l.keep_partial;
  run.limit = l.limit;
  return run;
}

// `cls` is the class of a run that failed but left output, and empty after a clean run. Output
// that does not fold thus gives Failed with rate_limit after a rate-limited run, but with error
// after exit code 0.
Outcome folded(const GhRun& job, std::string_view out, std::optional<Class> cls) {
  const Class refused = cls.value_or(Class::error);
  if (job.kind == Kind::detail) {
    const auto* f = std::get_if<DetailFold>(&job.fold);
    if (!f) return outcome::Failed{refused};
    auto d = detail::fold_detail(out, f->slug, f->number, f->small);
    if (!d) return outcome::Failed{refused};
    return outcome::Detail{std::move(*d), cls};
  }
  if (job.kind == Kind::thread) {
    const auto* f = std::get_if<ThreadFold>(&job.fold);
    if (!f) return outcome::Failed{refused};
    auto t = detail::fold_thread(out, f->slug, f->number);
    if (!t) return outcome::Failed{refused};
    return outcome::Thread{std::move(*t)};
  }
  return outcome::Output{std::string(out)};
}

namespace {

// Gives an empty Login unless a path to gh is found and passes the check; the configuration
// folders are asked for only then. A name without a value is skipped, so `config` holds at most
// two pairs.
outcome::Login look_up(const LoginJob& job) {
  outcome::Login found;
  auto path = agents::login::login_path(job.shell, job.folder, job.env, "gh");
  if (!path || path->empty() || !agents::login::check_gh_path(*path)) return found;
  found.gh = *path;
  for (const char* name : {"GH_CONFIG_DIR", "XDG_CONFIG_HOME"}) {
    auto value = agents::login::login_lookup(job.shell, job.folder, job.env, name);
    if (value) found.config.emplace_back(name, *value);
  }
  return found;
}

Class class_of(const ran::Finished& f) {
  const std::string err = agents::login::clean(f.err);
  // A process ended by a signal has no exit code; it is passed on as false and -1, so it cannot be
  // taken for exit code 0.
  return failure::classify(f.code.has_value(), f.code.value_or(-1), How::ran, err);
}

Outcome read_outcome(const GhRun& job, agents::runner::Ran&& result) {
  if (auto* f = std::get_if<ran::Finished>(&result)) {
    if (f->code == 0) return folded(job, f->out, std::nullopt);
    const Class cls = class_of(*f);
    // Only exit code 1 with some output is worth folding. Any other code, or a death by signal,
    // drops the output and keeps the class.
    if (job.keep_partial && f->code == 1 && !f->out.empty()) return folded(job, f->out, cls);
    return outcome::Failed{cls};
  }
  if (std::holds_alternative<ran::WroteTooMuch>(result)) {
    // Only a detail reports its size as an outcome of its own; a thread over the cap fails as a
    // status read does.
    if (job.kind == Kind::detail) return outcome::TooLarge{};
    return outcome::Failed{failure::classify(false, 0, How::too_much, "")};
  }
  if (std::holds_alternative<ran::RanTooLong>(result)) {
    return outcome::Failed{failure::classify(false, 0, How::too_long, "")};
  }
  if (std::holds_alternative<ran::NotThere>(result)) {
    return outcome::Failed{failure::classify(false, 0, How::missing, "")};
  }
  return outcome::Failed{Class::error};
}

// `stopped` tells whether this side ended the process. It decides between unknown and a named
// class when there is no exit code.
Outcome write_outcome(agents::runner::Ran&& result, bool stopped) {
  if (auto* f = std::get_if<ran::Finished>(&result)) {
    if (f->code == 0) return outcome::Written{std::move(f->out)};
    // Killed by a signal that no one here sent: the write may well have reached GitHub.
    if (!f->code && !stopped) return outcome::Written{write::WriteClass::unknown};
    return outcome::Written{write::code_of(f->out, class_of(*f), How::ran)};
  }
  if (std::holds_alternative<ran::WroteTooMuch>(result)) {
    return outcome::Written{write::code_of("", Class::error, How::too_much)};
  }
  if (std::holds_alternative<ran::RanTooLong>(result)) {
    return outcome::Written{write::code_of("", Class::error, How::too_long)};
  }
  if (std::holds_alternative<ran::NotThere>(result)) {
    return outcome::Written{write::code_of("", Class::gh_missing, How::missing)};
  }
  return outcome::Written{write::WriteClass::error};
}

}  // namespace

Outcome run_job(const Job& job, const agents::runner::Slot& slot, std::chrono::nanoseconds grace) {
  if (const auto* login = std::get_if<LoginJob>(&job.what)) return look_up(*login);
  const GhRun& run = std::get<GhRun>(job.what);
  agents::runner::RunLimits limits;
  limits.stdout_cap = run.output_cap;
  limits.stderr_cap = kStderrCap;
  limits.limit = run.limit;
  limits.grace = grace;
  auto result = agents::runner::run_process_until(run.program, run.args, run.env, run.folder,
                                                  limits, slot, run.input, nullptr);
  // stopped() is asked after the run has ended, so a stop that came in the middle of it counts.
  if (run.kind == Kind::write) return write_outcome(std::move(result), slot->stopped());
  return read_outcome(run, std::move(result));
}

namespace {

// `running` holds the id from taking a job until its result exists, so an exception in between can
// be reported under that job.
void work(const std::shared_ptr<Queue>& queue, const daemon::HubSender& hub,
          const agents::runner::Slot& slot, const GhWorker::Options& options) {
  std::optional<std::uint64_t> running;
  bool panicked = false;
  try {
    for (;;) {
      Job job;
      {
        // The lock covers only the taking of the job. Held during the run, it would block send()
        // on the hub's side for as long as gh takes.
        std::unique_lock lock(queue->mutex);
        queue->ready.wait(lock, [&] { return queue->waiting.has_value() || queue->closed; });
        // Closing comes before waiting work: a job still in the queue is dropped without a
        // message.
        if (queue->closed) break;
        job = std::move(*queue->waiting);
        // Moving out of an optional leaves it engaged; without the reset send() would find the
        // place taken for good.
        queue->waiting.reset();
      }
      running = job.id;
      if (options.before_job) options.before_job(job);
      Outcome result = run_job(job, slot, options.grace);
      running.reset();
      // A failed send means that the hub no longer receives, so the loop ends without a panic.
      if (!hub.send(daemon::msg::PullsDone{std::any(std::move(result)), job.id, false})) break;
    }
  } catch (const std::exception& e) {
    log::panic(e.what());
    panicked = true;
  } catch (...) {
    log::panic("an exception of unknown type");
    panicked = true;
  }
  // From here on every offer comes back, and no gh process outlives its worker.
  {
    std::lock_guard lock(queue->mutex);
    // Set under the mutex that send() checks it with: an offer is either refused or already in the
    // queue, where the next line drops it.
    queue->ended = true;
    queue->waiting.reset();
  }
  slot->stop();
  // Sent last, so a hub that has this message gets every later offer back. An ordinary close sends
  // nothing.
  if (panicked) {
    hub.send(daemon::msg::PullsDone{std::any(Outcome{outcome::Failed{Class::error}}),
                                    running.value_or(0), true});
  }
}

}  // namespace
}  // namespace brelk::pulls::worker

namespace brelk::pulls {

// The thread holds its own references to queue and slot, and nobody joins it. If it cannot be
// started, the error is returned and no worker exists.
SysResult<GhWorker> GhWorker::spawn(daemon::HubSender hub, Options options) {
  auto queue = std::make_shared<worker::Queue>();
  auto slot = agents::runner::new_slot();
  auto started = thread::spawn("gh", [queue, hub = std::move(hub), slot, options = std::move(options)]() mutable {
    worker::work(queue, hub, slot, options);
  });
  if (!started) return std::unexpected(started.error());
  started->detach();
  return GhWorker(std::move(queue), std::move(slot));
}

GhWorker& GhWorker::operator=(GhWorker&& other) noexcept {
  if (this != &other) {
    // The former worker has to be told to end before its queue is replaced, or its thread would
    // wait for ever.
    close();
    queue_ = std::move(other.queue_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

GhWorker::~GhWorker() { close(); }

// Does nothing on a moved-from or already closed handle. It neither stops a running gh nor waits
// for it; the thread ends once the current job is done.
void GhWorker::close() {
  if (!queue_) return;
  {
    std::lock_guard lock(queue_->mutex);
    // Changed under the mutex so that the thread cannot miss it between testing its condition and
    // going to sleep.
    queue_->closed = true;
  }
  queue_->ready.notify_all();
  queue_.reset();
}

// An empty return means that the job was taken. Otherwise the caller gets it back unchanged,
// because a job is waiting already or the worker has ended, and may offer it again.
std::optional<worker::Job> GhWorker::send(worker::Job job) {
  if (!queue_) return job;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->ended || queue_->waiting) return job;
    queue_->waiting = std::move(job);
  }
  queue_->ready.notify_one();
  return std::nullopt;
}

void GhWorker::kill() {
  // Only the daemon's stop calls this: the mark that stop() leaves on the slot also stops any
  // run that would start after it.
  if (slot_ && slot_->pid() > 0) slot_->stop();
}

}  // namespace brelk::pulls
