#pragma once
// The gh worker: one thread, "gh", runs every gh process of the daemon, one at a time, so that no
// gh run ever blocks the hub. The hub offers it jobs without waiting and gets each result back as
// a PullsDone message whose `result` holds a worker::Outcome.
//
//   GhWorker::spawn(hub)    starts the detached thread; the operating system's error when it
//                           cannot.
//   GhWorker::send(job)     offers a job: none when it was taken, else the job back (one job
//                           already waits while another runs, or the worker has ended).
//   GhWorker::kill()        SIGKILL to the group of the gh process that runs now, if any.
//   Dropping the GhWorker closes the queue: the worker ends after the job in hand.
//
//   A job that throws ends the thread with a PullsDone of the running job's id (0 when none),
//   failed "error" and the ended mark; the running gh group is killed whenever the thread ends.
//
//   limits_of(kind)         the output cap, time limit and partial rule of each job kind.
//   folded(job, out, cls)   the fold step of a successful or partial read.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/agents/runner.hpp"
#include "daemon/core/to_hub.hpp"
#include "daemon/pulls/detail.hpp"
#include "daemon/pulls/fold.hpp"
#include "daemon/pulls/threads.hpp"
#include "daemon/pulls/write.hpp"
#include "platform/sys_error.hpp"

namespace brelk::pulls::worker {

using Pairs = agents::runner::Pairs;
using failure::Class;

enum class Kind : std::uint8_t { status = 0, detail = 1, write = 2, thread = 3 };

// The fold fields of the reads that the worker folds itself.
struct DetailFold {
  Slug slug;
  std::uint32_t number = 0;
  bool small = false;
};
struct ThreadFold {
  Slug slug;
  std::uint32_t number = 0;
};
using Fold = std::variant<std::monostate, DetailFold, ThreadFold>;

struct LoginJob {
  std::filesystem::path shell;
  std::filesystem::path folder;
  Pairs env;
};

struct GhRun {
  std::string program;
  std::vector<std::string> args;
  Pairs env;
  std::filesystem::path folder;
  std::optional<std::string> input;
  Kind kind = Kind::status;
  Fold fold;
  std::uint64_t output_cap = 0;
  bool keep_partial = false;
  std::chrono::nanoseconds limit{0};
};

struct Job {
  std::uint64_t id = 0;
  std::variant<LoginJob, GhRun> what;
};

struct Limits {
  std::uint64_t output_cap;
  std::chrono::nanoseconds limit;
  bool keep_partial;
};
Limits limits_of(Kind kind);

// What a gh run of `kind` needs besides its program, arguments, environment and folder.
GhRun gh_run(Kind kind, std::string program, std::vector<std::string> args, Pairs env,
             std::filesystem::path folder);

namespace outcome {
struct Login {
  std::optional<std::string> gh;
  Pairs config;
  bool operator==(const Login&) const = default;
};
struct Output {
  std::string out;
  bool operator==(const Output&) const = default;
};
struct Failed {
  Class cls = Class::error;
  bool operator==(const Failed&) const = default;
};
struct Detail {
  detail::Detail detail;
  std::optional<Class> cls;  // present when the answer was partial
};
struct TooLarge {
  bool operator==(const TooLarge&) const = default;
};
struct Written {
  std::variant<std::string, write::WriteClass> result;  // standard output, or what went wrong
  bool operator==(const Written&) const = default;
};
struct Thread {
  detail::ThreadRead read;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Login, outcome::Output, outcome::Failed, outcome::Detail,
                             outcome::TooLarge, outcome::Written, outcome::Thread>;

// The 2 s between the SIGTERM of a run that took too long and its SIGKILL.
inline constexpr std::chrono::seconds kGrace{2};
inline constexpr std::size_t kStderrCap = 2048;

Outcome folded(const GhRun& job, std::string_view out, std::optional<Class> cls);

// Runs one job on the calling thread (the worker's body runs this per job).
Outcome run_job(const Job& job, const agents::runner::Slot& slot,
                std::chrono::nanoseconds grace = kGrace);

// The queue of one place between the hub and the worker.
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Job> waiting;
  bool closed = false;  // the hub dropped its GhWorker
  bool ended = false;   // the worker thread is gone
};

}  // namespace brelk::pulls::worker

namespace brelk::pulls {

class GhWorker {
 public:
  struct Options {
    // The time between SIGTERM and SIGKILL of a run that takes too long.
    std::chrono::nanoseconds grace = worker::kGrace;
    // Called on the worker thread before each job (tests make it throw).
    std::function<void(const worker::Job&)> before_job;
  };
  static brelk::SysResult<GhWorker> spawn(daemon::HubSender hub, Options options);
  static brelk::SysResult<GhWorker> spawn(daemon::HubSender hub) { return spawn(std::move(hub), Options{}); }

  GhWorker(GhWorker&&) noexcept = default;
  GhWorker& operator=(GhWorker&&) noexcept;
  ~GhWorker();

  std::optional<worker::Job> send(worker::Job job);
  void kill();

 private:
  GhWorker(std::shared_ptr<worker::Queue> queue, agents::runner::Slot slot)
      : queue_(std::move(queue)), slot_(std::move(slot)) {}
  void close();

  std::shared_ptr<worker::Queue> queue_;
  agents::runner::Slot slot_;
};

}  // namespace brelk::pulls
