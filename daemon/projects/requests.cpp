// The window's project requests that the projects decide: list, rename, snooze, resolve-start
// and idea.start.
#include <fmt/format.h>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/idea.hpp"
#include "daemon/projects/projects_hub.hpp"
#if BRELK_PROJECTS_TRIAGE
#include "daemon/brief/hub/triage.hpp"
#endif
#include "protocol/control_brief.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects {

namespace {

using control::ErrorCode;
using control::Name;
using control::Reply;

constexpr std::string_view kNoSuchProject = "the project has no such project";

Reply fail(std::uint64_t id, const ReplyError& e) { return Reply::err(id, e.message, e.code); }

// Null when the hub has no folder domain. `rename` and `resolve_start` use the pointer unchecked,
// which holds because `known` returned true before and does so only with a table.
folders::Folders* table_of(Hub& hub) {
  auto* fh = hub.domains().folders.get();
  return fh ? &fh->table : nullptr;
}

bool known(Hub& hub, ProjectId project) {
  auto* table = table_of(hub);
  return table && table->projects().contains(project);
}

// Nothing is cached: each request derives the list anew from a snapshot, which also drops the
// snoozes that have run out.
Reply list(Hub& hub, State& st, std::uint64_t id) {
  auto needs = needs::rules::derive(triage_snapshot(hub, st));
  ProjectList out;
  out.projects = std::move(needs.projects);
  out.bands = std::move(needs.bands);
  out.count = needs.count;
  return Reply::ok_record(id, out);
}

Reply rename(Hub& hub, State& st, std::uint64_t id, const control::req::ProjectRename& r) {
  if (auto bad = control::check_project_name(r.name)) return fail(id, *bad);
  if (!known(hub, r.project)) return Reply::err(id, std::string(kNoSuchProject), ErrorCode::not_found);
  // The store is written before the table in memory. A failed write returns with the old name
  // still in both, so the window never sees a name that was not saved.
  auto written = write_tables(hub, [&](store::TableTx& tx) {
    return store::rename_project(tx, r.project.value, r.name);
  });
  if (!written) return fail(id, written.error());
  table_of(hub)->set_name(r.project, r.name);
  st.list_changed = true;
  return Reply::ok(id, nullptr);
}

// `until` has three forms: absent ends the snooze, 0 snoozes without an end, and any other value
// is the time it ends.
Reply snooze(Hub& hub, State& st, std::uint64_t id, const control::req::ProjectSnooze& s) {
  if (!known(hub, s.project)) return Reply::err(id, std::string(kNoSuchProject), ErrorCode::not_found);
  load_snoozed(hub, st);
  const auto record = store::Record::of_project(store::Record::Kind::Snooze, s.project.value);
  std::vector<store::Apply> change;
  if (s.until) {
    json::Ordered body = json::Ordered::object();
    // An endless snooze is stored as null: `until` 0 gives {"until":null}, while 5000 gives
    // {"until":5000}.
    body["until"] = *s.until == 0 ? json::Ordered(nullptr) : json::Ordered(*s.until);
    change.push_back(store::Apply::write(record, json::dump(body)));
  } else {
    change.push_back(store::Apply::remove(record));
  }
  if (auto written = write_records(hub, std::move(change)); !written) {
    return fail(id, reply_error(written.error()));
  }
  if (s.until) {
    // Memory follows only after the record was written. Here an empty optional means no end,
    // whereas a project that is not snoozed has no entry at all.
    st.snoozed[s.project] = *s.until == 0 ? std::nullopt : std::optional<std::uint64_t>(*s.until);
  } else {
    st.snoozed.erase(s.project);
  }
  st.list_changed = true;
  return Reply::ok(id, nullptr);
}

Reply resolve_start(Hub& hub, State& st, std::uint64_t id, const control::req::ProjectResolveStart& r) {
  if (!known(hub, r.project)) return Reply::err(id, std::string(kNoSuchProject), ErrorCode::not_found);
  // The decision needs both the action and whether a start still runs for the project; a refusal
  // leaves before anything is written.
  if (auto refused = control::resolve_failure(r.action, st.jobs.start_runs(r.project))) {
    return fail(id, *refused);
  }
  auto* table = table_of(hub);
  // Only a project still in the making is changed. One that is already active skips the write and
  // gets the same kind of answer, so repeating the request does no harm.
  if (table->projects().at(r.project).state == ProjectState::making) {
    auto written = write_tables(hub, [&](store::TableTx& tx) {
      return store::set_project_state(tx, r.project.value, store::ProjectState::Active);
    });
    if (!written) return fail(id, written.error());
    table->set_state(r.project, ProjectState::active);
    st.list_changed = true;
  }
  // Read after `set_state`, so the reply carries the new state.
  return Reply::ok_record(id, table->bare_project(r.project));
}

void idea_start(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::IdeaStart& idea) {
  if (auto bad = control::check_idea_start(idea)) return hub.send_to(conn, fail(id, *bad));
  Entry entry{conn, id, hub.now() + kIdeaWait, job::Idea{idea.name}};
  // The work is handed over as a function that holds its own copies of `parent` and `slug`, since
  // `idea` is only a reference to the caller's request. The name travels in the entry, which also
  // carries the connection and request id for the later reply.
  wait_for(hub, st, std::move(entry), [parent = idea.parent, slug = idea.slug]() -> JobResult {
    return done::Idea{idea::make(parent, slug)};
  });
}

}  // namespace

