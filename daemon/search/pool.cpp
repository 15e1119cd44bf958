// The text scan pool: the worker loop, deferral of a key's units, reaping of stuck units.
#include "daemon/search/pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "platform/thread.hpp"

namespace brelk::search {

using Clock = std::chrono::steady_clock;

namespace pool_detail {

// The scan's whole state in one counter: its units in flight, and kDone once its cursors ran out
// after the close. Exactly one change of the counter reaches "done, nothing in flight", so the
// close and the last unit, on whatever threads, never both run on_done and never both miss it.
constexpr std::uint64_t kDone = std::uint64_t{1} << 63;

struct Active {
  Token token;
  std::uint64_t start = 0;
  std::mutex queue_lock;  // after the pool's lock
  std::deque<Cursor> cursors;
  std::vector<Cursor> spent;  // ran out or failed; kept for the units they gave, which may still run
  std::optional<Work> pending;
  bool closed = false;
  std::atomic<std::uint64_t> state{0};
  std::mutex done_lock;
  std::move_only_function<void()> on_done;
  std::set<std::string> finished;  // keys of which a unit of this search has finished (pool lock)

  bool live() const { return token->load(std::memory_order_acquire) == start; }
  void run_done() {
    std::move_only_function<void()> f;
    {
      std::lock_guard g(done_lock);
      f = std::move(on_done);
      on_done = nullptr;
    }
    if (f) thread::run_guarded([&] { f(); });
  }
};

struct Running {
  const std::string* key = nullptr;  // the running worker's copy, alive as long as the record
  Clock::time_point start;
  std::uint64_t seq = 0;
  const Active* active = nullptr;  // the running worker holds it for as long as the record lives
  bool stuck = false;
  bool replaced = false;
};

struct Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Active>> queue;  // scans with work, in turn order
  std::vector<Running> running;
  Clock::duration stall{};
  std::size_t stuck = 0;
  std::uint64_t seq = 0;
  std::size_t base = 0;  // workers that make up the pool's size (a replacement takes a stuck one's place)
  Clock::duration idle{};
  Pool::Release release;
  bool quit = false;
  std::size_t alive = 0;  // text-scan threads
  std::condition_variable gone;
};

}  // namespace pool_detail

namespace {

using pool_detail::Active;
using pool_detail::kDone;
using pool_detail::Shared;

void work(const std::shared_ptr<Shared>& s);

// Starts one worker; `alive` was already counted for it under the lock.
void spawn_worker(const std::shared_ptr<Shared>& s) {
  auto t = thread::spawn("text-scan", [s] { work(s); });
  if (t) {
    t->detach();
    return;
  }
  // A thread that cannot start leaves the pool smaller; nothing else is said.
  std::lock_guard g(s->lock);
  --s->alive;
  s->gone.notify_all();
}

// Under the pool lock: whether a unit of `key` of scan `a` must wait.
bool deferred(const Shared& s, Active& a, const std::string& key, Clock::time_point now) {
  for (const auto& r : s.running) {
    if (*r.key == key && (r.stuck || now - r.start >= s.stall / 4)) return true;
  }
  if (a.finished.contains(key)) return false;
  return std::any_of(s.running.begin(), s.running.end(),
                     [&](const auto& r) { return r.active == &a && *r.key == key; });
}

// Under the scan's queue lock: its next unit, or none when its cursors ran out.
std::optional<Work> next_unit(Active& a) {
  if (a.pending) {
    std::optional<Work> w = std::move(a.pending);
    a.pending.reset();
    return w;
  }
  while (!a.cursors.empty()) {
    std::optional<Work> w;
    const bool ok = thread::run_guarded([&] { w = a.cursors.front()(); });
    if (ok && w) return w;
    // Exhausted, or it failed: its units may still be running.
    a.spent.push_back(std::move(a.cursors.front()));
    a.cursors.pop_front();
  }
  return std::nullopt;
}

void work(const std::shared_ptr<Shared>& s) {
  std::unique_lock lk(s->lock);
  while (!s->quit) {
    std::vector<std::shared_ptr<Active>> complete;
    std::optional<Work> unit;
    std::shared_ptr<Active> owner;
    const std::size_t round = s->queue.size();
    const auto now = Clock::now();
    for (std::size_t k = 0; k < round && !s->queue.empty(); ++k) {
      auto a = std::move(s->queue.front());
      s->queue.pop_front();
      if (!a->live()) continue;  // cancelled: it leaves the queue
      std::optional<Work> w;
      {
        std::lock_guard q(a->queue_lock);
        w = next_unit(*a);
        if (!w) {
          if (a->closed) {
            const auto before = a->state.fetch_or(kDone);
            if (before == 0) complete.push_back(a);
          } else {
            s->queue.push_back(a);  // more cursors may come
          }
          continue;
        }
        if (deferred(*s, *a, w->key.text(), now)) {
          a->pending = std::move(w);
          s->queue.push_back(std::move(a));
          continue;
        }
      }
      s->queue.push_back(a);
      a->state.fetch_add(1);
      unit = std::move(w);
      owner = std::move(a);
      break;
    }
    if (!complete.empty()) {
      lk.unlock();
      for (auto& a : complete) a->run_done();
      complete.clear();
      lk.lock();
      if (!unit) continue;
    }
    if (!unit) {
      // Nothing to run now: a unit that finishes or a new scan wakes us. After the idle span with
      // no scan queued (a cancelled one leaves at the round that follows) the worker ends. That
      // is decided under the pool's lock, which a new scan takes to queue itself: a scan queued
      // after it sees the pool smaller and starts a worker.
      if (s->wake.wait_for(lk, s->idle) == std::cv_status::timeout && s->queue.empty() && !s->quit) {
        --s->base;
        break;
      }
      continue;
    }

    const std::uint64_t seq = ++s->seq;
    const Key held = std::move(unit->key);
    const std::string& key = held.text();
    // The round's instant stands for the unit's start: it was taken a moment before, under this
    // same hold of the lock.
    s->running.push_back({&key, now, seq, owner.get()});
    lk.unlock();
    thread::run_guarded([&] { unit->job(); });
    unit.reset();
    lk.lock();
    // Ending a unit and taking the next one take the pool's lock once; the key counts as finished
    // for this search in the same hold that removes the unit's record.
    const bool was_finished = !owner->finished.insert(key).second;

    const auto it = std::find_if(s->running.begin(), s->running.end(), [&](const auto& r) { return r.seq == seq; });
    const bool stuck = it->stuck;
    const bool replaced = it->replaced;
    const bool slow = !stuck && Clock::now() - it->start >= s->stall / 4;
    s->running.erase(it);
    bool release = false;
    if (stuck) {
      if (s->stuck > 0) --s->stuck;
      release = std::none_of(s->running.begin(), s->running.end(),
                             [&](const auto& r) { return *r.key == key && r.stuck; });
    }
    const bool done = owner->state.fetch_sub(1) == (kDone | 1);
    if (done || (release && s->release)) {
      // on_done and release run with no lock held.
      lk.unlock();
      if (done) owner->run_done();
      owner.reset();
      if (release && s->release) s->release(key);
      lk.lock();
    }
    owner.reset();
    // A unit of a key already finished, neither stuck nor slow, can have freed nothing deferred.
    if (!(was_finished && !stuck && !slow)) s->wake.notify_all();
    if (replaced) break;
  }
  --s->alive;
  s->gone.notify_all();
}

}  // namespace

