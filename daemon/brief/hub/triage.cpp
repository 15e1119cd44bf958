// The triage facts of every project.
#include "daemon/brief/hub/triage.hpp"

#include <algorithm>
#include <set>

#include "daemon/agents/hub/state.hpp"
#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#if BRELK_BRIEF_PULLS
#include "daemon/pulls/hub/checkouts.hpp"
#endif
#include "daemon/specs/hub/spec_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "protocol/control_events.hpp"
#include "store/table_tx.hpp"
#include "store/tables_agents.hpp"
#include "store/tables_pulls.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::brief_hub {

namespace {

// Zero and negative times become 0, so the cast to unsigned cannot wrap: 5 gives 5000, -1 gives 0.
std::uint64_t ms(std::int64_t seconds) { return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds) * 1000; }

// Wraps the handler already in the slot for M: that one runs first, then `then` gets the same
// message as it was left. The order of plugging therefore matters, since a handler assigned to the
// slot later without such a wrapper would drop both.
template <class M>
void after(Plugs& plugs, std::function<void(Hub&, M&)> then) {
  auto& slot = plugs.messages[message_index<M>()];
  slot = [before = slot, then = std::move(then)](Hub& hub, ToHub& m) {
    if (before) before(hub, m);
    then(hub, std::get<M>(m));
  };
}

// Terminals of a project that host no live agent and run a command in the foreground.
std::set<ProjectId> busy_projects(Hub& hub) {
  std::set<ProjectId> out;
  if (!hub.domains().terminals) return out;
  std::set<TerminalId> hosting;
  // The hosting terminals are collected first, because an agent running in its terminal would
  // otherwise look like a foreground command there.
  for (const auto& [id, l] : agents::state(hub).table.live)
    if (l.terminal && l.state != ::brelk::AgentState::ended) hosting.insert(*l.terminal);
  for (const auto& [id, entry] : terminals::state(hub).entries) {
    if (!entry.project || hosting.contains(id) || !entry.terminal.running()) continue;
    // At the prompt the shell's own process group is in the foreground. With shell 500, group 500
    // means at rest and group 612 means a command runs. An unknown shell or group counts as not
    // busy.
    const auto shell = entry.terminal.shell_pid();
    const auto title = entry.terminal.title();
    if (shell && title.group && *title.group > 0 && static_cast<std::uint32_t>(*title.group) != *shell) {
      out.insert(*entry.project);
    }
  }
  return out;
}

}  // namespace

Triage& triage(Hub& hub) { return state(hub).triage; }
void triage_changed(Hub& hub) { triage(hub).changed = true; }
bool take_triage_changed(Hub& hub) { return std::exchange(triage(hub).changed, false); }

void triage_status(Hub& hub, const std::string& repo, std::uint8_t st, bool flag, bool has_frame) {
  auto& t = triage(hub);
  // States 0 and 1 carry flags worth keeping. A higher one that comes with a frame leaves the last
  // known flags in place.
  if (st <= 1) {
    // try_emplace leaves an existing entry alone, so the old pair can still be compared. A
    // repository seen for the first time marks a change whatever its flags are.
    auto [it, added] = t.flags.try_emplace(repo, st, flag);
    if (added || it->second != std::pair{st, flag}) {
      it->second = {st, flag};
      t.changed = true;
    }
  } else if (!has_frame && t.flags.erase(repo) > 0) {
    t.changed = true;
  }
}

