// Viewed marks and the effects of the window's saves: the marks in memory and in the store,
// the answers of file.viewed, viewed.list and files.write, and the clean-up of the temporaries
// that interrupted writes left behind.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "daemon/filesvc/file_hub.hpp"
#include "platform/log.hpp"
#include "protocol/control_events.hpp"
#include "protocol/record_impl.hpp"
#include "store/table_tx.hpp"
#include "store/tables_feed.hpp"

namespace brelk::daemon::filesvc_hub {

using control::ErrorCode;
using control::Reply;
namespace w = fsv::worker;

namespace {

// Whole seconds since the Unix epoch, cut toward zero, so 1999 ms gives 1. A clock set before 1970
// gives 0, so no negative time reaches the store from here.
std::int64_t now_seconds() {
  using namespace std::chrono;
  const auto s = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

// None covers three cases alike: no table seam, no table yet, or a folder the table does not hold.
// The caller then sends nothing.
std::optional<ProjectId> project_of(Hub& hub, FileHub& fh, const FolderId& folder) {
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!table) return std::nullopt;
  auto it = table->folder_bodies().find(folder);
  if (it == table->folder_bodies().end()) return std::nullopt;
  return it->second.project;
}

// Takes the ask out of the map as it returns it, so a job is answered at most once; a second
// completion of the same job finds none and ends quietly.
std::optional<Ask> take_ask(FileHub& fh, std::uint64_t job) {
  auto node = fh.asks.extract(job);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

}  // namespace

// A folder that left the table while its job ran has no project to name, so neither the seam nor
// the windows hear of it.
void send_viewed_changed(Hub& hub, FileHub& fh, const FolderId& folder, const std::vector<std::string>& paths) {
  auto project = project_of(hub, fh, folder);
  if (!project) return;
  if (fh.seams.changes_again) fh.seams.changes_again(hub, *project);
  control::Event event{control::ev::ViewedChanged{*project, folder, paths}};
  hub.broadcast_quiet(event);
}

// The store goes first and the memory second, so an error leaves the mark in memory as it was.
// True means a mark was in memory and is now gone, which is when callers announce it; false means
// the write went through but there was nothing to announce.
std::expected<bool, std::string> clear_mark(Hub& hub, FileHub& fh, const FolderId& folder, const std::string& path) {
  auto* st = hub.store();
  if (!st) return std::unexpected(std::string("the store is closed"));
  store::TableTx tx(*st);
  auto done = store::clear_viewed(tx, folder, path);
  if (done) {
    auto c = tx.commit();
    if (!c) done = std::unexpected(c.error());
  }
  if (!done) return std::unexpected(done.error().text());
  hub.note_write();
  auto it = fh.marks.find(folder);
  if (it == fh.marks.end() || !it->second.erase(path)) return false;
  // The last mark of a folder takes the folder's own entry along, which ends any iterator to that
  // entry a caller still holds.
  if (it->second.empty()) fh.marks.erase(it);
  return true;
}

// Ends a file.viewed with one reply on each path once its ask is found. The checks run from the
// read failure to the missing file to the changed file, and only then is anything written.
void stamp_done(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open, w::done::StampRead done) {
  auto ask = take_ask(fh, job);
  if (!ask) return;
  if (!done.result) {
    log::linef("folder {}: a file.viewed fails with {}", open.folder.text(), fsv::errno_name(done.result.error().errnum));
    return hub.send_to(ask->conn,
                       Reply::err(ask->id, done.result.error().message, fsv::code_of_failure(done.result.error())));
  }
  // A file that went since the window read it changed after that read; with no stamp from the
  // window there is nothing to mark.
  if (!*done.result && ask->stamp)
    return hub.send_to(ask->conn, Reply::err(ask->id, "the file changed after the window read it", ErrorCode::conflict));
  if (!*done.result)
    return hub.send_to(ask->conn, Reply::err(ask->id, "the file is not there", ErrorCode::missing));
  // The outer layer is the success of the read and the inner one the presence of the file; both
  // were checked above.
  const Stamp& on_disk = **done.result;
  // Both values must match: a window stamp of mtime 100 and size 20 against mtime 100 and size 21
  // on disk is a conflict. An ask without a stamp accepts whatever is on disk now.
  if (ask->stamp && !(ask->stamp->mtime == on_disk.mtime && ask->stamp->size == on_disk.size))
    return hub.send_to(ask->conn, Reply::err(ask->id, "the file changed after the window read it", ErrorCode::conflict));
  auto* st = hub.store();
  if (!st) return hub.send_to(ask->conn, Reply::err(ask->id, "the store is closed"));
  store::TableTx tx(*st);
  auto set = store::set_viewed(tx, ask->folder, ask->path, store::ViewStamp{on_disk.mtime, on_disk.size}, now_seconds());
  if (set) {
    auto c = tx.commit();
    if (!c) set = std::unexpected(c.error());
  }
  if (!set) return hub.send_to(ask->conn, Reply::err(ask->id, set.error().text(), ErrorCode::cannot_save));
  hub.note_write();
  // Memory follows only after the commit, so a failed save leaves the earlier mark in force.
  // Marking a file again replaces its old stamp.
  fh.marks[ask->folder].insert_or_assign(ask->path, on_disk);
  set_open(hub, fh);  // a marked file is followed even inside a quiet folder
  hub.send_to(ask->conn, Reply::ok_record(ask->id, files::ViewedReply{true}));
}

// Each ask pair is a path with the stamp its mark had when the check was asked for, and the result
// names the paths that no longer match. A late check, or one that is not a List, still clears
// marks and tells the windows; it only sends no reply.
void stale_done(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open, w::done::Changed done,
                bool on_time) {
  auto ask = take_ask(fh, job);
  if (!ask) return;
  const bool answers = on_time && ask->kind == Ask::Kind::List;
  if (!done.result) {
    log::linef("folder {}: a {} fails with {}", open.folder.text(), fsv::name(open.kind),
               fsv::errno_name(done.result.error().errnum));
    if (answers)
      hub.send_to(ask->conn,
                  Reply::err(ask->id, done.result.error().message, fsv::code_of_failure(done.result.error())));
    return;
  }
  std::vector<std::string> cleared;
  for (const auto& path : *done.result) {
    auto checked = std::find_if(ask->pairs.begin(), ask->pairs.end(), [&](const auto& p) { return p.first == path; });
    if (checked == ask->pairs.end()) continue;
    // Looked up anew for each path because clear_mark erases the folder's entry with its last
    // mark, and a kept iterator would dangle. No entry means no marks are left to clear, so the
    // loop can end.
    auto folder = fh.marks.find(ask->folder);
    if (folder == fh.marks.end()) break;
    auto mark = folder->second.find(path);
    // A mark renewed while the check ran stays.
    if (mark == folder->second.end() || mark->second.mtime != checked->second.mtime ||
        mark->second.size != checked->second.size)
      continue;
    // A mark that could not be cleared stays in memory, so the list below still names it and no
    // event reports it.
    auto c = clear_mark(hub, fh, ask->folder, path);
    if (!c) log::linef("a stale viewed mark was not cleared: {}", c.error());
    else if (*c) cleared.push_back(path);
  }
  // Built after the clearing and only from the paths that were asked about: pairs a, b and c with
  // b cleared answer a and c. A folder with no marks left answers an empty list, not an error.
  if (answers) {
    files::ViewedList list;
    if (auto folder = fh.marks.find(ask->folder); folder != fh.marks.end()) {
      for (const auto& [p, s] : ask->pairs)
        if (folder->second.contains(p)) list.paths.push_back(p);
    }
    hub.send_to(ask->conn, Reply::ok_record(ask->id, list));
  }
  if (!cleared.empty()) send_viewed_changed(hub, fh, ask->folder, cleared);
}

// Takes the write session out before looking at the result, so a failed write ends its session
// too. On success the window gets its reply first, and the effects of the save follow.
void write_done(Hub& hub, FileHub& fh, const fsv::Open& open, w::done::Written done) {
  auto session = fh.write_sessions.extract({open.conn, open.id});
  if (!done.result) {
    const auto& e = done.result.error();
    log::linef("folder {}: a files.write fails with {}{}", open.folder.text(), e.message,
               e.errnum ? fmt::format(" ({})", *e.errnum) : std::string());
    return hub.send_to(open.conn, Reply::err(open.id, e.message, e.code));
  }
  hub.send_to(open.conn, Reply::ok_record(open.id, files::WriteReply{*done.result}));
  // The reference may point into the extracted node, which lives until this function returns; the
  // node must not be dropped before the calls below.
  const std::string& path = session ? session.mapped().path : open.path;
  if (fh.seams.saved) fh.seams.saved(hub, open.folder, path, *done.result);
  after_write(hub, fh, open.folder, path);
}

// The author and the viewed mark are written in separate transactions, so a failure of one is
// logged and does not undo or stop the other. The save itself was already answered, so failures
// here reach only the log.
void after_write(Hub& hub, FileHub& fh, const FolderId& folder, const std::string& path) {
  if (fh.seams.status_after_write) fh.seams.status_after_write(hub, folder, path);
  auto* st = hub.store();
  if (!st) {
    log::line("the author of a saved file was not written: the store is closed");
    return;
  }
  {
    // The enclosing block ends this transaction before clear_mark opens its own on the same store.
    store::TableTx tx(*st);
    auto set = store::set_author(tx, folder, path, "you", now_seconds());
    if (set) {
      auto c = tx.commit();
      if (!c) set = std::unexpected(c.error());
    }
    if (!set) log::linef("the author of a saved file was not written: {}", set.error().text());
    else hub.note_write();
  }
  auto c = clear_mark(hub, fh, folder, path);
  if (!c) log::linef("the viewed mark of a saved file was not cleared: {}", c.error());
  else if (*c) send_viewed_changed(hub, fh, folder, {path});
}

void clean_writes(Hub& hub, FileHub& fh) {
  if (!fh.journal) return;
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  // Turns a folder id from the journal into its directory. Without a table each id gets an error
  // rather than a guessed path.
  auto folder_root = [&](const FolderId& id) -> std::expected<std::filesystem::path, std::string> {
    if (!table) return std::unexpected(std::string("the folder record is unknown"));
    auto it = table->folder_bodies().find(id);
    if (it == table->folder_bodies().end()) return std::unexpected(std::string("the folder record is unknown"));
    std::error_code ec;
    // The error_code form gives false instead of throwing, so a path that cannot be examined
    // counts as not there.
    if (!std::filesystem::is_directory(it->second.path, ec))
      return std::unexpected(std::string("the folder is not there"));
    return std::filesystem::path(it->second.path);
  };
  for (const auto& line : fsv::writes::clean(*fh.journal, folder_root)) log::line(line);
}

// Loads the stored marks of each folder in the table, so the table has to be filled first. A
// folder whose rows cannot be read is logged and skipped, and the others still load.
void restore_marks(Hub& hub, FileHub& fh) {
  auto* st = hub.store();
  auto* table = fh.seams.table ? fh.seams.table(hub) : nullptr;
  if (!st || !table) return;
  for (const auto& [id, body] : table->folder_bodies()) {
    auto rows = store::list_viewed(*st, id, std::numeric_limits<std::int64_t>::max());
    if (!rows) {
      log::linef("the viewed marks were not read: {}", rows.error().text());
      continue;
    }
    for (auto& r : *rows) fh.marks[id].insert_or_assign(r.path, Stamp{r.mtime, r.size});
  }
  // Once after the loop, so the followed files are worked out from the full set of marks.
  set_open(hub, fh);
}

}  // namespace brelk::daemon::filesvc_hub
