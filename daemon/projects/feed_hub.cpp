// The changed-files feed on the hub: "project.watch" and "project.files", the changes work that
// each status read of an active project's folder carries, its results, and the ends of reads
// that give none. Status reads themselves belong to the git status service; the feed asks it
// for reads (gitstatus::changed) and hears of their ends through its hooks.
#include <fmt/format.h>

#include <any>
#include <set>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/gitstatus/git_status.hpp"
#include "daemon/projects/entries.hpp"
#if BRELK_PROJECTS_TRIAGE
#include "daemon/brief/hub/brief_hub.hpp"
#endif
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "store/tables_agents.hpp"

namespace brelk::daemon::projects {

namespace {

using feed::Scope;
using feed::SessionChanges;
using feed::Unit;
using feed::UnitKey;
using changes::Unavailable;

// How long an ask waits for a read at most: the lease of a status read.
constexpr auto kAskBound = std::chrono::seconds(30);

folders::Folders* table_of(Hub& hub) {
  auto* fh = hub.domains().folders.get();
  return fh ? &fh->table : nullptr;
}

std::string last_part(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool folder_known(Hub& hub, const FolderId& folder) {
  auto* table = table_of(hub);
  return table && table->folder_bodies().contains(folder);
}

// The service is told that the files of a status key changed, with the identity of its entry.
void tell_changed(Hub& hub, const std::string& path) {
  auto* table = table_of(hub);
  const auto* e = table ? table->entry(path) : nullptr;
  if (!e) return;
  gitstatus::changed(hub, path, e->reader ? e->reader->number : 0);
}

// Asks for a read of a unit a watch must read first; a found repository the table does not
// know yet, or one still being read, waits for a later turn.
void request_read(Hub& hub, feed::Watch& w, const Unit& unit) {
  auto* table = table_of(hub);
  if (!table) return;
  if (unit.repo) {
    if (!table->entry(unit.path)) return;
    if (std::holds_alternative<folder_state::Reading>(table->state_of(unit.path).value)) return;
  }
  // Marked before the read is asked for, so `changes_send_pending` does not ask again on every
  // sweep. The early returns above leave the unit unmarked, which is what lets a later sweep try
  // it again.
  w.requested.insert(unit.key());
  tell_changed(hub, unit.path);
}

SessionChanges not_readable(Scope) { return feed::unavailable(Unavailable::not_readable); }

void tell_changes(Hub& hub, ProjectId project, const UnitKey& unit) {
  for (const auto& told : hub.plugs().project_changes) told(hub, project, unit.folder, unit.repo);
}

// A result of a unit: the asks waiting on its ticket, the cache, and the watches on its project.
void take_result(Hub& hub, State& st, const std::string& path, std::uint64_t ticket, const UnitKey& unit,
                 ProjectId project, const feed::ChangesResult& result) {
  auto& fd = st.feed;
  // Asks are settled first, by both ticket and unit. Each ask gets the list of its own scope: a
  // read that started without a branch ask carries no branch list, so the branch scope then gets
  // "not-readable".
  answer_asks(hub, fd.settle(ticket, unit, [&](Scope scope) {
    if (scope == Scope::uncommitted) return result.uncommitted;
    return result.branch ? *result.branch : feed::unavailable(Unavailable::not_readable);
  }));
  // Only the uncommitted changes are cached. Branch changes go to the asks alone, which is why
  // `instant_changes` has no ready answer for the branch scope.
  fd.results[unit] = feed::Cached{path, project, result.uncommitted};
  fd.generations[unit] = ++fd.generation;
  fd.moved = true;
  // The pull requests compare the unit's branch with the one they knew.
  tell_changes(hub, project, unit);
  std::vector<std::pair<std::uint64_t, Unit>> told;
  for (const auto& [conn, w] : fd.watches) {
    if (w.project != project) continue;
    for (const auto& u : w.units) {
      if (u.key() == unit) told.emplace_back(conn, u);
    }
  }
  for (const auto& [conn, u] : told) send_changes_to(hub, st, conn, u, result.uncommitted);
}

// The changes work a starting read of `key` carries, or none when no active project shows it;
// the asks that wait on the key then get "not-readable" at once.
gitstatus::ChangesHooks::Job job_for(Hub& hub, State& st, const std::string& key, std::uint64_t lease) {
  auto* table = table_of(hub);
  std::optional<folders::Shown> shown;
  if (table) {
    // The first active project that holds the folder is taken, and it decides whose author rows
    // are read and under which unit and project the result is filed.
    for (const auto& s : table->shown(key)) {
      if (table->is_active(s.project) && table->folder_in(s.project, s.folder)) {
        shown = s;
        break;
      }
    }
  }
  auto& fd = st.feed;
  if (!shown) {
    answer_asks(hub, fd.fill([&](const feed::AskEntry& e) { return e.unit.path == key && !e.ticket; },
                             not_readable));
    return {};
  }
  feed::ChangesJob job;
  job.project = shown->project;
  job.folder = shown->folder;
  job.root = key;
  if (hub.store() && !hub.store_broken()) {
    store::TableTx tx(*hub.store());
    auto rows = store::project_author_rows(tx, shown->project.value, feed::kAuthorRows);
    std::map<std::int64_t, std::string> names;
    auto name_of = [&](std::int64_t agent) -> std::string {
      if (auto it = names.find(agent); it != names.end()) return it->second;
      auto row = store::agent(tx, agent);
      std::string name = row && *row ? (*row)->name : std::string();
      return names[agent] = name;
    };
    // The closing slash keeps siblings apart. With a rel of "libs/core" the prefix is
    // "libs/core/": the row "libs/core/src/a.cpp" becomes "src/a.cpp", while "libs/core2/a.cpp" is
    // passed over. An empty rel gives an empty prefix, which every path starts with.
    const std::string prefix = shown->rel.empty() ? std::string() : shown->rel + "/";
    if (rows) {
      for (const auto& r : *rows) {
        if (r.folder != shown->folder || !r.path.starts_with(prefix)) continue;
        std::string rel = r.path.substr(prefix.size());
        feed::AuthorFact fact{r.author, r.agent, std::nullopt, r.at};
        if (r.agent) fact.name = name_of(*r.agent);
        // The keys must be relative to the root of the read, as git's paths are, or the look-ups
        // in `list` would find no row.
        job.authors.emplace(rel, std::move(fact));
        if (r.last_agent) job.last_agents.emplace(rel, AgentRef{std::to_string(*r.last_agent), name_of(*r.last_agent)});
      }
    }
  }
  // An empty rel becomes no repo rather than an empty string. `UnitKey` tells the two apart, and
  // `watched_of` gives a folder's own unit no repo, so the other form would match no watch.
  UnitKey unit{shown->folder, shown->rel.empty() ? std::nullopt : std::optional<std::string>(shown->rel)};
  for (auto& ask : fd.asks) {
    for (auto& e : ask.entries) {
      if (e.unit.path != key || e.ticket || e.result) continue;
      // The lease becomes the entry's ticket and ties it to this read. An ask that comes later has
      // no ticket, so it waits for the next read of the key and is not answered by one begun
      // before it.
      e.ticket = lease;
      // An ask of the branch scope waits on this read: it reads the branch's changes too.
      if (ask.scope == Scope::branch) job.branch = true;
    }
  }
  // Replaces what was noted for an earlier read of the key, so a late result of that read no
  // longer matches in `on_changes_read`.
  fd.reading[key] = feed::Changes::Reading{lease, unit, shown->project};
  // Must come before the job is moved into the work below, as it reads the job's author map.
  auto stamps = feed::stamp_paths(job);
  // The work holds copies and a sender, with no reference to the hub or the state, so it can run
  // away from the hub thread; its result comes back as a message for `on_changes_read`.
  auto work = [tx = hub.tx(), job = std::move(job), key, lease, unit](const git::Located& located,
                                                                 const git::Scope& scope,
                                                                 const std::vector<git::StatusFile>& files) mutable {
    auto listed = feed::list(job, files);
    feed::ReadPayload payload{unit, job.project, {}};
    payload.result.uncommitted = SessionChanges{changes::ChangesOk{std::move(listed.files), listed.capped, {}, {}}};
    if (job.branch) payload.result.branch = feed::branch_changes(job, located, scope, files);
    (void)tx.send(msg::ChangesRead{key, std::nullopt, std::any(std::move(payload)), lease, unit.folder});
  };
  return {std::move(work), std::move(stamps)};
}

}  // namespace

void on_changes_read(Hub& hub, State& st, msg::ChangesRead& m) {
  auto* payload = std::any_cast<feed::ReadPayload>(&m.changes);
  if (!payload) return;
  auto* gs = gitstatus::state(hub);
  const auto* slot = gs ? gs->state.statuses.slot(m.repo_key) : nullptr;
  auto r = st.feed.reading.find(m.repo_key);
  // The result counts only when the key's slot is live under the same lease and `reading` notes
  // the same ticket. If read 7 reports while 8 is noted, `ours` is false: the note of 8 stays, and
  // only asks with ticket 7 are settled as lost.
  const bool ours = r != st.feed.reading.end() && r->second.ticket == m.read;
  if (!slot || !slot->live || slot->lease != m.read || !ours) {
    if (ours) st.feed.reading.erase(r);  // its status, when it comes, is no result either
    return changes_read_lost(hub, st, m.repo_key, m.read);
  }
  // The note goes before the result is taken. When the status of the same read ends later,
  // `on_status_done` finds no note and returns, and so cannot replace these changes with a failure
  // reason.
  st.feed.reading.erase(r);
  take_result(hub, st, m.repo_key, m.read, payload->unit, payload->project, payload->result);
}

namespace {

// A read that ended without running its changes work (no repository, or a status that failed):
// its unit gets the reason the status gives.
void on_status_done(Hub& hub, State& st, const std::string& key, std::uint64_t lease,
                    const std::shared_ptr<const std::string>& bytes) {
  auto r = st.feed.reading.find(key);
  if (r == st.feed.reading.end() || r->second.ticket != lease) return;
  auto reading = r->second;
  st.feed.reading.erase(r);
  // Without bytes the reason stays no_git. With them the kind decides: {"kind":"not-supported"}
  // gives not_supported, and bytes that do not parse or hold no text under "kind" leave it empty,
  // which `diff_failure` turns into not_readable.
  Unavailable reason = Unavailable::no_git;
  if (bytes) {
    std::string kind;
    if (auto v = json::parse(*bytes); v && v->is_object() && v->contains("kind") && (*v)["kind"].is_string()) {
      kind = (*v)["kind"].get<std::string>();
    }
    reason = feed::diff_failure(kind);
  }
  // A read that gave no branch changes answers the branch scope "not-readable".
  take_result(hub, st, key, lease, reading.unit, reading.project,
              {feed::unavailable(reason), feed::unavailable(Unavailable::not_readable)});
}

void on_lapsed(Hub& hub, State& st, const std::string& key) {
  auto& fd = st.feed;
  fd.forget_path(key);
  fd.moved = true;
  fd.reading.erase(key);
  // The tickets are gathered first because `settle` rebuilds the list of asks being walked; the
  // set settles a ticket shared by several asks once. Entries without a ticket are left to wait
  // for a new read.
  std::set<std::uint64_t> tickets;
  for (const auto& ask : fd.asks) {
    for (const auto& e : ask.entries) {
      if (e.unit.path == key && e.ticket && !e.result) tickets.insert(*e.ticket);
    }
  }
  for (auto t : tickets) answer_asks(hub, fd.settle(t, std::nullopt, not_readable));
}

void on_lost(Hub& hub, State& st, const std::string& key) {
  auto r = st.feed.reading.find(key);
  if (r == st.feed.reading.end()) return;
  auto ticket = r->second.ticket;
  st.feed.reading.erase(r);
  changes_read_lost(hub, st, key, ticket);
}

}  // namespace

std::vector<Unit> watched_of(Hub& hub, ProjectId project) {
  std::vector<Unit> out;
  auto* table = table_of(hub);
  if (!table || !table->is_active(project)) return out;
  for (const auto& f : table->folders_of_project(project)) {
    // A folder without a repository still gets its own unit, marked unreadable, followed by one
    // for each repository found in it. For "/w/app" with "libs/core" inside, the units are "app",
    // unreadable and with no repo, and "core" with the repo "libs/core".
    const auto* no_git = std::get_if<folder_state::NoGit>(&f.state.value);
    out.push_back(Unit{last_part(f.path), f.path, std::nullopt, f.id, no_git == nullptr});
    if (!no_git || !no_git->found) continue;
    for (const auto& r : no_git->found->repositories) {
      out.push_back(Unit{last_part(r.path), folders::Folders::key_of(f.path, r.path), r.path, f.id, true});
    }
  }
  return out;
}

std::optional<SessionChanges> instant_changes(Hub& hub, State& st, const Unit& unit, Scope scope) {
  // No value means that a read has to answer. The order matters: an unreadable folder gives no_git
  // before its table entry is looked at.
  if (!unit.readable) return feed::unavailable(Unavailable::no_git);
  auto* table = table_of(hub);
  if (!table || !table->entry(unit.path)) return feed::unavailable(Unavailable::folder_missing);
  if (scope == Scope::branch) return std::nullopt;
  auto* gs = gitstatus::state(hub);
  const auto* slot = gs ? gs->state.statuses.slot(unit.path) : nullptr;
  // The cached result is given only for a slot that is neither live nor dirty; in either of those
  // states the caller is sent to a read instead of getting an answer that may be old.
  if (!slot || slot->live || slot->dirty) return std::nullopt;
  if (const auto* known = st.feed.result_of(unit.key())) return *known;
  return std::nullopt;
}

void send_changes_to(Hub& hub, State& st, std::uint64_t conn, const Unit& unit, const SessionChanges& changes) {
  auto& fd = st.feed;
  auto w = fd.watches.find(conn);
  if (w == fd.watches.end()) return;
  auto key = unit.key();
  // A result equal to the last one sent stops here, so a read that found nothing new causes
  // neither an event nor a mark on the brief.
  if (auto sent = w->second.sent.find(key); sent != w->second.sent.end() && sent->second == changes) return;
  w->second.sent[key] = changes;
  for (const auto& [c, project] : fd.brief_watchers) {
    if (project == w->second.project) fd.brief_changed.insert(project);
  }
#if BRELK_PROJECTS_TRIAGE
  brief_hub::mark_changed(hub, w->second.project);  // sends "brief.changed" when watched
#endif
  hub.send_event(conn, control::Event{control::ev::ProjectChanges{w->second.project, unit.folder, unit.repo, changes}});
}

void changes_send_pending(Hub& hub, State& st) {
  auto* table = table_of(hub);
  std::vector<std::pair<std::uint64_t, Unit>> pending;
  for (const auto& [conn, w] : st.feed.watches) {
    for (const auto& u : w.units) {
      if (w.sent.contains(u.key()) || w.requested.contains(u.key())) continue;
      // An unreadable folder passes without a table entry, since `instant_changes` answers it with
      // no_git at once. A readable unit without one would be told folder_missing, so it is left
      // for a later turn.
      if (u.readable && (!table || !table->entry(u.path))) continue;
      pending.emplace_back(conn, u);
    }
  }
  for (const auto& [conn, u] : pending) {
    if (auto known = instant_changes(hub, st, u, Scope::uncommitted)) {
      send_changes_to(hub, st, conn, u, *known);
    } else if (auto w = st.feed.watches.find(conn); w != st.feed.watches.end()) {
      request_read(hub, w->second, u);
    }
  }
}

void project_watch_refresh(Hub& hub, State& st, ProjectId project) {
  bool any = false;
  for (const auto& [conn, w] : st.feed.watches) any = any || w.project == project;
  if (!any) return;
  auto units = watched_of(hub, project);
  for (auto& [conn, w] : st.feed.watches) {
    // `sent` and `requested` are kept, so units already told or asked for are not handled again;
    // only new ones go through the call below.
    if (w.project == project) w.units = units;
  }
  changes_send_pending(hub, st);
}

void changes_again(Hub& hub, ProjectId project) {
  auto* st = hub.domains().projects.get();
  auto* table = table_of(hub);
  if (!st || !table) return;
  std::set<std::string> paths;
  for (const auto& [conn, w] : st->feed.watches) {
    if (w.project != project) continue;
    for (const auto& u : w.units) {
      if (u.readable) paths.insert(u.path);
    }
  }
  for (const auto& p : paths) tell_changed(hub, p);
}

void project_watch(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::ProjectWatch& r) {
  auto& fd = st.feed;
  if (!r.project) {
    // Without a project the connection stops watching. Its asks stay and are still answered,
    // unlike in `drop_conn`.
    fd.watches.erase(conn);
    fd.brief_watchers.erase(conn);
    return hub.send_to(conn, control::Reply::ok(id, nullptr));
  }
  auto* table = table_of(hub);
  if (!table) return hub.send_to(conn, control::Reply::err(id, std::string(kNotYet), control::ErrorCode::not_supported));
  if (auto refused = table->has_project(*r.project)) {
    return hub.send_to(conn, control::Reply::err(id, refused->message, refused->code));
  }
  auto& w = fd.watches[conn];
  // A new watch starts with an empty `sent`, so watching the same project again brings every
  // unit's changes anew, even unchanged ones.
  w = feed::Watch{*r.project, watched_of(hub, *r.project), {}, {}};
  const auto units = w.units;
  for (const auto& u : units) {
    if (auto known = instant_changes(hub, st, u, Scope::uncommitted)) {
      send_changes_to(hub, st, conn, u, *known);
    } else {
      request_read(hub, fd.watches[conn], u);
    }
  }
  if (r.brief) {
    fd.brief_watchers[conn] = *r.project;  // the brief follows these projects' changes
  } else {
    fd.brief_watchers.erase(conn);
  }
  hub.send_to(conn, control::Reply::ok(id, nullptr));
}

void project_files(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::ProjectFiles& r) {
  Scope scope = Scope::uncommitted;
  if (r.scope && *r.scope == "branch") {
    scope = Scope::branch;
  } else if (r.scope && *r.scope != "uncommitted") {
    return hub.send_to(conn, control::Reply::err(id, "the scope is not known"));
  }
  auto* table = table_of(hub);
  if (!table || !table->is_active(r.project)) {
    return hub.send_to(conn, control::Reply::err(id, fmt::format("the daemon has no project {}", r.project.text())));
  }
  feed::Ask ask{{}, id, conn, r.project, scope, hub.now() + kAskBound};
  for (auto& u : watched_of(hub, r.project)) {
    auto result = instant_changes(hub, st, u, scope);
    ask.entries.push_back(feed::AskEntry{std::nullopt, std::move(u), std::move(result)});
  }
  if (ask.complete()) return hub.send_to(conn, control::Reply::ok(id, ask.reply()));
  // The paths are copied out because the ask is moved into the list, and it must be in the list
  // before any read is asked for: `wants_path` and `job_for` find the waiting entries there.
  std::vector<std::string> paths;
  for (const auto& e : ask.entries) {
    if (!e.result) paths.push_back(e.unit.path);
  }
  st.feed.asks.push_back(std::move(ask));
  for (const auto& p : paths) tell_changed(hub, p);
}

void changes_read_lost(Hub& hub, State& st, const std::string& path, std::uint64_t ticket) {
  st.feed.forget_path(path);
  st.feed.moved = true;
  answer_asks(hub, st.feed.settle(ticket, std::nullopt, not_readable));
}

void answer_asks(Hub& hub, std::vector<feed::Ask> done) {
  for (const auto& ask : done) hub.send_to(ask.conn, control::Reply::ok(ask.id, ask.reply()));
}

void changes_sweep(Hub& hub, State& st, Clock::time_point now) {
  auto& fd = st.feed;
  // A unit whose folder left the table is told so once (the last-sent comparison keeps it once).
  std::vector<std::pair<std::uint64_t, Unit>> gone;
  for (const auto& [conn, w] : fd.watches) {
    for (const auto& u : w.units) {
      if (!folder_known(hub, u.folder)) gone.emplace_back(conn, u);
    }
  }
  for (const auto& [conn, u] : gone) send_changes_to(hub, st, conn, u, feed::unavailable(Unavailable::folder_missing));
  // Entries with a ticket are filled too: a read that still ends later finds them with a result
  // and leaves it.
  answer_asks(hub, fd.fill([&](const feed::AskEntry& e) { return !folder_known(hub, e.unit.folder); },
                           [](Scope) { return feed::unavailable(Unavailable::folder_missing); }));
  // An ask never waits past its bound.
  std::vector<feed::Ask> late;
  for (auto it = fd.asks.begin(); it != fd.asks.end();) {
    // A deadline equal to `now` is already past. Results that came in time are kept, so the answer
    // can mix real lists with "not-readable".
    if (it->deadline > now) {
      ++it;
      continue;
    }
    for (auto& e : it->entries) {
      if (!e.result) e.result = feed::unavailable(Unavailable::not_readable);
    }
    late.push_back(std::move(*it));
    it = fd.asks.erase(it);
  }
  answer_asks(hub, std::move(late));
  // Units follow the project's folders and the repositories found in them.
  std::map<ProjectId, std::vector<Unit>> now_units;
  for (auto& [conn, w] : fd.watches) {
    auto it = now_units.find(w.project);
    if (it == now_units.end()) it = now_units.emplace(w.project, watched_of(hub, w.project)).first;
    // The comparison covers `readable`, so a folder that gains or loses its repository counts as a
    // change even with the same path.
    if (it->second != w.units) {
      w.units = it->second;
      for (const auto& u : w.units) tell_changes(hub, w.project, u.key());
    }
  }
  if (!fd.watches.empty()) changes_send_pending(hub, st);
}

std::optional<Clock::duration> changes_wait(const State& st, Clock::time_point now) {
  std::optional<Clock::duration> best;
  for (const auto& ask : st.feed.asks) {
    // With asks due in 12 and 5 seconds the wait is 5 seconds; one already due makes it zero,
    // never negative, and with no asks there is no bound.
    auto d = ask.deadline > now ? ask.deadline - now : Clock::duration::zero();
    if (!best || d < *best) best = d;
  }
  return best;
}

void join_status(Hub& hub, State& st) {
  auto* gs = gitstatus::state(hub);
  if (!gs) return;
  auto& h = gs->changes;
  // The hooks hold a plain pointer, so the state must outlive them.
  State* s = &st;
  h.wanted = [s](Hub&, const std::string& key) { return s->feed.wants_path(key); };
  h.job = [s](Hub& hub, const std::string& key, std::uint64_t lease) { return job_for(hub, *s, key, lease); };
  h.lapsed = [s](Hub& hub, const std::string& key) { on_lapsed(hub, *s, key); };
  h.lost = [s](Hub& hub, const std::string& key) { on_lost(hub, *s, key); };
  h.done = [s](Hub& hub, const std::string& key, std::uint64_t lease, const std::shared_ptr<const std::string>& bytes) {
    on_status_done(hub, *s, key, lease, bytes);
  };
}

void plug_feed(Plugs& plugs, const std::shared_ptr<State>& st) {
  // These handlers share ownership of the state, which keeps it alive as long as they are plugged
  // in.
  plugs.on<msg::ChangesRead>([st](Hub& hub, msg::ChangesRead& m) { on_changes_read(hub, *st, m); });
  plugs.due[static_cast<std::size_t>(DueStep::SessionChanges)] = [st](Hub& hub, Clock::time_point now) {
    changes_sweep(hub, *st, now);
  };
  plugs.disconnected.push_back([st](Hub&, std::uint64_t conn) { st->feed.drop_conn(conn); });
}

}  // namespace brelk::daemon::projects
