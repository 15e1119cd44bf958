// Store writes of the projects, making projects, and snoozes.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects {

namespace {

using K = store::Record::Kind;
using control::ErrorCode;

// Seconds since 1970 by the wall clock. A clock set before 1970 gives 0, so the callers that cast
// the value to unsigned do not get a huge number.
std::int64_t system_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return std::max<std::int64_t>(s, 0);
}

// The check made before a store write, by write_records and write_tables alike. A broken store is
// asked about first so that its own reason is reported; past this check hub.store() is not null
// and may be dereferenced.
std::optional<CommitError> write_refusal(Hub& hub) {
  if (hub.store_broken()) return hub.cannot_save();
  if (!hub.store()) return CommitError::closed();
  return std::nullopt;
}

store::Record snooze_record(ProjectId p) {
  return store::Record::of_project(K::Snooze, p.value);
}

}  // namespace

Seams standard_seams() {
  Seams s;
  s.wall = system_seconds;
  s.spawn = [](std::string name, std::move_only_function<void()> body) {
    return thread::spawn(std::move(name), std::move(body));
  };
  s.random = folders::random_id;
  s.add_work = start::add_work;
  s.roll_back = start::roll_back;
  s.read_list = offers::read_list;
  return s;
}

// Only two failures carry a code: a store that cannot save and a full disk. Everything else, a
// closed store included, goes out as plain text.
ReplyError reply_error(const CommitError& e) {
  if (e.kind == CommitError::Kind::CannotSave) return ReplyError(e.text(), ErrorCode::cannot_save);
  if (e.kind == CommitError::Kind::Store && e.error.is_disk_full()) {
    return ReplyError(e.text(), ErrorCode::disk_full);
  }
  return ReplyError(e.text());
}

std::expected<void, CommitError> write_records(Hub& hub, std::vector<store::Apply> items) {
  if (auto refused = write_refusal(hub)) return std::unexpected(*refused);
  hub.note_write();
  auto result = hub.store()->apply(std::move(items));
  // The hub is told the outcome of failed writes as well as good ones, before the error is turned
  // into an answer.
  hub.after_commit(result);
  if (result) return {};
  // A store error of kind Move is reported with the hub's cannot-save error, the same one
  // write_refusal gives for a broken store, so the client gets the cannot-save code rather than a
  // bare store text.
  if (result.error().kind == store::StoreError::Kind::Move) return std::unexpected(hub.cannot_save());
  return std::unexpected(CommitError::of(result.error()));
}

std::expected<void, ReplyError> write_tables(Hub& hub, const TableBody& body) {
  if (auto refused = write_refusal(hub)) return std::unexpected(reply_error(*refused));
  store::TableTx tx(*hub.store());
  auto done = body(tx);
  // The commit runs only when the body succeeded. From here on `done` holds whichever failed
  // first, and after_tables sees that outcome in both cases.
  if (done) done = tx.commit();
  folders_hub::after_tables(hub, done);
  if (done) return {};
  const auto& e = done.error();
  if (e.kind == store::TableWrite::Kind::Full) return std::unexpected(ReplyError(e.text(), ErrorCode::disk_full));
  return std::unexpected(ReplyError(e.text()));
}

std::expected<Project, ReplyError> make_project(Hub& hub, State& st, store::NewProject project,
                                                std::optional<folders::Identity> identity,
                                                std::vector<store::Apply> records) {
  // Asked before anything is written: without the folder table the new project could not be
  // applied, and the refusal leaves the store as it was.
  auto* fh = hub.domains().folders.get();
  if (!fh) return std::unexpected(ReplyError("the folders are not read yet"));
  std::optional<store::InsertedProject> inserted;
  // The body takes the project by reference and leaves it intact, because the plan below still
  // needs it. `inserted` is set only when the insert succeeded, so it may be dereferenced once
  // `written` has been checked.
  auto written = write_tables(hub, [&](store::TableTx& tx) -> std::expected<void, store::TableWrite> {
    auto made = store::insert_project(tx, project);
    if (!made) return std::unexpected(made.error());
    inserted = std::move(*made);
    return {};
  });
  if (!written) return std::unexpected(written.error());

  // Records go in a second write after the rows. The project exists by now, so a failure here does
  // not undo it or stop the folder table from taking it.
  if (!records.empty()) {
    if (auto r = write_records(hub, std::move(records)); !r) {
      log::linef("the records of a new project were not written: {}", r.error().text());
    }
  }

  folders::Plan plan = folders::plan::Open{std::move(project), identity};
  auto applied = fh->table.apply(plan, folders::wrote::Project{*inserted});
  if (!applied) {
    // The rows are in the store; the table takes them at the next start.
    log::linef("a new project was written but not applied: {}", applied.error());
    return std::unexpected(ReplyError(applied.error()));
  }
  // The state is sent before the next line moves the effects away.
  if (applied->effects.state) folders_hub::send_folder_state(hub, *fh, *applied->effects.state);
  folders_hub::run_effects(hub, *fh, std::move(applied->effects));
  st.list_changed = true;
  return fh->table.bare_project(applied->project);
}

