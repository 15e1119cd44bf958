// The guarded removals of the projects: "project.unlink-folder" and "project.remove". Both ask
// the shells of the affected terminals first (the terminals' question queue, shared with
// "terminal.close"), and at decision time either ask the window, when work would be lost and the
// request is not confirmed, or carry the change out. Nothing in memory changes unless the store
// took the write.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

#include "daemon/agents/hub/services.hpp"
#include "daemon/agents/hub/state.hpp"
#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#if BRELK_REMOVAL_HOLDS
#include "daemon/holds/holds_hub.hpp"
#endif
#include "daemon/gitstatus/git_status.hpp"
#include "daemon/lsp/lsp_hub.hpp"
#include "daemon/projects/projects_hub.hpp"
#include "daemon/projects/removal/removal.hpp"
#include "daemon/review/hub/checks.hpp"
#include "daemon/review/hub/unlink.hpp"
#include "daemon/terminals/hub/plug.hpp"
#include "platform/log.hpp"
#include "protocol/control_terminal.hpp"
#include "store/record.hpp"
#include "store/table_tx.hpp"
#include "store/tables_feed.hpp"
#include "store/tables_threads.hpp"

namespace brelk::daemon::projects {

namespace f = ::brelk::folders;
using control::ErrorCode;
using control::Reply;

namespace {

std::string no_project(ProjectId p) { return "the daemon has no project " + p.text(); }

folders_hub::FolderHub* folder_hub(Hub& hub) { return hub.domains().folders.get(); }

// False also when there is no folder hub, so code behind a successful check can use the hub
// pointer without testing it again.
bool has_project(Hub& hub, ProjectId project) {
  auto* fh = folder_hub(hub);
  return fh && fh->table.projects().contains(project);
}

// A failed read of the threads or counts: told to the notices, logged under the request's name.
void read_failed(Hub& hub, std::uint64_t conn, std::uint64_t request, std::string_view what,
                 const store::TableWrite& e) {
  folders_hub::after_tables(hub, std::unexpected(e));
  log::linef("{}: the review threads do not read: {}", what, e.text());
  hub.send_to(conn, Reply::err(request, e.text(),
                               e.kind == store::TableWrite::Kind::Full
                                   ? std::optional(ErrorCode::disk_full)
                                   : std::nullopt));
}

// Copies the ids out, so a caller can write records and close terminals later without holding an
// iterator into the entries.
std::vector<TerminalId> terminals_where(Hub& hub, const std::function<bool(const terminals::Entry&)>& of) {
  std::vector<TerminalId> ids;
  for (const auto& [id, e] : terminals::state(hub).entries) {
    if (of(e)) ids.push_back(id);
  }
  return ids;
}

// What an unlink of `folder` does to the folder's review threads: those that another folder of
// the project covers move there; the open or pending rest would be lost and are counted.
struct ThreadFate {
  std::vector<store::ThreadMove> moves;
  std::uint32_t lost = 0;
  std::int64_t cursor = 0;  // the project's thread revision before the unlink
};

// Reads the threads and the cursor first, then sorts the threads in memory by their full path.
// With root "/w/app", a thread on "src/a.c" is looked up as "/w/app/src/a.c"; if another folder of
// the project, say "/w", covers that path, the thread becomes a move. Otherwise it counts as lost
// when open or pending, and in any other state it is neither moved nor counted.
std::expected<ThreadFate, store::TableWrite> thread_fate(store::Store& st, const f::Folders& table,
                                                         ProjectId project, const FolderId& folder,
                                                         const std::string& root) {
  std::vector<store::ThreadRow> threads;
  ThreadFate fate;
  {
    // Threads and cursor come from the same transaction, so the revision belongs to the rows that
    // were read. The block ends the transaction before the paths are matched.
    store::TableTx tx(st);  // dropped unwritten
    auto read = store::threads_of_folder(tx, folder);
    if (!read) return std::unexpected(read.error());
    threads = std::move(*read);
    auto cursor = tx.cursor(project.value);
    if (!cursor) return std::unexpected(cursor.error());
    fate.cursor = *cursor;
  }
  std::vector<std::pair<FolderId, std::string>> others;
  for (const auto& [id, body] : table.folder_bodies()) {
    if (body.project == project && id != folder) others.emplace_back(id, body.path);
  }
  for (const auto& t : threads) {
    // A thread already marked unlinked stays as it is: it neither moves nor makes the window ask.
    if (t.unlinked) continue;
    std::string path = root;
    // The separator is added only where it is missing, so the root "/" gives "/a.c" and not
    // "//a.c".
    if (path.empty() || path.back() != '/') path += '/';
    path += t.path;
    if (auto to = threads::unlink::move_of(path, others)) {
      fate.moves.push_back(store::ThreadMove{to->second, t.id, to->first});
    } else if (t.state == "open" || t.state == "pending") {
      ++fate.lost;
    }
  }
  return fate;
}

// The folders went: the review threads no longer check their files, the file requests drop
// their viewed marks and the listing pages kept for the windows, and the files the watcher
// follows closely are those of the folders that stay.
void forget_folders(Hub& hub, threads::State* anchors, const std::set<FolderId>& gone) {
  if (!anchors) return;
  threads::forget_folders(*anchors, gone);
  if (auto* files = anchors->files) {
    for (const auto& f : gone) files->marks.erase(f);
    // The second part of both maps' keys is the folder, which lets one predicate serve the two.
    auto of_gone = [&](const auto& kv) { return gone.contains(std::get<1>(kv.first)); };
    std::erase_if(files->page_copies, of_gone);
    std::erase_if(files->late_copies, of_gone);
    filesvc_hub::set_open(hub, *files);
  }
}

// Runs once the shells have been asked, so it looks up the folder, its threads and its terminals
// anew instead of relying on what folder_unlink saw. It ends in an error, in a question to the
// window, or in carry_out_with, which gets the plan or its refusal. A folder that is no longer
// linked leaves `fate` empty, and unlink_with below decides what that means.
void decide_unlink(Hub& hub, threads::State* anchors, ProjectId project, const FolderId& folder,
                   const terminals::Asking& a, std::vector<terminals::StillRuns> running) {
  auto* fh = folder_hub(hub);
  ThreadFate fate;
  if (fh) {
    auto body = fh->table.folder_bodies().find(folder);
    if (body != fh->table.folder_bodies().end()) {
      auto* st = hub.store();
      // Without the store the lost threads cannot be counted and the moves are unknown, so even a
      // confirmed request stops here.
      if (!st) {
        log::line("folder.unlink: the review threads do not read: the store is closed");
        hub.send_to(a.conn, Reply::err(a.request, "the store is closed"));
        return;
      }
      auto read = thread_fate(*st, fh->table, project, folder, body->second.path);
      if (!read) return read_failed(hub, a.conn, a.request, "folder.unlink", read.error());
      fate = std::move(*read);
    }
  }
  // Moves alone do not ask: three threads that move, none lost and no shell running go straight
  // on. One lost thread without `confirm` sends the counts and returns with nothing changed; the
  // same request with `confirm` passes.
  if (!a.confirm && (fate.lost != 0 || !running.empty())) {
    control::Asks asks;
    asks.asks = terminals::asked_of(running);
    asks.threads = fate.lost;
    hub.send_to(a.conn, Reply::ok_record(a.request, asks));
    return;
  }
  if (!fh) {
    hub.send_to(a.conn, Reply::err(a.request, no_project(project), ErrorCode::not_found));
    return;
  }
  // Collected now and not when the question was queued, so a terminal opened in the folder in
  // between is included.
  auto ids = terminals_where(hub, [&](const terminals::Entry& e) { return e.folder_id == folder; });
  folders_hub::PlanOutcome outcome;
  // Carries whichever alternative unlink_with returned, a refusal included, over to the outcome
  // type that carry_out_with takes.
  std::visit([&](auto&& v) { outcome = std::move(v); }, fh->table.unlink_with(project, folder, std::move(ids)));
  // The keys are copied here because `fate.moves` is moved away below, while threads_moved needs
  // them after the unlink.
  std::vector<threads::AnchorKey> moved_to;
  for (const auto& m : fate.moves) moved_to.emplace_back(m.folder, m.path);
  // carry_out_with returns no result here, so the folder's presence before and after tells whether
  // the unlink happened. After a refusal or a failed write the folder is still there, and its
  // marks and checks have to stay.
  const bool was = fh->table.folder_bodies().contains(folder);
  // `since` is the revision from before the unlink, so the notice covers the changes that the
  // moves themselves make.
  folders_hub::ThreadMoves moves{std::move(fate.moves), [project, since = fate.cursor](Hub& h) {
                                   agents::send_threads_changed(h, project, since);
                                 }};
  folders_hub::carry_out_with(hub, *fh, a.conn, a.request, std::move(outcome), std::move(moves));
  // Once the folder went, none of its files is kept or checked any more; the moved threads are
  // looked at in their new files.
  if (anchors && was && !fh->table.folder_bodies().contains(folder)) {
    forget_folders(hub, anchors, {folder});
    threads::threads_moved(hub, *anchors, moved_to);
  }
}

}  // namespace

// The first half of an unlink: it refuses what can be refused at once, then queues the question
// and leaves the rest to decide_unlink. The callback keeps `anchors` as a plain pointer, so that
// state has to live until the question is decided.
void folder_unlink(Hub& hub, std::uint64_t conn, std::uint64_t request, ProjectId project,
                   const FolderId& folder, bool confirm, threads::State* anchors) {
  auto* fh = folder_hub(hub);
  if (!fh) {
    hub.send_to(conn, Reply::err(request, no_project(project), ErrorCode::not_found));
    return;
  }
  if (hub.stopping()) {
    folders_hub::carry_out_with(hub, *fh, conn, request, f::Refusal{std::nullopt, "the daemon is stopping"});
    return;
  }
  // A trial with no terminals, done for its refusal alone, so that no shell is asked about an
  // unlink that cannot happen. A plan that succeeds is discarded; decide_unlink makes a new one
  // with the real terminal ids.
  auto checked = fh->table.unlink_with(project, folder, {});
  if (auto* refused = std::get_if<f::Refusal>(&checked)) {
    folders_hub::carry_out_with(hub, *fh, conn, request, std::move(*refused));
    return;
  }
  auto covers = terminals::covers_of(hub, [&](const terminals::Entry& e) { return e.folder_id == folder; });
  terminals::Asking asking{TerminalId{}, conn, request, confirm,
                           [anchors, project, folder](Hub& h, const terminals::Asking& a,
                                                      std::vector<terminals::StillRuns> running) {
                             decide_unlink(h, anchors, project, folder, a, std::move(running));
                           }};
  terminals::ask_question(hub, std::move(asking), covers);
}

// The order carries the guarantee: checks, then the question, then one store write, and only after
// that the changes in memory, the replies and the effects. Each return before the write leaves the
// project whole, so a new step that can fail belongs above it. The callback calls this after the
// shells were asked, which is why the project is looked up again.
void decide_remove(Hub& hub, State& st, ProjectId project, const terminals::Asking& a,
                   std::vector<terminals::StillRuns> running, threads::State* anchors) {
  auto* fh = folder_hub(hub);
  if (!has_project(hub, project)) {
    hub.send_to(a.conn, Reply::err(a.request, no_project(project), ErrorCode::not_found));
    return;
  }
  // Tested at decision time, so a start that began while the shells were being asked is seen as
  // well.
  if (st.jobs.start_runs(project) || st.starts.contains(project)) {
    hub.send_to(a.conn, Reply::err(a.request, "the project is in the making", ErrorCode::making));
    return;
  }
  std::uint32_t comments = 0;
  std::uint32_t threads = 0;
  // With no store the counts stay zero, so only running terminals can raise the question;
  // write_records then has the say on the removal.
  if (auto* store = hub.store()) {
    store::TableTx tx(*store);  // dropped unwritten
    auto counts = store::remove_counts(tx, project.value);
    if (!counts) return read_failed(hub, a.conn, a.request, "project.remove", counts.error());
    std::tie(comments, threads) = *counts;
  }
  // Any one of the three is enough: no shell running, one comment and no threads still asks. With
  // all three empty, or with `confirm`, the removal goes on.
  if (!a.confirm && (!running.empty() || comments != 0 || threads != 0)) {
    control::RemoveAsks asks;
    asks.asks = terminals::asked_of(running);
    asks.comments = comments;
    asks.threads = threads;
    hub.send_to(a.conn, Reply::ok_record(a.request, asks));
    return;
  }

  // The write: the terminals' records, the project's named records and its rows, at once.
  auto ids = terminals_where(hub, [&](const terminals::Entry& e) { return e.project == project; });
  // The terminals' records go in the same batch as the project's, so a failed write cannot leave
  // records of terminals whose project is gone.
  std::vector<store::Apply> writes;
  for (const auto& t : ids) writes.push_back(store::Apply::remove(store::Record::of_terminal(t.text())));
  for (auto& r : project_records(st, project)) writes.push_back(std::move(r));
  writes.push_back(store::Apply::table(store::project_remove_step(project.value)));
  if (auto written = write_records(hub, std::move(writes)); !written) {
    const auto e = reply_error(written.error());
    log::linef("a project remove was not written: {}", e.message);
    log::linef("project.remove: the review threads were not removed: {}", e.message);
    hub.send_to(a.conn, Reply::err(a.request, e.message, e.code));
    return;
  }

  // Memory, once the store holds the removal.
  std::vector<std::pair<FolderId, std::string>> removed;
  // Ids and paths are copied before remove_project takes the folders out of the table; the
  // language servers and forget_folders need them afterwards.
  for (const auto& [id, body] : fh->table.folder_bodies()) {
    if (body.project == project) removed.emplace_back(id, body.path);
  }
  // The holds' rows went with the project's; the mirror follows the store.
#if BRELK_REMOVAL_HOLDS
  if (hub.domains().holds) {
    holds::holds_reload(hub);
    holds::holds_ended(hub, {});
  }
#endif
  // The effects are only kept here; they run at the end, after the other state has let go of the
  // project.
  auto effects = fh->table.remove_project(project);
  if (auto lsp = lsp_hub::manager(hub)) {
    for (const auto& [id, path] : removed) lsp->restart(project, id, std::nullopt);
  }
  if (anchors) {
    std::set<FolderId> gone;
    for (const auto& [id, path] : removed) gone.insert(id);
    forget_folders(hub, anchors, gone);
    anchors->remembered.erase(project);
  }
  if (auto* ag = hub.domains().agents.get()) {
    auto& table = ag->table;
    // The agent's other tables are keyed by agent and not by project, so this walk over the live
    // agents is what finds their entries. An entry skipped here would leave its leftovers in those
    // tables.
    for (auto it = table.live.begin(); it != table.live.end();) {
      if (it->second.project != project) {
        ++it;
        continue;
      }
      // Copied, because the key goes with the entry when it is erased below.
      const auto agent = it->first;
      table.changed.erase(agent);
      table.unsent.erase(agent);
      table.sent_at.erase(agent);
      // This one holds the agent as its value, so it has to be searched; an erase by key would not
      // find it.
      std::erase_if(table.shown, [&](const auto& kv) { return kv.second == agent; });
      ag->pending.erase(agent);
      it = table.live.erase(it);
    }
    ag->hidden.erase(project);
  }
  const auto key = static_cast<std::uint64_t>(project.value);
  st.recent.retain([&](std::uint64_t p) { return p != key; });  // written with the removal
  st.snoozed.erase(project);
  st.dismissed.erase(project);
  st.list_changed = true;
  // The windows' watches of the project end; its pending file asks learn that it went.
  if (auto* git = gitstatus::state(hub)) {
    std::erase_if(git->watchers, [&](const auto& kv) { return kv.second == project; });
  }
  auto& fd = st.feed;
  std::erase_if(fd.watches, [&](const auto& kv) { return kv.second.project == project; });
  std::erase_if(fd.brief_watchers, [&](const auto& kv) { return kv.second == project; });
  fd.brief_changed.erase(project);
  std::erase_if(fd.results, [&](const auto& kv) { return kv.second.project == project; });
  // An ask still waits for its answer, so each one gets an error before it is erased; erasing it
  // silently would leave the request open.
  for (auto it = fd.asks.begin(); it != fd.asks.end();) {
    if (it->project != project) {
      ++it;
      continue;
    }
    hub.send_to(it->conn, Reply::err(it->id, "the project went", ErrorCode::not_found));
    it = fd.asks.erase(it);
  }
  // These are the same ids whose records the write removed, so the terminals closed in memory
  // match those gone from the store.
  for (const auto& t : ids) terminals::closed_with(hub, t, false);
  hub.send_to(a.conn, Reply::ok(a.request, nullptr));
  hub.broadcast_quiet({control::ev::ProjectRemoved{project}});
  folders_hub::run_effects(hub, *fh, std::move(effects));
  log::linef("project {} removed", project.text());
}

// The first half of a removal, built like folder_unlink: early refusals, then the question, then
// decide_remove. The callback holds `st` by reference and `anchors` as a plain pointer, so both
// have to outlive the question.
void project_remove(Hub& hub, State& st, std::uint64_t conn, std::uint64_t request, ProjectId project,
                    bool confirm, threads::State* anchors) {
  if (hub.stopping()) {
    hub.send_to(conn, Reply::err(request, "the daemon is stopping"));
    return;
  }
  if (!has_project(hub, project)) {
    hub.send_to(conn, Reply::err(request, no_project(project), ErrorCode::not_found));
    return;
  }
  // Chosen by project and not by folder, so the question takes in the shells of all its folders at
  // once.
  auto covers = terminals::covers_of(hub, [&](const terminals::Entry& e) { return e.project == project; });
  terminals::Asking asking{TerminalId{}, conn, request, confirm,
                           [&st, anchors, project](Hub& h, const terminals::Asking& a,
                                                   std::vector<terminals::StillRuns> running) {
                             decide_remove(h, st, project, a, std::move(running), anchors);
                           }};
  terminals::ask_question(hub, std::move(asking), covers);
}

// Each route holds its own share of `anchors`, which keeps the state alive as long as the route
// exists; the functions behind it get the plain pointer. A null `anchors` is allowed: the folder
// and thread clean-up is then skipped.
void plug_removal(Plugs& plugs, std::shared_ptr<threads::State> anchors) {
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectRemove)] =
      [anchors](Hub& hub, std::uint64_t conn, control::Request& r) {
        const auto* b = r.req.get<control::req::ProjectRemove>();
        if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
        auto* st = state_of(hub);
        // With no projects state there is nothing to look the project up in, so the answer is the
        // same as for an unknown project.
        if (!st) return hub.send_to(conn, Reply::err(r.id, no_project(b->project), ErrorCode::not_found));
        project_remove(hub, *st, conn, r.id, b->project, b->confirm, anchors.get());
      };
  plugs.routes[static_cast<std::size_t>(control::Name::ProjectUnlinkFolder)] =
      [anchors](Hub& hub, std::uint64_t conn, control::Request& r) {
        const auto* b = r.req.get<control::req::ProjectUnlinkFolder>();
        if (!b) return hub.send_to(conn, Reply::err(r.id, "the request has no body"));
        folder_unlink(hub, conn, r.id, b->project, b->folder, b->confirm, anchors.get());
      };
}

}  // namespace brelk::daemon::projects
