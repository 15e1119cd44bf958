#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"

namespace brelk::daemon::agents {

// Each call goes to the hook its domain filled in the wiring, before the restore runs; a hook is
// empty only on a test hub that leaves its domain out, where the call does nothing.

void spec_flight_of_agent(Hub& hub, std::int64_t agent) {
  if (auto& call = state(hub).hold_calls.spec_flight) call(hub, agent);
}

void holds_bind_start(Hub& hub, const TerminalId& terminal, std::int64_t agent) {
  if (auto& call = state(hub).hold_calls.bind_start) call(hub, terminal, agent);
}

void holds_gone_of_agent(Hub& hub, std::int64_t agent) {
  if (auto& call = state(hub).hold_calls.gone_of_agent) call(hub, agent);
}

void holds_end_waiting(Hub& hub, const TerminalId& terminal) {
  if (auto& call = state(hub).hold_calls.end_waiting) call(hub, terminal);
}

void holds_delivered(Hub& hub, const std::vector<std::int64_t>& holds, Delivered kind) {
  if (holds.empty()) return;
  if (auto& call = state(hub).hold_calls.delivered) call(hub, holds, static_cast<int>(kind));
}

void announce_deliveries(Hub& hub, ProjectId project, const std::vector<std::int64_t>& threads) {
  if (threads.empty()) return;
  if (auto& announce = state(hub).announce_threads) announce(hub, project, threads);
}

void send_threads_changed(Hub& hub, ProjectId project, std::int64_t cursor) {
  if (auto& publish = state(hub).threads_changed) publish(hub, project, cursor);
}

void waiting_threads_of_agent(Hub& hub, std::int64_t agent) {
  if (auto& call = state(hub).waiting_threads) call(hub, agent);
}

void boundary_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal) {
  if (auto& call = state(hub).hold_calls.boundary) call(hub, agent, signal);
}

void pulls_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal) {
  if (auto& to_pulls = state(hub).pulls_event) to_pulls(hub, agent, signal);
}

void recap_send(Hub& hub, std::int64_t agent, std::string_view, bool prompt) {
  if (auto& hook = state(hub).recap_hook) hook(hub, agent, prompt);
}

}  // namespace brelk::daemon::agents
