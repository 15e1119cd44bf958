// The holds' plugs: the mirror loaded at restore, the expiry of waiting starts, and the hooks
// the specs and the agents call.
#include <algorithm>

#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/boundary.hpp"
#include "daemon/holds/claim.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/plug.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::holds {

namespace {

// Connects the hold code to the hub by filling tables of callbacks: plug sets the restore step,
// the tool, the request handlers and the timer entries, and adds a wiring step that fills the
// hooks of the agents and the specs. The callbacks keep no state; each reaches the mirror through
// the hub it is called with. A waiting start passes through three of them: restore gives it a new
// start time, the wait entry reports the time left, and the due entry runs the expiry.
bool on_branch(const specs::ReadOutcome& o) {
  return o.root && o.key && !o.key->empty() && !o.key->starts_with('@');
}

// The task rows as the specs cached them (with their row ids), else as the read parsed them.
std::vector<plans::Task> tasks_of(Hub& hub, std::int64_t link, const specs::ReadOutcome& o) {
  // The link's cache wins even when this outcome has a parse of its own; with neither, the hooks
  // get an empty list.
  auto& cache = specs_hub::state_of(hub).cache;
  if (auto it = cache.find(link); it != cache.end()) return it->second.cached.tasks;
  return o.read.parsed ? o.read.parsed->tasks : std::vector<plans::Task>{};
}

}  // namespace

void holds_restore(Hub& hub) {
  // Stands before the store check, so the agent hooks are set even without a store or after a
  // failed load. The wiring step sets the same hooks, and a second call only assigns them again.
  plug_agents(hub);
  auto& st = state(hub);
  if (auto* store = hub.store()) {
    if (auto loaded = Mirror::load(*store)) st.mirror = std::move(*loaded);
    else log::linef("holds: the holds were not read: {}", loaded.error());
  }
  // A start that waited when the daemon stopped waits again from now for its agent.
  const auto now = hub.now();
  // A hold with a terminal but no agent is a start still waiting. Its 120 s count from now, with 0
  // as the title value.
  for (const auto& [id, h] : st.mirror.holds)
    if (h.terminal && !h.agent) st.mirror.waiting.emplace(id, Waiting{0, now});
}

void plug_specs(specs_hub::Seams& s) {
  s.on_counted_read = [](Hub& hub, const store::SpecLink& link, const specs::ReadOutcome& o) {
    on_counted_read(hub, link, o.key, o.index_locked, tasks_of(hub, link.id, o), o.confirm);
  };
  s.on_archived_read = [](Hub& hub, const store::SpecLink& link, const specs::ReadOutcome& o) {
    // Without a branch the archive hook gets nullopt and closes the plan's holds at once; with one
    // it waits for a confirming read. A missing root, an empty key or a key that starts with '@'
    // counts as no branch.
    on_archived_read(hub, link, on_branch(o) ? o.key : std::nullopt, o.index_locked, tasks_of(hub, link.id, o),
                     o.confirm);
  };
  s.on_outside_or_no_git_read = [](Hub& hub, const store::SpecLink& link, const specs::ReadOutcome& o) {
    on_outside_or_no_git_read(hub, link, tasks_of(hub, link.id, o));
  };
  s.confirm = [](Hub& hub, std::int64_t link) { return confirm_flag(hub, link); };
  s.live_held = [](Hub& hub, std::int64_t spec, const std::vector<plans::Task>& tasks) {
    std::vector<HoldRow> live;
    auto& table = agents::state(hub).table;
    for (const auto& h : mirror(hub).holds_of_spec(spec)) {
      if (!h.agent) continue;
      auto* l = table.find(*h.agent);
      // An agent in state done still counts as live here; only ended, or absence from the table,
      // leaves its hold out.
      if (l && l->state != AgentState::ended) live.push_back(h);
    }
    std::set<std::size_t> out;
    // Two agents on one task give the same row index twice; the set keeps it once.
    for (auto k : match_holds(live, tasks))
      if (k) out.insert(*k);
    return out;
  };
  s.agent_specs = [](Hub& hub, std::int64_t agent) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& [id, h] : mirror(hub).holds)
      if (h.agent == agent) out.emplace_back(h.project, h.spec);
    // The map runs by hold id, so equal pairs need not be neighbours, and unique only folds
    // neighbours. Holds on (2,7), (1,3), (2,7) come out as (1,3), (2,7).
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  s.holds_ended = [](Hub& hub, const store::SpecLink& link) {
    // The holds leave the mirror first; the projects that lost some are then passed on to be told.
    holds_ended(hub, mirror(hub).remove_spec_holds(link.id));
  };
  s.save_began = [](Hub& hub, const std::string& path) { own_saves(hub).began(path); };
  s.save_ended = [](Hub& hub, const std::string& path, const std::optional<Stamp>& left) {
    // The save is ended before its stamp is noted; a save that left no stamp only ends.
    own_saves(hub).ended(path);
    if (left) own_saves(hub).saved(path, *left, true);
  };
}

