#pragma once
// The projects' job queue and the shared bound on agent checks. Pure bookkeeping, no threads:
// the hub owns one `Projects` and touches it only on its own thread.
//
//   Projects::push(entry)    gives the entry the next job number (the first is 1) and keeps it.
//   Projects::take(n)        removes and returns entry n; none when it was already taken (its
//                            result came, its deadline passed, or it was never pushed), so a late
//                            result finds nothing to answer.
//   Projects::expired(now)   removes and returns every entry whose deadline is not after `now`.
//   Projects::wait(now)      the time left until the nearest deadline of the entries and of the
//                            tool sinks; none when nothing waits.
//   Projects::begin_start / end_start / start_runs   the projects whose worktree start is in
//                            flight (project.resolve-start refuses while one runs).
//   Projects::push_sink / take_sink / expired_sinks  agent tool calls that wait for a window-style
//                            reply, numbered from 2^62 so that Hub::send_to tells them apart from
//                            connections; each has a deadline.
//
//   Checks                   the one counter of agent checks in flight (at most 4), shared by
//                            the attach tools and the claim checks. Checks::take gives a
//                            CheckSlot, or none when 4 are taken; the slot is given back when the
//                            CheckSlot is destroyed, so a check whose thread fails or never
//                            starts still frees its place. Safe from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/projects/start_plan.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::projects {

using Clock = std::chrono::steady_clock;

// What a waiting request asked for.
namespace job {
struct Idea {
  std::string name;  // the new project's name
};
struct Preview {
  start::PlanInput input;
};
struct Start {
  ProjectId source;
  start::PlanInput input;
  std::optional<std::vector<std::string>> checkouts;  // none: every repository
  std::optional<std::string> launch;                  // the launch line
};
struct Open {
  ProjectId project;
  std::string key;   // the offer's key
  std::string path;  // the worktree's folder
  std::string name;  // the offer's name, the new project's
};
}  // namespace job
using JobKind = std::variant<job::Idea, job::Preview, job::Start, job::Open>;

struct Entry {
  std::uint64_t conn = 0;
  std::uint64_t request = 0;
  Clock::time_point deadline;
  JobKind kind;
};

class Projects {
 public:
  static constexpr std::uint64_t kFirstSink = std::uint64_t{1} << 62;

  std::uint64_t push(Entry entry);
  std::optional<Entry> take(std::uint64_t number);
  std::vector<Entry> expired(Clock::time_point now);
  std::optional<Clock::duration> wait(Clock::time_point now) const;
  std::size_t size() const { return waiting_.size(); }

  void begin_start(ProjectId project) { starts_.insert(project); }
  void end_start(ProjectId project) { starts_.erase(project); }
  bool start_runs(ProjectId project) const { return starts_.contains(project); }

  std::uint64_t push_sink(Clock::time_point deadline);
  bool take_sink(std::uint64_t number);
  std::vector<std::uint64_t> expired_sinks(Clock::time_point now);

 private:
  std::uint64_t count_ = 0;
  std::map<std::uint64_t, Entry> waiting_;
  std::set<ProjectId> starts_;
  std::uint64_t sink_count_ = 0;
  std::map<std::uint64_t, Clock::time_point> sinks_;
};

class Checks;

// One place among the checks in flight; destroying it gives the place back.
class CheckSlot {
 public:
  CheckSlot(CheckSlot&& other) noexcept : counter_(std::move(other.counter_)) {}
  CheckSlot& operator=(CheckSlot&& other) noexcept;
  CheckSlot(const CheckSlot&) = delete;
  CheckSlot& operator=(const CheckSlot&) = delete;
  ~CheckSlot();

 private:
  friend class Checks;
  explicit CheckSlot(std::shared_ptr<std::atomic<int>> counter) : counter_(std::move(counter)) {}
  void release();
  std::shared_ptr<std::atomic<int>> counter_;
};

class Checks {
 public:
  static constexpr int kLimit = 4;
  std::optional<CheckSlot> take();
  int in_flight() const { return counter_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> counter_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace brelk::daemon::projects
