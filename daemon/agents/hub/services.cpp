#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"

#include <set>

#include "platform/log.hpp"

namespace brelk::daemon::agents {

void spec_flight_of_agent(Hub&, std::int64_t agent) {
  log::linef("agent {}: its plan flight is not refreshed: plan flights do not follow agents yet", agent);
}

void holds_bind_start(Hub& hub, const TerminalId& terminal, std::int64_t agent) {
  if (auto& call = state(hub).hold_calls.bind_start) return call(hub, terminal, agent);
  log::linef("agent {}: no task hold of terminal {} is bound: the holds are not built yet", agent,
             terminal.text());
}

void holds_gone_of_agent(Hub& hub, std::int64_t agent) {
  if (auto& call = state(hub).hold_calls.gone_of_agent) return call(hub, agent);
  log::linef("agent {}: no task hold is released: the holds are not built yet", agent);
}

void holds_end_waiting(Hub& hub, const TerminalId& terminal) {
  if (auto& call = state(hub).hold_calls.end_waiting) return call(hub, terminal);
  log::linef("terminal {}: no waiting task hold ends: the holds are not built yet", terminal.text());
}

void holds_delivered(Hub& hub, const std::vector<std::int64_t>& holds, Delivered kind) {
  if (holds.empty()) return;
  if (auto& call = state(hub).hold_calls.delivered) return call(hub, holds, static_cast<int>(kind));
  log::linef("{} task holds are not {}: the holds are not built yet", holds.size(),
             kind == Delivered::sent ? "confirmed" : "released");
}

void announce_deliveries(Hub& hub, ProjectId project, const std::vector<std::int64_t>& threads) {
  if (threads.empty()) return;
  if (auto& announce = state(hub).announce_threads) return announce(hub, project, threads);
  log::linef("project {}: {} delivery states are not announced: the review threads are not built yet",
             project.value, threads.size());
}

void send_threads_changed(Hub& hub, ProjectId project, std::int64_t cursor) {
  if (auto& publish = state(hub).threads_changed) return publish(hub, project, cursor);
  log::linef("project {}: the threads since {} are not announced: the review threads are not built yet",
             project.value, cursor);
}

void waiting_threads_of_agent(Hub&, std::int64_t agent) {
  log::linef("agent {}: no waiting review message is queued again: the review threads are not built yet",
             agent);
}

// One line per signal kind: the write boundary and the pull requests see every hook signal once
// they are built, and a busy agent would fill the log with one line per signal.
void boundary_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal) {
  if (auto& call = state(hub).hold_calls.boundary) return call(hub, agent, signal);
  static std::set<std::string_view> told;
  if (told.insert(word(signal.body)).second) {
    log::linef("the write boundary is not built yet: {} signals go nowhere", word(signal.body));
  }
}

void pulls_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& signal) {
  if (auto& to_pulls = state(hub).pulls_event) return to_pulls(hub, agent, signal);
  static std::set<std::string_view> told;
  if (told.insert(word(signal.body)).second) {
    log::linef("the pull requests are not built yet: {} signals go nowhere", word(signal.body));
  }
}

void recap_send(Hub& hub, std::int64_t agent, std::string_view, bool prompt) {
  auto& st = state(hub);
  if (st.recap_hook) {
    st.recap_hook(hub, agent, prompt);
    return;
  }
  log::linef("agent {}: the recaps are not built yet: the {} is not sent to them", agent,
             prompt ? "prompt" : "answer");
}

}  // namespace brelk::daemon::agents
