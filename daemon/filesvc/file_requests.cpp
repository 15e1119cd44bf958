// The window's file requests on the hub: the checks in their fixed order, what each connection
// shows, and the jobs that go to the folders' file workers.
#include <fmt/format.h>

#include <any>

#include "daemon/filesvc/file_hub.hpp"
#include "files/path_checks.hpp"
#include "platform/log.hpp"
#include "protocol/control_files.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::filesvc_hub {

using control::ErrorCode;
using control::Name;
using control::Reply;
namespace w = fsv::worker;

namespace {

// Every refusal in this file goes out here, under the id of the request it answers. The text says
// what is wrong; nullopt as the code stands for the generic one.
void fail(Hub& hub, std::uint64_t conn, std::uint64_t id, std::optional<ErrorCode> code,
          std::string message) {
  hub.send_to(conn, Reply::err(id, std::move(message), code));
}

// A failed check answered with the generic code (files.list, file.read, ...) or its own.
void fail_check(Hub& hub, std::uint64_t conn, std::uint64_t id, const fsv::path::CheckFailure& e,
                bool own_code) {
  fail(hub, conn, id, own_code ? e.code : std::nullopt, e.message);
}

// Names a job for the deadline list and gives the path that picks its owner. A Stage job is known
// by its first path alone, which suffices because stage_request has compared the owners of all its
// paths. Remotes has a branch only to complete the visit, since send_job_from refuses it before
// asking. The last branch takes Stamps, where `list` tells the window's list from a check.
std::pair<fsv::Kind, std::string> kind_of(const w::Work& work) {
  return std::visit(
      [](const auto& x) -> std::pair<fsv::Kind, std::string> {
        using W = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<W, w::List>) return {fsv::Kind::FilesList, x.path};
        else if constexpr (std::is_same_v<W, w::Read> || std::is_same_v<W, w::ReadImage>)
          return {fsv::Kind::FileRead, x.path};
        else if constexpr (std::is_same_v<W, w::Diff>) return {fsv::Kind::GitDiff, x.path};
        else if constexpr (std::is_same_v<W, w::Stage>)
          return {x.unstage ? fsv::Kind::GitUnstage : fsv::Kind::GitStage,
                  x.paths.empty() ? std::string() : x.paths.front()};
        else if constexpr (std::is_same_v<W, w::Write>) return {fsv::Kind::FilesWrite, x.path};
        else if constexpr (std::is_same_v<W, w::StampOf>) return {fsv::Kind::FileViewed, x.path};
        else if constexpr (std::is_same_v<W, w::Custom>) return {x.kind, x.path};
        else if constexpr (std::is_same_v<W, w::Remotes>) return {fsv::Kind::FilesList, std::string()};
        else return {x.list ? fsv::Kind::ViewedList : fsv::Kind::ViewedCheck, std::string()};
      },
      work);
}

// The code for a job that finds the inbox full: staging and unstaging have one of their own, every
// other kind gets the generic code.
std::optional<ErrorCode> not_answering_code(fsv::Kind kind) {
  if (kind == fsv::Kind::GitStage || kind == fsv::Kind::GitUnstage) return ErrorCode::does_not_answer;
  return std::nullopt;
}

// Makes an empty entry for a connection on first use, so it is called only once the path has
// passed its check. Places that merely look use find and leave the map as it is.
Shown& shown_of(FileHub& fh, std::uint64_t conn) { return fh.shown[conn]; }

}  // namespace

// Finds which worker takes a path and whether a repository found below the folder owns it. With
// `inner` found below the folder and holding its own table entry, `inner/a.txt` goes to the worker
// of that entry, while `a.txt` has no found owner and stays with the folder's own worker.
Owner owner_of(const f::Folders& table, const std::string& root, const std::string& rel) {
  const auto* entry = table.entry(root);
  if (entry && entry->found) {
    if (auto found = entry->found->owner(rel)) {
      std::string key = f::Folders::key_of(root, *found);
      // A found repository without a table entry can have no worker of its own, so the folder's
      // worker takes the job. The FoundJob still names the repository's key and its path.
      std::string worker_root = table.entry(key) ? key : root;
      return Owner{worker_root, fsv::FoundJob{key, *found, root}};
    }
  }
  return Owner{root, std::nullopt};
}

