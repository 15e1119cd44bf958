// The window's "task.holds" (a project's holds, task records and other projects' holds) and
// "task.clear" (the holds of a task, or its records). Both run wholly on the hub.
#include <algorithm>

#include "daemon/holds/holds_hub.hpp"
#include "daemon/holds/requests.hpp"
#include "daemon/plans/identity.hpp"
#include "daemon/specs/hub/spec_hub.hpp"

namespace brelk::daemon::holds {

namespace {

using control::ErrorCode;
using control::Reply;

// Answers two window requests from the hub's state. The read walks the mirror's holds and records,
// pairs each hold with the line it names in the cached task list, caps both lists and stamps the
// reply with an epoch and revision. The clear checks the project and the spec link in the store,
// gathers table steps, and hands them to holds_apply in one call. Only after that succeeds does it
// reload the mirror and announce the change, so a window that asks again reads the new state.
inline constexpr std::size_t kHoldWires = 1000;
inline constexpr std::size_t kRecordWires = 4000;

// The pointer leads into the cache entry, so use it before anything can change the cache. Null
// means the spec has no entry, which callers treat as "compare stored values only".
const std::vector<plans::Task>* tasks_of_link(Hub& hub, std::int64_t link) {
  auto& cache = specs_hub::state_of(hub).cache;
  auto it = cache.find(link);
  return it == cache.end() ? nullptr : &it->second.cached.tasks;
}

// Sends both what the hold stored and what its line says now. If a hold stored as 2.1 matches a
// line now numbered 2.2, stored_number is 2.1 and number is 2.2. With no match, or no task list,
// both pairs carry the stored values and matched is left as it was.
HoldWire wire_of(const HoldRow& h, const Mirror& m, const std::vector<plans::Task>* tasks, bool hidden) {
  HoldWire w;
  w.id = static_cast<std::uint64_t>(h.id);
  w.spec = std::to_string(h.spec);
  w.stored_number = h.number;
  w.stored_text = h.text;
  w.hidden = hidden;
  if (h.agent) w.agent = static_cast<std::uint64_t>(*h.agent);
  w.waiting = h.terminal.has_value();
  w.terminal = h.terminal;
  // The cast goes by number, so the store's enum and the wire's enum must keep equal values for
  // equal meanings.
  w.how = static_cast<HoldHow>(static_cast<int>(h.how));
  // A negative time becomes 0; cast straight to unsigned, -1 would become 18446744073709551615.
  w.at = h.at < 0 ? 0 : static_cast<std::uint64_t>(h.at);
  if (auto d = m.deliveries.find(h.id); d != m.deliveries.end()) w.delivery = d->second;
  std::optional<std::size_t> row;
  if (tasks) row = plans::RowIndex(plans::identities_of(*tasks)).match_one(plans::Identity{h.number, h.text});
  if (row) {
    const auto& t = (*tasks)[*row];
    w.matched = true;
    w.number = t.number.value_or("");
    w.text = plans::identity_text(t);
    w.title = t.title;
    w.marker = t.marker;
  } else {
    w.number = h.number;
    w.text = h.text;
  }
  return w;
}

}  // namespace

Reply task_holds(Hub& hub, std::uint64_t id, std::int64_t project) {
  auto links = links_of_project(hub, project);
  if (!links) return Reply::err(id, "Session not found.", ErrorCode::not_found);
  std::map<std::int64_t, const store::SpecLink*> by_id;
  for (const auto& l : *links) by_id.emplace(l.id, &l);
  const auto& m = mirror(hub);
  const auto hidden = hidden_test(hub, project);
  std::vector<HoldWire> shown, tucked;
  // A hold whose spec is not among the project's links still goes out, with its stored number and
  // text, because tasks is null for it.
  for (const auto& [hid, h] : m.holds) {
    if (h.project != project) continue;
    const auto* tasks = by_id.contains(h.spec) ? tasks_of_link(hub, h.spec) : nullptr;
    const bool is_hidden = hidden(hid);
    (is_hidden ? tucked : shown).push_back(wire_of(h, m, tasks, is_hidden));
  }
  Holds out;
  // The map walks by id: hidden holds come last and are the first to be cut.
  out.holds = std::move(shown);
  out.holds.insert(out.holds.end(), tucked.begin(), tucked.end());
  // With 990 shown and 20 hidden holds, the last 10 hidden ones go.
  if (out.holds.size() > kHoldWires) out.holds.resize(kHoldWires);
  std::vector<std::pair<const RecordRow*, std::int64_t>> records;
  // Records belong to a repo and path, not to a link, so a record is listed once for each link
  // that has the same key. The pairs point into the mirror, which must not be reloaded before the
  // loop below has copied them.
  for (const auto& l : *links) {
    const auto key = record_key(hub, l);
    for (const auto& r : m.records)
      if (r.repo == key.repo && r.path == key.path) records.emplace_back(&r, l.id);
  }
  // Latest held first, then latest done: (50, 60) comes before (50, 0), and both before (40, 90).
  // Sorting before the cut makes the oldest records the ones dropped.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::pair{a.first->held_at, a.first->done_at} > std::pair{b.first->held_at, b.first->done_at};
  });
  if (records.size() > kRecordWires) records.resize(kRecordWires);
  for (const auto& [r, link] : records) {
    RecordWire w;
    w.spec = std::to_string(link);
    w.number = r->number;
    w.text = r->text;
    if (r->agent) w.agent = static_cast<std::uint64_t>(*r->agent);
    w.name = r->name;
    w.harness = r->harness;
    w.held_at = r->held_at < 0 ? 0 : static_cast<std::uint64_t>(r->held_at);
    w.done_at = r->done_at < 0 ? 0 : static_cast<std::uint64_t>(r->done_at);
    out.records.push_back(std::move(w));
  }
  out.others = others_of_project(hub, project);
  out.epoch = m.epoch;
  out.rev = m.rev;
  // The stored pair wins over the mirror's; the mirror's values stay when there is no store or the
  // read fails.
  if (auto* store = hub.store()) {
    if (auto pair = store::holds_rev(*store)) {
      out.epoch = pair->first < 0 ? 0 : static_cast<std::uint64_t>(pair->first);
      out.rev = pair->second < 0 ? 0 : static_cast<std::uint64_t>(pair->second);
    }
  }
  return Reply::ok_record(id, out);
}

