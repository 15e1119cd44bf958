#pragma once
// When each read target of the pull requests is due. Plain data owned by the hub: no clock, no
// input or output. Every time is the hub clock in milliseconds (never 0 for a real time); "never"
// is the largest value and every sum saturates at it.
//
//   sync(targets)          the order and entries follow the given list (new targets due at once).
//   start / done           a read was handed out / ended with an outcome or a failure class.
//   done_neutral           a target ended without running gh (nothing to read): due again like
//                          after a success, but a shared pause and a back-off stay as they are.
//   unknown                GitHub had not computed mergeability yet: at most two quick re-reads.
//   make_due / all_due / focus_gained / set_active
//   due(now, focused, mark)  what to read now: at most 30 targets by due time, mark false first;
//                          while gh is missing or logged out, one probe every 10 minutes.
//   next_wake(now, focused)  when due may next give something.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "daemon/pulls/fold.hpp"

namespace brelk::pulls::schedule {

using Time = std::uint64_t;
inline constexpr Time kNever = std::numeric_limits<Time>::max();

inline Time add(Time a, Time b) { return a > kNever - b ? kNever : a + b; }

using failure::Class;

// What a successful read found.
enum class Outcome : std::uint8_t { none = 0, open = 1, finished = 2 };

inline constexpr std::size_t kMaxDue = 30;

struct Target {
  std::optional<Time> open_at;
  std::optional<Time> done_at;
  std::optional<Time> started_at;
  std::optional<Time> forced_due;
  Time not_before = 0;
  Time gap = 15000;
  std::uint32_t failures = 0;
  bool running = false;
  std::optional<Outcome> outcome;
  std::uint8_t unknowns = 0;

  Time due_at(Time now, bool focused) const {
    Time interval = focused ? 60000 : 300000;
    if (outcome == Outcome::none) {
      interval = 300000;
    } else if (outcome == Outcome::finished) {
      if (!(open_at && now < add(*open_at, 600000))) interval = 900000;
    }
    Time base = done_at ? add(*done_at, interval) : 0;
    if (forced_due) {
      base = std::min(base, *forced_due);
      if (started_at) base = std::max(base, add(*started_at, gap));
      return std::max(base, not_before);
    }
    if (done_at) return std::max(base, not_before);
    if (started_at) base = std::max(base, add(*started_at, gap));
    return std::max(base, not_before);
  }
};

template <class Key, class Hash = std::hash<Key>>
class Schedule {
 public:
  void sync(const std::vector<Key>& targets) {
    std::vector<Key> order;
    std::unordered_map<Key, Target, Hash> entries;
    for (const Key& k : targets) {
      if (entries.contains(k)) continue;
      auto old = entries_.find(k);
      entries.emplace(k, old == entries_.end() ? Target{} : old->second);
      order.push_back(k);
    }
    order_ = std::move(order);
    entries_ = std::move(entries);
  }

  void start(const Key& k, Time now) {
    if (Target* t = find(k)) {
      t->running = true;
      t->started_at = now;
      t->forced_due.reset();
    }
    if (probing_pause() && now >= retry_at_) retry_at_ = add(now, 600000);
  }

  // A read ended. `failed` false: `value` is the outcome (0, 1, 2); true: the failure class.
  void done(const Key& k, Time now, bool failed, std::uint8_t value) {
    Target* t = end(k, now);
    if (!t) return;
    if (!failed) {
      succeed(*t, now, static_cast<Outcome>(std::min<std::uint8_t>(value, 2)));
      t->failures = 0;
      t->not_before = 0;
      pause_.reset();
      offline_count_ = 0;
      return;
    }
    const Class c = value <= static_cast<std::uint8_t>(Class::error) ? static_cast<Class>(value) : Class::error;
    if (pause_for(c, now)) return;
    switch (c) {
      case Class::gh_missing:
      case Class::gh_login:
      case Class::rate_limit:
      case Class::offline:
        break;
      case Class::not_found:
        t->not_before = add(now, 900000);
        break;
      case Class::error:
        if (t->failures < std::numeric_limits<std::uint32_t>::max()) ++t->failures;
        t->not_before = add(now, t->failures <= 2 ? 300000 : 900000);
        break;
    }
  }

  void done_neutral(const Key& k, Time now, Outcome outcome) {
    if (Target* t = end(k, now)) succeed(*t, now, outcome);
  }

  void unknown(const Key& k, Time now) {
    Target* t = find(k);
    if (!t) return;
    const std::uint8_t before = t->unknowns;
    if (t->unknowns < 255) ++t->unknowns;
    if (before <= 1) t->forced_due = std::min(t->forced_due.value_or(kNever), add(now, 15000));
  }

