// Targets of the window's task requests, waiting starts and the ends of holds.
#include <algorithm>

#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/plans/flight.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::holds {

namespace {

// Resolves what a request names into a link and a task line, and carries waiting holds to their
// end or to an agent. Lookups go from the project to its held link, then to the cached task list,
// and refuse with a code and a text at the first check that fails. A waiting hold has a terminal:
// it is bound when an agent turns up there, or ended on expiry or with its terminal. Binding and
// ending write to the store first and touch the mirror only when that worked, so the two stay in
// step after a failure.
Refusal refuse(control::ErrorCode code, std::string text) { return Refusal{code, std::move(text)}; }

const specs_hub::Entry* cached(Hub& hub, std::int64_t link) {
  auto& cache = specs_hub::state_of(hub).cache;
  auto it = cache.find(link);
  return it == cache.end() ? nullptr : &it->second;
}

// The rows that are task lines and carry this number and identity text.
std::vector<std::size_t> rows_named(const std::vector<plans::Task>& tasks, const std::string& number,
                                    std::string_view identity) {
  // A line without a number counts as having an empty one, so a request without a number finds it.
  // All matches are returned, which lets callers tell none from several.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    if (t.heading) continue;
    if (t.number.value_or("") == number && plans::identity_text(t) == identity) out.push_back(i);
  }
  return out;
}

}  // namespace

// Empty for a bad id, a missing store, a failed read, a link of another project and a link that is
// not held; callers cannot tell these apart.
std::optional<store::SpecLink> spec_held_pair(Hub& hub, std::int64_t project, std::string_view spec) {
  auto id = specs_hub::parse_spec_id(spec);
  if (!id || !hub.store()) return std::nullopt;
  auto link = specs_hub::spec_tx<std::optional<store::SpecLink>>(
      hub, false, [&](store::TableTx& tx) { return store::spec_link(tx, *id); });
  if (!link || !*link) return std::nullopt;
  if ((*link)->project != project || (*link)->state != store::SpecLinkState::Held) return std::nullopt;
  return **link;
}

// Does not look at the cache, so it also succeeds for a spec that has not been read yet.
std::expected<store::SpecLink, Refusal> task_target_any(Hub& hub, std::int64_t project, std::string_view spec) {
  auto row = specs_hub::spec_project(hub, project);
  if (!row) return std::unexpected(refuse(control::ErrorCode::not_found, "Session not found."));
  if (row->state == store::ProjectState::Archived) return std::unexpected(refuse(control::ErrorCode::not_found, "The session ended."));
  auto link = spec_held_pair(hub, project, spec);
  if (!link) return std::unexpected(refuse(control::ErrorCode::not_found, "The session holds no such spec."));
  return *link;
}

// Needs exactly one open line with this number and text in a spec that is cached and not archived.
// The target carries the cut text, which is what a start stores in its hold and what later
// comparisons use.
std::expected<Target, Refusal> task_target(Hub& hub, std::int64_t project, std::string_view spec,
                                           const std::optional<std::string>& number, std::string_view text) {
  auto row = specs_hub::spec_project(hub, project);
  if (!row) return std::unexpected(refuse(control::ErrorCode::not_found, "Session not found."));
  if (row->state == store::ProjectState::Archived) return std::unexpected(refuse(control::ErrorCode::not_found, "The session ended."));
  auto link = spec_held_pair(hub, project, spec);
  if (!link) return std::unexpected(refuse(control::ErrorCode::not_found, "The session holds no such spec."));
  const auto* entry = cached(hub, link->id);
  if (!entry) return std::unexpected(refuse(control::ErrorCode::unavailable, "Brelk has not read the spec yet."));
  if (std::holds_alternative<specs::place::Archived>(entry->cached.read.place))
    return std::unexpected(refuse(control::ErrorCode::not_allowed, "The spec is archived."));
  const std::string identity(plans::cut_identity(text));
  const auto rows = rows_named(entry->cached.tasks, number.value_or(""), identity);
  if (rows.empty()) return std::unexpected(refuse(control::ErrorCode::gone, "No line of tasks.md matches this task."));
  // Two equal lines are refused because a hold stores only number and text and could not say which
  // of them it means.
  if (rows.size() > 1)
    return std::unexpected(refuse(control::ErrorCode::not_allowed, "Two lines of tasks.md have this number and text."));
  const auto& task = entry->cached.tasks[rows.front()];
  if (!is_open(task.marker)) return std::unexpected(refuse(control::ErrorCode::not_allowed, "The task is closed."));
  return Target{*link, *row, task.number, identity, task.title};
}

std::optional<std::filesystem::path> spec_tasks_file(Hub& hub, const store::SpecLink& link) {
  const auto* entry = cached(hub, link.id);
  if (!entry) return std::nullopt;
  std::filesystem::path place;
  if (const auto* live = std::get_if<specs::place::Live>(&entry->cached.read.place)) place = live->path;
  else if (const auto* arch = std::get_if<specs::place::Archived>(&entry->cached.read.place)) place = arch->path;
  else return std::nullopt;
  // For the "plain" format the place is the plan file itself; for others it is a folder with
  // tasks.md in it.
  if (link.format == "plain") return place;
  return place / "tasks.md";
}

