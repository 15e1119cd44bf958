#pragma once
// Task holds on the hub: the mirror's life (load, writes, reloads, announcements), what a read
// of a plan does to holds and records, the confirmation of closes, waiting starts and hands.
//
// Order of every change: the store first (holds_apply), then the mirror, then one
// "holds.changed" per affected project. A failed write leaves the mirror as it was and logs
// "holds: {reason} was not written: {failure}".
//
//   plug(plugs)        the restore step (loads the mirror; waiting starts wait again from now),
//                      the wait source and due step of waiting starts, the specs' read hooks
//                      and the agents' hold calls.
//   Reads of a plan (reads.cpp):
//     on_counted_read          a live folder in git on a branch: bases, renumbered tasks,
//                              closes after a confirming read.
//     on_records_counted_read  records follow their task; a line gone is dropped after a
//                              confirming read.
//     on_archived_read         holds of an archived spec close (with a branch: confirmed first).
//     on_outside_or_no_git_read  outside git there is nothing to confirm against: closes and
//                              record drops happen at once, for every project on the same file.
//   Confirmation (confirm.cpp): first delay 500 ms; a read that finds git's index.lock backs
//     off 500 ms, 1 s, 2 s, 4 s, then 8 s, and gives up 60 s after the start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/holds/mirror.hpp"
#include "daemon/holds/saves.hpp"
#include "daemon/plans/tasks.hpp"
#include "daemon/specs/paths.hpp"
#include "protocol/control.hpp"
#include "protocol/task.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_specs.hpp"

