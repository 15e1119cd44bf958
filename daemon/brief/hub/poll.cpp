// The brief's timer: since snapshots taken a while after a touch, "brief.changed" to the windows
// that watch a project (at most one a second per project), and the touch times written at stop.
#include <type_traits>

#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "platform/log.hpp"
#include "store/tables_brief.hpp"

namespace brelk::daemon::brief_hub {

namespace {

// The touch that follows every snapshot that is not written: the interaction time still counts.
void touch_only(Hub& hub, ProjectId project, std::int64_t interacted) {
  // Without a usable store the touch is dropped here, so callers need no check of their own.
  if (!hub.store() || hub.store_broken()) return;
  store::TableTx tx(*hub.store());
  if (store::brief_touch(tx, project.value, interacted)) {
    hub.note_write();
    (void)tx.commit();
  }
}

// Runs back on the hub once the offloaded read ends or its time is up, and an empty done means the
// latter. The project may have closed or lost its interaction time while the read ran, so both are
// looked up again before anything is stored.
void snapshot_read(Hub& hub, ProjectId project, std::optional<Gathered> done) {
  if (!project_active(hub, project)) return;
  auto interacted = last_interaction(hub, project);
  if (!interacted) return;
  if (!done) {
    log::linef("the brief snapshot of project {} did not read in time", project.value);
    touch_only(hub, project, *interacted);
    return;
  }
  std::string text;
  try {
    // A throw while the text is built must not reach the hub's loop. The snapshot is given up, and
    // the touch is still tried.
    text = ::brelk::brief::write(done->input.current);
  } catch (...) {
    touch_only(hub, project, *interacted);
    return;
  }
  store_snapshot(hub, project, *interacted, text);
}

// Picks the project out of an event body at compile time. A body without a project member, or with
// one of another type, gives nothing, so note_event marks no project for it.
template <class T>
std::optional<ProjectId> named_project(const T& body) {
  if constexpr (requires { { body.project } -> std::convertible_to<ProjectId>; }) {
    return body.project;
  } else if constexpr (requires { { body.project } -> std::convertible_to<std::optional<ProjectId>>; }) {
    return body.project;
  } else {
    return std::nullopt;
  }
}

}  // namespace

// Writes the snapshot and the interaction time in one transaction. The limit itself is allowed:
// with a limit of 65,536 bytes a text of that size is stored, and one of 65,537 leaves only the
// touch.
void store_snapshot(Hub& hub, ProjectId project, std::int64_t interacted, const std::string& text) {
  if (text.size() > kSnapshotLimit) {
    log::linef("the brief snapshot of project {} is over its limit", project.value);
    touch_only(hub, project, interacted);
    return;
  }
  if (!hub.store()) {
    log::linef("the brief snapshot of project {} is not written: {}", project.value, CommitError::closed().text());
    return;
  }
  if (hub.store_broken()) {
    log::linef("the brief snapshot of project {} is not written: {}", project.value, hub.cannot_save().text());
    touch_only(hub, project, interacted);
    return;
  }
  store::TableTx tx(*hub.store());
  std::expected<void, store::TableWrite> outcome =
      store::brief_snap(tx, project.value, interacted, wall_seconds(hub), text);
  // The commit's result replaces that of the statement, so the test below logs a failure of either
  // one. after_tables is told the outcome in both cases.
  if (outcome) {
    hub.note_write();
    outcome = tx.commit();
  }
  folders_hub::after_tables(hub, outcome);
  if (!outcome) {
    log::linef("the brief snapshot of project {} is not written: {}", project.value, outcome.error().text());
    touch_only(hub, project, interacted);
  }
}

void note_event(Hub& hub, const control::Event& event) {
  // The notice itself names a project: noting it would send one every second for ever.
  if (std::holds_alternative<control::ev::BriefChanged>(event.value)) return;
  // What the project list is ordered by: folder states, agents, threads, task waits, and what
  // may hold a project up: a task line that turns blocked (its wait may read the same) and the
  // pull requests.
  if (std::holds_alternative<control::ev::FolderState>(event.value) ||
      std::holds_alternative<control::ev::AgentsChanged>(event.value) ||
      std::holds_alternative<control::ev::ThreadsChanged>(event.value) ||
      std::holds_alternative<control::ev::SpecsWaits>(event.value) ||
      std::holds_alternative<control::ev::SpecsChanged>(event.value) ||
      std::holds_alternative<control::ev::PullChanged>(event.value)) {
    // This runs whether or not the event names a project, since the order of the whole list may
    // change.
    triage_changed(hub);
  }
  auto project = std::visit([](const auto& body) { return named_project(body); }, event.value);
  if (project) mark_changed(hub, *project);
}

void brief_poll(Hub& hub, Clock::time_point now) {
  auto& st = state(hub);
  std::vector<ProjectId> due;
  // Entries are erased as they are collected, so a delay fires once, and the reads start only
  // after the loop over snap_due has ended.
  for (auto it = st.snap_due.begin(); it != st.snap_due.end();) {
    if (it->second <= now) {
      due.push_back(it->first);
      it = st.snap_due.erase(it);
    } else {
      ++it;
    }
  }
  for (ProjectId project : due) {
    if (!project_active(hub, project)) continue;
    // gather runs here on the hub and copies what the job needs; only the slow reads leave this
    // thread. The callback captures the id alone, because hub state may change before it runs.
    offload(hub, gather(hub, project),
            [project](Hub& h, std::optional<Gathered> done) { snapshot_read(h, project, std::move(done)); });
  }
  // Gathered first because the next loop erases from changed. A project whose last notice is too
  // recent stays in changed, so its notice is delayed and not lost.
  std::vector<ProjectId> send;
  for (ProjectId project : state(hub).changed) {
    auto sent = st.sent.find(project);
    if (sent == st.sent.end() || now - sent->second >= kChangedGap) send.push_back(project);
  }
  for (ProjectId project : send) {
    // Any number of marks since the last notice collapse into this one.
    st.changed.erase(project);
    st.sent[project] = now;
    const control::Event event{control::ev::BriefChanged{project}};
    for (const auto& [conn, watched] : st.watchers)
      if (watched == project) hub.send_event(conn, event);
  }
}

// Mirrors the two conditions of brief_poll and must change with them, or the loop would wake with
// nothing to do or sleep past a due notice. With a gap of one second, a notice sent at 0 ms and a
// new change seen at 400 ms give a wait of 600 ms. Nothing pending gives no wait at all, and a
// time already past gives zero.
std::optional<Clock::duration> brief_wait(Hub& hub, Clock::time_point now) {
  auto& st = state(hub);
  std::optional<Clock::time_point> best;
  auto take = [&](Clock::time_point t) {
    if (!best || t < *best) best = t;
  };
  for (const auto& [p, at] : st.snap_due) take(at);
  for (ProjectId p : st.changed) {
    auto sent = st.sent.find(p);
    take(sent == st.sent.end() ? now : sent->second + kChangedGap);
  }
  if (!best) return std::nullopt;
  return *best > now ? *best - now : Clock::duration::zero();
}

void write_touches(Hub& hub) {
  auto& st = state(hub);
  auto touched = std::move(st.touched);
  // A moved-from container has no promised content, so it is emptied explicitly.
  st.touched.clear();
  if (!hub.store() || hub.store_broken()) return;
  for (const auto& [project, at] : touched) {
    if (!project_active(hub, project)) continue;
    // One transaction per project, so a touch that fails does not take the others with it.
    store::TableTx tx(*hub.store());
    if (store::brief_touch(tx, project.value, at)) (void)tx.commit();
  }
}

}  // namespace brelk::daemon::brief_hub
