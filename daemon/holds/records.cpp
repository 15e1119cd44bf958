// Records of done tasks: the key of a link's tasks file, the links on the same file, the
// holders of each task row and the record a close carries.
#include <algorithm>

#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/plans/identity.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::holds {

namespace {

// Joins links, file rows and holds so that a close can carry a record. same_file_links widens a
// link to the open links of active projects on its file, match_holds finds the row of each hold,
// holders_by_row gathers the agents per row, and build_hold_record combines such a list with the
// file's key. Paths come from the specs' file keys first, then from the checkout folder, and last
// from the link's bare path.
const specs_hub::FileKey* file_key(Hub& hub, std::int64_t link) {
  auto& keys = specs_hub::state_of(hub).file_keys;
  auto it = keys.find(link);
  return it == keys.end() ? nullptr : &it->second;
}

std::optional<std::string> checkout_root(Hub& hub, const store::SpecLink& link) {
  if (!link.folder) return std::nullopt;
  for (const auto& c : specs_hub::spec_checkouts(hub, link.project))
    if (c.folder == *link.folder) return c.path;
  return std::nullopt;
}

}  // namespace

// Defined by exclusion, so a marker added later counts as open until it is listed here.
bool is_open(Marker m) {
  return m != Marker::done && m != Marker::deferred && m != Marker::dropped;
}

// Records are found by comparing repo and path for equality, so both the writing and the reading
// side take their key from here. A link with a folder keeps its own path beside the repo; one
// without uses the full resolved path.
RecordKey record_key(Hub& hub, const store::SpecLink& link) {
  if (const auto* key = file_key(hub, link.id)) {
    return RecordKey{key->repo, link.folder ? link.path : key->path.string()};
  }
  if (link.folder) return RecordKey{checkout_root(hub, link), link.path};
  return RecordKey{std::nullopt, link.path};
}

std::string canonical_file_for_link(Hub& hub, const store::SpecLink& link) {
  if (const auto* key = file_key(hub, link.id)) return key->path.native();
  // A checkout at /w/app and the link path plans/tasks.md give /w/app/plans/tasks.md.
  if (auto root = checkout_root(hub, link)) return (std::filesystem::path(*root) / link.path).native();
  return link.path;
}

std::vector<store::SpecLink> same_file_links(Hub& hub, const store::SpecLink& link) {
  // The given link comes first and is not tested, so its holds count even if it is not open or its
  // project not active.
  std::vector<store::SpecLink> out{link};
  const std::string file = canonical_file_for_link(hub, link);
  auto open = links_open(hub).value_or(std::vector<store::SpecLink>{});
  std::map<std::int64_t, bool> active;
  for (auto& l : open) {
    if (l.id == link.id) continue;  // the same link once, however the lists overlap
    if (std::any_of(out.begin(), out.end(), [&](const store::SpecLink& o) { return o.id == l.id; })) continue;
    auto a = active.find(l.project);
    if (a == active.end()) {
      auto p = specs_hub::spec_project(hub, l.project);
      // Looked up once per project; a project without a row counts as inactive.
      a = active.emplace(l.project, p && p->state == store::ProjectState::Active).first;
    }
    if (!a->second) continue;
    if (canonical_file_for_link(hub, l) == file) out.push_back(std::move(l));
  }
  return out;
}

// The result runs parallel to holds: entry i is the row index for hold i, or nullopt when no row
// matches, so callers must test it before indexing tasks.
std::vector<std::optional<std::size_t>> match_holds(const std::vector<HoldRow>& holds,
                                                    const std::vector<plans::Task>& tasks) {
  // Each hold on its own: two agents holding one task both find it.
  const plans::RowIndex index(plans::identities_of(tasks));
  std::vector<std::optional<std::size_t>> out;
  out.reserve(holds.size());
  for (const auto& h : holds) out.push_back(index.match_one(plans::Identity{h.number, h.text}));
  return out;
}

// The agent table is asked first, then the store. If neither knows the agent, the record still
// gets a holder, named "agent" with the harness "unknown".
store::RecordHolder holder_of(Hub& hub, std::optional<std::int64_t> agent, std::int64_t held_at) {
  store::RecordHolder out{agent, "agent", "unknown", held_at};
  if (!agent) return out;
  if (auto* live = agents::state(hub).table.find(*agent)) {
    out.name = live->name;
    out.harness = live->harness;
    return out;
  }
  if (!hub.store()) return out;
  auto row = specs_hub::spec_tx<std::optional<store::AgentRow>>(
      hub, false, [&](store::TableTx& tx) { return store::agent(tx, *agent); });
  if (row && *row) {
    out.name = (*row)->name;
    out.harness = (*row)->harness;
  }
  return out;
}

std::map<std::size_t, std::vector<store::RecordHolder>> holders_by_row(Hub& hub, const store::SpecLink& link,
                                                                      const std::vector<plans::Task>& tasks) {
  std::map<std::size_t, std::vector<std::pair<std::int64_t, std::int64_t>>> rows;  // (agent, at)
  for (const auto& l : same_file_links(hub, link)) {
    auto holds = mirror(hub).holds_of_spec(l.id);
    // The order by time makes the first hold of an agent win below: within one link, holds of
    // agent 4 on a row at 100 and 250 give the single entry (4, 100).
    std::sort(holds.begin(), holds.end(),
              [](const HoldRow& a, const HoldRow& b) { return std::pair{a.at, a.id} < std::pair{b.at, b.id}; });
    auto matched = match_holds(holds, tasks);
    for (std::size_t i = 0; i < holds.size(); ++i) {
      if (!holds[i].agent || !matched[i]) continue;
      auto& row = rows[*matched[i]];
      const std::int64_t agent = *holds[i].agent;
      if (std::none_of(row.begin(), row.end(), [&](const auto& e) { return e.first == agent; }))
        row.emplace_back(agent, holds[i].at);
    }
  }
  std::map<std::size_t, std::vector<store::RecordHolder>> out;
  for (const auto& [k, list] : rows)
    for (const auto& [agent, at] : list) out[k].push_back(holder_of(hub, agent, at));
  return out;
}

std::optional<store::HoldRecord> build_hold_record(Hub& hub, const store::SpecLink& link, const plans::Task& task,
                                                   const std::vector<store::RecordHolder>& holders, std::int64_t now) {
  // Only holds with an agent count as holders, so a task held by a waiting start alone leaves no
  // record.
  if (holders.empty()) return std::nullopt;
  auto key = record_key(hub, link);
  store::HoldRecord r;
  r.project = link.project;
  r.repo = std::move(key.repo);
  r.path = std::move(key.path);
  r.number = task.number.value_or("");
  r.text = plans::identity_text(task);
  r.holders = holders;
  r.done_at = now;
  return r;
}

}  // namespace brelk::daemon::holds
