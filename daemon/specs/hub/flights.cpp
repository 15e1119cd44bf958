// Spec flights: which held specs of a project are being worked on, the one that leads, their
// pins, and the one-day expiry of recent activity.
//
// Two clocks stay apart: pins, activity and expiry deadlines are whole Unix seconds (the seams'
// wall clock); the timer that fires at a deadline is a plan wait on the hub's monotonic clock.
// A view measures recent activity against the project's last interaction, else against now.
// Superseded timers stay queued: their callback finds another deadline armed and only
// announces (which sends nothing when nothing moved) and arms again.
#include <algorithm>
#include <limits>

#include "daemon/plans/flight.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::specs_hub {

namespace {

std::int64_t add_window(std::int64_t at) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  // Compares against top less the window, because at + kFlightSeconds could overflow before any
  // test on the sum; a time too near the top is held at top.
  return at > top - kFlightSeconds ? top : at + kFlightSeconds;
}

std::optional<std::int64_t> last_interaction(Hub& hub, std::int64_t project) {
  auto& st = state_of(hub);
  // No seam and no interaction look the same: spec_flight_view then measures from now, and
  // spec_flight_arm goes on to look for a deadline.
  return st.seams.last_interaction ? st.seams.last_interaction(hub, project) : std::nullopt;
}

std::vector<store::SpecFlight> flight_rows(Hub& hub, std::int64_t project) {
  auto rows = spec_tx<std::vector<store::SpecFlight>>(hub, false, [&](store::TableTx& tx) {
    return store::spec_flights(tx, project);
  });
  // A failed read counts as no rows, so the specs appear unpinned and without activity.
  return rows ? std::move(*rows) : std::vector<store::SpecFlight>{};
}

// The cached plan of a plan with the tasks as matched by the hub.
std::optional<plans::Parsed> plan_of(const State& st, std::int64_t spec) {
  auto it = st.cache.find(spec);
  if (it == st.cache.end() || !it->second.cached.read.parsed) return std::nullopt;
  // A copy, so that putting in the hub's tasks, whose ids the rows and next tasks use, leaves the
  // cached parse alone.
  plans::Parsed parsed = *it->second.cached.read.parsed;
  parsed.tasks = it->second.cached.tasks;
  return parsed;
}

// A plan with zero tasks is never done: 0 of 0 would otherwise compare equal.
bool all_done(const std::optional<Counts>& c) { return c && c->total > 0 && c->done == c->total; }

}  // namespace

Signature View::signature() const {
  Signature s;
  // spec_flight_announce feeds these ids to set_symmetric_difference, so they have to come out in
  // ascending order.
  for (const auto& [id, e] : entries)
    if (e.in_flight) s.flying.push_back(id);
  s.lead = lead;
  return s;
}

std::int64_t wall_seconds(Hub& hub) {
  auto& st = state_of(hub);
  const std::int64_t ms = st.seams.wall_ms ? st.seams.wall_ms() : 0;
  // Whole seconds are cut, not rounded, so 1999 ms gives 1. A clock before the epoch counts as 0.
  return ms < 0 ? 0 : ms / 1000;
}

bool spec_touch(Hub& hub, std::int64_t spec, std::int64_t project) {
  if (!hub.store() || hub.store_broken()) return false;
  const std::int64_t now = wall_seconds(hub);
  auto changed = spec_tx<bool>(hub, true, [&](store::TableTx& tx) { return store::spec_set_active(tx, spec, now); });
  if (!changed || !*changed) return false;
  spec_flight_arm(hub, project);
  return true;
}

bool spec_is_open(Hub& hub, std::int64_t spec) {
  auto& st = state_of(hub);
  auto it = st.cache.find(spec);
  // A spec not read yet, or read without a parsed plan, counts as not open, so spec_pin_reply
  // refuses to pin it.
  if (it == st.cache.end() || !it->second.cached.read.parsed) return false;
  return it->second.cached.end(all_done(it->second.counts)).kind == SpecEnd::Kind::open;
}

std::set<std::size_t> spec_live_held(Hub& hub, std::int64_t spec, const std::vector<plans::Task>& tasks) {
  auto& st = state_of(hub);
  return st.seams.live_held ? st.seams.live_held(hub, spec, tasks) : std::set<std::size_t>{};
}