// A connection without an outbox shows nothing, even if its entry in `shown` is still there.
bool shows_level(Hub& hub, const FileHub& fh, std::uint64_t conn, const FolderId& folder,
                 const std::string& level) {
  if (!hub.outboxes().contains(conn)) return false;
  auto it = fh.shown.find(conn);
  return it != fh.shown.end() && it->second.levels.contains({folder, level});
}

// Hands the watcher the complete set of open files, built anew from all connections and all viewed
// marks. A file that one window closes therefore stays in the set while another window shows it or
// a mark names it. Without a watcher or a table nothing happens.
void set_open(Hub& hub, FileHub& fh) {
  auto* w = fh.seams.file_watcher ? fh.seams.file_watcher(hub) : nullptr;
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!w || !table) return;
  const auto& bodies = table->folder_bodies();
  std::set<std::filesystem::path> paths;
  // Called on every file a window reads or closes: each path is joined as text in one reused
  // buffer and made a path once (joining paths copies both and splits them again).
  std::string joined;
  auto add = [&](const FolderId& folder, const std::string& rel) {
    auto it = bodies.find(folder);
    // A folder the table does not know has no root to join with, so its files are left out.
    if (it == bodies.end()) return;
    const std::string& root = it->second.path;
    // As path(root) / rel: a separator after a root that ends in a name; an absolute rel stands.
    if (rel.starts_with('/')) {
      joined.assign(rel);
    } else {
      joined.assign(root);
      // Root `/w` with `a.md` gives `/w/a.md`; root `/` already ends in a separator and gives
      // `/a.md`.
      if (!joined.empty() && joined.back() != '/') joined += '/';
      joined += rel;
    }
    paths.emplace(joined);
  };
  for (const auto& [conn, s] : fh.shown)
    for (const auto& [folder, rel] : s.files) add(folder, rel);
  for (const auto& [folder, marks] : fh.marks)
    for (const auto& [rel, stamp] : marks) add(folder, rel);
  w->set_open(std::move(paths));
}

// Gives the worker kept in the table entry of the root, and starts one on first use. A worker
// whose thread has ended is still returned here; the caller learns of it from Sent::Gone, must
// clear the entry and then calls again.
std::expected<std::shared_ptr<fsv::FileWorker>, std::string> file_worker(Hub& hub, FileHub& fh,
                                                                        f::Folders& table,
                                                                        const std::string& root) {
  auto* entry = table.entry(root);
  if (!entry) return std::unexpected(std::string("the folder has no reader"));
  if (entry->files) return entry->files;
  const std::uint64_t number = fh.worker_count;
  // The result returns to the hub as a FileDone message under the job's number. std::any holds
  // only copyable values, so the result travels in a shared_ptr, and the receiver must cast to
  // exactly that pointer type.
  auto sink = [tx = hub.tx()](std::uint64_t, std::uint64_t job, w::Done done) {
    return tx.send(msg::FileDone{std::any(std::make_shared<w::Done>(std::move(done))), std::nullopt, job});
  };
  auto spawned = fsv::FileWorker::spawn(number, root, std::move(sink), fh.locations, fh.journal);
  if (!spawned) return std::unexpected(fmt::format("no thread for the file worker: {}", spawned.error().message()));
  entry->files = *spawned;
  // The count goes up only after a successful start, so a failed one leaves its number to the next
  // worker.
  fh.worker_count += 1;
  return entry->files;
}

