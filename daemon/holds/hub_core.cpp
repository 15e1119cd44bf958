// The mirror's life on the hub: writes, reloads, announcements, the pruning of hand messages,
// the bounds with their hidden set, and the paths an agent holds.
#include <algorithm>
#include <chrono>

#include "daemon/agents/hub/state.hpp"
#include "daemon/holds/holds_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"

namespace brelk::daemon::holds {

// The state is made on first use, so callers need no set-up step and never meet a null slot.
State& state(Hub& hub) {
  auto& slot = hub.domains().holds;
  if (!slot) slot = std::make_shared<State>();
  return *slot;
}

Mirror& mirror(Hub& hub) { return state(hub).mirror; }

Boundary& own_saves(Hub& hub) { return state(hub).saves; }

std::int64_t unix_now(Hub& hub) {
  auto& st = state(hub);
  if (st.wall_s) return st.wall_s();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Hands all steps to the store in one apply call. True means they were written; the mirror is not
// touched here, so the caller must bring it up to date after a true and leave it alone after a
// false.
bool holds_apply(Hub& hub, std::string_view reason, std::vector<store::TableStep> steps) {
  auto* store = hub.store();
  if (!store) return false;
  std::vector<store::Apply> items;
  items.reserve(steps.size());
  for (auto& s : steps) items.push_back(store::Apply::table(std::move(s)));
  auto result = store->apply(std::move(items));
  hub.after_commit(result);
  if (!result) {
    log::linef("holds: {} was not written: {}", reason, result.error().text());
    return false;
  }
  // The store can report success and still have dropped the steps. That counts as a failure, or
  // the mirror would show holds that were not saved.
  if (result->steps_dropped) {
    log::linef("holds: {} was not written: {}", reason, "the store keeps its writes in memory");
    return false;
  }
  hub.note_write();
  return true;
}

void holds_prune_queue(Hub& hub) {
  auto& m = mirror(hub);
  auto& pending = agents::state(hub).pending;
  for (auto it = pending.begin(); it != pending.end();) {
    std::erase_if(it->second, [&](const agents::PendingDelivery& d) {
      // none_of is true for an empty list, so without this line every queued message that belongs
      // to no hold would be removed.
      if (d.holds.empty()) return false;
      // A message goes only when all its holds are gone: one for holds 4 and 9 stays while 9 is in
      // the mirror.
      return std::none_of(d.holds.begin(), d.holds.end(), [&](std::int64_t h) { return m.holds.contains(h); });
    });
    it = it->second.empty() ? pending.erase(it) : std::next(it);
  }
}

void holds_reload(Hub& hub) {
  auto* store = hub.store();
  if (!store) return;
  auto fresh = Mirror::load(*store);
  // A failed load keeps the old mirror whole, without a log line.
  if (!fresh) return;
  auto& st = state(hub);
  // Carries over what lives only in memory, such as pending closes and delivery states. The queue
  // is pruned afterwards because it is tested against the new holds.
  st.mirror = std::move(st.mirror).reloaded(std::move(*fresh));
  holds_prune_queue(hub);
}

void holds_records_reload(Hub& hub) {
  auto* store = hub.store();
  if (!store) return;
  auto rows = store::all_records(*store);
  if (!rows) {
    log::linef("holds: the records were not read: {}", rows.error().text());
    return;
  }
  mirror(hub).reload_records(std::move(*rows));
}

void holds_announce(Hub& hub, std::int64_t project) {
  control::ev::HoldsChanged event;
  event.project = ProjectId{project};
  hub.broadcast_quiet(control::Event{event});
}

// Call it after the holds have left the mirror: the pruning looks there to see which messages lost
// their holds.
void holds_ended(Hub& hub, const std::vector<std::int64_t>& projects) {
  holds_prune_queue(hub);
  for (auto p : projects) holds_announce(hub, p);
}

namespace {

// Folds a missing store and a failed transaction into one empty result, so callers cannot tell
// them apart.
template <class T>
std::optional<T> read_tx(Hub& hub, const specs_hub::TxWork<T>& work) {
  if (!hub.store()) return std::nullopt;
  auto r = specs_hub::spec_tx<T>(hub, false, work);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::optional<std::vector<store::SpecLink>> links_open(Hub& hub) {
  return read_tx<std::vector<store::SpecLink>>(hub, [](store::TableTx& tx) { return store::spec_links_open(tx); });
}

std::optional<std::vector<store::SpecLink>> links_of_project(Hub& hub, std::int64_t project) {
  return read_tx<std::vector<store::SpecLink>>(hub,
                                               [project](store::TableTx& tx) { return store::spec_links(tx, project); });
}

// The set is worked out once and moved into the returned function. Later changes to the mirror do
// not reach it, so make a new test for each check.
std::function<bool(std::int64_t)> hidden_test(Hub& hub, std::int64_t project) {
  // If the links cannot be read the list is empty: no hold then hides through "elsewhere", and
  // bases are looked up under the empty branch name.
  auto links = links_of_project(hub, project).value_or(std::vector<store::SpecLink>{});
  std::map<std::int64_t, store::SpecLink> by_id;
  for (auto& l : links) by_id.emplace(l.id, std::move(l));
  std::set<std::int64_t> hidden;
  const auto& m = mirror(hub);
  for (const auto& [id, h] : m.holds) {
    if (h.project != project) continue;
    auto it = by_id.find(h.spec);
    std::string branch;
    if (it != by_id.end()) {
      if (it->second.end_state == "elsewhere") {
        hidden.insert(id);
        continue;
      }
      branch = it->second.branch.value_or("");
    }
    // A base of false means the task was already closed. With link branch "main", hold 12 is
    // hidden when the base {12, "main"} is false; with no base it counts as shown.
    if (auto b = m.bases.find({id, branch}); b != m.bases.end() && !b->second) hidden.insert(id);
  }
  return [hidden = std::move(hidden)](std::int64_t id) { return hidden.contains(id); };
}

// The hidden set is rebuilt for every call, which reads the project's links from the store.
std::optional<Refusal> holds_bounds(Hub& hub, std::int64_t project, std::optional<std::int64_t> agent, bool start) {
  auto hit = mirror(hub).check_bounds(project, agent, start, hidden_test(hub, project));
  if (!hit) return std::nullopt;
  return Refusal{control::ErrorCode::too_many, bound_text(hit->bound)};
}

std::vector<std::filesystem::path> held_paths_of(Hub& hub, std::int64_t agent) {
  std::set<std::int64_t> specs;
  for (const auto& [id, h] : mirror(hub).holds)
    if (h.agent == agent) specs.insert(h.spec);
  std::vector<std::filesystem::path> out;
  // An agent without holds costs no store read.
  if (specs.empty()) return out;
  auto links = links_open(hub).value_or(std::vector<store::SpecLink>{});
  for (const auto& l : links) {
    if (!specs.contains(l.id)) continue;
    if (l.format == "plain") {
      if (auto file = spec_tasks_file(hub, l)) out.push_back(*file);
    } else if (auto folder = specs_hub::spec_folder(hub, l)) {
      out.push_back(*folder);
    }
  }
  // Two links can lead to the same path; sorting first lets unique remove every repeat.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace brelk::daemon::holds