// Needs s.projects filled beforehand, as facts of other projects are dropped. It appends to the
// lists, so a second call on the same snapshot would enter the agents twice.
void triage_facts(Hub& hub, needs::Snapshot& s) {
  std::set<ProjectId> known;
  for (const auto& p : s.projects) known.insert(p.id);
  const auto busy = busy_projects(hub);
  for (auto& p : s.projects)
    if (busy.contains(p.id)) p.busy = true;

  for (const auto& [id, l] : agents::state(hub).table.live) {
    if (l.archived || l.deleted || l.state == ::brelk::AgentState::ended || !known.contains(l.project)) continue;
    needs::AgentIn a;
    // A negative id becomes 0 here rather than wrapping to a huge unsigned number.
    a.id = static_cast<std::uint64_t>(std::max<std::int64_t>(l.id, 0));
    a.project = l.project;
    a.since = l.active_ns / 1'000'000;
    a.seen = l.active_ns / 1'000'000'000;
    a.phase = l.state;
    // True while subagents run. The agent's own state travels separately in `phase`.
    a.busy = !l.subagents.empty();
    a.background = agents::Live::in_background(l);
    // Idle alone is not enough: once the result has been seen, the agent no longer counts as
    // finished.
    a.finished = l.state == ::brelk::AgentState::idle && l.unseen;
    // Agents are not marked as blocked here; what holds work up is entered per project in
    // block_counts and block_pairs.
    a.blocked = false;
    s.agents.push_back(a);
  }

  if (hub.store()) {
    store::TableTx tx(*hub.store());
    // Open threads and unsent comments are read separately and meet here, so a project gets one
    // review entry holding both, under its own id.
    std::map<ProjectId, needs::ReviewIn> reviews;
    for (const auto& p : s.projects) {
      auto threads = store::threads_of_project(tx, p.id.value);
      if (!threads) break;
      for (const auto& t : *threads)
        if (t.state == "open") reviews[p.id].threads.push_back(ms(t.created_at));
    }
    if (auto comments = store::triage_comments(tx)) {
      for (const auto& c : *comments) {
        ProjectId p{c.project};
        if (c.pending && known.contains(p)) reviews[p].unsent.push_back(ms(c.created_at));
      }
    }
    for (auto& [p, r] : reviews) {
      if (r.threads.empty() && r.unsent.empty()) continue;
      r.project = p;
      r.id = static_cast<std::uint64_t>(p.value);
      s.reviews.push_back(std::move(r));
    }
#if BRELK_BRIEF_PULLS
    // Each attached pull request: open with failing checks, changes asked or merge conflicts
    // holds its project up.
    if (auto pulls = store::open_pulls(tx)) {
      for (const auto& row : *pulls) {
        if (row.detached_at || !known.contains(ProjectId{row.project})) continue;
        const auto band = pulls_hub::pulls_band(hub, row);
        s.block_counts.push_back(
            needs::BlockCountIn{ProjectId{band.project}, band.failing, band.live, band.changes, band.conflicts});
      }
    }
#endif
    if (auto collisions = store::collisions_all(tx)) {
      // Points into s.projects, so no project may be added or removed while the collisions are
      // handed out.
      std::map<ProjectId, needs::ProjectIn*> by_id;
      for (auto& p : s.projects) by_id[p.id] = &p;
      auto name_of = [&](std::int64_t project) -> std::optional<std::string> {
        auto it = by_id.find(ProjectId{project});
        if (it == by_id.end()) return std::nullopt;
        return it->second->name;
      };
      for (const auto& c : *collisions) {
        if (c.project && known.contains(ProjectId{*c.project}))
          s.attention.push_back(needs::AttentionIn{ProjectId{*c.project}, ms(c.at)});
        // Each side's entry: the writer's project as "agent", the holder's as "folder".
        Collision entry;
        entry.id = static_cast<std::uint64_t>(std::max<std::int64_t>(c.id, 0));
        entry.agent.id = std::to_string(c.agent);
        if (const auto* l = agents::state(hub).table.find(c.agent)) entry.agent.name = l->name;
        entry.path = c.path;
        const std::string root = c.root.value_or("");
        // The last part of the path: "/home/a/repo" gives "repo", and a root without a slash is
        // taken whole.
        entry.folder_name = root.substr(root.find_last_of('/') == std::string::npos ? 0 : root.find_last_of('/') + 1);
        const std::optional<std::int64_t> writer = c.project;
        // With writer 3 and holder 7, project 3 gets an entry as agent naming 7, and project 7 one
        // as folder naming 3. Without a known writer only the holder gets an entry, and that names
        // no other side.
        if (writer) {
          if (auto it = by_id.find(ProjectId{*writer}); it != by_id.end()) {
            auto mine = entry;
            mine.role = CollisionRole::agent;
            mine.other = ProjectId{c.other};
            mine.other_name = name_of(c.other);
            it->second->collisions.push_back(std::move(mine));
          }
        }
        // When a project collides with itself, the entry made above is enough; going on would list
        // the same collision twice.
        if (writer && *writer == c.other) continue;
        if (auto it = by_id.find(ProjectId{c.other}); it != by_id.end()) {
          auto theirs = entry;
          theirs.role = CollisionRole::folder;
          if (writer) theirs.other = ProjectId{*writer};
          theirs.other_name = writer ? name_of(*writer) : std::nullopt;
          it->second->collisions.push_back(std::move(theirs));
        }
      }
    }
  }

  if (hub.domains().specs) {
    for (const auto& p : s.projects) {
      auto waits = specs_hub::waits_of(hub, p.id.value);
      if (waits.empty()) continue;
      // front() is allowed because empty lists were skipped. Waits since 50, 20 and 40 give one
      // entry with the time of 20 and a count of 3.
      std::int64_t earliest = waits.front().since;
      for (const auto& w : waits) earliest = std::min(earliest, w.since);
      s.task_waits.push_back(needs::TaskWaitIn{p.id, ms(earliest), static_cast<std::uint32_t>(waits.size())});
      // Task lines that say they are blocked hold the project up, whatever else goes on.
      std::uint32_t blocked = 0;
      for (const auto& line : specs_hub::waits_reply(hub, p.id.value).lines)
        if (line.kind == WaitKind::blocked) ++blocked;
      // The `true` stands where a pull request passes whether it is live, as blocked task lines
      // have no such condition.
      if (blocked > 0) s.block_counts.push_back(needs::BlockCountIn{p.id, blocked, true, false, false});
    }
  }

  // A repository of a project stopped in a merge, rebase or cherry-pick with conflicts, as its
  // last status read found it.
  if (const auto* table = folders_hub::table(hub)) {
    for (const auto& [repo, flags] : triage(hub).flags) {
      // The pair (1, false) means neither an operation nor conflicts and adds nothing, while (0,
      // false) still gives a pair for the operation alone.
      const bool operation = flags.first == 0, conflicts = flags.second;
      if (!operation && !conflicts) continue;
      // A set, so a project that shows the repository more than once gets a single pair.
      std::set<ProjectId> of;
      for (const auto& shown : table->shown(repo))
        if (known.contains(shown.project)) of.insert(shown.project);
      for (ProjectId p : of) s.block_pairs.push_back(needs::BlockPairIn{p, operation, conflicts});
    }
  }
}

