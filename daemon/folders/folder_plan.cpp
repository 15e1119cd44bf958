// Carrying out folder plans, and the restore of projects and folders at start.
#include <fmt/format.h>

#include <utility>

#include "daemon/folders/folder_hub.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "platform/log.hpp"
#include "store/record.hpp"
#include "store/tables_feed.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::folders_hub {

namespace {

// The code a failed table write is answered with.
std::optional<control::ErrorCode> code_of(const store::TableWrite& w) {
  // A full disk is the one kind of failed write that gets a code. For other kinds the reply
  // carries the error's text alone.
  if (w.kind == store::TableWrite::Kind::Full) return control::ErrorCode::disk_full;
  return std::nullopt;
}

using Written = std::expected<f::Wrote, store::TableWrite>;

// Writes an Open, Link or Relink plan in one transaction and returns what memory needs to follow
// it. A step that fails returns before the commit. Unlink has no branch here: it would reach the
// std::get for Relink, which throws std::bad_variant_access, so the caller must send unlinks to
// carry_out_unlink first.
Written write_plan(store::Store& st, const f::Plan& plan) {
  store::TableTx tx(st);
  // The written row is handed back only after the commit succeeds, so the caller can't apply a row
  // to memory that the store did not keep.
  auto commit = [&](f::Wrote wrote) -> Written {
    auto c = tx.commit();
    if (!c) return std::unexpected(c.error());
    return wrote;
  };
  if (const auto* o = std::get_if<f::plan::Open>(&plan)) {
    auto inserted = store::insert_project(tx, o->project);
    if (!inserted) return std::unexpected(inserted.error());
    return commit(f::wrote::Project{std::move(*inserted)});
  }
  if (const auto* l = std::get_if<f::plan::Link>(&plan)) {
    auto row = store::add_folder(tx, l->project.value, l->folder);
    if (!row) return std::unexpected(row.error());
    return commit(f::wrote::Folder{std::move(*row)});
  }
  const auto& r = std::get<f::plan::Relink>(plan);
  // A relink changes a row that exists, so there is no new row to hand on and the result is
  // Nothing.
  auto done = store::relink_folder(tx, r.folder, r.path, r.given, r.at);
  if (!done) return std::unexpected(done.error());
  return commit(f::wrote::Nothing{});
}

}  // namespace

// What a table commit's outcome means for the notices: a full disk shows, a write that went
// through clears a "disk-full" notice.
void after_tables(Hub& hub, const std::expected<void, store::TableWrite>& outcome) {
  // A good table write is reported to the hub as an ordinary store result with an empty outcome,
  // so both sorts of write share after_commit.
  if (outcome) {
    hub.after_commit(store::WriteResult{store::Outcome{}});
    return;
  }
  // A moved database is only logged here. Control still goes on to the notice check below, as for
  // other failures.
  if (outcome.error().kind == store::TableWrite::Kind::Moved) {
    log::linef("state.db was corrupt: the store moved it to {}",
               outcome.error().moved_aside.native());
  }
  if (hub.full_notice_changes()) hub.broadcast_quiet(hub.notices_event());
}

