#pragma once
// The agents' state in the hub (Domains::agents), made on first use by state(hub), and the
// table operations that need the hub.
//
//   agents_seen(hub, terminal)       the user looked at the terminal: its shown agent (else its
//                                    newest) is seen; a finished turn rests (done -> idle).
//   agents_show(hub, terminal, title)   the agent of the terminal whose name is the title's
//                                    name becomes the terminal's shown agent.
//   agent_object(hub, id)            the Agent payload of one agent (a deleted one as a stub);
//                                    records the active time it sends.
//   payload_wait / payload_due       the hub's wait source and due step of the agent timers:
//                                    expired asks and resumes mark their agents changed, then at
//                                    most one payload per agent per 100 ms goes to every window
//                                    (one "agents.changed" per project).
// Every timer reads the hub's clock (hub.now()).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/agents/forks.hpp"
#include "daemon/agents/hidden.hpp"
#include "daemon/agents/hub/parked.hpp"
#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/transport.hpp"
#include "daemon/agents/live.hpp"
#include "daemon/agents/signals.hpp"
#include "daemon/core/hub.hpp"
#include "protocol/hook.hpp"
#include "protocol/control_install.hpp"
#include "daemon/tools/windows.hpp"

namespace brelk::daemon::agents {

class LspPool;

struct Guard {
  TerminalId terminal;
  std::uint32_t value = 0;
  Clock::time_point at;
};

// One message that waits for its agent: the review threads and task holds it carries.
struct PendingDelivery {
  std::string text;
  std::vector<std::int64_t> threads;
  std::vector<std::int64_t> holds;
  std::uint64_t number = 0;
};

inline constexpr std::string_view kWaitsToSend = "waits to send";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kEnded = "ended";

struct State {
  Agents table;
  std::map<ProjectId, Hidden> hidden;  // the "agents-hidden:<project>" bodies as last written
  std::deque<Guard> guard;
  tools::Windows windows;  // authorship windows (the write boundary feeds and reads them)
  ForkNames fork_names;
  ForkAsks fork_asks;
  bool setup_running = false;                          // a "setup" thread runs
  std::map<std::string, control::SetupStatus> setups;  // the last status of each harness
  Declined declined;                 // conversations the hook intake does not attach
  std::uint64_t future_dropped = 0;  // hook messages dropped for a time too far ahead
  std::uint64_t next_watch = 0;  // numbers of exit watches
  std::uint64_t next_ask = 0;    // requests of resumes the hub asks for itself (connection 0)
  std::map<std::int64_t, std::vector<PendingDelivery>> pending;  // by agent
  // Messages for agents that run outside the daemon's terminals, by agent: they wait until the
  // user asks such an agent to continue here (conversation.open, confirmed).
  std::map<std::int64_t, std::vector<PendingDelivery>> continues;
  std::map<std::int64_t, std::string> delivery;                  // thread -> delivery state
  std::uint64_t next_message = 0;
  std::shared_ptr<TerminalService> terminals;  // the daemon's unless a test gives its own
  Calls calls;  // the parked tool calls and their file reads
  std::shared_ptr<LspPool> lsp_pool;  // the threads of the lsp tool's calls, made on the first call
  // The review threads look again at a file whose threads an agent wrote (they set it).
  std::function<void(Hub&, const FolderId&, const std::string&)> pair_changed;
  // How a committed change of the thread tables is published (the review threads set it).
  std::function<void(Hub&, ProjectId, std::int64_t)> threads_changed;
  // Where every hook signal goes for the pull requests (they set it).
  std::function<void(Hub&, std::optional<std::int64_t>, const Signal&)> pulls_event;
  // After a detail read of a pull request key: its unsure comments that the read confirmed leave,
  // and the count of its threads that still hold one comes back, none on a store failure (the
  // review threads set it).
  std::function<std::optional<std::size_t>(Hub&, const std::string&, const std::set<std::int64_t>&)> detail_unsure;
  // How threads are published again when their delivery texts changed (the review threads set it).
  std::function<void(Hub&, ProjectId, const std::vector<std::int64_t>&)> announce_threads;
  // A revived agent's review threads that wait to be sent to it queue again (the review threads
  // set it).
  std::function<void(Hub&, std::int64_t agent)> waiting_threads;
  // The recaps' view of the hook intake: a new prompt of an agent (true) or the end of its turn
  // (false). None: the recaps are not plugged.
  std::function<void(Hub&, std::int64_t agent, bool prompt)> recap_hook;
  // The wall clock, Unix nanoseconds (tests set it).
  std::function<std::int64_t()> wall_ns;
  // The task holds' side of an agent's life (the holds domain sets them).
  struct HoldCalls {
    std::function<void(Hub&, const TerminalId&, std::int64_t)> bind_start;
    std::function<void(Hub&, std::int64_t)> gone_of_agent;
    std::function<void(Hub&, const TerminalId&)> end_waiting;
    std::function<void(Hub&, const std::vector<std::int64_t>&, int kind)> delivered;  // Delivered
    // Every hook signal, with its agent when one owns it: the write boundary.
    std::function<void(Hub&, std::optional<std::int64_t>, const Signal&)> boundary;
    // The plan flights of the specs the agent holds tasks of, shown again.
    std::function<void(Hub&, std::int64_t)> spec_flight;
  } hold_calls;
  // How a delivery goes out: agents::run_transport (tests wrap it to act between two sends).
  std::function<std::optional<std::string>(const harness::Transport&, std::string_view, std::optional<Landing>,
                                           const HubSender&)>
      send;
};

inline std::uint64_t wall_seconds(State& st) {
  auto ns = st.wall_ns();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

State& state(Hub& hub);

void agents_seen(Hub& hub, const TerminalId& terminal);
void agents_show(Hub& hub, const TerminalId& terminal, std::string_view title);
std::optional<Agent> agent_object(Hub& hub, std::int64_t id);
std::optional<Clock::duration> payload_wait(Hub& hub, Clock::time_point now);
void payload_due(Hub& hub, Clock::time_point now);

// The fork name of an agent of `project` called `name`: the names of the project's agents that
// are not deleted, the reserved fork names and the forks in flight are taken.
std::string fork_name_for(Hub& hub, ProjectId project, std::string_view name);

// The title of a terminal the hub holds (its OSC title), none when the hub holds no such terminal.
std::optional<std::string> terminal_title(Hub& hub, const TerminalId& terminal);

}  // namespace brelk::daemon::agents