std::optional<NextRow> spec_next_row(Hub& hub, std::int64_t spec) {
  auto& st = state_of(hub);
  auto parsed = plan_of(st, spec);
  if (!parsed) return std::nullopt;
  const auto held = spec_live_held(hub, spec, parsed->tasks);
  auto next = plans::next_task(*parsed, held);
  if (!next || *next >= parsed->tasks.size()) return std::nullopt;
  const auto& task = parsed->tasks[*next];
  return NextRow{std::to_string(task.id), task.number, task.title};
}

std::vector<store::SpecLink> spec_flight_links(Hub& hub, std::int64_t project) {
  auto links = spec_tx<std::vector<store::SpecLink>>(hub, false, [&](store::TableTx& tx) {
    return store::spec_links(tx, project);
  });
  std::vector<store::SpecLink> out;
  if (!links) return out;
  for (auto& l : *links)
    if (l.state == store::SpecLinkState::Held) out.push_back(std::move(l));
  return out;
}

View spec_flight_view(Hub& hub, std::int64_t project, const std::vector<store::SpecLink>& links) {
  auto& st = state_of(hub);
  const std::int64_t since = last_interaction(hub, project).value_or(wall_seconds(hub));
  std::map<std::int64_t, store::SpecFlight> rows;
  for (auto& r : flight_rows(hub, project)) rows.emplace(r.spec, r);
  View view;
  std::vector<plans::LeadCandidate> candidates;
  for (const auto& link : links) {
    if (link.state != store::SpecLinkState::Held) continue;
    // A spec with no flight row keeps the default one, with neither pin nor activity.
    store::SpecFlight row;
    if (auto it = rows.find(link.id); it != rows.end()) row = it->second;
    FlightEntry entry;
    entry.pinned = row.pinned_at.has_value();
    // A spec that is not open still gets an entry and a candidate, with its pin shown but
    // in_flight left at its default.
    if (spec_is_open(hub, link.id)) {
      if (auto parsed = plan_of(st, link.id)) {
        const auto held = spec_live_held(hub, link.id, parsed->tasks);
        entry.in_flight = plans::in_flight(*parsed, held, row.pinned_at, row.active_at, since);
        if (entry.in_flight) {
          auto next = plans::next_task(*parsed, held);
          if (next && *next < parsed->tasks.size()) entry.next = std::to_string(parsed->tasks[*next].id);
        }
      }
    }
    candidates.push_back(plans::LeadCandidate{row.pinned_at, row.active_at, link.id, entry.in_flight});
    view.entries.insert_or_assign(link.id, std::move(entry));
  }
  // Ties go to the larger id: the candidates are in ascending id order for `lead`.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.spec < b.spec; });
  view.lead = plans::lead(candidates);
  return view;
}

void spec_flight_arm(Hub& hub, std::int64_t project) {
  auto& st = state_of(hub);
  // With an interaction on record the view measures from that fixed time, so the passing of time
  // changes nothing and no timer is needed.
  if (last_interaction(hub, project)) {
    st.flight_deadlines.erase(project);
    return;
  }
  const std::int64_t now = wall_seconds(hub);
  std::set<std::int64_t> held;
  for (const auto& l : spec_flight_links(hub, project)) held.insert(l.id);
  std::optional<std::int64_t> deadline;
  for (const auto& row : flight_rows(hub, project)) {
    if (!held.contains(row.spec) || !row.active_at) continue;
    const std::int64_t d = add_window(*row.active_at);
    // A window that has already run out is skipped; taken as the deadline it would fire at once
    // and arm itself again without end.
    if (d <= now) continue;
    if (!deadline || d < *deadline) deadline = d;
  }
  if (!deadline) {
    st.flight_deadlines.erase(project);
    return;
  }
  // A timer that is still ahead and no later than the new deadline is kept. With now 400 and 500
  // armed, a new deadline of 700 changes nothing, as firing at 500 arms the next; a new one of 450
  // replaces it.
  if (auto it = st.flight_deadlines.find(project);
      it != st.flight_deadlines.end() && it->second > now && it->second <= *deadline)
    return;
  st.flight_deadlines.insert_or_assign(project, *deadline);
  // Only the remaining span crosses from the wall clock to the hub's clock.
  const std::int64_t left = std::max<std::int64_t>(0, *deadline - now);
  const std::int64_t d = *deadline;
  spec_wait_push(hub, hub.now() + std::chrono::seconds(left),
                 [project, d](Hub& h) { spec_flight_expired(h, project, d); });
}

