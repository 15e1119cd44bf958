#pragma once
// What the agents need of other domains, behind one seam each.
//
//   TerminalService    the terminals as the agents see them: a terminal's facts, the start of a
//                      resume in a new shell of an ended terminal or in a new terminal (the
//                      service answers the asking connection and calls agents_resume_started /
//                      agents_resume_failed), and whether a folder is still one of the daemon's.
//                      state(hub).terminals; the daemon's own reads the terminals domain.
//   The calls into the domains above the agents (plan flights, task holds, the write boundary,
//   review threads, pull requests, recaps): each goes through the hook that its domain fills in
//   the hub's wiring (state.hpp), before the restore's first step.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/hub.hpp"
#include "protocol/hook.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::agents {

using AskKey = std::pair<std::uint64_t, std::uint64_t>;

struct TerminalFacts {
  std::optional<ProjectId> project;
  std::optional<FolderId> folder;
  std::string title;          // the terminal's own title ("" when none)
  bool shell_ended = false;   // no shell runs in it
};
// One terminal as the hook intake sees it: its shell and the harness its foreground runs.
struct TerminalSeen {
  TerminalId terminal;
  std::string title;
  bool running = false;
  std::optional<std::uint32_t> shell_pid;
  std::optional<std::string> harness;  // the harness key of the foreground program
  std::optional<std::string> cwd;      // the working folder of the foreground program
};

class TerminalService {
 public:
  virtual ~TerminalService() = default;
  virtual std::optional<TerminalFacts> facts(Hub& hub, const TerminalId& terminal) = 0;
  virtual bool folder_known(Hub& hub, const FolderId& folder) = 0;
  // Every terminal of the daemon, in id order.
  virtual std::vector<TerminalSeen> all(Hub&) { return {}; }
  // Both answer the request themselves and end in agents_resume_started or agents_resume_failed
  // with `key` and `agent`.
  virtual void new_shell_at(Hub& hub, AskKey key, const TerminalId& terminal, std::string command,
                            std::int64_t agent) = 0;
  virtual void open_from(Hub& hub, AskKey key, ProjectId project, const FolderId& folder,
                         std::string command, std::optional<std::string> cwd, std::int64_t agent) = 0;
};

// The daemon's terminal service (the terminals domain).
std::shared_ptr<TerminalService> daemon_terminals();

// ---- the domains above the agents
void spec_flight_of_agent(Hub& hub, std::int64_t agent);
void holds_bind_start(Hub& hub, const TerminalId& terminal, std::int64_t agent);
void holds_gone_of_agent(Hub& hub, std::int64_t agent);
void holds_end_waiting(Hub& hub, const TerminalId& terminal);
// failed: the transport failed (left to the user); ended: the agent ended before it took it.
enum class Delivered { sent = 1, failed = 2, ended = 3 };
void holds_delivered(Hub& hub, const std::vector<std::int64_t>& holds, Delivered kind);
void announce_deliveries(Hub& hub, ProjectId project, const std::vector<std::int64_t>& threads);
void send_threads_changed(Hub& hub, ProjectId project, std::int64_t cursor);
void waiting_threads_of_agent(Hub& hub, std::int64_t agent);
// Every hook signal, with the agent that owns it when one does: the write boundary and the pull
// requests pick what they need.
void boundary_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal);
void pulls_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal);
// A prompt or an answer of an agent, for its recap.
void recap_send(Hub& hub, std::int64_t agent, std::string_view text, bool prompt);

}  // namespace brelk::daemon::agents
