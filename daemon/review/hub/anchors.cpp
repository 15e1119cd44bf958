/*
 * Keeps track of which files need their anchors checked and lets at most one job per file be out
 * at a time. A mark makes an idle entry wanted, ready lists it, send moves its thread ids into a
 * numbered record, and done or refused closes that record. An entry's in_flight number points into
 * sent_, so the two maps must change together. No lock is taken, so calls must not overlap.
 */
#include "daemon/review/hub/anchors.hpp"

namespace brelk::daemon::threads {

void AnchorSet::mark(Checks& c) {
  // A job already out may have read the file before this change, so the mark waits in again, and
  // done turns it into a new wish.
  if (c.in_flight) c.again = true;
  else c.wanted = true;
}

Checks& AnchorSet::insert(const AnchorKey& key) { return entries_[key]; }

void AnchorSet::insert_ids(const AnchorKey& key, const std::set<std::int64_t>& ids) {
  auto& c = entries_[key];
  c.ids.insert(ids.begin(), ids.end());
  mark(c);
}

// Unlike insert_ids this neither creates an entry nor marks one; the ids wait for the next send.
void AnchorSet::keep_ids(const AnchorKey& key, const std::set<std::int64_t>& ids) {
  if (auto it = entries_.find(key); it != entries_.end()) it->second.ids.insert(ids.begin(), ids.end());
}

void AnchorSet::request_folder(const FolderId& folder) {
  for (auto& [key, c] : entries_)
    if (key.first == folder) mark(c);
}

void AnchorSet::dropped(const AnchorKey& key) {
  if (auto it = entries_.find(key); it != entries_.end()) mark(it->second);
}

void AnchorSet::drop_wish(const AnchorKey& key) {
  if (auto it = entries_.find(key); it != entries_.end()) it->second.wanted = false;
}

// send moves the ids out of the entry, so those of a job in flight are looked up in its record.
bool AnchorSet::has_ids(const AnchorKey& key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (!it->second.ids.empty()) return true;
  if (!it->second.in_flight) return false;
  auto s = sent_.find(*it->second.in_flight);
  return s != sent_.end() && !s->second.ids.empty();
}

const Checks* AnchorSet::find(const AnchorKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<AnchorKey> AnchorSet::ready() const {
  std::vector<AnchorKey> out;
  for (const auto& [key, c] : entries_)
    if (c.wanted && !c.in_flight) out.push_back(key);
  return out;
}

std::optional<std::uint64_t> AnchorSet::send(const AnchorKey& key, std::int64_t epoch,
                                             std::chrono::steady_clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.in_flight) return std::nullopt;
  // The count survives rebuild, so a number is not reused and a late answer to an old job finds no
  // record. The first job is 2^62 + 1, the next 2^62 + 2.
  const std::uint64_t job = kFirstJob + count_++;
  auto& c = it->second;
  sent_[job] = SentCheck{key, std::move(c.ids), c.wanted, now, epoch};
  // A moved-from set has no promised content, so it is emptied before new ids gather here during
  // the flight.
  c.ids.clear();
  c.in_flight = job;
  c.wanted = false;
  c.again = false;
  return job;
}

std::optional<SentCheck> AnchorSet::done(std::uint64_t job) {
  auto s = sent_.find(job);
  if (s == sent_.end()) return std::nullopt;
  SentCheck record = std::move(s->second);
  sent_.erase(s);
  auto it = entries_.find(record.key);
  // The record is already erased here, so a stale job leaves nothing behind and doesn't disturb
  // the entry's current job.
  if (it == entries_.end() || it->second.in_flight != job) return std::nullopt;
  it->second.in_flight.reset();
  if (it->second.again) {
    it->second.wanted = true;
    it->second.again = false;
  }
  return record;
}

void AnchorSet::refused(std::uint64_t job) {
  auto s = sent_.find(job);
  if (s == sent_.end()) return;
  SentCheck record = std::move(s->second);
  sent_.erase(s);
  auto it = entries_.find(record.key);
  if (it == entries_.end()) return;
  it->second.in_flight.reset();
  it->second.wanted = true;
  // The ids are merged, not assigned, because others may have arrived while the job was out.
  it->second.ids.insert(record.ids.begin(), record.ids.end());
}

void AnchorSet::remove(const AnchorKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Without this the record would outlive its entry and still show up in older_than and oldest.
  if (it->second.in_flight) sent_.erase(*it->second.in_flight);
  entries_.erase(it);
}

void AnchorSet::rebuild(const std::vector<AnchorKey>& keys) {
  entries_.clear();
  sent_.clear();
  for (const auto& k : keys) entries_[k];
}

std::vector<std::uint64_t> AnchorSet::older_than(std::chrono::steady_clock::time_point before) const {
  std::vector<std::uint64_t> out;
  // The map runs by job number, which is the order of sending. A job sent exactly at the limit is
  // left out.
  for (const auto& [job, s] : sent_)
    if (s.at < before) out.push_back(job);
  return out;
}

// Times are compared across all records, so the answer doesn't rest on job order; with nothing in
// flight it is empty.
std::optional<std::chrono::steady_clock::time_point> AnchorSet::oldest() const {
  std::optional<std::chrono::steady_clock::time_point> o;
  for (const auto& [job, s] : sent_)
    if (!o || s.at < *o) o = s.at;
  return o;
}

std::optional<AnchorKey> AnchorSet::find_sent(std::uint64_t job) const {
  auto s = sent_.find(job);
  if (s == sent_.end()) return std::nullopt;
  return s->second.key;
}

std::vector<AnchorKey> AnchorSet::keys() const {
  std::vector<AnchorKey> out;
  for (const auto& [k, c] : entries_) out.push_back(k);
  return out;
}

}  // namespace brelk::daemon::threads
