// The brief on the hub: its state, the project check, "project.touch" and "brief.get", the
// offloaded read and its deadline, and the plug that joins it all to the hub.
#include <chrono>
#include <limits>

#include "daemon/agents/hub/state.hpp"
#include "daemon/brief/brief.hpp"
#include "daemon/brief/hub/brief_hub.hpp"
#include "daemon/brief/hub/recap.hpp"
#include "daemon/brief/text.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/specs/hub/spec_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_brief.hpp"
#include "protocol/control_project.hpp"
#include "store/tables_brief.hpp"

namespace brelk::daemon::brief_hub {

namespace {

namespace bt = ::brelk::brief::text;

control::Reply no_project(std::uint64_t id, ProjectId project) {
  return control::Reply::err(id, fmt::format("the daemon has no project {}", project.value),
                             control::ErrorCode::not_found);
}

// Covers both routes of this file: "project.touch" carries an OnProject body and "brief.get" a
// BriefGet body. With neither, the callers answer not found.
std::optional<ProjectId> project_of(const control::Request& r) {
  if (const auto* b = r.req.get<control::req::OnProject>()) return b->project;
  if (const auto* b = r.req.get<control::req::BriefGet>()) return b->project;
  return std::nullopt;
}

// The words the pool read become the agents' own, where they have none yet.
void keep_words(Hub& hub, const Read& read) {
  auto& table = agents::state(hub).table;
  for (const auto& w : read.words) {
    // Looked up again by id, because the agent may have gone while the read was running.
    auto* l = table.find(w.agent);
    if (!l) continue;
    // Set even when the read found nothing, so that add_agents does not queue the same agent
    // again.
    l->words_read = true;
    if (l->words_fixed) continue;
    if (!l->asked_text && w.asked) l->asked_text = bt::prompt(*w.asked);
    if (!l->said_text && w.said) l->said_text = bt::answer(*w.said);
  }
}

// The stored snapshot that the new facts are compared with. A missing store, row or snapshot, a
// failed read and text that does not parse all give none, so a brief can still be built.
std::optional<::brelk::brief::Snapshot> previous_of(Hub& hub, ProjectId project) {
  if (!hub.store()) return std::nullopt;
  store::TableTx tx(*hub.store());
  auto row = store::brief_mark(tx, project.value);
  if (!row || !*row || !(*row)->snapshot) return std::nullopt;
  auto snap = ::brelk::brief::read(*(*row)->snapshot);
  if (!snap) return std::nullopt;
  return std::move(*snap);
}

// Records that the user is at the project now and restarts the timers that hang on it. Nothing is
// written to the store here; the stored time follows through write_touches or store_snapshot.
void touch(Hub& hub, std::uint64_t conn, const control::Request& request) {
  auto project = project_of(request);
  if (!project || !project_active(hub, *project)) {
    hub.send_to(conn, no_project(request.id, project.value_or(ProjectId{})));
    return;
  }
  auto& st = state(hub);
  const std::int64_t now = wall_seconds(hub);
  st.touched[*project] = now;
  for (auto& [id, l] : agents::state(hub).table.live)
    if (l.project == *project) l.recap_pending = false;
  if (recap_on(hub)) {
    // The deadline is held at the largest value where adding the hour would overflow; otherwise a
    // touch at 1000 is due at 4600. Another touch overwrites the entry and so pushes it back.
    st.recap_due[*project] = now > std::numeric_limits<std::int64_t>::max() - kRecapAfter
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : now + kRecapAfter;
  }
  const auto delay = hub.hooks().brief_snap_delay ? Clock::duration(*hub.hooks().brief_snap_delay)
                                                   : Clock::duration(kSnapDelay);
  // Uses the hub's monotonic clock, unlike recap_due, so a change of the wall clock does not shift
  // the delay. Each touch starts it afresh.
  st.snap_due[*project] = hub.now() + delay;
  // Comes after st.touched is set, because last_interaction, which plug hands to the specs,
  // answers from that map.
  specs_hub::spec_flight_announce(hub, project->value);
  specs_hub::spec_flight_arm(hub, project->value);
  hub.send_to(conn, control::Reply::ok(request.id));
}

// Answers later: the facts are gathered now, and the reply is sent once the offloaded read has
// come back or failed. Only the connection and request id are captured, since the request itself
// is a reference that need not outlive this call.
void get(Hub& hub, std::uint64_t conn, const control::Request& request) {
  auto project = project_of(request);
  if (!project || !project_active(hub, *project)) {
    hub.send_to(conn, no_project(request.id, project.value_or(ProjectId{})));
    return;
  }
  auto previous = previous_of(hub, *project);
  Gathered g = gather(hub, *project);
  g.input.previous = std::move(previous);
  const std::uint64_t id = request.id;
  offload(hub, std::move(g), [conn, id](Hub& h, std::optional<Gathered> done) {
    if (!done) {
      h.send_to(conn, control::Reply::err(id, "the brief did not read in time"));
      return;
    }
    h.send_to(conn, control::Reply::ok_record(id, ::brelk::brief::brief(done->input)));
  });
}

}  // namespace

// Created on first use, so callers need no set-up step; the hub's domains hold it from then on.
State& state(Hub& hub) {
  auto& d = hub.domains().brief;
  if (!d) d = std::make_shared<State>();
  return *d;
}

std::int64_t wall_seconds(Hub& hub) {
  // Negative times are raised to 0, for the test clock as well as the real one.
  if (hub.hooks().wall_seconds) return std::max<std::int64_t>(hub.hooks().wall_seconds(), 0);
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return std::max<std::int64_t>(s, 0);
}

bool project_active(Hub& hub, ProjectId project) {
  auto* table = folders_hub::table(hub);
  if (!table) return false;
  auto it = table->projects().find(project);
  return it != table->projects().end() && it->second.state == ProjectState::active;
}

std::optional<std::int64_t> last_interaction(Hub& hub, ProjectId project) {
  auto& st = state(hub);
  // This run's touch goes first because the stored time may lag behind it.
  if (auto it = st.touched.find(project); it != st.touched.end()) return it->second;
  if (!hub.store()) return std::nullopt;
  store::TableTx tx(*hub.store());
  auto row = store::brief_mark(tx, project.value);
  if (!row || !*row) return std::nullopt;
  return (*row)->interacted_at;
}

void watch(Hub& hub, std::uint64_t conn, std::optional<ProjectId> project) {
  auto& st = state(hub);
  if (project) {
    // A connection watches one project at a time, so a new one replaces the old.
    st.watchers[conn] = *project;
  } else {
    st.watchers.erase(conn);
  }
}

void mark_changed(Hub& hub, ProjectId project) {
  auto& st = state(hub);
  for (const auto& [conn, p] : st.watchers) {
    if (p == project) {
      st.changed.insert(project);
      return;
    }
  }
}

Clock::duration read_limit(Hub& hub) {
  return hub.hooks().brief_read_limit ? Clock::duration(*hub.hooks().brief_read_limit) : Clock::duration(kReadLimit);
}

void offload(Hub& hub, Gathered gathered, Joined then) {
  // The job's copies must be taken before the next line moves the gathered facts away. The pool
  // works on these while the hub keeps the original for join.
  ReadJob job{gathered.folders, gathered.words, gathered.shell, gathered.first_folder_ok, gathered.input.previous};
  auto kept = std::make_shared<Gathered>(std::move(gathered));
  specs_hub::spec_offload_within<Read>(
      hub, read_limit(hub), specs::Lane::request(), [job = std::move(job)]() { return read_job(job); },
      [kept, then = std::move(then)](Hub& h, std::optional<Read> read) mutable {
        if (!read) {
          then(h, std::nullopt);
          return;
        }
        // Goes before join, which takes the read by move and would leave its texts empty for the
        // agents.
        keep_words(h, *read);
        join(*kept, std::move(*read));
        then(h, std::move(*kept));
      });
}

void plug(Plugs& plugs) {
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectTouch)] = [](Hub& hub, std::uint64_t conn,
                                                                           control::Request& r) { touch(hub, conn, r); };
  plugs.routes[static_cast<std::size_t>(control::Name::BriefGet)] = [](Hub& hub, std::uint64_t conn,
                                                                       control::Request& r) { get(hub, conn, r); };
  // The projects answer "project.watch"; the brief keeps who watches which project's brief.
  auto& watch_route = plugs.routes[static_cast<std::size_t>(control::Name::ProjectWatch)];
  // Wraps the handler found in the slot at this moment, so the projects must be plugged in
  // earlier; a handler put there afterwards would replace this one. The earlier handler sends the
  // reply, and this part only notes the watch.
  watch_route = [before = watch_route](Hub& hub, std::uint64_t conn, control::Request& r) {
    const auto* body = r.req.get<control::req::ProjectWatch>();
    if (before) {
      before(hub, conn, r);
    } else {
      hub.send_to(conn, control::Reply::err(r.id, std::string(kNotYet), control::ErrorCode::not_supported));
    }
    if (!body) return;
    if (body->project && body->brief && project_active(hub, *body->project)) {
      watch(hub, conn, body->project);
    } else {
      // A request for no project, without the brief flag, or for an inactive project ends any
      // watch the connection had.
      watch(hub, conn, std::nullopt);
    }
  };
  plugs.waits[static_cast<std::size_t>(WaitSource::Brief)] = [](Hub& hub, Clock::time_point now) {
    return brief_wait(hub, now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::Brief)] = [](Hub& hub, Clock::time_point now) { brief_poll(hub, now); };
  plugs.disconnected.push_back([](Hub& hub, std::uint64_t conn) { state(hub).watchers.erase(conn); });
  // Chained like the watch route: the hook set before is captured by value and runs first, so
  // plugging in the brief does not silence it. The same holds for before_records below.
  plugs.note_event = [before = plugs.note_event](Hub& hub, const control::Event& event) {
    if (before) before(hub, event);
    note_event(hub, event);
  };
  plugs.before_records = [before = plugs.before_records](Hub& hub) {
    if (before) before(hub);
    write_touches(hub);
  };
  // After the specs' own first step: they measure a flight's recent activity against the
  // project's last look.
  plugs.before_loop.push_back([](Hub& hub) {
    specs_hub::state_of(hub).seams.last_interaction = [](Hub& h, std::int64_t project) {
      return last_interaction(h, ProjectId{project});
    };
  });
  plug_recaps(plugs);
  plug_triage(plugs);
}

}  // namespace brelk::daemon::brief_hub
