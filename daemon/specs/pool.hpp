#pragma once
// The spec read pool: the blocking work of specs on worker threads, so that the hub never
// waits on the file system or git. A job returns an optional deferred operation, which goes to
// the hub as a RunOnHub message and runs there on the hub's state.
//
// Lanes:
//   Shared          one serial lane ("spec-reader").
//   Request         request workers ("spec-request"), first in first out, side by side; at
//                   most 8 jobs queued or running; a worker idle for 30 seconds ends.
//   Counted(key)    a "spec-request" thread per job; at most 2 per key and 8 in all.
//   Keyed(key)      one serial lane per key; past 16 keyed lanes, new keys share Overflow.
//   Overflow        the serial lane of the keys beyond the 16.
// A serial lane holds at most 64 waiting jobs, and its thread ends after a minute without one
// (the lane's next job starts a new thread). submit() is false when the job was refused (it was
// dropped without running); release(key) forgets a keyed lane, whose thread runs what it has
// queued and ends.
//
// The pool is touched on the hub thread only. A deferred operation holds no pointer into the
// pool: once the pool is gone, one that a late job hands back is dropped and never runs.
#include <atomic>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "daemon/core/channel.hpp"
#include "daemon/core/to_hub.hpp"

namespace brelk::daemon {
class Hub;
}

namespace brelk::specs {

using Deferred = std::move_only_function<void(daemon::Hub&)>;
using PoolJob = std::move_only_function<std::optional<Deferred>()>;

struct Lane {
  enum class Kind { Shared, Request, Counted, Keyed, Overflow };
  Kind kind = Kind::Shared;
  std::string key;  // Counted and Keyed only

  static Lane shared() { return {Kind::Shared, {}}; }
  static Lane request() { return {Kind::Request, {}}; }
  static Lane counted(std::string key) { return {Kind::Counted, std::move(key)}; }
  static Lane keyed(std::string key) { return {Kind::Keyed, std::move(key)}; }
  static Lane overflow() { return {Kind::Overflow, {}}; }
  auto operator<=>(const Lane&) const = default;
};

struct PoolLimits {
  std::size_t lane_jobs = 64;
  std::size_t keyed_lanes = 16;
  std::size_t requests = 8;
  std::size_t per_key = 2;
  std::size_t counted = 8;
  std::chrono::milliseconds idle{30'000};       // a request thread's
  std::chrono::milliseconds lane_idle{60'000};  // a serial lane's thread
  // Told of every thread the pool starts and of every request thread that ends (tests count).
  std::function<void(std::string_view)> started;
  std::function<void()> idled;
};

class Pool {
 public:
  explicit Pool(daemon::HubSender hub, PoolLimits limits = {});
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  bool submit(Lane lane, PoolJob job);
  void release(const std::string& key);

  // For tests: the serial lanes that have a thread now.
  std::size_t lanes() const;

  // A serial lane's queue. Its thread decides its idle end under the lock that submits take, so
  // a job is either queued for a thread that will run it or handed back for a new thread.
  struct LaneBox {
    std::mutex m;
    std::condition_variable cv;
    std::deque<PoolJob> q;
    bool sender_gone = false;    // the pool forgot the lane: run what is queued, then end
    bool receiver_gone = false;  // the thread ended
    bool idled = false;          // ... because it had no job for its idle span
  };
  // The pool's hold on a lane: dropping it tells the thread that no more jobs come.
  struct LaneHold {
    std::shared_ptr<LaneBox> box;
    explicit LaneHold(std::shared_ptr<LaneBox> b) : box(std::move(b)) {}
    LaneHold(LaneHold&&) noexcept = default;
    LaneHold& operator=(LaneHold&&) noexcept = default;
    ~LaneHold();
  };

 private:
  struct Requests {
    std::mutex m;
    std::condition_variable cv;
    std::deque<PoolJob> queue;
    std::size_t idle = 0;
    bool closing = false;
  };

  bool submit_request(PoolJob job);
  bool submit_counted(const std::string& key, PoolJob job);
  bool submit_serial(const Lane& lane, PoolJob job);
  std::optional<LaneHold> spawn_lane(PoolJob first);

  daemon::HubSender hub_;
  PoolLimits limits_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::map<Lane, LaneHold> lanes_;
  std::shared_ptr<std::atomic<std::size_t>> pending_;
  std::shared_ptr<Requests> requests_;
  std::map<std::string, std::shared_ptr<std::atomic<std::size_t>>> counted_;
  std::shared_ptr<std::atomic<std::size_t>> running_;
};

}  // namespace brelk::specs