namespace {

// An unlink: the folder's terminal records, its review threads (those that move go to their new
// folder, the rest are marked unlinked), its per-file rows and its row go in one write. Memory
// follows only a write that went through; the terminals close only then.
void carry_out_unlink(Hub& hub, FolderHub& fh, std::uint64_t conn, std::uint64_t request,
                      const f::plan::Unlink& unlink, ThreadMoves moves) {
  // The folder's path is needed for the thread step below, so a folder the table doesn't hold is
  // answered with not_found before anything is written.
  auto body = fh.table.folder_bodies().find(unlink.folder);
  if (body == fh.table.folder_bodies().end()) {
    hub.send_to(conn, control::Reply::err(request, "the daemon has no folder " + unlink.folder.text(),
                                          control::ErrorCode::not_found));
    return;
  }
  const std::string root = body->second.path;
  // Taken now because moves.moves is moved into the write list further down. Asking the vector
  // afterwards would not tell whether there were moves.
  const bool moved = !moves.moves.empty();
  // The way out for failures up to the store write: it logs, adds a line when thread moves were
  // lost too, and answers the request. Memory and terminals are untouched at that point.
  auto failed = [&](const std::string& text, std::optional<control::ErrorCode> code) {
    log::linef("a project change was not written: {}", text);
    if (moved) log::linef("folder.unlink: the thread moves were not written: {}", text);
    hub.send_to(conn, control::Reply::err(request, text, code));
  };
  // Tested before the store pointer, so that a broken store is answered with the cannot_save code
  // and not with the plain "closed" text.
  if (hub.store_broken()) return failed(hub.cannot_save().text(), control::ErrorCode::cannot_save);
  auto* st = hub.store();
  if (!st) return failed("the store is closed", std::nullopt);
  std::vector<store::Apply> writes;
  // Record removals and table steps go into one list for a single apply. An unlink with two
  // terminals gives five entries: two removals, then the thread, file row and folder steps.
  for (const auto& t : unlink.terminals) writes.push_back(store::Apply::remove(store::Record::of_terminal(t.text())));
  writes.push_back(store::Apply::table(store::unlink_folder_threads_step(unlink.folder, root, std::move(moves.moves))));
  writes.push_back(store::Apply::table(store::delete_file_rows_step(unlink.folder)));
  writes.push_back(store::Apply::table(store::folder_remove_step(unlink.folder)));
  hub.note_write();
  auto result = st->apply(std::move(writes));
  // The hub is told of the result before it is checked, so failures reach after_commit as well as
  // successes.
  hub.after_commit(result);
  if (!result) {
    // This kind is answered as a store that cannot save, with the hub's own text. Other errors
    // keep their text and get a code only when the disk is full.
    if (result.error().kind == store::StoreError::Kind::Move) {
      return failed(hub.cannot_save().text(), control::ErrorCode::cannot_save);
    }
    return failed(result.error().text(), result.error().is_disk_full()
                                             ? std::optional(control::ErrorCode::disk_full)
                                             : std::nullopt);
  }

  // An unlink brings no row back from the store, hence Nothing. If the table refuses the plan, the
  // store already holds the change: the request gets an error, and the terminals and effects below
  // are not touched.
  auto applied = fh.table.apply(f::Plan{unlink}, f::wrote::Nothing{});
  if (!applied) {
    log::linef("a project change was written but not applied: {}", applied.error());
    hub.send_to(conn, control::Reply::err(request, applied.error()));
    return;
  }
  for (const auto& t : unlink.terminals) terminals::closed_with(hub, t, false);
  hub.send_to(conn, control::Reply::ok(request, std::move(applied->reply)));
  // Runs only when there were moves to write and a callback was given, and only after the store
  // and the table have both taken the unlink.
  if (moved && moves.moved) moves.moved(hub);
  // The state is read out of the effects before the next line moves them away, so these two calls
  // can't change places.
  if (applied->effects.state) send_folder_state(hub, fh, *applied->effects.state);
  run_effects(hub, fh, std::move(applied->effects));
}

}  // namespace

// Ends one request according to its outcome. A refusal, a ready reply and a reply with refresh are
// answered at once, without a write. A plan goes to the store first, then to the table, then comes
// the reply and last the effects; a failure at either of the first two steps is answered and stops
// the rest. The moves matter only to an unlink.
void carry_out_with(Hub& hub, FolderHub& fh, std::uint64_t conn, std::uint64_t request,
                    PlanOutcome outcome, ThreadMoves moves) {
  if (const auto* refused = std::get_if<f::Refusal>(&outcome)) {
    hub.send_to(conn, control::Reply::err(request, refused->message, refused->code));
    return;
  }
  if (auto* ready = std::get_if<f::Reply>(&outcome)) {
    hub.send_to(conn, control::Reply::ok(request, std::move(ready->value)));
    return;
  }
  if (auto* known = std::get_if<f::ReplyRefresh>(&outcome)) {
    hub.send_to(conn, control::Reply::ok(request, std::move(known->value)));
    // The folder is already where the window says: its reader looks again.
    auto body = fh.table.folder_bodies().find(known->refresh);
    // The reply has already gone out, so a folder that is no longer in the table, or has no
    // reader, just means that no check is sent.
    if (body != fh.table.folder_bodies().end()) {
      if (const auto* entry = fh.table.entry(body->second.path); entry && entry->reader) {
        entry->reader->inbox.send(f::to_reader::Check{});
      }
    }
    return;
  }
  // This refers into outcome, which must therefore stay unmoved until the table has applied the
  // plan.
  const auto& plan = std::get<f::Plan>(outcome);
  // Unlinks leave here because they also remove terminal records and carry thread moves, which
  // write_plan does not handle.
  if (const auto* unlink = std::get_if<f::plan::Unlink>(&plan)) {
    carry_out_unlink(hub, fh, conn, request, *unlink, std::move(moves));
    return;
  }

  // Store part.
  if (hub.store_broken()) {
    auto e = hub.cannot_save();
    log::linef("a project change was not written: {}", e.text());
    hub.send_to(conn, control::Reply::err(request, e.text(), control::ErrorCode::cannot_save));
    return;
  }
  auto* st = hub.store();
  if (!st) {
    log::line("a project change was not written: the store is closed");
    hub.send_to(conn, control::Reply::err(request, "the store is closed"));
    return;
  }
  auto written = write_plan(*st, plan);
  // after_tables needs only success or the error, so the written row is left out. It is called for
  // both results, since a success may clear a notice and a failure may raise one.
  after_tables(hub, written ? std::expected<void, store::TableWrite>{}
                            : std::expected<void, store::TableWrite>(std::unexpected(written.error())));
  if (!written) {
    const auto text = written.error().text();
    log::linef("a project change was not written: {}", text);
    hub.send_to(conn, control::Reply::err(request, text, code_of(written.error())));
    return;
  }

  // Memory part.
  auto applied = fh.table.apply(plan, *written);
  if (!applied) {
    // The store holds the change; the table follows it at the next start.
    log::linef("a project change was written but not applied: {}", applied.error());
    hub.send_to(conn, control::Reply::err(request, applied.error()));
    return;
  }
  // The asker gets its answer before the state and the other effects of the change go out.
  hub.send_to(conn, control::Reply::ok(request, std::move(applied->reply)));
  if (applied->effects.state) send_folder_state(hub, fh, *applied->effects.state);
  run_effects(hub, fh, std::move(applied->effects));
}

