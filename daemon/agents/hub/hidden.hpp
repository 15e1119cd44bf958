#pragma once
// Hidden agents on the hub: the per-project "agents-hidden:<project>" records kept in memory
// (State::hidden), their writes, and the checks and lists around them.
//
//   hidden_epoch(hub)                 the store's table epoch; "error" failures when closed.
//   hidden_commit(hub, project, h)    stamps the epoch and writes the record with the hub's
//                                     other waiting record changes; memory takes the body only
//                                     after a successful commit.
//   hidden_change(hub, agent, list, add)   archive / unarchive / delete one agent: set
//                                     semantics, the 2,000 limit checked before adding (nothing
//                                     written then). True when the list changed.
//   check_ended(hub, agent, starting_counts)   success only for an ended agent (and, when
//                                     asked, one whose resume is not starting).
//   agents_guard(hub, terminal, value, on)    the guard list: 256 entries, each for 600 s.
//   prune_cleared(hub, project, agent)    the cleared mark of the deleted agent's terminal goes
//                                     when no other agent of the project that is not deleted
//                                     names that terminal.
//   agent_revive_written(hub, agent)  an agent written again leaves the hidden lists and its
//                                     terminal loses its cleared mark.
//   stub_object(live)                 the Agent sent for a removed agent.
//   restore_agents / restore_hidden   the restore steps: every agent row enters the table
//                                     ended; every hidden record is read, and one whose epoch is
//                                     not the store's (the store began again) is not applied.
#include <cstdint>
#include <deque>
#include <expected>

#include "daemon/agents/hidden.hpp"
#include "daemon/agents/hub/state.hpp"
#include "platform/failure.hpp"

namespace brelk::daemon::agents {

enum class HiddenList { archived, deleted };

inline constexpr std::size_t kGuardEntries = 256;
inline constexpr auto kGuardAge = std::chrono::seconds(600);

std::expected<std::int64_t, Failure> hidden_epoch(Hub& hub);
std::expected<void, Failure> hidden_commit(Hub& hub, ProjectId project, Hidden hidden);
std::expected<bool, Failure> hidden_change(Hub& hub, std::int64_t agent, HiddenList list, bool add);
std::expected<void, Failure> check_ended(Hub& hub, std::int64_t agent, bool starting_counts);
void agents_guard(Hub& hub, const TerminalId& terminal, std::uint32_t value, bool on);
bool guard_holds(Hub& hub, const TerminalId& terminal, std::uint32_t value);
void prune_cleared(Hub& hub, ProjectId project, std::int64_t agent);
std::expected<void, std::string> agent_revive_written(Hub& hub, std::int64_t agent);
Agent stub_object(const Live& live);
void restore_agents(Hub& hub);
void restore_hidden(Hub& hub);

}  // namespace brelk::daemon::agents
