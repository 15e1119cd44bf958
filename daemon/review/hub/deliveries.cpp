#include "daemon/review/hub/deliveries.hpp"

#include <algorithm>
#include <set>

#include "daemon/agents/hub/life.hpp"
#include "daemon/agents/hub/resume.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/agents/text.hpp"
#include "daemon/review/hub/hub_steps.hpp"
#include "platform/log.hpp"
#include "protocol/agent_text.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::threads {

namespace {

void mark(agents::State& st, const std::vector<std::int64_t>& ids, std::string_view text) {
  for (auto id : ids) st.delivery[id] = std::string(text);
}

// Types the message into the agent's terminal while the agent rests at its prompt there: true
// when the terminal took it.
bool type_into(Hub& hub, const agents::Live& l, std::string_view text) {
  if (!l.terminal || l.state == AgentState::ended) return false;
  if (l.state != AgentState::idle && l.state != AgentState::done) return false;
  if (!hub.plugs().input || !agents::state(hub).terminals) return false;
  bool runs_harness = false;
  for (const auto& seen : agents::state(hub).terminals->all(hub))
    if (seen.terminal == *l.terminal) runs_harness = seen.harness == l.harness;
  if (!runs_harness) return false;
  std::string bytes(text);
  std::replace_if(bytes.begin(), bytes.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  bytes.push_back('\r');
  return hub.plugs().input(hub, *l.terminal, std::move(bytes)) == InputTaken::Queued;
}

}  // namespace

void dispatch_send_message(Hub& hub, State& threads, ProjectId project, std::int64_t agent, const std::vector<std::int64_t>& ids,
                           std::uint64_t fresh) {
  if (!hub.domains().agents || ids.empty()) return;
  auto& st = agents::state(hub);
  agents::Live* l = st.table.find(agent);
  if (!l) return;
  const std::uint64_t n = ids.size();
  const std::uint64_t m = std::min(n, fresh);
  const std::string text = agent_text::format_send_message(n, m, n - m);

  if (l->state == AgentState::ended) {
    if (agents::send_resume(hub, agent)) {
      agents::queue_delivery(hub, agent, agents::PendingDelivery{text, ids, {}, 0});
    } else {
      mark(st, ids, agents::kEnded);
    }
    return;
  }
  if (!l->terminal && l->outside) {
    mark(st, ids, kAsksToContinue);
    st.continues[agent].push_back(agents::PendingDelivery{text, ids, {}, 0});
    return;
  }
  auto transport = agents::transport_of(*l, text);
  // A harness that refuses a transport asks for the text to be pasted: typing does that.
  if (transport && std::holds_alternative<harness::Refusal>(*transport)) transport.reset();
  if (!transport) {
    mark(st, ids, type_into(hub, *l, text) ? agents::kSent : agents::kManual);
    return;
  }
  if (agents::idle_only(*transport) && l->state != AgentState::idle && l->state != AgentState::done && !l->ready) {
    agents::queue_delivery(hub, agent, agents::PendingDelivery{text, ids, {}, 0});
    return;
  }
  const std::uint64_t number = ++st.next_message;
  auto failure = st.send(*transport, text, agents::Landing{project, agent, ids, {}, number}, hub.tx());
  if (!failure) {
    st.table.record_injected_prompt(agent, agents::first_line(text), hub.now());
    mark(st, ids, agents::kSent);
    return;
  }
  log::linef("failed to deliver send message to agent {}: {}", agent, *failure);
  const bool socket = std::holds_alternative<harness::SocketTransport>(*transport);
  if (socket && failure->starts_with("dead socket") && !agents::resume_refusal(hub, agent)) {
    agents::agent_end(hub, agent);
    if (auto* after = st.table.find(agent); after && after->state == AgentState::ended) {
      dispatch_send_message(hub, threads, project, agent, ids, fresh);
      return;
    }
  }
  mark(st, ids, agents::kManual);
}

void queue_waiting_threads(Hub& hub, State& threads, std::int64_t agent) {
  auto* store = hub.store();
  if (!hub.domains().agents || !store) return;
  auto& st = agents::state(hub);
  const agents::Live* l = st.table.find(agent);
  if (!l) return;
  const ProjectId project = l->project;
  std::set<std::int64_t> queued;
  if (auto it = st.pending.find(agent); it != st.pending.end())
    for (const auto& d : it->second) queued.insert(d.threads.begin(), d.threads.end());
  std::vector<std::int64_t> ids;
  std::uint64_t fresh = 0;
  {
    store::TableTx tx(*store);
    auto rows = store::threads_of_agent(tx, agent);
    if (!rows) {
      log::linef("agent {}: its waiting review threads are not read: {}", agent, rows.error().text());
      return;
    }
    for (const auto& row : *rows) {
      auto d = st.delivery.find(row.id);
      if (d == st.delivery.end() || d->second != agents::kWaitsToSend || queued.contains(row.id)) continue;
      auto comments = store::comments_of(tx, row.id);
      if (!comments) {
        log::linef("agent {}: its waiting review threads are not read: {}", agent, comments.error().text());
        return;
      }
      ids.push_back(row.id);
      const bool answered = std::any_of(comments->begin(), comments->end(), [&](const store::CommentRow& c) {
        return c.author == "agent" && c.agent_id == agent;
      });
      if (!answered) ++fresh;
    }
  }
  if (ids.empty()) return;
  const std::uint64_t n = ids.size();
  agents::queue_delivery(hub, agent, agents::PendingDelivery{agent_text::format_send_message(n, fresh, n - fresh), ids, {}, 0});
  announce_deliveries(hub, threads, project, ids);
}

}  // namespace brelk::daemon::threads