// Sends one job for a window's request and returns its number. It never answers the window itself:
// on failure the caller gets the code and text to send. The deadline is entered before the job
// goes out because the job carries its number and its time, so each failure after that point has
// to remove the deadline again.
std::expected<std::uint64_t, JobFailure> send_job_from(Hub& hub, FileHub& fh, std::uint64_t conn,
                                                      std::uint64_t id, const FolderId& folder,
                                                      const std::string& root, w::Work work,
                                                      Clock::time_point from) {
  if (hub.stopping()) return std::unexpected(JobFailure{std::nullopt, "the daemon is stopping"});
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!table) return std::unexpected(JobFailure{ErrorCode::not_supported, std::string(kNotYet)});
  // Remotes jobs go through send_remotes. Here kind_of would enter one in the deadline list as a
  // files.list.
  if (std::holds_alternative<w::Remotes>(work)) {
    return std::unexpected(JobFailure{ErrorCode::error, "a remotes read is not a file request"});
  }
  // Kind and path are taken as copies now, because the work is moved into the job further down.
  auto [kind, path] = kind_of(work);
  Owner owner = owner_of(*table, root, path);
  auto [number, deadline] = fh.deadlines.push(conn, id, kind, folder, path, from);
  // Stage and Write carry a shared flag. The deadline list gets the same flag as the job, so both
  // sides see one value; this too has to happen before the work is moved.
  if (auto* s = std::get_if<w::Stage>(&work)) fh.deadlines.set_started(number, s->started);
  if (auto* wr = std::get_if<w::Write>(&work)) fh.deadlines.set_started(number, wr->started);
  // Only the found part of the owner is moved out; its root is still needed below to find the
  // worker and to replace it.
  w::Job job{std::move(work), deadline, std::nullopt, number, conn, id, folder, std::move(owner.found)};

  auto worker = file_worker(hub, fh, *table, owner.root);
  if (!worker) {
    fh.deadlines.remove(number);
    return std::unexpected(JobFailure{std::nullopt, worker.error()});
  }
  auto drop = [&](const std::shared_ptr<fsv::FileWorker>& gone) {
    // A worker that ended because nobody used the folder for a while is replaced quietly.
    if (!gone->idled()) {
      log::linef("folder {}: file worker {} ended, so the hub starts a new one", folder.text(), gone->number());
    }
    // The entry is cleared only while it still holds this very worker, so a newer one is never
    // thrown out.
    if (auto* e = table->entry(owner.root); e && e->files == gone) e->files.reset();
  };
  auto sent = (*worker)->send(job);
  // A worker can have ended while the table still held it, so the job gets one more try with a new
  // worker, under the same number and deadline. If that one is gone as well, the request is
  // refused rather than tried without end.
  if (sent == fsv::FileWorker::Sent::Gone) {
    drop(*worker);
    worker = file_worker(hub, fh, *table, owner.root);
    if (!worker) {
      fh.deadlines.remove(number);
      return std::unexpected(JobFailure{std::nullopt, worker.error()});
    }
    sent = (*worker)->send(job);
    if (sent == fsv::FileWorker::Sent::Gone) {
      drop(*worker);
      fh.deadlines.remove(number);
      return std::unexpected(JobFailure{std::nullopt, "the file worker of the folder does not start"});
    }
  }
  // A full inbox belongs to a living worker, so it is not replaced and the job is not tried again.
  // The `true` in the failure marks this case for send_carrying, which passes it on to the owner
  // of the check.
  if (sent == fsv::FileWorker::Sent::Full) {
    fh.deadlines.remove(number);
    log::linef("folder {}: the inbox of file worker {} is full, so a {} gets no answer", folder.text(),
               (*worker)->number(), fsv::name(kind));
    return std::unexpected(JobFailure{not_answering_code(kind), "the folder does not answer", true});
  }
  return number;
}

// Sends a remotes read under a number chosen by the caller. No window asked for it, so connection
// and request id are 0 and the folder is empty. True means only that the inbox took the job; the
// answer comes later as Slugs under the same number.
bool send_remotes(Hub& hub, FileHub& fh, const std::string& root, std::uint64_t number) {
  if (hub.stopping()) return false;
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!table) return false;
  // The read is short and its owner waits for its answer, so it has no deadline of its own.
  w::Job job{w::Remotes{}, fsv::Instant::max(), std::nullopt, number, 0, 0, FolderId{}, std::nullopt};
  // The second round is for a worker found to have ended in the first. A full inbox or a worker
  // that cannot start gives up at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto worker = file_worker(hub, fh, *table, root);
    if (!worker) return false;
    const auto sent = (*worker)->send(job);
    if (sent == fsv::FileWorker::Sent::Sent) return true;
    if (sent == fsv::FileWorker::Sent::Full) return false;
    // The thread ended (idle): a new worker takes the job.
    if (auto* e = table->entry(root); e && e->files == *worker) e->files.reset();
  }
  return false;
}

