#include "daemon/specs/pool.hpp"

#include "daemon/core/hub.hpp"
#include "platform/thread.hpp"

namespace brelk::specs {

namespace {

using Alive = std::shared_ptr<std::atomic<bool>>;

// Hands a job's deferred operation to the hub; false when the hub is gone. The operation runs
// only while the pool that ran the job still exists.
bool hand_back(const daemon::HubSender& hub, const Alive& alive, std::optional<Deferred> op) {
  if (!op) return true;
  if (!alive->load()) return true;
  return hub.send(daemon::msg::RunOnHub::of([alive, op = std::move(*op)](daemon::Hub& h) mutable {
    if (alive->load()) op(h);
  }));
}

}  // namespace

Pool::Pool(daemon::HubSender hub, PoolLimits limits)
    : hub_(std::move(hub)),
      limits_(std::move(limits)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      pending_(std::make_shared<std::atomic<std::size_t>>(0)),
      requests_(std::make_shared<Requests>()),
      running_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Pool::~Pool() {
  alive_->store(false);
  lanes_.clear();  // every serial lane's thread ends once its queue is empty
  {
    std::lock_guard g(requests_->m);
    requests_->closing = true;
  }
  requests_->cv.notify_all();
}

Pool::LaneHold::~LaneHold() {
  if (!box) return;
  {
    std::lock_guard g(box->m);
    box->sender_gone = true;
  }
  box->cv.notify_all();
}

bool Pool::submit(Lane lane, PoolJob job) {
  switch (lane.kind) {
    case Lane::Kind::Request: return submit_request(std::move(job));
    case Lane::Kind::Counted: return submit_counted(lane.key, std::move(job));
    case Lane::Kind::Keyed: {
      // A lane whose thread ended idle holds no key's place.
      std::erase_if(lanes_, [](const auto& e) {
        std::lock_guard g(e.second.box->m);
        return e.second.box->receiver_gone;
      });
      std::size_t keyed = 0;
      for (const auto& [l, hold] : lanes_) keyed += l.kind == Lane::Kind::Keyed ? 1 : 0;
      if (!lanes_.contains(lane) && keyed >= limits_.keyed_lanes) return submit_serial(Lane::overflow(), std::move(job));
      return submit_serial(lane, std::move(job));
    }
    case Lane::Kind::Shared:
    case Lane::Kind::Overflow: return submit_serial(lane, std::move(job));
  }
  return false;
}

void Pool::release(const std::string& key) { lanes_.erase(Lane::keyed(key)); }

std::size_t Pool::lanes() const {
  std::size_t n = 0;
  for (const auto& [l, hold] : lanes_) {
    std::lock_guard g(hold.box->m);
    n += hold.box->receiver_gone ? 0 : 1;
  }
  return n;
}

std::optional<Pool::LaneHold> Pool::spawn_lane(PoolJob first) {
  auto box = std::make_shared<LaneBox>();
  // The lane starts with its first job queued: its thread cannot end idle before the job comes,
  // which a thread that waited first could when the submitter was slow to queue it.
  box->q.push_back(std::move(first));
  auto thread = thread::spawn("spec-reader", [box, hub = hub_, alive = alive_, idle = limits_.lane_idle]() mutable {
    for (;;) {
      PoolJob job;
      {
        std::unique_lock g(box->m);
        if (!box->cv.wait_for(g, idle, [&] { return !box->q.empty() || box->sender_gone; })) {
          // Decided under the lock that submits take: a job submitted after it finds the lane
          // gone and goes to a new thread.
          box->idled = true;
          box->receiver_gone = true;
          break;
        }
        if (box->q.empty()) break;
        job = std::move(box->q.front());
        box->q.pop_front();
      }
      std::optional<Deferred> op;
      thread::run_guarded([&] { op = job(); });
      job = nullptr;
      if (!hand_back(hub, alive, std::move(op))) break;
    }
    // What still waits is dropped outside the lock: a job's end may touch the pool's queues.
    std::deque<PoolJob> dropped;
    std::lock_guard g(box->m);
    box->receiver_gone = true;
    dropped.swap(box->q);
  });
  if (!thread) return std::nullopt;
  thread->detach();
  if (limits_.started) limits_.started("spec-reader");
  return LaneHold(std::move(box));
}

bool Pool::submit_serial(const Lane& lane, PoolJob job) {
  if (auto it = lanes_.find(lane); it != lanes_.end()) {
    auto& box = *it->second.box;
    bool idled = false;
    {
      std::lock_guard g(box.m);
      if (!box.receiver_gone) {
        if (box.q.size() >= limits_.lane_jobs) return false;
        box.q.push_back(std::move(job));
        box.cv.notify_one();
        return true;
      }
      idled = box.idled;
    }
    lanes_.erase(it);
    // A thread that ended idle is replaced by a new one for this job; one that ended because the
    // hub is gone is not.
    if (!idled) return false;
  }
  auto hold = spawn_lane(std::move(job));
  if (!hold) return false;
  lanes_.insert_or_assign(lane, std::move(*hold));
  return true;
}

bool Pool::submit_request(PoolJob job) {
  if (pending_->fetch_add(1) >= limits_.requests) {
    pending_->fetch_sub(1);
    return false;
  }
  {
    std::lock_guard g(requests_->m);
    requests_->queue.push_back(std::move(job));
    if (requests_->idle > 0) {
      --requests_->idle;
      requests_->cv.notify_one();
      return true;
    }
  }
  auto body = [requests = requests_, pending = pending_, hub = hub_, alive = alive_, idle = limits_.idle,
               idled = limits_.idled]() mutable {
    for (;;) {
      std::unique_lock g(requests->m);
      while (requests->queue.empty()) {
        if (requests->closing) return;
        ++requests->idle;
        const bool timed_out = requests->cv.wait_for(g, idle) == std::cv_status::timeout;
        // A submitter that woke this thread for a job already took its idle count back.
        if (!requests->queue.empty()) break;
        if (requests->idle > 0) --requests->idle;
        if (timed_out) {
          g.unlock();
          if (idled) idled();
          return;
        }
      }
      PoolJob job = std::move(requests->queue.front());
      requests->queue.pop_front();
      g.unlock();
      std::optional<Deferred> op;
      thread::run_guarded([&] { op = job(); });
      job = nullptr;
      (void)hand_back(hub, alive, std::move(op));
      pending->fetch_sub(1);
    }
  };
  auto thread = thread::spawn("spec-request", std::move(body));
  if (!thread) {
    {
      std::lock_guard g(requests_->m);
      if (!requests_->queue.empty()) requests_->queue.pop_back();
    }
    pending_->fetch_sub(1);
    return false;
  }
  thread->detach();
  if (limits_.started) limits_.started("spec-request");
  return true;
}

bool Pool::submit_counted(const std::string& key, PoolJob job) {
  std::erase_if(counted_, [](const auto& e) { return e.second->load() == 0 && e.second.use_count() == 1; });
  auto& mine = counted_[key];
  if (!mine) mine = std::make_shared<std::atomic<std::size_t>>(0);
  if (mine->fetch_add(1) >= limits_.per_key) {
    mine->fetch_sub(1);
    return false;
  }
  if (running_->fetch_add(1) >= limits_.counted) {
    running_->fetch_sub(1);
    mine->fetch_sub(1);
    return false;
  }
  auto thread = thread::spawn("spec-request", [job = std::move(job), mine, running = running_, hub = hub_,
                                               alive = alive_]() mutable {
    std::optional<Deferred> op;
    thread::run_guarded([&] { op = job(); });
    job = nullptr;
    (void)hand_back(hub, alive, std::move(op));
    mine->fetch_sub(1);
    running->fetch_sub(1);
  });
  if (!thread) {
    mine->fetch_sub(1);
    running_->fetch_sub(1);
    return false;
  }
  thread->detach();
  if (limits_.started) limits_.started("spec-request");
  return true;
}

}  // namespace brelk::specs
