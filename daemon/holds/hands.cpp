// Hands: the message of a hand reaches its agent now, waits in the agent's queue, or is left
// to the user; the delivery state goes to the window with the hold.
#include <algorithm>

#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/hub/transport.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::holds {

// Only reports how the message fared. The caller puts the result into the mirror, as task_hand
// does once this returns.
Delivery hold_dispatch(Hub& hub, std::int64_t agent, std::int64_t hold, const std::string& message) {
  auto& st = agents::state(hub);
  auto* live = st.table.find(agent);
  if (!live || live->state == AgentState::ended) return Delivery::ended;
  auto transport = agents::transport_of(*live, message);
  if (!transport) return Delivery::manual;
  const bool at_rest = live->state == AgentState::idle || live->state == AgentState::done;
  // Such a transport takes a message only from an agent at rest or marked ready; for a busy one
  // the message is queued.
  if (agents::idle_only(*transport) && !at_rest && !live->ready) {
    agents::PendingDelivery d;
    d.text = message;
    // The hold's id lets holds_prune_queue throw the message away if the hold ends while it waits.
    d.holds = {hold};
    d.number = ++st.next_message;
    st.pending[agent].push_back(std::move(d));
    return Delivery::waits;
  }
  agents::Landing landing{live->project, agent, {}, {hold}, ++st.next_message};
  // A missing send function counts as a failure too, so the hand falls to the user as manual.
  auto failure = st.send ? st.send(*transport, message, std::move(landing), hub.tx())
                         : std::optional<std::string>("no way to send");
  if (failure) {
    log::linef("agent {}: the message of a hand is not delivered: {}", agent, *failure);
    return Delivery::manual;
  }
  // Reached only when the send reported no failure, so an undelivered message is not recorded as a
  // prompt.
  st.table.record_injected_prompt(agent, agents::first_line(message), hub.now());
  return Delivery::sent;
}

void holds_delivered(Hub& hub, const std::vector<std::int64_t>& holds, Delivery delivery) {
  auto& m = mirror(hub);
  std::vector<std::int64_t> projects;
  for (auto h : holds) {
    auto it = m.holds.find(h);
    // A hold can end before its message is delivered; it gets no state and causes no announcement.
    if (it == m.holds.end()) continue;
    m.deliveries[h] = delivery;
    projects.push_back(it->second.project);
  }
  // One announcement per project: holds of projects 7, 3 and 7 announce 3 and 7 once each.
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  for (auto p : projects) holds_announce(hub, p);
}

}  // namespace brelk::daemon::holds
