/*
 * Runs a lease table for status reads and drives it from the hub. A change marks a slot dirty,
 * steps turns dirty slots into numbered leases, pump hands each started lease to the key's worker
 * thread, and settle passes the result to done, which decides whether it is sent. Live slots and
 * orphans together hold the permits. Nothing here locks, so calls on one StatusState must not
 * overlap.
 */
#include "git/status_service.hpp"

#include <algorithm>
#include <tuple>

namespace brelk::git::statuses {

void Statuses::orphan(const std::string& key, const Slot& s) {
  // A lapsed lease is left out, because its permit is already back in the pool.
  if (s.leased_at && s.live) orphans_[{key, s.lease}] = *s.leased_at;
}

void Statuses::changed(const std::string& key, std::uint64_t identity, Instant now) {
  auto [it, made] = slots_.try_emplace(key);
  Slot& s = it->second;
  if (made) s.identity = identity;
  if (s.identity != identity) {
    orphan(key, s);
    s.leased_at.reset();
    s.live = false;
    s.changed_at.reset();
    s.not_before.reset();
    s.last.reset();
    s.identity = identity;
  }
  s.dirty = true;
  // The first unread change keeps its time, so a folder that changes without pause holds its place
  // in the queue: after changes at 0 s and 5 s it still queues as 0 s.
  if (!s.changed_at) s.changed_at = now;
}

int Statuses::in_use() const {
  int n = static_cast<int>(orphans_.size());
  for (auto& [k, s] : slots_) n += s.leased_at && s.live;
  return n;
}

std::vector<Step> Statuses::steps(Instant now, const Wanted& wanted) {
  std::vector<Step> out;
  for (auto& [k, s] : slots_) {
    if (s.leased_at && s.live && *s.leased_at + lease_time <= now) {
      // Clearing live frees the permit, but leased_at stays set, so the key starts no second read
      // until done, release or a new identity clears it. The last bytes go because pump sends
      // "reading"; a late result then counts as new even when it is the same.
      s.live = false;
      s.last.reset();
      out.push_back({Step::Kind::Lapsed, k, s.lease});
    }
  }
  // Orphans lapse without a Step, and before the free permits are counted, so this call can
  // already reuse theirs.
  for (auto it = orphans_.begin(); it != orphans_.end();)
    it = it->second + lease_time <= now ? orphans_.erase(it) : std::next(it);
  int free = std::max(0, kPermits - in_use());
  std::vector<std::tuple<Instant, std::string>> candidates;
  for (auto& [k, s] : slots_)
    if (s.dirty && !s.leased_at && (!s.not_before || *s.not_before <= now) && wanted(k))
      candidates.emplace_back(s.changed_at.value_or(now), k);
  std::sort(candidates.begin(), candidates.end());
  for (int i = 0; i < free && i < static_cast<int>(candidates.size()); ++i) {
    Slot& s = slots_[std::get<1>(candidates[i])];
    s.lease = next_++;
    s.leased_at = now;
    s.live = true;
    // Cleared at the start, not in done: a change during the read marks the slot dirty again and
    // so leads to another read.
    s.dirty = false;
    s.changed_at.reset();
    out.push_back({Step::Kind::Start, std::get<1>(candidates[i]), s.lease});
  }
  return out;
}

int Statuses::done(const std::string& key, std::uint64_t lease, Instant now, Bytes bytes) {
  // Returns the permit of an orphaned read, although the call then answers 2.
  orphans_.erase({key, lease});
  auto it = slots_.find(key);
  if (it == slots_.end() || !it->second.leased_at || it->second.lease != lease) return 2;
  Slot& s = it->second;
  auto took = now - *s.leased_at;
  s.leased_at.reset();
  s.live = false;
  // A read of 120 ms is followed by a pause of 300 ms, one of 2 s by a pause of 2 s.
  s.not_before = now + std::max<Clock::duration>(took, kMinGap);
  bool same = (s.last == nullptr && bytes == nullptr) || (s.last && bytes && *s.last == *bytes);
  s.last = std::move(bytes);
  return same ? 0 : 1;
}

void Statuses::release(const std::string& key, std::uint64_t lease) {
  orphans_.erase({key, lease});
  auto it = slots_.find(key);
  if (it != slots_.end() && it->second.leased_at && it->second.lease == lease) {
    it->second.leased_at.reset();
    it->second.live = false;
  }
}

std::optional<Clock::duration> Statuses::wait(Instant now, const Wanted& wanted) const {
  std::optional<Instant> best;
  auto take = [&](Instant t) {
    if (!best || t < *best) best = t;
  };
  for (auto& [k, s] : slots_)
    if (s.leased_at && s.live) take(*s.leased_at + lease_time);
  for (auto& [k, t] : orphans_) take(t + lease_time);
  // While no permit is free, the end of a pause cannot start a read, so only lease ends count.
  if (in_use() < kPermits)
    for (auto& [k, s] : slots_)
      if (s.dirty && !s.leased_at && s.not_before && wanted(k)) take(*s.not_before);
  if (!best) return std::nullopt;
  return *best <= now ? Clock::duration::zero() : *best - now;
}

void Statuses::retain(const std::set<std::string>& paths) {
  for (auto it = slots_.begin(); it != slots_.end();) {
    if (paths.count(it->first)) {
      ++it;
      continue;
    }
    orphan(it->first, it->second);
    it = slots_.erase(it);
  }
}

void Statuses::drop_last(const std::string& key) {
  if (auto it = slots_.find(key); it != slots_.end()) it->second.last.reset();
}

const Slot* Statuses::slot(const std::string& key) const {
  auto it = slots_.find(key);
  return it == slots_.end() ? nullptr : &it->second;
}

namespace {

Bytes shared(std::string_view text) { return std::make_shared<const std::string>(text); }

}  // namespace

void pump(StatusState& state, StatusHub& hub, Instant now) {
  const auto& paths = hub.folder_paths();
  state.statuses.retain(paths);
  // Erasing a thread closes its inbox; its worker finishes the job it has and then leaves.
  for (auto it = state.threads.begin(); it != state.threads.end();)
    it = paths.count(it->first) ? std::next(it) : state.threads.erase(it);

  auto steps = state.statuses.steps(now, [&](const std::string& k) { return hub.status_wanted(k); });
  for (auto& step : steps) {
    if (step.kind != Step::Kind::Lapsed) continue;
    hub.log("a status read passed its lease, so its permit returns to the pool");
    hub.lapsed(step.key);
    hub.send_status(step.key, shared(kReading));
  }
  for (auto& step : steps) {
    if (step.kind != Step::Kind::Start) continue;
    StatusJob job = hub.job_for(step.key, step.lease);
    job.key = step.key;
    job.lease = step.lease;
    bool taken = false;
    // A worker that idled out hands the job back, and the second attempt offers it to a new
    // thread. A full inbox does not return the job, so that case ends the loop.
    for (int attempt = 0; attempt < 2 && !taken; ++attempt) {
      auto it = state.threads.find(step.key);
      if (it == state.threads.end()) {
        auto t = hub.spawn_thread(step.key);
        if (!t) {
          hub.log("no thread for a status read: " + t.error().message());
          break;
        }
        it = state.threads.emplace(step.key, std::move(*t)).first;
      }
      auto offered = it->second.offer(std::move(job));
      if (offered.kind == StatusThread::Offer::Kind::Accepted) {
        taken = true;
      } else if (offered.kind == StatusThread::Offer::Kind::Full) {
        hub.log("a status thread does not answer, so a status read waits for the next change");
        break;
      } else {
        state.threads.erase(it);
        job = std::move(offered.job);  // given back: offer it once more to a new thread
      }
    }
    if (!taken) {
      // This frees the permit without setting dirty, so the key is read again only after another
      // call to changed.
      state.statuses.release(step.key, step.lease);
      hub.changes_read_lost(step.key);
    }
  }
}

void settle(StatusState& state, StatusHub& hub, const StatusDone& result, Instant now) {
  // A folder without a repository settles on a final empty list instead of "reading".
  Bytes bytes = result.bytes ? result.bytes : shared(kNoRepository);
  int outcome = state.statuses.done(result.key, result.lease, now, bytes);
  if (outcome == 2) return;
  if (result.operation != Operation::NoRepository) {
    Facts f{result.operation == Operation::InProgress, result.conflicts};
    auto it = state.facts.find(result.key);
    if (it == state.facts.end() || it->second != f) {
      state.facts[result.key] = f;
      hub.facts_changed();
    }
  } else if (!result.bytes && state.facts.erase(result.key)) {
    // A NoRepository result that carries bytes leaves the stored facts alone, and without stored
    // facts erase gives 0 and no notice goes out.
    hub.facts_changed();
  }
  if (result.total) state.counts[result.key] = *result.total;
  if (outcome == 1) hub.send_status(result.key, bytes);
}

Bytes watch_status(StatusState& state, const std::string& key, std::uint64_t identity, Instant now) {
  const Slot* s = state.statuses.slot(key);
  // While a read runs, dirty is already cleared, so the earlier bytes may be given here; settle
  // sends the new ones if they differ.
  if (s && s->last && !s->dirty && s->identity == identity) return s->last;
  state.statuses.changed(key, identity, now);
  // The last bytes are dropped, so the read that follows is sent even when it is the same.
  state.statuses.drop_last(key);
  return shared(kReading);
}

}  // namespace brelk::git::statuses
