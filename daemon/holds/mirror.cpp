// The holds mirror: its load, its changes and its bounds.
#include "daemon/holds/mirror.hpp"

#include <algorithm>

namespace brelk::daemon::holds {

const char* bound_text(HoldBound bound) {
  switch (bound) {
    case HoldBound::Agent:
      return "The agent reached the limit of 100 holds.";
    case HoldBound::Shown:
      return "The session reached the limit of 1,000 shown holds.";
    case HoldBound::WaitingStarts:
      return "The session reached the limit of 20 waiting starts.";
    case HoldBound::HardCap:
      return "The session reached the hard cap of 10,000 holds.";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// The first read that fails ends the load with its error, so a half-filled mirror is never
// returned.
std::expected<Mirror, std::string> Mirror::load(store::Store& store) {
  auto holds = store::all_holds(store);
  if (!holds) return std::unexpected(holds.error().text());
  auto bases = store::all_bases(store);
  if (!bases) return std::unexpected(bases.error().text());
  auto records = store::all_records(store);
  if (!records) return std::unexpected(records.error().text());
  auto rev = store::holds_rev(store);
  if (!rev) return std::unexpected(rev.error().text());
  Mirror m;
  for (auto& h : *holds) m.holds.emplace(h.id, std::move(h));
  for (auto& b : *bases) m.bases.insert_or_assign({b.hold, b.branch}, b.open);
  m.records = std::move(*records);
  // Negative stored counters become 0; the cast alone would make them huge.
  m.epoch = rev->first < 0 ? 0 : static_cast<std::uint64_t>(rev->first);
  m.rev = rev->second < 0 ? 0 : static_cast<std::uint64_t>(rev->second);
  return m;
}

// Holds, bases, records, epoch and rev come from the fresh load, while the four members moved here
// come from the old mirror. It takes the old mirror as an rvalue because it empties it.
Mirror Mirror::reloaded(Mirror fresh) && {
  fresh.pending_close = std::move(pending_close);
  fresh.seen_identities = std::move(seen_identities);
  fresh.waiting = std::move(waiting);
  fresh.deliveries = std::move(deliveries);
  // Entries keyed by hold must not outlive their hold. Pending closes are keyed by spec and are
  // kept as they are.
  std::erase_if(fresh.waiting, [&](const auto& e) { return !fresh.holds.contains(e.first); });
  std::erase_if(fresh.deliveries, [&](const auto& e) { return !fresh.holds.contains(e.first); });
  return fresh;
}

// Removes the hold with everything keyed by it. It leaves rev alone: apply_clear and drop_holds
// raise it once for their whole change.
void Mirror::forget(std::int64_t hold) {
  holds.erase(hold);
  // The empty string sorts before every branch name, so the search lands on the hold's first base:
  // {7, ""} comes before {7, "main"}. The loop stops at the next hold's id.
  for (auto it = bases.lower_bound({hold, std::string()}); it != bases.end() && it->first.first == hold;)
    it = bases.erase(it);
  waiting.erase(hold);
  deliveries.erase(hold);
}

void Mirror::apply_bind(const TerminalId& terminal, std::int64_t agent) {
  for (auto& [id, h] : holds) {
    if (h.terminal != terminal) continue;
    h.agent = agent;
    // With its terminal cleared, the hold no longer counts as a waiting start in check_bounds.
    h.terminal.reset();
  }
  ++rev;
}

std::optional<Delivery> Mirror::apply_clear(std::int64_t hold) {
  std::optional<Delivery> out;
  // Read before forget, which erases the delivery state.
  if (auto it = deliveries.find(hold); it != deliveries.end()) out = it->second;
  forget(hold);
  ++rev;
  return out;
}

void Mirror::reload_records(std::vector<RecordRow> rows) {
  records = std::move(rows);
  ++rev;
}

// Returns each affected project once, in ascending order, ready for holds_ended. One call raises
// rev by one, however many holds went, even none.
std::vector<std::int64_t> Mirror::drop_holds(const std::function<bool(const HoldRow&)>& test) {
  // Collected first: the map is never changed while it is walked.
  std::vector<std::pair<std::int64_t, std::int64_t>> gone;
  for (const auto& [id, h] : holds)
    if (test(h)) gone.emplace_back(id, h.project);
  std::vector<std::int64_t> projects;
  for (auto [id, project] : gone) {
    forget(id);
    projects.push_back(project);
  }
  ++rev;
  std::sort(projects.begin(), projects.end());
  projects.erase(std::unique(projects.begin(), projects.end()), projects.end());
  return projects;
}

std::vector<std::int64_t> Mirror::remove_spec_holds(std::int64_t spec) {
  // The confirmation goes with the holds; a timer still running for it finds no entry in
  // on_timer_fired and does nothing.
  pending_close.erase(spec);
  return drop_holds([spec](const HoldRow& h) { return h.spec == spec; });
}

// With keep set, the agent's holds in that project survive; without it they all go.
std::vector<std::int64_t> Mirror::remove_agent_holds(std::int64_t agent, std::optional<std::int64_t> keep) {
  return drop_holds([&](const HoldRow& h) { return h.agent == agent && (!keep || h.project != *keep); });
}

std::vector<std::int64_t> Mirror::remove_session_holds(std::int64_t project) {
  return drop_holds([project](const HoldRow& h) { return h.project == project; });
}

void Mirror::remove_records_of_project(std::int64_t project) {
  std::erase_if(records, [project](const RecordRow& r) { return r.project == project; });
  ++rev;
}

void Mirror::cancel_pending_close(std::int64_t spec) { pending_close.erase(spec); }

// Replaces the bases of the project's holds: the old ones go first, so a branch absent from the
// rows does not linger. Rows for holds unknown to the mirror are skipped.
void Mirror::sync_bases_of_session(std::int64_t project, const std::vector<BaseRow>& rows) {
  std::erase_if(bases, [&](const auto& e) {
    auto it = holds.find(e.first.first);
    return it != holds.end() && it->second.project == project;
  });
  for (const auto& b : rows)
    if (holds.contains(b.hold)) bases.insert_or_assign({b.hold, b.branch}, b.open);
}

// Tells whether one more hold, or with start one more waiting start, would pass a limit. The tests
// use "at least", so an agent with 99 holds may take its 100th and is refused the next.
std::optional<BoundHit> Mirror::check_bounds(std::int64_t project, std::optional<std::int64_t> agent, bool start,
                                             const std::function<bool(std::int64_t)>& hidden) const {
  // Counts terminals, not holds: a start that waits with three tasks in one terminal counts once.
  if (start) {
    std::set<TerminalId> terminals;
    for (const auto& [id, h] : holds)
      if (h.project == project && h.terminal) terminals.insert(*h.terminal);
    if (terminals.size() >= kWaitingBound) return BoundHit{kWaitingBound, HoldBound::WaitingStarts};
  }
  std::uint32_t all = 0, mine = 0, shown = 0;
  for (const auto& [id, h] : holds) {
    if (h.project != project) continue;
    ++all;
    // Without a test function no hold is hidden.
    const bool is_hidden = hidden && hidden(id);
    if (agent && h.agent == agent && !is_hidden) ++mine;
    if (!is_hidden) ++shown;
  }
  // Hidden holds count only toward the hard cap. It is tested first, so it is the limit reported
  // when several are reached.
  if (all >= kHardCap) return BoundHit{kHardCap, HoldBound::HardCap};
  if (agent && mine >= kAgentBound) return BoundHit{kAgentBound, HoldBound::Agent};
  if (shown >= kShownBound) return BoundHit{kShownBound, HoldBound::Shown};
  return std::nullopt;
}

// Returns copies, so the caller may change the mirror while walking the result.
std::vector<HoldRow> Mirror::holds_of_spec(std::int64_t spec) const {
  std::vector<HoldRow> out;
  for (const auto& [id, h] : holds)
    if (h.spec == spec) out.push_back(h);
  return out;
}

}  // namespace brelk::daemon::holds