void spec_flight_changed(Hub& hub, std::int64_t project, std::int64_t spec) {
  // Without a stored signature, the next spec_flight_announce compares with an empty one and
  // reports all that is then in flight, unless spec_heads has stored a new one in between.
  state_of(hub).flight_signatures.erase(project);
  specs_announce(hub, project, {spec});
  spec_flight_arm(hub, project);
}

void spec_flight_of_agent(Hub& hub, std::int64_t agent) {
  auto& st = state_of(hub);
  if (!st.seams.agent_specs) return;
  auto pairs = st.seams.agent_specs(hub, agent);
  std::sort(pairs.begin(), pairs.end());
  // unique drops only neighbours, so the sort has to come first; a pair named twice is then
  // announced once.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const auto& [project, spec] : pairs) spec_flight_changed(hub, project, spec);
}

void spec_flight_announce(Hub& hub, std::int64_t project) {
  auto& st = state_of(hub);
  const Signature now = spec_flight_view(hub, project, spec_flight_links(hub, project)).signature();
  Signature before;
  if (auto it = st.flight_signatures.find(project); it != st.flight_signatures.end()) before = it->second;
  if (now == before) return;
  std::set<std::int64_t> changed;
  // Ids in exactly one of the two lists: 1, 2 before and 1, 3 now give 2 and 3. The leads are
  // added after, since the lead can move while the same specs stay in flight.
  std::set_symmetric_difference(now.flying.begin(), now.flying.end(), before.flying.begin(), before.flying.end(),
                                std::inserter(changed, changed.end()));
  if (now.lead) changed.insert(*now.lead);
  if (before.lead) changed.insert(*before.lead);
  st.flight_signatures.insert_or_assign(project, now);
  specs_announce(hub, project, std::vector<std::int64_t>(changed.begin(), changed.end()));
}

void spec_flight_expired(Hub& hub, std::int64_t project, std::int64_t deadline) {
  auto& st = state_of(hub);
  // The fired deadline must be removed before arming: if the wall clock still lags behind it,
  // spec_flight_arm would take it for a pending timer and push none.
  if (auto it = st.flight_deadlines.find(project); it != st.flight_deadlines.end() && it->second == deadline)
    st.flight_deadlines.erase(it);
  spec_flight_announce(hub, project);
  spec_flight_arm(hub, project);
}

control::Reply spec_pin_reply(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view spec, bool pin) {
  auto link = spec_held(hub, project, spec);
  if (!link) return control::Reply::err(id, "no such spec", control::ErrorCode::not_found);
  // Only setting a pin needs an open spec; an old pin can be taken off one that is closed.
  if (pin && !spec_is_open(hub, link->id))
    return control::Reply::err(id, "a spec that is all done, archived or missing takes no pin",
                               control::ErrorCode::refused);
  const std::int64_t now = wall_seconds(hub);
  auto written = spec_tx<bool>(hub, true, [&](store::TableTx& tx) -> std::expected<bool, store::TableWrite> {
    if (!pin) {
      auto r = store::spec_unpin(tx, link->id);
      if (!r) return std::unexpected(r.error());
      return true;
    }
    auto r = store::spec_pin(tx, link->id, now);
    if (!r) return std::unexpected(r.error());
    // An empty answer from spec_pin is passed on as false, which the check below reports like a
    // failed write.
    return r->has_value();
  });
  if (!written || !*written) return control::Reply::err(id, "Brelk cannot save the pin", control::ErrorCode::cannot_save);
  spec_flight_changed(hub, project, link->id);
  return control::Reply::ok(id, nullptr);
}

}  // namespace brelk::daemon::specs_hub
