/*
 * Keeps each project's archived agents, deleted agents and cleared terminals in memory in step
 * with one stored record. A change is made on a copy of the body, written by hidden_commit, and
 * only then taken into memory; the archived and deleted marks on the live agents are derived from
 * that body. At start restore_agents has to run before restore_hidden, because marks are put only
 * on agents already in the table. The guard list of recent terminal values lives in memory alone.
 */
#include "daemon/agents/hub/hidden.hpp"

#include "daemon/agents/text.hpp"
#include "platform/log.hpp"
#include "store/record.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::agents {
namespace {

using K = store::Record::Kind;

Failure fail(std::string kind, std::string text) { return Failure::of(std::move(kind), std::move(text)); }

// A resume counts as starting on either of two signs: its own start is younger than kResumeAge, or
// the table still holds a request for this agent. A start exactly kResumeAge old no longer counts.
bool resume_starting(Hub& hub, const Live& l) {
  auto now = hub.now();
  return (l.resume_started && now - *l.resume_started < kResumeAge) || state(hub).table.asked(l.id, now);
}

// The project's body as last written (empty when none).
Hidden current(Hub& hub, ProjectId project) {
  // The body is returned as a copy, so a caller can edit it and drop it when the write fails
  // without touching memory.
  auto& hidden = state(hub).hidden;
  auto it = hidden.find(project);
  return it == hidden.end() ? Hidden{} : it->second;
}

// The marks of the project's agents from its body.
void apply_marks(Hub& hub, ProjectId project, const Hidden& h) {
  // Marks go both ways: an agent whose number is in neither list loses the marks it had. Only
  // agents whose marks differ are reported as changed.
  for (auto& [id, l] : state(hub).table.live) {
    if (l.project != project) continue;
    bool archived = Hidden::has(h.archived, id);
    bool deleted = Hidden::has(h.deleted, id);
    if (l.archived != archived || l.deleted != deleted) {
      l.archived = archived;
      l.deleted = deleted;
      state(hub).table.mark_changed(id);
    }
  }
}

}  // namespace

std::expected<std::int64_t, Failure> hidden_epoch(Hub& hub) {
  auto* store = hub.store();
  if (!store) return std::unexpected(fail("error", "the store is closed"));
  store::TableTx tx(*store);
  auto epoch = tx.epoch();
  if (!epoch) return std::unexpected(fail("error", epoch.error().text()));
  return *epoch;
}

std::expected<void, Failure> hidden_commit(Hub& hub, ProjectId project, Hidden hidden) {
  auto epoch = hidden_epoch(hub);
  if (!epoch) return std::unexpected(epoch.error());
  // The stamp goes on this function's own copy, so the caller's body keeps its old epoch; read
  // State::hidden afterwards for the body as written.
  hidden.epoch = *epoch;
  auto written = hub.write_record(store::Record::of_project(K::AgentsHidden, project.value), hidden.body(),
                                  std::nullopt);
  if (!written) return std::unexpected(fail("error", written.error().text()));
  state(hub).hidden[project] = std::move(hidden);
  return {};
}

std::expected<bool, Failure> hidden_change(Hub& hub, std::int64_t agent, HiddenList list, bool add) {
  Live* l = state(hub).table.find(agent);
  if (!l) return std::unexpected(fail("not-found", "the project has no such agent"));
  auto h = current(hub, l->project);
  auto& numbers = list == HiddenList::archived ? h.archived : h.deleted;
  if (add) {
    // Asked before the limit, so adding a number that is already in a full list answers false
    // instead of failing.
    if (Hidden::has(numbers, agent)) return false;
    if (numbers.size() >= kHiddenLimit) {
      return std::unexpected(fail(
          "unavailable", std::string(list == HiddenList::archived ? kArchivedFull : kDeletedFull)));
    }
    numbers.push_back(agent);
  } else if (!Hidden::remove(numbers, agent)) {
    // Removing a number that is not there writes nothing.
    return false;
  }
  auto project = l->project;
  auto done = hidden_commit(hub, project, h);
  if (!done) return std::unexpected(done.error());
  apply_marks(hub, project, state(hub).hidden[project]);
  return true;
}

std::expected<void, Failure> check_ended(Hub& hub, std::int64_t agent, bool starting_counts) {
  Live* l = state(hub).table.find(agent);
  if (!l) return std::unexpected(fail("not-found", "the project has no such agent"));
  if (l->state != AgentState::ended) return std::unexpected(fail("invalid", "the agent has not ended"));
  if (starting_counts && resume_starting(hub, *l)) {
    return std::unexpected(fail("invalid", "A resume of this agent is starting."));
  }
  return {};
}

void agents_guard(Hub& hub, const TerminalId& terminal, std::uint32_t value, bool on) {
  if (!on) return;
  auto now = hub.now();
  auto& g = state(hub).guard;
  // Expired entries go first, then the oldest until 255 are left, so the new one makes at most
  // 256.
  std::erase_if(g, [&](const Guard& e) { return now - e.at >= kGuardAge; });
  while (g.size() >= kGuardEntries) g.pop_front();
  // A repeated value gets a second entry with its own time; the earlier one is not renewed.
  g.push_back({terminal, value, now});
}

