/*
 * Holds the waiting jobs and tool sinks in two maps keyed by number; taking or expiring an item
 * also erases it, so it is handed out once. wait() and the two expired calls agree on the
 * boundary: a deadline equal to `now` gives a wait of zero and counts as expired. Check slots are
 * separate: one atomic counter, shared by pointer, goes up in Checks::take and down when a slot is
 * released.
 */
#include "daemon/projects/queue.hpp"

#include <algorithm>

namespace brelk::daemon::projects {

namespace {

Clock::duration left(Clock::time_point deadline, Clock::time_point now) {
  return deadline > now ? deadline - now : Clock::duration::zero();
}

}  // namespace

std::uint64_t Projects::push(Entry entry) {
  const auto number = ++count_;
  waiting_.insert_or_assign(number, std::move(entry));
  return number;
}

std::optional<Entry> Projects::take(std::uint64_t number) {
  auto it = waiting_.find(number);
  if (it == waiting_.end()) return std::nullopt;
  Entry out = std::move(it->second);
  waiting_.erase(it);
  return out;
}

std::vector<Entry> Projects::expired(Clock::time_point now) {
  std::vector<Entry> out;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.deadline <= now) {
      out.push_back(std::move(it->second));
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::optional<Clock::duration> Projects::wait(Clock::time_point now) const {
  std::optional<Clock::duration> best;
  auto consider = [&](Clock::time_point deadline) {
    const auto d = left(deadline, now);
    if (!best || d < *best) best = d;
  };
  for (const auto& [n, e] : waiting_) consider(e.deadline);
  for (const auto& [n, deadline] : sinks_) consider(deadline);
  return best;
}

std::uint64_t Projects::push_sink(Clock::time_point deadline) {
  const auto number = kFirstSink + sink_count_++;
  sinks_.insert_or_assign(number, deadline);
  return number;
}

bool Projects::take_sink(std::uint64_t number) { return sinks_.erase(number) > 0; }

std::vector<std::uint64_t> Projects::expired_sinks(Clock::time_point now) {
  std::vector<std::uint64_t> out;
  for (auto it = sinks_.begin(); it != sinks_.end();) {
    if (it->second <= now) {
      out.push_back(it->first);
      it = sinks_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

CheckSlot& CheckSlot::operator=(CheckSlot&& other) noexcept {
  if (this != &other) {
    // The slot held so far goes back first; overwriting the pointer alone would leave its count
    // raised for good.
    release();
    counter_ = std::move(other.counter_);
  }
  return *this;
}

CheckSlot::~CheckSlot() { release(); }

void CheckSlot::release() {
  // A moved-from slot has no counter, so it gives nothing back.
  if (counter_) counter_->fetch_sub(1);
  counter_.reset();
}

std::optional<CheckSlot> Checks::take() {
  int now = counter_->load();
  while (now < kLimit) {
    // A failed exchange loads the current count into `now`, so the limit is tested again: of two
    // threads that both read 3, one gets the slot and the other then sees 4 and gets none.
    if (counter_->compare_exchange_weak(now, now + 1)) return CheckSlot(counter_);
  }
  return std::nullopt;
}

}  // namespace brelk::daemon::projects