// One `now` serves both the project's and the folder's time, so the two are equal for a new
// project. The project's own id is not set here; it is known only after the insert.
store::NewProject home_project(std::string name, const FolderId& id, std::string path, std::int64_t now) {
  store::NewProject p;
  p.name = std::move(name);
  p.kind = store::ProjectKind::InPlace;
  p.state = store::ProjectState::Active;
  p.made_at = now;
  store::NewFolder f;
  f.id = id;
  f.role = store::FolderRole::Home;
  f.path = std::move(path);
  f.linked_at = now;
  p.folders.push_back(std::move(f));
  return p;
}

std::expected<Project, ReplyError> finish_idea(Hub& hub, State& st, std::string name,
                                               const folders::Resolved& made) {
  const auto now = st.seams.wall();
  // The id is drawn before any write, so a failing random source leaves no half-made project
  // behind.
  auto id = st.seams.random();
  if (!id) return std::unexpected(ReplyError(fmt::format("no random id: {}", id.error())));
  auto project = make_project(hub, st, home_project(std::move(name), *id, made.path, now), made.identity, {});
  if (!project) {
    // The idea's folder is already on disk at this point and is not removed; the message says so,
    // and the code of the first failure is kept.
    return std::unexpected(
        ReplyError(fmt::format("{}: the folder stays", project.error().message), project.error().code));
  }
  return project;
}

// Builds the changes without applying them. The state is const here, so the caller has to write
// them and bring the memory in line itself.
std::vector<store::Apply> project_records(const State& st, ProjectId project) {
  const auto id = project.value;
  const auto key = static_cast<std::uint64_t>(id);
  std::vector<store::Apply> out;
  for (auto kind : {K::Panes, K::Stage, K::Stack, K::Tasks, K::AgentsHidden, K::DismissedOffers,
                    K::Snooze, K::RecentItems}) {
    out.push_back(store::Apply::remove(store::Record::of_project(kind, id)));
  }
  if (st.recent.holds(key)) {
    // "recent" is one record shared by all projects, so it is rewritten without this project
    // instead of removed. With 7, 3 and 5 in it and project 3 given, the new body holds 7 and 5.
    // The edit is made on a copy, and when the project is not in it no write is added.
    Recent without = st.recent;
    without.retain([&](std::uint64_t p) { return p != key; });
    out.push_back(store::Apply::write(store::Record::of(K::Recent), without.body()));
  }
  return out;
}

void load_snoozed(Hub& hub, State& st) {
  if (st.snoozed_loaded) return;
  // Later calls return at once, which matters because expire_snoozes calls this each time it runs.
  st.snoozed_loaded = true;
  auto* store = hub.store();
  auto* fh = hub.domains().folders.get();
  if (!store || !fh) return;
  for (const auto& [project, body] : fh->table.projects()) {
    auto read = store->read(snooze_record(project));
    // A project whose record is absent, does not read or does not parse counts as not snoozed; the
    // other projects are still loaded.
    if (!read || !*read) continue;
    auto value = json::parse(**read);
    if (!value) continue;
    // Only a non-negative JSON integer is an end; anything else snoozes without one.
    std::optional<std::uint64_t> end;
    if (value->is_object()) {
      auto until = value->find("until");
      if (until != value->end() && until->is_number_unsigned()) end = until->get<std::uint64_t>();
    }
    st.snoozed[project] = end;
  }
}

void expire_snoozes(Hub& hub, State& st) {
  load_snoozed(hub, st);
  // Clamped before the cast: a negative time turned unsigned would be huge and would end every
  // snooze that has an end.
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(st.seams.wall(), 0));
  std::vector<ProjectId> ended;
  for (const auto& [project, end] : st.snoozed) {
    // An end equal to now has passed, just as snooze_wait answers zero for it. If the two
    // disagreed, the hub could wake for a snooze that this loop then leaves in place. Projects are
    // collected first because erasing inside the loop would invalidate its iterator.
    if (end && *end <= now) ended.push_back(project);
  }
  if (ended.empty()) return;
  std::vector<store::Apply> items;
  for (auto p : ended) items.push_back(store::Apply::remove(snooze_record(p)));
  if (auto r = write_records(hub, std::move(items)); !r) {
    log::linef("the ended snoozes were not written: {}", r.error().text());
  }
  // Memory is cleared even when the write failed. A past end left in the map would make
  // snooze_wait answer zero again and again, and the hub would never rest.
  for (auto p : ended) st.snoozed.erase(p);
  st.list_changed = true;
}

// How long the hub may sleep before a snooze ends: ends at 100 and 160 with the clock at 90 give
// 10 seconds. Snoozes without an end are passed over, and none with an end gives no wait at all.
std::optional<Clock::duration> snooze_wait(const State& st) {
  std::optional<std::uint64_t> earliest;
  for (const auto& [project, end] : st.snoozed) {
    if (end && (!earliest || *end < *earliest)) earliest = *end;
  }
  if (!earliest) return std::nullopt;
  const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(st.seams.wall(), 0));
  if (*earliest <= now) return Clock::duration::zero();
  // The end comes from a stored record and may be as large as 64 bits allow, which would overflow
  // the clock's finer ticks. Capped at a year, the hub merely wakes early, finds nothing ended and
  // computes the wait anew. The subtraction cannot wrap, as earlier ends returned above.
  const auto left = std::min<std::uint64_t>(*earliest - now, 365ull * 24 * 3600);
  return std::chrono::seconds(static_cast<std::int64_t>(left));
}

}  // namespace brelk::daemon::projects
