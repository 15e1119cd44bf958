// The file index's thread loop and the shared listing permits.
#include "daemon/search/index_thread.hpp"

#include "platform/thread.hpp"

namespace brelk::search::index {

// ---- permits

std::shared_ptr<Permits> Permits::make(std::size_t limit, Clock::duration lease) {
  return std::shared_ptr<Permits>(new Permits(limit, lease));
}

Permits::Permit::~Permit() {
  // A moved-from permit has a null owner, so only the last one to hold the id releases it.
  if (owner_) owner_->release(id_);
}

// Callers move the list out under the lock and call this after unlocking, so m_ is not held while
// an inbox is offered to.
void Permits::wake(std::vector<Inbox> waiters) {
  for (auto& w : waiters) (void)w.offer(msg::Wake{});
}

std::optional<Permits::Permit> Permits::try_acquire() {
  std::vector<Inbox> woken;
  std::optional<std::uint64_t> id;
  {
    std::lock_guard g(m_);
    const auto now = Clock::now();
    const auto before = holders_.size();
    // A stale holder loses its slot here. Its own release later finds no such id and wakes nobody;
    // as ids are not reused, it cannot free another holder's slot.
    std::erase_if(holders_, [&](const auto& h) { return now - h.second >= lease_; });
    if (holders_.size() != before) woken = std::move(waiters_), waiters_.clear();
    if (holders_.size() < limit_) {
      id = ++next_id_;
      holders_.emplace(*id, now);
      peak_ = std::max(peak_, holders_.size());
    }
  }
  wake(std::move(woken));
  if (!id) return std::nullopt;
  return Permit(shared_from_this(), *id);
}

void Permits::release(std::uint64_t id) {
  std::vector<Inbox> woken;
  {
    std::lock_guard g(m_);
    // Everyone waiting is woken for one free slot and leaves the list; those that lose the race
    // must register again.
    if (holders_.erase(id) > 0) woken = std::move(waiters_), waiters_.clear();
  }
  wake(std::move(woken));
}

void Permits::add_waiter(Inbox waiter) {
  std::lock_guard g(m_);
  waiters_.push_back(std::move(waiter));
}

std::optional<Permits::Clock::duration> Permits::shortest_lease() const {
  std::lock_guard g(m_);
  if (holders_.empty()) return std::nullopt;
  const auto now = Clock::now();
  Clock::duration best = Clock::duration::max();
  for (const auto& [id, start] : holders_) {
    // With a 30 s lease, a holder that started 12 s ago has 18 s left; an overdue one counts as
    // zero.
    const auto left = start + lease_ <= now ? Clock::duration::zero() : start + lease_ - now;
    best = std::min(best, left);
  }
  return best;
}

std::size_t Permits::in_use() const {
  std::lock_guard g(m_);
  return holders_.size();
}

std::size_t Permits::peak() const {
  std::lock_guard g(m_);
  return peak_;
}

// ---- the thread

namespace {

struct Loop {
  Index index;
  BoundedReceiver<Msg> rx;
  Inbox own;  // given to the permits while this index waits for one
  std::shared_ptr<Flags> flags;
  std::shared_ptr<Permits> permits;
  Outlet outlet;
  std::chrono::milliseconds idle;
  // True while `own` may stand in the permits' waiter list, so that it is not added twice; a Wake
  // clears it.
  bool permit_registered = false;
  bool permit_waiting = false;

  std::optional<Permits::Permit> permit() {
    if (auto p = permits->try_acquire()) return p;
    if (permit_registered) return std::nullopt;
    permits->add_waiter(own);
    permit_registered = true;
    return permits->try_acquire();  // one freed in between is not missed
  }

  // False when the hub is gone.
  bool notice() {
    if (!index.notice_pending) return true;
    index.notice_pending = false;
    return outlet(answer::Done{});
  }

  bool no_message() {
    if (index.partial()) {
      auto p = permit();
      if (!p) {
        permit_waiting = true;
      } else {
        permit_waiting = false;
        const bool ended = index.step();
        // The permit covers a single listing and goes back before the notice, so other indexes get
        // turns between folders.
        p.reset();
        if (ended && index.walking) {
          index.walking = false;
          index.notice_pending = true;
        }
      }
    }
    return notice();
  }

