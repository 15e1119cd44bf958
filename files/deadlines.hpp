#pragma once
// The deadlines of the jobs that the hub sends to file workers (hub thread only).
//
//   Deadlines::push(conn, id, kind, folder, path, from)  a new job number (1, 2, ...) with its
//       deadline 4 s after `from`.
//   wait(now)        time until the nearest deadline of a job that has not started; none.
//   arrived(job)     on time (was open), late (had expired) or unknown; the entry leaves.
//   expired(now)     forgets late entries 36 s past their deadline, then moves every open,
//                    not started entry whose deadline is not after `now` to late and returns
//                    them in ascending job number. A staging or write job is given up only by
//                    claiming its started flag (`claim`); one the worker claimed first never
//                    expires.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ids.hpp"

namespace brelk::filesvc {

using Instant = std::chrono::steady_clock::time_point;
using Started = std::shared_ptr<std::atomic<bool>>;
// Takes the flag for its caller (the worker that starts the job, or the hub that gives it up);
// false when the other side took it first.
inline bool claim(const Started& flag) {
  bool free = false;
  return flag->compare_exchange_strong(free, true, std::memory_order_acq_rel);
}

enum class Kind : std::uint8_t {
  FilesList, FileRead, GitDiff, GitStage, GitUnstage, FilesWrite, FileViewed, ViewedList, ViewedCheck,
  ThreadCreate, CreateThreads, AnchorCheck, PullPlace,
};
std::string_view name(Kind kind);

struct Open {
  std::uint64_t conn = 0;
  std::uint64_t id = 0;
  Kind kind = Kind::FilesList;
  FolderId folder;
  std::string path;
  Instant deadline;
  Started started;  // empty unless the job carries one

  bool is_started() const { return started && started->load(std::memory_order_acquire); }
};

enum class Arrival { OnTime, Late, Unknown };

class Deadlines {
 public:
  static constexpr std::chrono::seconds kDeadline{4};
  static constexpr std::chrono::seconds kForget{36};

  std::pair<std::uint64_t, Instant> push(std::uint64_t conn, std::uint64_t id, Kind kind, FolderId folder,
                                         std::string path, Instant from);
  void set_started(std::uint64_t job, Started started);
  void remove(std::uint64_t job) { open_.erase(job); }
  std::optional<std::chrono::steady_clock::duration> wait(Instant now) const;
  std::pair<Arrival, std::optional<Open>> arrived(std::uint64_t job);
  std::vector<Open> expired(Instant now);
  bool empty() const { return open_.empty() && late_.empty(); }

 private:
  std::map<std::uint64_t, Open> open_;
  std::map<std::uint64_t, Open> late_;
  std::uint64_t last_ = 0;
};

}  // namespace brelk::filesvc
