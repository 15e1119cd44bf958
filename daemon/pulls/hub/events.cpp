// The agents' gh commands: the end of a pull request command of gh makes the reads of the
// checkouts it ran in due, and a create command leaves a mark that makes its agent the steward
// of the pull request observed next in its project.
#include <algorithm>

#include "daemon/agents/hub/state.hpp"
#include "daemon/pulls/hub/plug.hpp"
#include "daemon/pulls/hub/results.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::pulls_hub {

namespace {

// A failed read and an agent without a row both give none. The caller then finds checkouts by the
// command's folder alone.
std::optional<std::int64_t> project_of_agent(Hub& hub, std::int64_t agent) {
  auto row = store_read<std::optional<store::AgentRow>>(hub, [&](store::TableTx& tx) { return store::agent(tx, agent); });
  if (!row || !*row) return std::nullopt;
  return (*row)->project;
}

// The character after the checkout's path must be a slash, so that "/w/app" holds "/w/app/src" but
// not its sibling "/w/app2".
bool inside(const std::string& folder, const std::string& checkout) {
  if (folder == checkout) return true;
  return folder.size() > checkout.size() && folder.starts_with(checkout) && folder[checkout.size()] == '/';
}

}  // namespace

void pulls_event(Hub& hub, std::optional<std::int64_t> agent, const Signal& sig) {
  auto& p = state(hub).pulls;
  const bool from_agent = agent.has_value();
  // An event without an agent counts under 0, so its start and end still find each other by the
  // same id.
  const std::int64_t who = std::max<std::int64_t>(agent.value_or(0), 0);
  const ph::Time now = clock_now(hub);
  if (const auto* start = std::get_if<brelk::signal::ToolStart>(&sig.body)) {
    if (!start->shell || !start->command || !start->tool_use_id) return;
    const auto verb = pulls::command::gh_verb(start->command->reveal());
    if (verb == pulls::command::Verb::none) return;
    // The end event is matched by tool use and agent alone, so the folder and the kind of command
    // are kept from the start. Past kMaxVerbs the oldest entries go first.
    p.verbs.push_back({*start->tool_use_id, sig.cwd.value_or(""), who, now, verb == pulls::command::Verb::create});
    while (p.verbs.size() > ph::kMaxVerbs) p.verbs.erase(p.verbs.begin());
    return;
  }
  if (std::holds_alternative<brelk::signal::Stop>(sig.body) || std::holds_alternative<brelk::signal::End>(sig.body)) {
    if (sig.agent_id) return;  // a subagent's end is not its agent's
    // Commands still waiting for their end when the agent stops are forgotten; an end arriving
    // later finds no entry and does nothing.
    std::erase_if(p.verbs, [&](const ph::VerbEntry& v) { return v.agent == who; });
    return;
  }
  const auto* end = std::get_if<brelk::signal::ToolEnd>(&sig.body);
  if (!end || !end->tool_use_id) return;
  auto it = std::find_if(p.verbs.begin(), p.verbs.end(),
                         [&](const ph::VerbEntry& v) { return v.tool_use == *end->tool_use_id && v.agent == who; });
  if (it == p.verbs.end()) return;
  // Copied before the erase, which invalidates the iterator.
  const ph::VerbEntry verb = *it;
  p.verbs.erase(it);

  const ph::Facts facts = facts_of(hub);
  std::vector<const ph::PullCheckout*> affected;
  for (const auto& c : facts.checkouts) {
    if (!verb.folder.empty() && inside(verb.folder, c.path)) affected.push_back(&c);
  }
  const auto agent_project = from_agent ? project_of_agent(hub, who) : std::nullopt;
  // A command run outside the known checkouts counts for each checkout of its agent's project.
  if (affected.empty() && agent_project) {
    for (const auto& c : facts.checkouts) {
      if (c.project == *agent_project) affected.push_back(&c);
    }
  }
  if (affected.empty()) return;
  // A failed create leaves no mark but still makes the reads below due.
  if (verb.create && from_agent && !end->failed) {
    const std::int64_t project = agent_project.value_or(affected.front()->project);
    // One mark per project: a later create replaces the earlier agent's.
    std::erase_if(p.marks, [&](const ph::OpenerMark& m) { return m.project == project; });
    p.marks.push_back({project, who, now});
    while (p.marks.size() > ph::kMaxMarks) p.marks.erase(p.marks.begin());
  }
  // Only branch targets already in the schedule are made due here, matched by the checkout's path.
  for (const auto& target : p.schedule.order()) {
    const auto* b = std::get_if<ph::BranchTarget>(&target);
    if (b && std::any_of(affected.begin(), affected.end(), [&](const auto* c) { return c->path == b->path; })) {
      p.schedule.make_due(target, now);
    }
  }
  // Stored pull requests are matched by folder, not by path. Each match makes its own read due
  // and, when its key gives a slug, that of its repository.
  for (const auto& r : facts.rows) {
    if (std::none_of(affected.begin(), affected.end(), [&](const auto* c) { return c->folder == r.folder; })) continue;
    p.schedule.make_due(ph::Target{ph::PullTarget{r.id}}, now);
    if (auto slug = ph::slug_of_key(r.key)) p.schedule.make_due(ph::Target{ph::RepoTarget{slug->owner, slug->name}}, now);
  }
}

void plug_events(Plugs& plugs) {
  plugs.wiring.push_back([](Hub& hub) {
    agents::state(hub).pulls_event = [](Hub& h, std::optional<std::int64_t> agent, const Signal& signal) {
      pulls_event(h, agent, signal);
    };
  });
}

}  // namespace brelk::daemon::pulls_hub
