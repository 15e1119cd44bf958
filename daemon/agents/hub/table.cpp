/*
 * Keeps the agents' table in step with what the user sees in a terminal, and turns table changes
 * into payloads for the windows. Terminal events do not send anything themselves: they alter an
 * agent and mark it changed. Later the hub asks how long it may wait, then runs the due step,
 * which builds one object per due agent and broadcasts them grouped by project. All steps share
 * the one state kept in the hub's domains.
 */
#include "daemon/agents/hub/state.hpp"

#include <chrono>
#include <set>

#include "daemon/agents/text.hpp"
#include "harness/registry.hpp"
#include "protocol/control_events.hpp"

namespace brelk::daemon::agents {

// The defaults are filled in once, on the first call. terminals, send and wall_ns need a value
// here because they are used without a check (terminal_title, wall_seconds); the other callbacks
// stay empty until their owners set them.
State& state(Hub& hub) {
  auto& slot = hub.domains().agents;
  if (!slot) {
    slot = std::make_shared<State>();
    slot->terminals = daemon_terminals();
    slot->send = run_transport;
    slot->wall_ns = [] {
      return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    };
  }
  return *slot;
}

std::optional<std::string> terminal_title(Hub& hub, const TerminalId& terminal) {
  auto facts = state(hub).terminals->facts(hub, terminal);
  if (!facts) return std::nullopt;
  return facts->title;
}

void agents_seen(Hub& hub, const TerminalId& terminal) {
  auto& table = state(hub).table;
  // shown_of answers with a flag and an id; the id counts only when the flag is true.
  auto [shown, id] = table.shown_of(terminal);
  if (!shown) {
    auto listed = table.of_terminal(terminal);
    if (listed.empty()) return;
    id = listed.front();
  }
  Live* l = table.find(id);
  if (!l) return;
  bool changed = l->unseen;
  l->unseen = false;
  // A look at an agent that is already seen and not done changes nothing, so repeated looks cause
  // no new payload.
  if (l->state == AgentState::done) {
    l->state = AgentState::idle;
    l->rested = true;
    changed = true;
  }
  if (changed) table.mark_changed(id);
}

void agents_show(Hub& hub, const TerminalId& terminal, std::string_view title) {
  auto& table = state(hub).table;
  // Taken before the map is touched, to compare with the answer afterwards.
  auto before = table.shown_of(terminal);
  std::optional<std::int64_t> found;
  for (auto id : table.of_terminal(terminal)) {
    const Live* l = table.find(id);
    // The title is first read the way this agent's harness writes it, so the same title can give
    // different names for two agents. The first match wins.
    if (l && l->name == title_name(harness::registry::title_name(l->harness, title))) {
      found = id;
      break;
    }
  }
  if (found) {
    table.shown[terminal] = *found;
  } else {
    table.shown.erase(terminal);
  }
  auto after = table.shown_of(terminal);
  if (before == after) return;
  // Each payload carries its own shown flag, so a switch from agent 3 to agent 7 must send both.
  if (before.first) table.mark_changed(before.second);
  if (after.first) table.mark_changed(after.second);
}

std::optional<Agent> agent_object(Hub& hub, std::int64_t id) {
  auto& table = state(hub).table;
  Live* l = table.find(id);
  // The payload's id is unsigned; a negative id would wrap to a huge number.
  if (!l || id < 0) return std::nullopt;
  Agent a;
  a.id = static_cast<std::uint64_t>(id);
  a.project = l->project;
  a.terminal = l->terminal;
  a.harness = l->harness;
  a.name = l->name;
  a.renamed = l->renamed;
  a.started_at = l->started_at;
  a.ended_at = l->ended_at;
  a.archived = l->archived;
  a.deleted = l->deleted;
  a.outside = l->outside;
  if (l->deleted) {
    // A deleted agent goes out as a tombstone: ended, nothing of its run.
    a.state = AgentState::ended;
    a.active_at = a.started_at;
    a.resume = Resume::no(std::nullopt);
    return a;
  }
  a.state = l->state;
  a.unseen = l->unseen;
  a.rested = l->rested;
  a.folder = l->folder;
  // Whole seconds: 12'500'000'000 ns gives 12. Zero means no activity yet, so the start time
  // stands in.
  a.active_at = l->active_ns ? l->active_ns / 1'000'000'000 : l->started_at;
  if (l->last_prompt) a.last_prompt = Private(*l->last_prompt);
  // The larger of the two counts: 2 listed subagents with a floor of 3 give 3.
  a.subagents = std::max<std::uint32_t>(static_cast<std::uint32_t>(l->subagents.size()), l->subagent_floor);
  a.held_threads = l->held_threads;
  a.activity = Live::activity(*l);
  a.tasks = l->tasks;
  a.in_background = Live::in_background(*l);
  a.model = l->model;
  auto now = hub.now();
  a.resume = resume_of(*l, table.asked(id, now), now);
  a.fork = fork_of(*l);
  a.copy_id = l->conversation && registry::fits(l->harness, *l->conversation);
  a.shown = l->terminal && [&] {
    auto [ok, shown] = table.shown_of(*l->terminal);
    return ok && shown == id;
  }();
  // Building the object has this side effect, so call it when the payload is really going out.
  l->reported_active_at = a.active_at;
  return a;
}

std::string fork_name_for(Hub& hub, ProjectId project, std::string_view name) {
  auto& st = state(hub);
  std::set<std::string, std::less<>> taken;
  for (const auto& [id, l] : st.table.live) {
    if (l.project == project && !l.deleted) taken.insert(l.name);
  }
  for (auto& n : st.fork_names.names(hub.now())) taken.insert(std::move(n));
  for (const auto& [key, ask] : st.fork_asks) taken.insert(ask.name);
  return fork_name(name, [&](std::string_view n) { return taken.contains(n); });
}

std::optional<Clock::duration> payload_wait(Hub& hub, Clock::time_point now) {
  return state(hub).table.wait(now);
}

void payload_due(Hub& hub, Clock::time_point now) {
  auto& table = state(hub).table;
  // Expired entries are marked before due() is asked, so they can go out in this same pass.
  for (auto id : table.resumes_expired(now)) table.mark_changed(id);
  std::map<ProjectId, control::ev::AgentsChanged> events;
  for (auto id : table.due(now)) {
    // Erased before the object is built, so an id without an agent does not stay in unsent.
    table.unsent.erase(id);
    auto object = agent_object(hub, id);
    if (!object) continue;
    auto& ev = events[object->project];
    ev.project = object->project;
    ev.agents.push_back(std::move(*object));
  }
  for (auto& [project, ev] : events) hub.broadcast_quiet(control::Event{std::move(ev)});
}

}  // namespace brelk::daemon::agents