bool guard_holds(Hub& hub, const TerminalId& terminal, std::uint32_t value) {
  auto now = hub.now();
  // The age is tested here too, since expired entries stay in the list until the next agents_guard
  // call that adds one.
  for (const auto& e : state(hub).guard) {
    if (e.terminal == terminal && e.value == value && now - e.at < kGuardAge) return true;
  }
  return false;
}

void prune_cleared(Hub& hub, ProjectId project, std::int64_t agent) {
  auto& table = state(hub).table;
  Live* gone = table.find(agent);
  if (!gone || !gone->terminal) return;
  auto h = current(hub, project);
  auto key = gone->terminal->text();
  // Without a cleared mark there is nothing to remove, and the record is not written again.
  if (!h.cleared.contains(key)) return;
  for (const auto& [id, l] : table.live) {
    if (id == agent || l.project != project || l.terminal != gone->terminal) continue;
    if (!Hidden::has(h.deleted, id)) return;  // another agent still names the terminal
  }
  h.cleared.erase(key);
  // A failed write is only logged. The mark was erased from a copy, so memory still holds it, as
  // the record does.
  if (auto done = hidden_commit(hub, project, h); !done) {
    log::linef("agent {}: the cleared mark is not removed: {}", agent, done.error().message);
  }
}

std::expected<void, std::string> agent_revive_written(Hub& hub, std::int64_t agent) {
  Live* l = state(hub).table.find(agent);
  if (!l) return std::unexpected(std::string("the agent is unknown"));
  auto project = l->project;
  auto before = current(hub, project);
  auto h = before;
  Hidden::remove(h.archived, agent);
  Hidden::remove(h.deleted, agent);
  if (l->terminal) h.cleared.erase(l->terminal->text());
  // Nothing is written when the agent was in no list and its terminal had no cleared mark. When
  // the write fails, the lists in memory and the agent's marks stay as they were.
  if (h != before) {
    auto done = hidden_commit(hub, project, h);
    if (!done) return std::unexpected(done.error().message);
  }
  // Only this agent's numbers left the lists, so its two marks are reset directly instead of going
  // through the whole project with apply_marks.
  l = state(hub).table.find(agent);
  if (l && (l->archived || l->deleted)) {
    l->archived = l->deleted = false;
    state(hub).table.mark_changed(agent);
  }
  return {};
}

Agent stub_object(const Live& l) {
  Agent a;
  a.id = l.id < 0 ? 0 : static_cast<std::uint64_t>(l.id);
  a.project = l.project;
  a.harness = l.harness;
  a.name = l.name;
  a.renamed = l.renamed;
  a.state = AgentState::ended;
  a.started_at = l.started_at;
  // An active time of zero means none is known, and the start time is used. Otherwise nanoseconds
  // are cut to whole seconds: 1,700,000,000,500,000,000 becomes 1,700,000,000.
  a.active_at = l.active_ns ? l.active_ns / 1'000'000'000 : l.started_at;
  a.ended_at = l.ended_at;
  a.resume = Resume::no(std::nullopt);
  a.archived = l.archived;
  a.deleted = l.deleted;
  a.outside = l.outside;
  return a;
}

void restore_agents(Hub& hub) {
  auto* store = hub.store();
  if (!store) return;
  auto rows = store::agents_all(*store);
  if (!rows) {
    log::linef("the agents are not read: {}", rows.error().text());
    return;
  }
  auto& table = state(hub).table;
  for (const auto& row : *rows) table.live[row.id] = Live::from_row(row);
}

void restore_hidden(Hub& hub) {
  auto* store = hub.store();
  if (!store) return;
  auto epoch = hidden_epoch(hub);
  auto listed = store->list_prefix<std::int64_t>(
      "agents-hidden:",
      [](const store::Record& r) -> std::optional<std::int64_t> {
        if (r.kind != K::AgentsHidden) return std::nullopt;
        return r.project;
      },
      [](std::string_view name) { log::linef("a hidden-agents record has no project: {}", name); });
  if (!listed) {
    log::linef("the hidden agents are not read: {}", listed.error().failure().message);
    return;
  }
  for (auto& [project, body] : *listed) {
    auto h = Hidden::parse(body);
    ProjectId p{project};
    // The epochs are compared only when both are known: a body without one, or a store whose epoch
    // could not be read, is applied as it stands.
    if (h.epoch && epoch && *h.epoch != *epoch) {
      // The store began again since: these numbers name other agents now. The record is
      // replaced at the project's next write.
      log::linef("project {}: the hidden agents of epoch {} are not applied (the store is at epoch {})",
                 project, *h.epoch, *epoch);
      // The project stays out of State::hidden, so its next change starts from an empty body and
      // none of the old numbers are carried over.
      continue;
    }
    apply_marks(hub, p, h);
    state(hub).hidden[p] = std::move(h);
  }
}

}  // namespace brelk::daemon::agents
