#pragma once
// An agent's life on the hub: its start (or the revive of the agent whose resume began in the
// terminal), its name, the watch on its process, its end, the loss of its terminal, and the two
// callbacks that close the window between a resume request and the agent's first hook.
//
//   agent_make(hub, terminal, harness, conversation, facts)   the agent id, or none when no
//           agent was made (a terminal the hub does not hold, a failed insert or revive).
//           A conversation id is kept only when the harness's pattern accepts it. Inside 60 s
//           of a resume begun in the terminal the resumed agent comes back with its number;
//           else a new row, named by a note issued to the terminal (a fork's name) when there
//           is one.
//   agent_named(hub, agent, name)    a new display name, written and sent.
//   agent_watch(hub, agent, pid, start)   the exit watch, with a number: msg::AgentExited of an
//           older watch is ignored. With the start time read beside the pid, a pid that another
//           process holds by now is not watched (logged as a watch that does not start).
//   on_exited(hub, message)          the handler of msg::AgentExited: the agent ends.
//   agent_project_of(hub, agent)     the project of the agent's store row.
//   agent_end(hub, agent)            publishes the agent's round, ends it (Unix seconds),
//           remembers (terminal, pid) for 600 s (256 pairs), writes the end, closes its
//           authorship windows (nanoseconds) and sends its payload; an ended agent is left as it is.
//   agents_terminal_gone(hub, terminal)   ends the terminal's live agents and clears the
//           terminal of every agent that names it.
//   agents_resume_started(hub, key, terminal, agent, command)   the resume runs in `terminal`:
//           the agent's terminal is set at once, so that its first hook finds it.
//   agents_resume_failed(hub, key, agent)   the resume (or fork) did not start.
//   publish_round(hub, agent) / publish_round_logged   the agent's held review threads go out.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agents/hub/state.hpp"
#include "platform/failure.hpp"

namespace brelk::daemon::agents {

inline constexpr auto kEndedPairAge = std::chrono::seconds(600);
inline constexpr std::size_t kEndedPairs = 256;

struct ProcessFacts {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> start;  // the process's start time, read with its pid
};

std::optional<std::int64_t> agent_make(Hub& hub, const TerminalId& terminal, std::string_view harness,
                                       std::optional<std::string> conversation, const ProcessFacts& facts);
// An ended agent back to life in `terminal` (none: outside the daemon's terminals, marked
// outside), with the conversation, process and folder given.
std::optional<std::int64_t> agent_revive(Hub& hub, std::int64_t agent, const std::optional<TerminalId>& terminal,
                                         std::optional<std::string> conversation, const ProcessFacts& facts,
                                         bool outside);
void agent_named(Hub& hub, std::int64_t agent, std::string name);
void agent_watch(Hub& hub, std::int64_t agent, std::uint32_t pid, std::optional<std::uint64_t> start);
void on_exited(Hub& hub, const msg::AgentExited& m);
std::optional<ProjectId> agent_project_of(Hub& hub, std::int64_t agent);
void agent_end(Hub& hub, std::int64_t agent);
void agents_terminal_gone(Hub& hub, const TerminalId& terminal);
void agents_resume_started(Hub& hub, AskKey key, const TerminalId& terminal, std::int64_t agent,
                           const std::string& command);
void agents_resume_failed(Hub& hub, AskKey key, std::int64_t agent);
std::expected<std::vector<std::int64_t>, Failure> publish_round(Hub& hub, std::int64_t agent);
void publish_round_logged(Hub& hub, std::int64_t agent);
// The agent's held-thread count; the agent is sent again only when it changed.
void set_held_count(Hub& hub, std::int64_t agent, std::uint64_t count);

}  // namespace brelk::daemon::agents