void ScanHandle::push(Cursor cursor) const {
  {
    std::lock_guard g(shared_->lock);
    std::lock_guard q(active_->queue_lock);
    if (!active_->closed) active_->cursors.push_back(std::move(cursor));
  }
  shared_->wake.notify_all();
}

void ScanHandle::close() const {
  {
    std::lock_guard g(shared_->lock);
    std::lock_guard q(active_->queue_lock);
    active_->closed = true;
  }
  shared_->wake.notify_all();
}

namespace {

// Every worker takes the pool's lock around each file it reads, and holds it for well under a
// microsecond. A worker that finds it taken spins a little before it sleeps: going to sleep and
// being woken costs more than the wait, and on a busy machine a woken worker must also wait for
// a processor while the files stay unread.
void spin_before_sleeping(std::mutex& m) {
  pthread_mutexattr_t kind;
  if (::pthread_mutexattr_init(&kind) != 0) return;
  if (::pthread_mutexattr_settype(&kind, PTHREAD_MUTEX_ADAPTIVE_NP) == 0) ::pthread_mutex_init(m.native_handle(), &kind);
  ::pthread_mutexattr_destroy(&kind);
}

}  // namespace

Pool Pool::with_release(std::size_t parallelism, std::chrono::steady_clock::duration stall, Release release,
                       std::chrono::steady_clock::duration idle) {
  Pool p;
  p.shared_ = std::make_shared<Shared>();
  spin_before_sleeping(p.shared_->lock);  // before any thread can see the lock
  p.shared_->stall = stall;
  p.shared_->idle = idle;
  p.shared_->release = std::move(release);
  p.workers_ = std::clamp<std::size_t>(parallelism / 2, 1, kMostWorkers);
  return p;
}

Pool::~Pool() {
  if (!shared_) return;
  std::unique_lock lk(shared_->lock);
  shared_->quit = true;
  shared_->wake.notify_all();
  shared_->gone.wait(lk, [&] {
    const auto hung = std::count_if(shared_->running.begin(), shared_->running.end(),
                                    [](const auto& r) { return r.stuck; });
    return shared_->alive <= static_cast<std::size_t>(hung);
  });
}

std::optional<ScanHandle> Pool::start_with(Token token, std::uint64_t value, std::move_only_function<void()> on_done) {
  auto a = std::make_shared<Active>();
  a->token = std::move(token);
  a->start = value;
  std::size_t spawn = 0;
  {
    std::lock_guard g(shared_->lock);
    if (shared_->stuck > kMostReplacements) return std::nullopt;  // on_done dropped unrun
    a->on_done = std::move(on_done);
    shared_->queue.push_back(a);
    if (shared_->base < workers_) {
      spawn = workers_ - shared_->base;
      shared_->base = workers_;
      shared_->alive += spawn;
    }
  }
  for (std::size_t k = 0; k < spawn; ++k) spawn_worker(shared_);
  shared_->wake.notify_all();
  return ScanHandle(shared_, std::move(a));
}

std::vector<std::string> Pool::reap() {
  std::vector<std::string> keys;
  std::size_t spawn = 0;
  {
    std::lock_guard g(shared_->lock);
    const auto now = Clock::now();
    for (auto& r : shared_->running) {
      if (r.stuck || now - r.start < shared_->stall) continue;
      r.stuck = true;
      keys.push_back(*r.key);
      if (++shared_->stuck <= kMostReplacements) {
        r.replaced = true;
        ++spawn;
      }
    }
    std::erase_if(shared_->queue, [](const auto& a) { return !a->live(); });
    shared_->alive += spawn;
  }
  for (std::size_t k = 0; k < spawn; ++k) spawn_worker(shared_);
  return keys;
}

std::size_t Pool::threads() const {
  std::lock_guard g(shared_->lock);
  return shared_->alive;
}

std::size_t Pool::processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<std::size_t>(n);
  }
  if (const long n = sysconf(_SC_NPROCESSORS_ONLN); n > 0) return static_cast<std::size_t>(n);
  return 2;
}

}  // namespace brelk::search
