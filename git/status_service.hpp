#pragma once
// The git status service: decides on the hub thread when the status of a folder key (the path
// text of a project folder or of a repository found inside one) is read, keeps at most two reads
// running in the whole daemon, and tells the hub which new statuses to fan out.
//
//   Statuses::changed(key, identity, now)  the key's files changed; a new identity (the key now
//                       names another folder) resets the slot first.
//   Statuses::steps(now, wanted)  lapses leases older than 30 s (Lapsed) and starts reads while
//                       permits are free (Start), oldest change first, ties by key.
//   Statuses::done(key, lease, now, bytes)  0: same bytes as before; 1: new bytes; 2: no such
//                       read in flight (nothing changes). Sets not_before = now + max(time the
//                       read took, 300 ms).
//   Statuses::release(key, lease)  a started read whose job was dropped gives its permit back.
//   Statuses::wait(now, wanted)  the time until the pump next has work, if any.
//   Statuses::retain(paths)  forgets slots whose key left the folder table.
//
// A lease that is still running keeps its permit when its slot is reset by a new identity or
// forgotten by retain: its worker still reads, so it counts until its result comes or it lapses.
// The first lease number is 0 (other callers' "permit number"; none counts from 1).
//
// The hub side: pump(state, hub, now) is the hub's due step "git status pump" (retain, steps,
// lapses, starts and delivery to the status threads); settle(state, hub, result, now) handles a
// worker's StatusDone. StatusHub is what the pump needs of the hub and of the folder, project
// and connection services.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/status_worker.hpp"

namespace brelk::git::statuses {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Bytes = std::shared_ptr<const std::string>;

inline constexpr int kPermits = 2;
inline constexpr std::chrono::milliseconds kMinGap{300};

struct Slot {
  std::optional<Instant> leased_at;
  std::uint64_t lease = 0;
  bool live = false;
  std::optional<Instant> changed_at;
  std::optional<Instant> not_before;
  std::uint64_t identity = 0;
  Bytes last;
  bool dirty = false;
};

struct Step {
  enum class Kind { Start, Lapsed };
  Kind kind = Kind::Start;
  std::string key;
  std::uint64_t lease = 0;
  bool operator==(const Step&) const = default;
};

using Wanted = std::function<bool(const std::string& key)>;

class Statuses {
 public:
  std::chrono::seconds lease_time{30};

  void changed(const std::string& key, std::uint64_t identity, Instant now);
  std::vector<Step> steps(Instant now, const Wanted& wanted);
  int done(const std::string& key, std::uint64_t lease, Instant now, Bytes bytes);
  void release(const std::string& key, std::uint64_t lease);
  std::optional<Clock::duration> wait(Instant now, const Wanted& wanted) const;
  void retain(const std::set<std::string>& paths);
  void drop_last(const std::string& key);

  const Slot* slot(const std::string& key) const;
  int in_use() const;

 private:
  // A live lease whose slot was reset or forgotten: key and lease number, with its start.
  void orphan(const std::string& key, const Slot& s);
  std::map<std::string, Slot> slots_;
  std::map<std::pair<std::string, std::uint64_t>, Instant> orphans_;
  std::uint64_t next_ = 0;
};

// The fixed statuses of the service.
inline constexpr std::string_view kReading = R"({"kind":"reading"})";
// What a folder without a repository shows: an empty list, final; the folder's own state
// ("no-git") tells the window why.
inline constexpr std::string_view kNoRepository = R"({"kind":"files","files":[],"total":0})";

struct Facts {
  bool operation = false;
  bool conflicts = false;
  bool operator==(const Facts&) const = default;
};

// What the pump needs of the hub and the services around it.
class StatusHub {
 public:
  virtual ~StatusHub() = default;
  // Every status key of the folder table. Asked on every turn of the hub, so the hub keeps the
  // set and answers with it rather than building one per turn.
  virtual const std::set<std::string>& folder_paths() = 0;
  virtual bool status_wanted(const std::string& key) = 0;
  virtual std::optional<std::uint64_t> identity_of(const std::string& key) = 0;
  // The job of a starting read: folder ids, found repository, authors' wish, changes work.
  virtual StatusJob job_for(const std::string& key, std::uint64_t lease) = 0;
  virtual SysResult<StatusThread> spawn_thread(const std::string& key) = 0;
  virtual void lapsed(const std::string& key) = 0;          // forget branch facts, answer asks
  virtual void changes_read_lost(const std::string& key) = 0;
  virtual void send_status(const std::string& key, const Bytes& bytes) = 0;
  virtual void facts_changed() = 0;                          // derived views are stale
  virtual void log(const std::string& line) = 0;
};

// The service's part of the hub state.
struct StatusState {
  Statuses statuses;
  std::map<std::string, StatusThread> threads;
  std::map<std::string, Facts> facts;
  std::map<std::string, std::uint64_t> counts;  // changed files of the last "files" status
};

void pump(StatusState& state, StatusHub& hub, Instant now);
void settle(StatusState& state, StatusHub& hub, const StatusDone& result, Instant now);
// The status event bytes for `git.watch`: the last status when it is current, else the key is
// marked changed and "reading" is given.
Bytes watch_status(StatusState& state, const std::string& key, std::uint64_t identity, Instant now);

}  // namespace brelk::git::statuses