  // A failure that holds for all of gh pauses every read; false for a class of one read.
  bool pause_for(Class c, Time now) {
    switch (c) {
      case Class::gh_missing:
      case Class::gh_login:
        pause_ = c;
        resume_at_ = kNever;
        retry_at_ = add(now, 600000);
        return true;
      case Class::rate_limit:
        pause_ = c;
        resume_at_ = add(now, 900000);
        retry_at_ = kNever;
        return true;
      case Class::offline: {
        const std::uint32_t n = std::min<std::uint32_t>(offline_count_, 8);
        if (offline_count_ < std::numeric_limits<std::uint32_t>::max()) ++offline_count_;
        resume_at_ = add(now, std::min<Time>(Time{60000} << n, 300000));
        retry_at_ = kNever;
        pause_ = c;
        return true;
      }
      default:
        return false;
    }
  }

  // A read that found every open pull request's mergeability ends the quick re-reads.
  void reset_unknowns(const Key& k) {
    if (Target* t = find(k)) t->unknowns = 0;
  }

  void make_due(const Key& k, Time now) {
    Target* t = find(k);
    if (!t) return;
    Time at = now;
    if (t->started_at) at = std::max(at, add(*t->started_at, t->gap));
    t->forced_due = std::min(t->forced_due.value_or(kNever), at);
  }

  void all_due(Time now) {
    for (const Key& k : order_) make_due(k, now);
  }

  void focus_gained(Time now) {
    if (pause_ == Class::offline) pause_.reset();
    all_due(now);
    pull_retry(now);
  }

  // Turning active makes every target due and brings a probe near, as focus does, but leaves
  // an "offline" pause to run out.
  void set_active(bool active, Time now) {
    const bool was = active_;
    active_ = active;
    if (active && !was) {
      all_due(now);
      pull_retry(now);
    }
  }

  template <class Mark>
  std::vector<Key> due(Time now, bool focused, Mark&& mark) const {
    if (!active_) return {};
    const bool free = !pause_ || now >= resume_at_;
    const bool probing = probing_pause() && now >= retry_at_;
    if (!free && !probing) return {};
    struct Row {
      Time due;
      bool mark;
      std::size_t pos;
      std::optional<Time> done;
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < order_.size(); ++i) {
      auto it = entries_.find(order_[i]);
      if (it == entries_.end() || it->second.running) continue;
      const Time d = it->second.due_at(now, focused);
      if (d > now) continue;
      rows.push_back({d, static_cast<bool>(mark(order_[i])), i, it->second.done_at});
    }
    std::vector<Key> out;
    if (free) {
      std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.due != b.due) return a.due < b.due;
        if (a.mark != b.mark) return !a.mark;
        return a.pos < b.pos;
      });
      for (std::size_t i = 0; i < rows.size() && i < kMaxDue; ++i) out.push_back(order_[rows[i].pos]);
      return out;
    }
    // Probing: the target read longest ago (never read first), one only.
    auto best = std::min_element(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if (a.done.has_value() != b.done.has_value()) return !a.done.has_value();
      if (a.done != b.done) return *a.done < *b.done;
      return a.pos < b.pos;
    });
    if (best != rows.end()) out.push_back(order_[best->pos]);
    return out;
  }

  std::optional<Time> next_wake(Time now, bool focused) const {
    if (!active_) return std::nullopt;
    std::optional<Time> limit;
    if (pause_ && now < resume_at_) limit = probing_pause() ? retry_at_ : resume_at_;
    std::optional<Time> best;
    for (const auto& [_, t] : entries_) {
      if (t.running) continue;
      const Time d = t.due_at(now, focused);
      if (!best || d < *best) best = d;
    }
    if (!best) return std::nullopt;
    return limit ? std::max(*best, *limit) : *best;
  }

  // gh was found again: no shared pause holds any more.
  void clear_pause() {
    pause_.reset();
    offline_count_ = 0;
  }

  // The least time between two starts of one target.
  void set_gap(const Key& k, Time gap) {
    if (Target* t = find(k)) t->gap = gap;
  }

  bool active() const { return active_; }
  std::optional<Class> pause() const { return pause_; }
  Time resume_at() const { return resume_at_; }
  Time retry_at() const { return retry_at_; }
  std::uint32_t offline_count() const { return offline_count_; }
  const std::vector<Key>& order() const { return order_; }
  const Target* entry(const Key& k) const {
    auto it = entries_.find(k);
    return it == entries_.end() ? nullptr : &it->second;
  }

 private:
  Target* find(const Key& k) {
    auto it = entries_.find(k);
    return it == entries_.end() ? nullptr : &it->second;
  }

  bool probing_pause() const { return pause_ == Class::gh_missing || pause_ == Class::gh_login; }

  Target* end(const Key& k, Time now) {
    Target* t = find(k);
    if (!t) return nullptr;
    t->running = false;
    t->done_at = now;
    return t;
  }

  static void succeed(Target& t, Time now, Outcome outcome) {
    t.outcome = outcome;
    if (outcome == Outcome::open) t.open_at = now;
  }

  void pull_retry(Time now) {
    if (probing_pause()) retry_at_ = std::min(retry_at_, add(now, 10000));
  }

  std::vector<Key> order_;
  std::unordered_map<Key, Target, Hash> entries_;
  Time resume_at_ = 0;
  Time retry_at_ = 0;
  std::optional<Class> pause_;
  std::uint32_t offline_count_ = 0;
  bool active_ = false;
};

}  // namespace brelk::pulls::schedule