namespace brelk::daemon::holds {

// The plan check of a claim (tests slow it down): text, candidates, data folder.
using ClaimCheck = std::function<specs::paths::Checked(std::string_view, const std::vector<std::filesystem::path>&,
                                                       const std::filesystem::path&)>;

struct State {
  Mirror mirror;
  // The daemon's own saves for the window (the write boundary leaves them to the user).
  Boundary saves;
  ClaimCheck claim_check;
  // Unix seconds (tests set it).
  std::function<std::int64_t()> wall_s;
};

State& state(Hub& hub);
Mirror& mirror(Hub& hub);
Boundary& own_saves(Hub& hub);

std::int64_t unix_now(Hub& hub);

// ---- the mirror's life (hub_core.cpp)
bool holds_apply(Hub& hub, std::string_view reason, std::vector<store::TableStep> steps);
void holds_reload(Hub& hub);
void holds_records_reload(Hub& hub);
void holds_announce(Hub& hub, std::int64_t project);
void holds_ended(Hub& hub, const std::vector<std::int64_t>& projects);
void holds_prune_queue(Hub& hub);
// Whether a hold of the project counts as hidden for the bounds: its link ended "elsewhere",
// or its task was closed at the first read on the link's branch.
std::function<bool(std::int64_t)> hidden_test(Hub& hub, std::int64_t project);
struct Refusal {
  control::ErrorCode code = control::ErrorCode::not_found;
  std::string text;
  bool operator==(const Refusal&) const = default;
};
std::optional<Refusal> holds_bounds(Hub& hub, std::int64_t project, std::optional<std::int64_t> agent, bool start);
// The folders (for a plain spec its tasks.md) of the specs on which the agent holds a task.
std::vector<std::filesystem::path> held_paths_of(Hub& hub, std::int64_t agent);
// The store's spec links, read in one transaction; none without a store or on a failure.
std::optional<std::vector<store::SpecLink>> links_open(Hub& hub);
std::optional<std::vector<store::SpecLink>> links_of_project(Hub& hub, std::int64_t project);

// ---- records (records.cpp)
struct RecordKey {
  std::optional<std::string> repo;
  std::string path;
  bool operator==(const RecordKey&) const = default;
};
RecordKey record_key(Hub& hub, const store::SpecLink& link);
std::string canonical_file_for_link(Hub& hub, const store::SpecLink& link);
// The link and the open links of every active project on the same file, once each.
std::vector<store::SpecLink> same_file_links(Hub& hub, const store::SpecLink& link);
store::RecordHolder holder_of(Hub& hub, std::optional<std::int64_t> agent, std::int64_t held_at);
std::map<std::size_t, std::vector<store::RecordHolder>> holders_by_row(Hub& hub, const store::SpecLink& link,
                                                                      const std::vector<plans::Task>& tasks);
std::optional<store::HoldRecord> build_hold_record(Hub& hub, const store::SpecLink& link, const plans::Task& task,
                                                   const std::vector<store::RecordHolder>& holders, std::int64_t now);
// One task index (or none) per hold, matched by number and identity text.
std::vector<std::optional<std::size_t>> match_holds(const std::vector<HoldRow>& holds,
                                                    const std::vector<plans::Task>& tasks);
bool is_open(Marker m);

// ---- reads of a plan (reads.cpp)
void on_counted_read(Hub& hub, const store::SpecLink& link, const std::optional<std::string>& branch, bool locked,
                     const std::vector<plans::Task>& tasks, bool confirm);
void on_records_counted_read(Hub& hub, const store::SpecLink& link, const std::string& branch, bool locked,
                             const std::vector<plans::Task>& tasks, bool confirmed);
void on_archived_read(Hub& hub, const store::SpecLink& link, const std::optional<std::string>& branch, bool locked,
                      const std::vector<plans::Task>& tasks, bool confirm);
void on_outside_or_no_git_read(Hub& hub, const store::SpecLink& link, const std::vector<plans::Task>& tasks);

// ---- confirmation (confirm.cpp)
void schedule_timer(Hub& hub, std::int64_t spec, HoldClock::time_point due);
void on_timer_fired(Hub& hub, std::int64_t spec, HoldClock::time_point due);
void on_confirm_locked(Hub& hub, std::int64_t spec);
// A fresh confirmation of the plan on the branch, replacing any earlier one, with its timer.
PendingClose& pending_start(Hub& hub, std::int64_t spec, const std::string& branch);
// Whether the plan's confirmation fired: the plan reads made then count as confirming.
bool confirm_flag(Hub& hub, std::int64_t spec);

// ---- other projects (others.cpp)
std::vector<OtherWire> others_of_project(Hub& hub, std::int64_t project);

// ---- targets, waiting starts, ends (targets.cpp)
struct Target {
  store::SpecLink link;
  store::ProjectRow project;
  std::optional<std::string> number;
  std::string text;   // identity text
  std::string title;  // as the cached tasks hold it
};
std::optional<store::SpecLink> spec_held_pair(Hub& hub, std::int64_t project, std::string_view spec);
std::expected<store::SpecLink, Refusal> task_target_any(Hub& hub, std::int64_t project, std::string_view spec);
std::expected<Target, Refusal> task_target(Hub& hub, std::int64_t project, std::string_view spec,
                                           const std::optional<std::string>& number, std::string_view text);
std::optional<std::filesystem::path> spec_tasks_file(Hub& hub, const store::SpecLink& link);
struct SubTask {
  std::optional<std::string> number;
  std::string text;
};
std::expected<std::vector<Target>, Refusal> subtree_targets(Hub& hub, const Target& target,
                                                            const std::vector<SubTask>& subtasks);
bool holds_end_waiting(Hub& hub, const std::vector<std::int64_t>& holds);
void holds_expire(Hub& hub);
void holds_gone_of_agent(Hub& hub, std::int64_t agent);
// The bind of a start: the terminal's waiting holds now belong to the agent made in it.
void holds_bind_start(Hub& hub, const TerminalId& terminal, std::int64_t agent);
void holds_end_waiting_of_terminal(Hub& hub, const TerminalId& terminal);

// ---- hands (hands.cpp)
Delivery hold_dispatch(Hub& hub, std::int64_t agent, std::int64_t hold, const std::string& message);
void holds_delivered(Hub& hub, const std::vector<std::int64_t>& holds, Delivery delivery);

}  // namespace brelk::daemon::holds
