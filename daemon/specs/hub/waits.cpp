// Task waits: the tasks of a project's open specs that wait for a review or are blocked, kept in
// the store with the time each wait was first seen, and the quiet "specs.waits" event when a
// project's list changes.
//
// Which lines count: a task (not a group heading) marked review ("r") waits for a review; one
// marked hold ("h") is blocked. A task that a live hold covers is being worked on and does not
// wait. The wait text is the note of the task's last "in review:" property, else the text of its
// state bullet, else empty.
//
// Times: `first_seen` is kept as long as the same (spec, number, text) stays a wait; `since` is
// when the task line was last seen changed: it stays while the line reads the same and moves to
// now when the line's title changes under the same wait.
#include <algorithm>
#include <charconv>

#include "daemon/specs/hub/spec_hub.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_brief.hpp"

namespace brelk::daemon::specs_hub {

std::vector<WaitLine> lines_of(const std::vector<plans::Task>& tasks, const std::set<std::size_t>& held) {
  std::vector<WaitLine> out;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const auto& t = tasks[i];
    if (t.heading || held.contains(i)) continue;
    WaitKind kind;
    if (t.marker == Marker::review) kind = WaitKind::review;
    else if (t.marker == Marker::hold) kind = WaitKind::blocked;
    else continue;
    std::string text = t.mark ? *t.mark : t.bullet ? t.bullet->text : std::string();
    out.push_back(WaitLine{i, t.number.value_or(std::string()), plans::identity_text(t), std::move(text), kind});
  }
  return out;
}

std::optional<std::uint32_t> pull_number(std::string_view text) {
  auto after = [&](std::string_view mark) -> std::optional<std::uint32_t> {
    const auto at = text.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + mark.size());
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + n, value);
    if (ec != std::errc{} || end != rest.data() + n) return std::nullopt;
    return value;
  };
  if (auto n = after("#")) return n;
  return after("/pull/");
}

void waits_refresh(Hub& hub) {
  auto& st = state_of(hub);
  if (!hub.store()) return;
  auto held = spec_tx<std::vector<store::SpecLink>>(hub, false, [](store::TableTx& tx) {
    return store::spec_links_held_all(tx);
  });
  auto stored = spec_tx<std::vector<std::pair<std::int64_t, store::TaskWaitRow>>>(hub, false, [](store::TableTx& tx) {
    return store::task_waits_all(tx);
  });
  if (!held || !stored) return;
  std::map<std::int64_t, std::vector<store::TaskWaitRow>> before;
  for (auto& [project, row] : *stored) before[project].push_back(std::move(row));
  const std::int64_t now = wall_seconds(hub);
  // The projects with held links, and those with stored waits (whose last held spec may be gone).
  std::map<std::int64_t, std::vector<store::TaskWaitRow>> after;
  for (const auto& [project, _] : before) after[project];
  for (const auto& link : *held) {
    auto& rows = after[link.project];
    auto it = st.cache.find(link.id);
    if (it == st.cache.end() || !spec_is_open(hub, link.id)) continue;
    const auto& tasks = it->second.cached.tasks;
    for (auto& line : lines_of(tasks, spec_live_held(hub, link.id, tasks))) {
      store::TaskWaitRow row{link.id, line.number, line.text, now, now};
      const auto& old = before[link.project];
      auto same = std::find_if(old.begin(), old.end(), [&](const store::TaskWaitRow& r) {
        return r.spec == row.spec && r.number == row.number && r.text == row.text;
      });
      const WaitKey key{link.project, link.id, line.number, line.text};
      auto seen = st.wait_titles.find(key);
      if (same != old.end()) {
        row.first_seen = same->first_seen;
        row.since = seen == st.wait_titles.end() || seen->second == line.identity ? same->since : now;
      }
      st.wait_titles.insert_or_assign(key, line.identity);
      rows.push_back(std::move(row));
    }
  }
  for (auto& [project, rows] : after) {
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return std::tie(a.spec, a.number, a.text) < std::tie(b.spec, b.number, b.text);
    });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                 return a.spec == b.spec && a.number == b.number && a.text == b.text;
               }),
               rows.end());
    auto& old = before[project];
    if (rows == old) {
      st.waits_by_project.insert_or_assign(project, rows);
      continue;
    }
    auto replaced = spec_tx_void(hub, true, [&](store::TableTx& tx) -> std::expected<std::monostate, store::TableWrite> {
      auto r = store::task_waits_replace(tx, project, rows);
      if (!r) return std::unexpected(r.error());
      return std::monostate{};
    });
    if (!replaced) continue;  // the next refresh computes the lists again
    if (rows.empty()) st.waits_by_project.erase(project);
    else st.waits_by_project.insert_or_assign(project, rows);
    control::ev::SpecsWaits event;
    event.project = ProjectId{project};
    hub.broadcast_quiet(control::Event{std::move(event)});
  }
  std::erase_if(st.wait_titles, [&](const auto& kv) {
    const auto& rows = st.waits_by_project[kv.first.project];
    return std::none_of(rows.begin(), rows.end(), [&](const store::TaskWaitRow& r) {
      return r.spec == kv.first.spec && r.number == kv.first.number && r.text == kv.first.text;
    });
  });
}

std::vector<store::TaskWaitRow> waits_of(Hub& hub, std::int64_t project) {
  waits_refresh(hub);
  auto& st = state_of(hub);
  auto it = st.waits_by_project.find(project);
  return it == st.waits_by_project.end() ? std::vector<store::TaskWaitRow>{} : it->second;
}

TaskWaits waits_reply(Hub& hub, std::int64_t project) {
  TaskWaits reply;
  auto& st = state_of(hub);
  const auto rows = waits_of(hub, project);
  std::map<std::int64_t, std::string> names;
  for (const auto& head : spec_heads(hub, project).specs)
    if (auto id = parse_spec_id(head.id)) names.emplace(*id, head.name);
  for (const auto& row : rows) {
    auto it = st.cache.find(row.spec);
    if (it == st.cache.end()) continue;
    const auto& tasks = it->second.cached.tasks;
    for (const auto& line : lines_of(tasks, spec_live_held(hub, row.spec, tasks))) {
      if (line.number != row.number || line.text != row.text) continue;
      const auto& t = tasks[line.position];
      TaskWait w;
      w.spec = std::to_string(row.spec);
      w.row = std::to_string(t.id);
      w.number = t.number;
      w.title = t.title;
      w.line = t.line;
      w.kind = line.kind;
      w.counts = true;
      w.since = row.since;
      if (auto n = names.find(row.spec); n != names.end()) w.spec_name = n->second;
      w.pr = pull_number(row.text);
      if (!row.text.empty()) w.reason = row.text;
      reply.lines.push_back(std::move(w));
      break;
    }
  }
  return reply;
}

}  // namespace brelk::daemon::specs_hub
