#pragma once
// The hub's copy of the task holds tables (holds, their bases, the records of done tasks) with
// the timers and queues that belong to holds. Every change goes to the store first; only a
// written change reaches the mirror, which then counts its revision up.
//
//   Mirror::load(store)      holds, bases, records and the (epoch, revision) pair; the first
//                            failure is returned.
//   reloaded(fresh)          the fresh rows, keeping this mirror's confirmations, seen record
//                            identities, waiting starts and delivery states (of holds that
//                            survive).
//   drop_holds(test)         removes matching holds with their bases, waits and deliveries;
//                            the projects they belonged to, ascending, once each.
//   check_bounds(...)        the first bound a new hold would pass (waiting starts, hard cap,
//                            agent, shown), in that order.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "protocol/ids.hpp"
#include "protocol/task.hpp"
#include "store/store.hpp"
#include "store/tables_holds.hpp"

namespace brelk::daemon::holds {

using HoldClock = std::chrono::steady_clock;
using store::BaseRow;
using store::HoldRow;
using store::RecordRow;

// (number, identity text) of a task, a hold or a record.
using IdPair = std::pair<std::string, std::string>;

inline constexpr auto kFirstDelay = std::chrono::milliseconds(500);
inline constexpr auto kLongestConfirmation = std::chrono::seconds(60);
inline constexpr auto kWaitLimit = std::chrono::seconds(120);

// One plan's confirmation in flight: holds waiting to close and record identities waiting to
// be dropped, until a read that counts as confirmed.
struct PendingClose {
  std::string branch;
  std::vector<std::int64_t> holds;
  std::vector<IdPair> identities;
  HoldClock::time_point started{};
  HoldClock::time_point due{};
  std::int64_t spec = 0;
  std::uint64_t attempts = 0;
  bool fired = false;
  bool empty() const { return holds.empty() && identities.empty(); }
};

// A start's hold that waits for the agent of its terminal.
struct Waiting {
  std::uint32_t title = 0;  // the terminal's title value the start saw
  HoldClock::time_point since{};
};

enum class HoldBound { Agent, Shown, WaitingStarts, HardCap };
inline constexpr std::uint32_t kAgentBound = 100;
inline constexpr std::uint32_t kShownBound = 1000;
inline constexpr std::uint32_t kWaitingBound = 20;
inline constexpr std::uint32_t kHardCap = 10000;
const char* bound_text(HoldBound bound);

struct BoundHit {
  std::uint32_t limit = 0;
  HoldBound bound = HoldBound::Agent;
  bool operator==(const BoundHit&) const = default;
};

struct Mirror {
  std::vector<RecordRow> records;
  std::map<std::int64_t, HoldRow> holds;
  std::map<std::pair<std::int64_t, std::string>, bool> bases;
  std::map<std::int64_t, PendingClose> pending_close;
  std::map<std::pair<std::int64_t, std::string>, std::set<IdPair>> seen_identities;
  std::map<std::int64_t, Waiting> waiting;
  std::map<std::int64_t, Delivery> deliveries;
  std::uint64_t rev = 0;
  std::uint64_t epoch = 0;

  static std::expected<Mirror, std::string> load(store::Store& store);
  Mirror reloaded(Mirror fresh) &&;

  void apply_bind(const TerminalId& terminal, std::int64_t agent);
  std::optional<Delivery> apply_clear(std::int64_t hold);
  void reload_records(std::vector<RecordRow> rows);
  std::vector<std::int64_t> drop_holds(const std::function<bool(const HoldRow&)>& test);
  std::vector<std::int64_t> remove_spec_holds(std::int64_t spec);
  std::vector<std::int64_t> remove_agent_holds(std::int64_t agent, std::optional<std::int64_t> keep);
  std::vector<std::int64_t> remove_session_holds(std::int64_t project);
  void remove_records_of_project(std::int64_t project);
  void cancel_pending_close(std::int64_t spec);
  // Replaces the bases of the project's holds by the given rows.
  void sync_bases_of_session(std::int64_t project, const std::vector<BaseRow>& rows);

  std::optional<BoundHit> check_bounds(std::int64_t project, std::optional<std::int64_t> agent, bool start,
                                       const std::function<bool(std::int64_t)>& hidden) const;

  // The holds of a plan, by id.
  std::vector<HoldRow> holds_of_spec(std::int64_t spec) const;

 private:
  void forget(std::int64_t hold);
};

}  // namespace brelk::daemon::holds