  void begin(const std::vector<std::string>& skip, bool room) {
    std::optional<Permits::Permit> held;
    index.begin_request(skip, room, [&] {
      held = permit();
      return held.has_value();
    });
  }

  bool on(Msg& m) {
    if (auto* s = std::get_if<msg::Search>(&m)) {
      begin(s->skip, s->room);
      return outlet(answer::Found{s->id, index.search(s->query, s->check)});
    }
    if (auto* f = std::get_if<msg::Files>(&m)) {
      begin(f->skip, f->room);
      return outlet(answer::Files{index.snapshot(), index.partial(), index.capped(), f->tag});
    }
    if (auto* c = std::get_if<msg::Changed>(&m)) {
      index.changed(c->paths, c->lost);
      return notice();
    }
    permit_registered = false;  // Wake: a permit may be free
    permit_waiting = false;
    return true;
  }

  void run() {
    while (!flags->stop.load()) {
      // The flag is taken before the rescan, so a notice refused while the rescan runs sets it
      // again for the next pass.
      if (flags->missed.exchange(false)) {
        index.rescan();
        if (!notice()) return;
      }
      std::optional<Msg> m;
      if (index.partial() && permit_waiting) {
        if (const auto lease = permits->shortest_lease()) {
          // On a timeout m stays empty and no_message tries again; try_acquire then drops the
          // stale holder.
          m = rx.recv_for(*lease);
        } else {
          // With no holder left, no release would send a Wake, so both flags are cleared and the
          // permit is tried at once.
          permit_registered = false;
          permit_waiting = false;
        }
      } else if (index.partial()) {
        // This does not wait: a queued message goes before the next folder, so requests are
        // answered between listings.
        m = rx.try_recv();
      } else {
        m = rx.recv_for(idle);
        // Idle: the thread ends unless a message came meanwhile. The flag is set before the
        // inbox closes, so whoever finds it closed also finds why.
        if (!m && !flags->stop.load()) {
          flags->idled = true;
          if (rx.close_if_empty()) return;
          flags->idled = false;
          continue;
        }
      }
      // Checked again because stop may have been set during the wait; a message just received is
      // then dropped.
      if (flags->stop.load()) return;
      if (!(m ? on(*m) : no_message())) return;
    }
  }
};

}  // namespace

SysResult<IndexHandle> IndexHandle::spawn(std::string path, std::unique_ptr<Lister> lister, Outlet outlet,
                                          Counters counters, std::shared_ptr<Permits> permits, Limits limits,
                                          std::chrono::milliseconds idle) {
  auto [tx, rx] = bounded<Msg>(kInboxCapacity);
  auto flags = std::make_shared<Flags>();
  // The loop keeps a copy of tx for the permits, so dropping the handle's sender still leaves the
  // inbox with one; the stop flag is what ends the thread.
  std::shared_ptr<Loop> loop(new Loop{Index(std::move(path), std::move(lister), counters, limits), std::move(rx), tx,
                                      flags, std::move(permits), std::move(outlet), idle});
  auto t = thread::spawn("file-index", [loop]() mutable {
    thread::run_guarded([&] { loop->run(); });
    auto flags = loop->flags;
    loop.reset();  // the index gives its count back before it says it ended
    flags->alive = false;
  });
  if (!t) return std::unexpected(t.error());
  t->detach();
  IndexHandle h;
  h.inbox_ = std::move(tx);
  h.flags_ = std::move(flags);
  h.counters_ = std::move(counters);
  return h;
}

void IndexHandle::changed(const std::vector<std::string>& paths, bool lost) const {
  if (!flags_) return;
  if (inbox_.offer(msg::Changed{paths, lost}) != Offer::taken) flags_->missed = true;
}

IndexHandle::~IndexHandle() {
  if (!flags_) return;
  // Set before the Wake, so a thread woken by it finds stop. If a full inbox refuses the Wake, the
  // message received instead leads to the same check.
  flags_->stop = true;
  (void)inbox_.offer(msg::Wake{});
}

}  // namespace brelk::search::index