// Handlers that return a `Reply` are answered from here; those that take `conn` send their own,
// possibly later. A new case must do one of the two, or the window waits for nothing.
void project_request(Hub& hub, State& st, std::uint64_t conn, control::Request& request) {
  const auto id = request.id;
  // Checked before the switch, so that no request starts new work or writes while the daemon
  // stops.
  if (hub.stopping()) return hub.send_to(conn, Reply::err(id, "the daemon is stopping"));
  auto unread = [&] {
    hub.send_to(conn, Reply::err(id, "the request's keys were not read", ErrorCode::invalid));
  };
  switch (request.req.name) {
    case Name::ProjectList:
      return hub.send_to(conn, list(hub, st, id));
    case Name::ProjectRename: {
      const auto* body = request.req.get<control::req::ProjectRename>();
      if (!body) return unread();
      return hub.send_to(conn, rename(hub, st, id, *body));
    }
    case Name::ProjectSnooze: {
      const auto* body = request.req.get<control::req::ProjectSnooze>();
      if (!body) return unread();
      return hub.send_to(conn, snooze(hub, st, id, *body));
    }
    case Name::ProjectResolveStart: {
      const auto* body = request.req.get<control::req::ProjectResolveStart>();
      if (!body) return unread();
      return hub.send_to(conn, resolve_start(hub, st, id, *body));
    }
    case Name::IdeaStart: {
      const auto* body = request.req.get<control::req::IdeaStart>();
      if (!body) return unread();
      return idea_start(hub, st, conn, id, *body);
    }
    case Name::ProjectWorktreePreview: {
      const auto* body = request.req.get<control::req::ProjectWorktreePreview>();
      if (!body) return unread();
      return worktree_preview(hub, st, conn, id, *body);
    }
    case Name::ProjectWorktreeStart: {
      const auto* body = request.req.get<control::req::ProjectWorktreeStart>();
      if (!body) return unread();
      return worktree_start(hub, st, conn, id, *body);
    }
    // Both requests share one body type, so it is read once and the name is looked at again to
    // choose the handler.
    case Name::ProjectDismissOffer:
    case Name::ProjectOpenWorktree: {
      const auto* body = request.req.get<control::req::OnOffer>();
      if (!body) return unread();
      if (request.req.name == Name::ProjectDismissOffer) return dismiss_offer(hub, st, conn, id, *body);
      return open_worktree(hub, st, conn, id, *body);
    }
    case Name::ProjectWatch: {
      const auto* body = request.req.get<control::req::ProjectWatch>();
      if (!body) return unread();
      return project_watch(hub, st, conn, id, *body);
    }
    case Name::ProjectFiles: {
      const auto* body = request.req.get<control::req::ProjectFiles>();
      if (!body) return unread();
      return project_files(hub, st, conn, id, *body);
    }
    case Name::ProjectSelect: {
      const auto* body = request.req.get<control::req::OnProject>();
      if (!body) return unread();
      return hub.send_to(conn, project_select(hub, st, id, body->project));
    }
    // A name without a case still gets an error reply instead of silence.
    default:
      return hub.send_to(conn, Reply::err(id, "the hub decides this request elsewhere"));
  }
}

needs::Snapshot triage_snapshot(Hub& hub, State& st) {
  // Must come before the loop, which copies `st.snoozed` as it stands; otherwise a snooze that has
  // run out would still show.
  expire_snoozes(hub, st);
  needs::Snapshot out;
  auto* table = table_of(hub);
  if (!table) return out;
  for (const auto& [id, body] : table->projects()) {
    needs::ProjectIn p;
    p.id = id;
    p.name = body.name;
    p.kind = body.kind;
    p.state = body.state;
    // A negative time is raised to 0 first, because the cast would wrap it: -1 would become
    // 18446744073709551615.
    p.made_at = static_cast<std::uint64_t>(std::max<std::int64_t>(body.made_at, 0));
    p.folders = table->folders_of_project(id);
    // The empty optional of an endless snooze turns back into 0, the form the request used. A
    // project without an entry leaves the field untouched.
    if (auto s = st.snoozed.find(id); s != st.snoozed.end()) p.snoozed_until = s->second.value_or(0);
    if (body.state == ProjectState::active) {
      for (auto& o : offers_of(hub, st, id)) p.offers.push_back(std::move(o.offer));
    }
    out.projects.push_back(std::move(p));
  }
#if BRELK_PROJECTS_TRIAGE
  // Agents, reviews, collisions and task waits come from the triage side.
  brief_hub::triage_facts(hub, out);
#endif
  return out;
}

}  // namespace brelk::daemon::projects