// When req.agent is set the task's holds go, otherwise its records. A clear that finds nothing to
// drop succeeds without a write or an announcement.
Reply task_clear(Hub& hub, std::uint64_t id, const TaskClear& req) {
  const std::int64_t project = req.project.value;
  if (!hub.store()) return Reply::err(id, "Session not found.", ErrorCode::not_found);
  auto row = specs_hub::spec_project(hub, project);
  if (!row) return Reply::err(id, "Session not found.", ErrorCode::not_found);
  if (row->state == store::ProjectState::Archived) return Reply::err(id, "The session ended.", ErrorCode::not_found);
  std::optional<store::SpecLink> link;
  if (auto spec = specs_hub::parse_spec_id(req.spec)) {
    auto read = specs_hub::spec_tx<std::optional<store::SpecLink>>(
        hub, false, [&](store::TableTx& tx) { return store::spec_link(tx, *spec); });
    // The outer value tells whether the read worked, the inner one whether the link exists. A bad
    // id, a failed read and a link of another project all end in the same refusal below.
    if (read && *read && (*read)->project == project) link = **read;
  }
  if (!link) return Reply::err(id, "The session holds no such spec.", ErrorCode::not_found);
  // Cut as task_target cuts it, since holds made by a start store the cut text and are compared
  // with it here.
  const std::string text(plans::cut_identity(req.text));
  std::vector<store::TableStep> steps;
  bool records = false;
  if (req.agent) {
    // The task's holds, by what they stored or by the line they still name now.
    std::optional<std::size_t> line;
    const auto* tasks = tasks_of_link(hub, link->id);
    if (tasks) {
      for (std::size_t i = 0; i < tasks->size(); ++i)
        if (!(*tasks)[i].heading && (*tasks)[i].number.value_or("") == req.number &&
            plans::identity_text((*tasks)[i]) == text)
          line = i;
    }
    const auto holds = mirror(hub).holds_of_spec(link->id);
    const auto matched = tasks ? match_holds(holds, *tasks) : std::vector<std::optional<std::size_t>>(holds.size());
    // After a renumbering from 2.1 to 2.2 the window may send 2.2 while the hold still stores 2.1.
    // The stored values differ then, but the hold goes if match_holds puts it on the same line.
    // Without a cached list, line is empty and only stored values count.
    for (std::size_t i = 0; i < holds.size(); ++i) {
      const bool same = holds[i].number == req.number && holds[i].text == text;
      if (holds[i].project == project && (same || (line && matched[i] == line)))
        steps.push_back(store::hold_clear_step(holds[i].id));
    }
  } else {
    const auto key = record_key(hub, *link);
    steps.push_back(store::record_clear_step(key.repo, key.path, req.number, text));
    records = true;
  }
  if (steps.empty()) return Reply::ok(id, nullptr);
  if (records) {
    // Nothing to drop is no change either.
    const auto key = record_key(hub, *link);
    const auto& recs = mirror(hub).records;
    const bool any = std::any_of(recs.begin(), recs.end(), [&](const RecordRow& r) {
      return r.repo == key.repo && r.path == key.path && r.number == req.number && r.text == text;
    });
    if (!any) return Reply::ok(id, nullptr);
  }
  if (!holds_apply(hub, "a clear", std::move(steps)))
    return Reply::err(id, "Brelk cannot save the change.", ErrorCode::unavailable);
  // Clearing holds leaves the records as they were, so they are read again only when a record was
  // dropped.
  if (records) holds_records_reload(hub);
  holds_reload(hub);
  specs_hub::spec_flight_changed(hub, project, link->id);
  holds_announce(hub, project);
  return Reply::ok(id, nullptr);
}

}  // namespace brelk::daemon::holds