namespace {

// Sends the job and answers its refusal at once; the job number when it went out.
std::optional<std::uint64_t> send_or_answer(Hub& hub, FileHub& fh, std::uint64_t conn, std::uint64_t id,
                                            const FolderId& folder, const std::string& root, w::Work work) {
  auto sent = send_job_from(hub, fh, conn, id, folder, root, std::move(work), hub.now());
  if (!sent) {
    fail(hub, conn, id, sent.error().code, sent.error().message);
    return std::nullopt;
  }
  return *sent;
}

// The check the review threads want to ride on a read of the file, if any.
std::optional<w::Later> later_for(Hub& hub, FileHub& fh, const FolderId& folder, const std::string& path) {
  if (!fh.seams.check_for_read) return std::nullopt;
  return fh.seams.check_for_read(hub, folder, path);
}

// A read or diff with the check it carries; a check that did not go out is given back.
void send_carrying(Hub& hub, FileHub& fh, std::uint64_t conn, std::uint64_t id, const FolderId& folder,
                   const std::string& root, w::Work work, std::optional<w::Later> later) {
  // The number is copied out first, because the check is moved into the work and is needed again
  // if the job is refused.
  const std::optional<std::uint64_t> check = later ? std::optional(later->number) : std::nullopt;
  if (auto* r = std::get_if<w::Read>(&work)) r->later = std::move(later);
  if (auto* d = std::get_if<w::Diff>(&work)) d->later = std::move(later);
  auto sent = send_job_from(hub, fh, conn, id, folder, root, std::move(work), hub.now());
  if (sent) return;
  // The owner of the check hears that it did not go out, and whether a full inbox was the cause,
  // before the window gets its own refusal.
  if (check && fh.seams.check_refused) fh.seams.check_refused(hub, *check, folder, sent.error().full);
  fail(hub, conn, id, sent.error().code, sent.error().message);
}

// Answers a request for the first page from a kept listing, with no new job. The copy serves this
// way once: it leaves `late_copies` and becomes the page copy from which requests with `after` are
// served.
void late_page(Hub& hub, FileHub& fh, std::uint64_t conn, std::uint64_t id, const CopyKey& key) {
  auto it = fh.late_copies.find(key);
  if (it == fh.late_copies.end()) return;
  auto copy = std::move(it->second);
  fh.late_copies.erase(it);
  if (auto box = hub.outboxes().find(conn); box != hub.outboxes().end())
    (void)box->second->push_frame(Frame{fsv::ok_frame(id, copy.page(0)), Kind::Control});
  fh.page_copies.insert_or_assign(key, std::move(copy));
}

// Stages or unstages all named paths in one job. Every check runs before anything is sent, so one
// bad path refuses the whole request and leaves the index alone.
void stage_request(Hub& hub, FileHub& fh, f::Folders& table, std::uint64_t conn, std::uint64_t id,
                   const control::req::GitPaths& body, bool unstage) {
  if (body.paths.empty()) return fail(hub, conn, id, ErrorCode::bad_path, "the request names no path");
  if (body.paths.size() > kStagePathLimit)
    return fail(hub, conn, id, ErrorCode::too_many,
                fmt::format("the request names more than {} paths", kStagePathLimit));
  std::string root;
  for (const auto& p : body.paths) {
    auto checked = fsv::path::check_coded(table, body.project, body.folder, p, false);
    if (!checked) return fail_check(hub, conn, id, checked.error(), true);
    root = *checked;
  }
  // All paths travel in one job to one worker, chosen by the first of them, so their owners must
  // have the same root. If `inner` is a found repository with its own entry, `a.txt` and
  // `inner/b.txt` in one request are refused.
  const std::string first = owner_of(table, root, body.paths.front()).root;
  for (const auto& p : body.paths) {
    if (owner_of(table, root, p).root != first)
      return fail(hub, conn, id, ErrorCode::bad_path, "the paths belong to more than one repository");
  }
  w::Stage work{body.paths, std::make_shared<std::atomic<bool>>(false), unstage};
  send_or_answer(hub, fh, conn, id, body.folder, root, std::move(work));
}

}  // namespace