// Tells the caller how long to wait before triage_push will act: empty when there is nothing to
// push, zero when it may go now. After a push at 0 ms, a call at 30 ms gives 70 ms.
std::optional<Clock::duration> triage_push_wait(Hub& hub, Clock::time_point now, bool changed) {
  auto& t = triage(hub);
  if (hub.outboxes().empty() || !(changed || t.changed)) return std::nullopt;
  if (!t.pushed_at || now - *t.pushed_at >= kPushGap) return Clock::duration::zero();
  return *t.pushed_at + kPushGap - now;
}

bool triage_push(Hub& hub, Clock::time_point now, bool changed, const std::function<needs::Snapshot(Hub&)>& snapshot) {
  auto& t = triage(hub);
  if (hub.outboxes().empty() || !(changed || t.changed)) return false;
  if (t.pushed_at && now - *t.pushed_at < kPushGap) return false;
  // Cleared before the snapshot is taken, so a change marked while it is built survives for the
  // next push.
  t.changed = false;
  // Set even if the list turns out the same, so the gap limits how often the list is derived and
  // not just how often it is sent.
  t.pushed_at = now;
  auto needs = needs::rules::derive(snapshot(hub));
  ProjectList list;
  list.projects = std::move(needs.projects);
  list.bands = std::move(needs.bands);
  list.count = needs.count;
  // Still true, because the caller's change has been taken into account although nothing new is
  // sent.
  if (t.last && *t.last == list) return true;
  // Copied before the list is moved into the event; the next push compares against it.
  t.last = list;
  hub.broadcast_quiet(control::Event{control::ev::ProjectChanged{std::move(list)}});
  return true;
}

void plug_triage(Plugs& plugs) {
  after<msg::TerminalChanged>(plugs, [](Hub& hub, msg::TerminalChanged&) { triage_changed(hub); });
  after<msg::StatusDone>(plugs, [](Hub& hub, msg::StatusDone& m) {
    triage_status(hub, m.repo_key, m.state, m.flag, m.frame != nullptr);
  });
}

}  // namespace brelk::daemon::brief_hub