// Rebuilds the folder table from the store and starts a reader for each path in it. When the store
// is closed or a read fails, it returns with the table as it was and starts no reader.
void restore_projects(Hub& hub, FolderHub& fh) {
  auto* st = hub.store();
  if (!st) return;
  std::int64_t repaired = 0;
  std::vector<ProjectId> making;
  std::vector<store::ProjectRow> projects;
  std::vector<store::FolderRow> folders;
  // The whole read is one transaction. The row lists outside are filled only at its end, after any
  // commit, so a failure part way never leaves half a list to build from.
  auto read = [&]() -> std::expected<void, store::TableWrite> {
    store::TableTx tx(*st);
    auto changed = store::repair_projects(tx);
    if (!changed) return std::unexpected(changed.error());
    repaired = *changed;
    auto first = store::projects(tx);
    if (!first) return std::unexpected(first.error());
    for (const auto& p : *first) {
      // A project still marked Making is set to Active, and its id is kept for the log line below.
      if (p.state != store::ProjectState::Making) continue;
      if (auto set = store::set_project_state(tx, p.id, store::ProjectState::Active); !set) {
        return std::unexpected(set.error());
      }
      making.push_back(ProjectId{p.id});
    }
    // Read a second time because the first list still shows the old states: a project that was
    // Making there is Active in this one.
    auto again = store::projects(tx);
    if (!again) return std::unexpected(again.error());
    auto all = store::all_folders(tx);
    if (!all) return std::unexpected(all.error());
    // A start that changed nothing has nothing to commit. With no repaired rows but one project in
    // the making, the commit is still needed to keep its new state.
    if (repaired > 0 || !making.empty()) {
      if (auto c = tx.commit(); !c) return std::unexpected(c.error());
    }
    projects = std::move(*again);
    folders = std::move(*all);
    return {};
  };
  if (auto done = read(); !done) {
    log::linef("cannot read the projects: {}", done.error().text());
    return;
  }
  if (repaired > 0) log::linef("the repair of the projects changed {} rows", repaired);
  for (const auto& id : making) {
    log::linef("project {} was in the making at the start, so it is active now", id.text());
  }
  fh.table = f::Folders::from_records(f::Repaired::of(projects, folders));
  // The paths are copied first, so that the loop doesn't walk the table's own map while
  // start_reader works on the same FolderHub.
  std::vector<std::string> paths;
  for (const auto& [path, entry] : fh.table.paths()) paths.push_back(path);
  for (const auto& path : paths) start_reader(hub, fh, path);
  log::linef("restored {} projects and {} folders, with {} readers", fh.table.projects().size(),
             fh.table.folder_bodies().size(), paths.size());
}

}  // namespace brelk::daemon::folders_hub
