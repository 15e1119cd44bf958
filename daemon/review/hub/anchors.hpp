#pragma once
// The files whose threads may need re-anchoring, each with its own small state machine, and the
// check jobs in flight. Job numbers are 2^62 + 1 and up, apart from the file service's own.
//
// Marking an entry sets wanted when it is idle, again when it is in flight. An entry leaves the
// set only by remove or rebuild; a result for an entry that was removed or sent again is stale
// (done answers nothing).
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"

namespace brelk::daemon::threads {

using AnchorKey = std::pair<FolderId, std::string>;

struct Checks {
  std::optional<std::uint64_t> in_flight;  // the job out
  std::set<std::int64_t> ids;              // threads to include even when no longer live
  bool wanted = false;
  bool again = false;
};

struct SentCheck {
  AnchorKey key;
  std::set<std::int64_t> ids;
  bool wanted = false;
  std::chrono::steady_clock::time_point at;
  std::int64_t epoch = 0;
};

class AnchorSet {
 public:
  static constexpr std::uint64_t kFirstJob = (std::uint64_t{1} << 62) + 1;

  Checks& insert(const AnchorKey& key);
  void insert_ids(const AnchorKey& key, const std::set<std::int64_t>& ids);
  void keep_ids(const AnchorKey& key, const std::set<std::int64_t>& ids);
  void request_folder(const FolderId& folder);
  void dropped(const AnchorKey& key);
  void drop_wish(const AnchorKey& key);
  bool has_ids(const AnchorKey& key) const;
  bool contains(const AnchorKey& key) const { return entries_.contains(key); }
  const Checks* find(const AnchorKey& key) const;
  std::vector<AnchorKey> ready() const;
  std::optional<std::uint64_t> send(const AnchorKey& key, std::int64_t epoch, std::chrono::steady_clock::time_point now);
  std::optional<SentCheck> done(std::uint64_t job);
  void refused(std::uint64_t job);
  void remove(const AnchorKey& key);
  void rebuild(const std::vector<AnchorKey>& keys);
  // The jobs sent before `before`, oldest first.
  std::vector<std::uint64_t> older_than(std::chrono::steady_clock::time_point before) const;
  std::optional<std::chrono::steady_clock::time_point> oldest() const;
  bool is_job(std::uint64_t job) const { return sent_.contains(job); }
  // The key a job in flight checks.
  std::optional<AnchorKey> find_sent(std::uint64_t job) const;
  std::vector<AnchorKey> keys() const;

 private:
  void mark(Checks& c);
  std::map<AnchorKey, Checks> entries_;
  std::map<std::uint64_t, SentCheck> sent_;
  std::uint64_t count_ = 0;
};

}  // namespace brelk::daemon::threads