// Checks the named sub-tasks against those open below the target. All must be found, or the whole
// list is refused.
std::expected<std::vector<Target>, Refusal> subtree_targets(Hub& hub, const Target& target,
                                                            const std::vector<SubTask>& subtasks) {
  const auto* entry = cached(hub, target.link.id);
  if (!entry) return std::unexpected(refuse(control::ErrorCode::unavailable, "Brelk has not read the spec yet."));
  const auto& tasks = entry->cached.tasks;
  const auto held = specs_hub::spec_live_held(hub, target.link.id, tasks);
  const auto rows = rows_named(tasks, target.number.value_or(""), target.text);
  if (rows.empty()) return std::unexpected(refuse(control::ErrorCode::gone, "No line of tasks.md matches this task."));
  // open_subtasks takes a Parsed. The copy keeps the order of the list, so the rows it returns are
  // valid indexes into tasks too.
  plans::Parsed parsed;
  parsed.tasks = tasks;
  const auto open = plans::open_subtasks(parsed, rows.front(), held);
  std::vector<Target> out;
  std::set<IdPair> taken;
  for (const auto& sub : subtasks) {
    const IdPair want{sub.number.value_or(""), std::string(plans::cut_identity(sub.text))};
    auto found = std::find_if(open.begin(), open.end(), [&](std::size_t k) {
      return tasks[k].number.value_or("") == want.first && plans::identity_text(tasks[k]) == want.second;
    });
    if (found == open.end())
      return std::unexpected(refuse(control::ErrorCode::not_allowed,
                                    "A sub-task is not open, is held by a live agent, or is not below the task."));
    // A sub-task named twice gives one target, and so one hold.
    if (!taken.insert(want).second) continue;
    out.push_back(Target{target.link, target.project, tasks[*found].number, want.second, tasks[*found].title});
  }
  return out;
}

// True also for an empty list. On false the mirror is unchanged, and the caller decides when to
// try again.
bool holds_end_waiting(Hub& hub, const std::vector<std::int64_t>& holds) {
  if (holds.empty()) return true;
  std::vector<store::TableStep> steps;
  for (auto h : holds) steps.push_back(store::hold_clear_step(h));
  if (!holds_apply(hub, "the end of a waiting start", std::move(steps))) return false;
  auto& m = mirror(hub);
  std::vector<std::int64_t> projects;
  for (auto h : holds) {
    // The project is read before the clear, which takes the hold out of the mirror.
    if (auto it = m.holds.find(h); it != m.holds.end()) projects.push_back(it->second.project);
    (void)m.apply_clear(h);
  }
  // Three holds in one project lead to one announcement.
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  for (auto p : projects) holds_announce(hub, p);
  return true;
}

// Ends the starts that no agent took up within kWaitLimit. Due ids are gathered first and ended
// after the walk, since ending them changes the mirror.
void holds_expire(Hub& hub) {
  auto& m = mirror(hub);
  const auto now = hub.now();
  std::vector<std::int64_t> due;
  for (const auto& [id, w] : m.waiting) {
    // A wait of exactly kWaitLimit is already due.
    if (now - w.since < kWaitLimit) continue;
    auto h = m.holds.find(id);
    if (h != m.holds.end() && h->second.terminal) due.push_back(id);
  }
  // A bound start is no longer waiting: its entry goes without an end.
  std::erase_if(m.waiting, [&](const auto& e) {
    auto h = m.holds.find(e.first);
    return h == m.holds.end() || !h->second.terminal;
  });
  if (due.empty()) return;
  if (!holds_end_waiting(hub, due)) {
    // The save failed, so the wait starts anew: the next try comes after another kWaitLimit and
    // not on every call.
    for (auto id : due)
      if (auto it = m.waiting.find(id); it != m.waiting.end()) it->second.since = now;
  }
}

void holds_gone_of_agent(Hub& hub, std::int64_t agent) {
  holds_ended(hub, mirror(hub).remove_agent_holds(agent, std::nullopt));
}

// Gives all holds waiting on the terminal to the agent. Projects and specs are collected
// beforehand, because a bound hold no longer has the terminal it is found by.
void holds_bind_start(Hub& hub, const TerminalId& terminal, std::int64_t agent) {
  auto& m = mirror(hub);
  std::vector<std::int64_t> projects;
  std::vector<std::pair<std::int64_t, std::int64_t>> specs;
  for (const auto& [id, h] : m.holds) {
    if (h.terminal != terminal) continue;
    projects.push_back(h.project);
    specs.emplace_back(h.project, h.spec);
  }
  // An agent in a terminal without a waiting start causes no write.
  if (projects.empty()) return;
  if (!holds_apply(hub, "the bind of a start", {store::hold_bind_step(terminal, agent)})) return;
  m.apply_bind(terminal, agent);
  std::erase_if(m.waiting, [&](const auto& e) {
    auto h = m.holds.find(e.first);
    return h == m.holds.end() || !h->second.terminal;
  });
  // A task started with two sub-tasks gives three equal pairs; its spec is reported once.
  std::sort(specs.begin(), specs.end());
  specs.erase(std::unique(specs.begin(), specs.end()), specs.end());
  for (auto [project, spec] : specs) specs_hub::spec_flight_changed(hub, project, spec);
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  for (auto p : projects) holds_announce(hub, p);
}

void holds_end_waiting_of_terminal(Hub& hub, const TerminalId& terminal) {
  std::vector<std::int64_t> holds;
  for (const auto& [id, h] : mirror(hub).holds)
    if (h.terminal == terminal) holds.push_back(id);
  // If the save fails, the holds stay and their wait starts anew, which leaves the next try to
  // holds_expire.
  if (!holds_end_waiting(hub, holds)) {
    auto& m = mirror(hub);
    for (auto id : holds)
      if (auto it = m.waiting.find(id); it != m.waiting.end()) it->second.since = hub.now();
  }
}

}  // namespace brelk::daemon::holds