// Each case follows one pattern: take the body in its expected type, check the path, note what the
// connection shows, then answer or send a job whose result is answered later. A body of another
// type breaks out to the refusal at the end. The request is not const because a save moves its
// text out.
void file_request(Hub& hub, FileHub& fh, std::uint64_t conn, control::Request& request) {
  const std::uint64_t id = request.id;
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!table) return fail(hub, conn, id, ErrorCode::not_supported, std::string(kNotYet));
  const auto name = request.req.name;
  auto check = [&](ProjectId project, const FolderId& folder, const std::string& path, bool root_ok) {
    return fsv::path::check_coded(*table, project, folder, path, root_ok);
  };

  switch (name) {
    case Name::FilesList: {
      const auto* b = request.req.get<control::req::FilesList>();
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, true);
      if (!root) return fail_check(hub, conn, id, root.error(), false);
      // The level is noted before the listing is read, so shows_level already says yes for a
      // change that arrives meanwhile.
      shown_of(fh, conn).levels.insert({b->folder, b->path});
      CopyKey key{conn, b->folder, b->path};
      if (!b->after) {
        if (fh.late_copies.contains(key)) return late_page(hub, fh, conn, id, key);
        send_or_answer(hub, fh, conn, id, b->folder, *root, w::List{b->path});
        return;
      }
      // The cursor packs two numbers: the listing in the high bits and the offset in the low
      // kCursorShift bits. Were the shift 8, an `after` of 1290 would mean listing 5 and offset
      // 10, since 5 * 256 + 10 = 1290.
      const std::uint64_t listing = *b->after >> fsv::kCursorShift;
      const std::uint64_t offset = *b->after & ((std::uint64_t{1} << fsv::kCursorShift) - 1);
      auto it = fh.page_copies.find(key);
      if (it == fh.page_copies.end())
        return fail(hub, conn, id, std::nullopt, "the level has no listing: list it with no `after` first");
      // An offset has a meaning only within the listing it was made for. In another listing of the
      // same level it could skip or repeat entries, so the window has to start over.
      if (it->second.listing != listing)
        return fail(hub, conn, id, std::nullopt, "the level listed again: list it with no `after`");
      if (auto box = hub.outboxes().find(conn); box != hub.outboxes().end())
        (void)box->second->push_frame(Frame{fsv::ok_frame(id, it->second.page(offset)), Kind::Control});
      return;
    }
    case Name::FilesClose: {
      const auto* b = request.req.get<control::req::OnPath>();
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, true);
      if (!root) return fail_check(hub, conn, id, root.error(), false);
      // The path may be a level, a file or both, so it is taken out of both sets. Only files count
      // for the watcher, and set_open runs only if one was really removed.
      if (auto it = fh.shown.find(conn); it != fh.shown.end()) {
        it->second.levels.erase({b->folder, b->path});
        if (it->second.files.erase({b->folder, b->path})) set_open(hub, fh);
      }
      // The copies are kept per connection, so other windows keep theirs. After this, a request
      // with an old `after` finds no listing.
      fh.late_copies.erase({conn, b->folder, b->path});
      fh.page_copies.erase({conn, b->folder, b->path});
      hub.send_to(conn, Reply::ok(id));
      return;
    }
    case Name::FileRead:
    case Name::FileReadImage: {
      const auto* b = request.req.get<control::req::OnPath>();
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, false);
      if (!root) return fail_check(hub, conn, id, root.error(), false);
      // The order of the conditions matters: an image read must not reach the insert, as it is not
      // noted as an open file. Reading a file again inserts nothing and so spares the rebuilding
      // of the open set.
      if (name == Name::FileRead && shown_of(fh, conn).files.insert({b->folder, b->path}).second) set_open(hub, fh);
      if (name == Name::FileReadImage) {
        send_or_answer(hub, fh, conn, id, b->folder, *root, w::ReadImage{b->path});
        return;
      }
      send_carrying(hub, fh, conn, id, b->folder, *root, w::Read{b->path, std::nullopt}, later_for(hub, fh, b->folder, b->path));
      return;
    }
    case Name::GitDiff: {
      const auto* b = request.req.get<control::req::GitDiff>();
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, false);
      if (!root) return fail_check(hub, conn, id, root.error(), false);
      auto& s = shown_of(fh, conn);
      bool added = s.files.insert({b->folder, b->path}).second;
      // A fault in the old path is held back until set_open has run. The new path is in the
      // connection's files by then, and an early return would leave the watcher without it.
      std::optional<fsv::path::CheckFailure> old_fault;
      if (b->old) {
        auto old_ok = check(b->project, b->folder, *b->old, false);
        // The insert stands before the `||` so that it runs even when `added` is already true; the
        // other way round the old path would not be noted.
        if (old_ok) added = s.files.insert({b->folder, *b->old}).second || added;
        else old_fault = old_ok.error();
      }
      if (added) set_open(hub, fh);
      if (old_fault) return fail_check(hub, conn, id, *old_fault, false);
      send_carrying(hub, fh, conn, id, b->folder, *root, w::Diff{b->path, b->old, b->against, std::nullopt},
                    later_for(hub, fh, b->folder, b->path));
      return;
    }
    case Name::FilesWrite: {
      // A pointer that is not const, since the text is moved into the job below.
      auto* b = std::any_cast<control::req::FilesWrite>(&request.req.body);
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, false);
      if (!root) return fail_check(hub, conn, id, root.error(), true);
      // The session is filed under connection and request id before the job goes out, and taken
      // back if the job is refused, so no session stays behind for a save that never started.
      fh.write_sessions.insert_or_assign({conn, id}, WriteSession{b->project, b->folder, b->path});
      w::Write work{b->path, std::move(b->text), b->stamp, std::make_shared<std::atomic<bool>>(false)};
      if (!send_or_answer(hub, fh, conn, id, b->folder, *root, std::move(work)))
        fh.write_sessions.erase({conn, id});
      return;
    }
    case Name::FileViewed: {
      const auto* b = request.req.get<control::req::FileViewed>();
      if (!b) break;
      auto root = check(b->project, b->folder, b->path, false);
      if (!root) return fail_check(hub, conn, id, root.error(), true);
      // Taking a mark away needs no look at the file, so no job is sent. The windows are told only
      // if clear_mark reports a change, but the asker gets the same reply either way.
      if (!b->viewed) {
        auto cleared = clear_mark(hub, fh, b->folder, b->path);
        if (!cleared) return fail(hub, conn, id, ErrorCode::cannot_save, cleared.error());
        if (*cleared) send_viewed_changed(hub, fh, b->folder, {b->path});
        hub.send_to(conn, Reply::ok_record(id, files::ViewedReply{false}));
        return;
      }
      // Setting a mark first asks the worker for the file's stamp. The Ask keeps the stamp the
      // window sent, for when the answer comes. It can be filed after sending because the answer
      // is a message the hub handles only after this request.
      auto job = send_or_answer(hub, fh, conn, id, b->folder, *root, w::StampOf{b->path});
      if (job) fh.asks.insert_or_assign(*job, Ask{Ask::Kind::Viewed, conn, id, b->folder, b->path, b->stamp, {}});
      return;
    }
    case Name::ViewedList: {
      const auto* b = request.req.get<control::req::ViewedList>();
      if (!b) break;
      // The list concerns the whole folder, so the empty path is checked and the root allowed.
      auto root = check(b->project, b->folder, "", true);
      if (!root) return fail_check(hub, conn, id, root.error(), true);
      Pairs pairs;
      if (auto it = fh.marks.find(b->folder); it != fh.marks.end()) {
        for (const auto& [p, s] : it->second) {
          // Marks beyond the limit are left out of the reply, in the order of the map.
          if (pairs.size() == kViewedListLimit) break;
          pairs.emplace_back(p, s);
        }
      }
      if (pairs.empty()) return hub.send_to(conn, Reply::ok_record(id, files::ViewedList{}));
      // The job gets a copy of the pairs, because the Ask below takes the original. The `true`
      // makes this a viewed list in kind_of, not a check.
      auto job = send_or_answer(hub, fh, conn, id, b->folder, *root, w::Stamps{pairs, true});
      if (job) fh.asks.insert_or_assign(*job, Ask{Ask::Kind::List, conn, id, b->folder, {}, {}, std::move(pairs)});
      return;
    }
    case Name::GitStage:
    case Name::GitUnstage: {
      const auto* b = request.req.get<control::req::GitPaths>();
      if (!b) break;
      stage_request(hub, fh, *table, conn, id, *b, name == Name::GitUnstage);
      return;
    }
    default:
      break;
  }
  // Reached by a name with no case above and by a body that did not have the type its name calls
  // for.
  fail(hub, conn, id, std::nullopt, "the hub decides this request elsewhere");
}

}  // namespace brelk::daemon::filesvc_hub