void plug_agents(Hub& hub) {
  auto& calls = agents::state(hub).hold_calls;
  calls.bind_start = [](Hub& h, const TerminalId& t, std::int64_t agent) { holds_bind_start(h, t, agent); };
  calls.gone_of_agent = [](Hub& h, std::int64_t agent) { holds_gone_of_agent(h, agent); };
  calls.end_waiting = [](Hub& h, const TerminalId& t) { holds_end_waiting_of_terminal(h, t); };
  calls.boundary = [](Hub& h, std::optional<std::int64_t> agent, const Signal& signal) {
    boundary_event(h, agent, signal);
  };
  calls.spec_flight = [](Hub& h, std::int64_t agent) { specs_hub::spec_flight_of_agent(h, agent); };
  calls.delivered = [](Hub& h, const std::vector<std::int64_t>& holds, int kind) {
    // The kind crosses this hook as a plain int; whatever is neither sent nor ended becomes
    // manual.
    const auto k = static_cast<agents::Delivered>(kind);
    holds_delivered(h, holds,
                    k == agents::Delivered::sent    ? Delivery::sent
                    : k == agents::Delivered::ended ? Delivery::ended
                                                    : Delivery::manual);
  };
}

void plug(Plugs& plugs) {
  plugs.restore[static_cast<std::size_t>(RestoreStep::WaitingHolds)] = holds_restore;
  // After the specs' own step, which makes their state with the daemon's seams.
  plugs.wiring.push_back([](Hub& hub) {
    plug_agents(hub);
    plug_specs(specs_hub::state_of(hub).seams);
  });
  plugs.waits[static_cast<std::size_t>(WaitSource::Holds)] = [](Hub& hub, Clock::time_point now)
      -> std::optional<Clock::duration> {
    std::optional<Clock::duration> best;
    for (const auto& [id, w] : mirror(hub).waiting) {
      // A start that began 30 s ago has 90 s left, one from 130 s ago has zero rather than a
      // negative time. The shortest is returned, and nullopt when no start waits, so the holds
      // then ask for no wake-up.
      const auto at = w.since + kWaitLimit;
      const Clock::duration left = at <= now ? Clock::duration::zero() : at - now;
      if (!best || left < *best) best = left;
    }
    return best;
  };
  plugs.tools[tool_index("claim_tasks")] = [](Hub& hub, ToolUse& use) { claim_tasks_call(hub, use); };
  plugs.answer(control::Name::TaskHolds, [](Hub& hub, std::uint64_t, control::Request& request) {
    const auto* req = request.req.get<TaskHolds>();
    // A payload of another type is answered with an error under the request's own id, so the
    // caller still gets a reply.
    if (!req) return control::Reply::err(request.id, "not a task request");
    return task_holds(hub, request.id, req->project.value);
  });
  plugs.answer(control::Name::TaskClear, [](Hub& hub, std::uint64_t, control::Request& request) {
    const auto* req = request.req.get<TaskClear>();
    if (!req) return control::Reply::err(request.id, "not a task request");
    return task_clear(hub, request.id, *req);
  });
  plugs.answer(control::Name::TaskHand, [](Hub& hub, std::uint64_t, control::Request& request) {
    const auto* req = request.req.get<TaskHand>();
    if (!req) return control::Reply::err(request.id, "not a task request");
    return task_hand(hub, request.id, *req);
  });
  plugs.answer(control::Name::TaskAssign, [](Hub& hub, std::uint64_t, control::Request& request) {
    const auto* req = request.req.get<TaskAssign>();
    if (!req) return control::Reply::err(request.id, "not a task request");
    return task_assign(hub, request.id, *req);
  });
  plugs.answer(control::Name::TaskStart, [](Hub& hub, std::uint64_t, control::Request& request) {
    const auto* req = request.req.get<TaskStart>();
    if (!req) return control::Reply::err(request.id, "not a task request");
    return task_start(hub, request.id, *req);
  });
  // A route gets the connection and sends its own reply, which task_read needs because it answers
  // from a later callback; the handlers above return theirs directly.
  plugs.routes[static_cast<std::size_t>(control::Name::TaskRead)] = [](Hub& hub, std::uint64_t conn,
                                                                      control::Request& request) {
    const auto* req = request.req.get<TaskRead>();
    if (!req) return hub.send_to(conn, control::Reply::err(request.id, "not a task request"));
    task_read(hub, conn, request.id, *req);
  };
  plugs.routes[static_cast<std::size_t>(control::Name::TaskLinks)] = [](Hub& hub, std::uint64_t conn,
                                                                       control::Request& request) {
    const auto* req = request.req.get<TaskLinks>();
    if (!req) return hub.send_to(conn, control::Reply::err(request.id, "not a task request"));
    task_links(hub, conn, request.id, *req);
  };
  plugs.due[static_cast<std::size_t>(DueStep::Holds)] = [](Hub& hub, Clock::time_point) {
    if (!mirror(hub).waiting.empty()) holds_expire(hub);
  };
}

}  // namespace brelk::daemon::holds
