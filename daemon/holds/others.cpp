// The holds that agents of other projects have on the tasks files a project attaches.
#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::holds {

// Finds the overlap by file, not by link: the project's own links are keyed by canonical file,
// then the open links of other projects are looked up in that map, and each agent hold on a match
// becomes a row. The mirror gives the holds, the agent table the name and state of the holder, and
// the store the name of an agent no longer in the table.
inline constexpr std::size_t kOthers = 200;

std::vector<OtherWire> others_of_project(Hub& hub, std::int64_t project) {
  std::vector<OtherWire> out;
  auto own = links_of_project(hub, project);
  if (!own) return out;
  std::map<std::string, std::string> by_file;
  // emplace keeps the first link when two of the project's links lead to one file.
  for (const auto& l : *own) by_file.emplace(canonical_file_for_link(hub, l), std::to_string(l.id));
  auto open = links_open(hub).value_or(std::vector<store::SpecLink>{});
  std::map<std::int64_t, std::optional<store::ProjectRow>> projects;
  auto& agents = agents::state(hub).table;
  for (const auto& l : open) {
    if (l.project == project) continue;
    auto file = by_file.find(canonical_file_for_link(hub, l));
    if (file == by_file.end()) continue;
    auto p = projects.find(l.project);
    if (p == projects.end()) p = projects.emplace(l.project, specs_hub::spec_project(hub, l.project)).first;
    // A project without a row passes here and gets an empty name; only a row known to be inactive
    // is skipped.
    if (p->second && p->second->state != store::ProjectState::Active) continue;
    for (const auto& h : mirror(hub).holds_of_spec(l.id)) {
      if (!h.agent) continue;
      OtherWire w;
      w.spec = file->second;
      w.number = h.number;
      w.text = h.text;
      w.agent = static_cast<std::uint64_t>(*h.agent);
      w.project = ProjectId{l.project};
      w.project_name = p->second ? p->second->name : "";
      if (auto* live = agents.find(*h.agent)) {
        w.name = live->name;
        w.harness = live->harness;
        w.live = live->state != AgentState::done && live->state != AgentState::ended;
      } else {
        auto row = specs_hub::spec_tx<std::optional<store::AgentRow>>(
            hub, false, [&](store::TableTx& tx) { return store::agent(tx, *h.agent); });
        if (row && *row) {
          w.name = (*row)->name;
          w.harness = (*row)->harness;
        }
        w.live = false;  // a stored agent that is not in the table has ended
      }
      out.push_back(std::move(w));
      // Checked after each push, so the list stops at exactly 200 rows.
      if (out.size() >= kOthers) return out;
    }
  }
  return out;
}

}  // namespace brelk::daemon::holds
