// The answers built from the file workers' results, the level pages, and the deadlines that
// pass before a worker answers.
#include <fmt/format.h>

#include <filesystem>
#include <map>

#include "daemon/filesvc/file_hub.hpp"
#include "files/routes.hpp"
#include "platform/log.hpp"
#include "protocol/record_impl.hpp"

namespace brelk::daemon::filesvc_hub {

using control::ErrorCode;
using control::Reply;
namespace w = fsv::worker;

namespace {

// The body must already be encoded, since it is framed as it is under the request's id. A
// connection that has no outbox any more is skipped without a log line.
void push_ok(Hub& hub, std::uint64_t conn, std::uint64_t id, std::string_view body) {
  auto box = hub.outboxes().find(conn);
  if (box == hub.outboxes().end()) return;
  (void)box->second->push_frame(Frame{fsv::ok_frame(id, body), Kind::Control});
}

// Only staging and unstaging give a timeout a code; for every other kind the window gets the
// message alone.
std::optional<ErrorCode> not_answering_code(fsv::Kind kind) {
  if (kind == fsv::Kind::GitStage || kind == fsv::Kind::GitUnstage) return ErrorCode::does_not_answer;
  return std::nullopt;
}

void answer_failure(Hub& hub, const fsv::Open& open, const fsv::Failure& failure) {
  log::linef("folder {}: a {} fails with {}", open.folder.text(), fsv::name(open.kind),
             fsv::errno_name(failure.errnum));
  hub.send_to(open.conn, Reply::err(open.id, failure.message, fsv::code_of_failure(failure)));
}

// Raises the hub-wide count before using it, so two listings of the same level carry different
// numbers. The entries are moved out of the listing.
fsv::LevelCopy copy_of(FileHub& fh, fsv::Listing listing) {
  fh.listing_count += 1;
  return fsv::LevelCopy{std::move(listing.entries), fh.listing_count, listing.capped};
}

// Answers the window that still waits, choosing the answer by the type of the result. Marks,
// writes and stamps go on to their own handlers, which get the result by move.
void on_time(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open, w::Done done) {
  CopyKey key{open.conn, open.folder, open.path};
  std::visit(
      [&](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, w::done::Listed>) {
          if (!d.result) return answer_failure(hub, open, d.result.error());
          auto copy = copy_of(fh, std::move(*d.result));
          // The first page is built before the copy is moved into page_copies below; after the
          // move the entries would be gone.
          push_ok(hub, open.conn, open.id, copy.page(0));
          // A window that has left the level meanwhile still gets its first page, but no copy is
          // kept for it.
          if (shows_level(hub, fh, open.conn, open.folder, open.path)) {
            // This listing is newer than a copy left by an earlier late answer, so that one must
            // not serve a later request.
            fh.late_copies.erase(key);
            fh.page_copies.insert_or_assign(key, std::move(copy));
          }
        } else if constexpr (std::is_same_v<D, w::done::Read>) {
          if (!d.result) return answer_failure(hub, open, d.result.error());
          push_ok(hub, open.conn, open.id, *d.result);
        } else if constexpr (std::is_same_v<D, w::done::Staged>) {
          if (!d.result) {
            const auto& e = d.result.error();
            log::linef("folder {}: a {} fails with {}{}", open.folder.text(), fsv::name(open.kind),
                       e.code ? control::as_str(*e.code) : std::string_view("error"),
                       e.detail ? fmt::format(" ({})", *e.detail) : std::string());
            return hub.send_to(open.conn, Reply::err(open.id, e.message, e.code));
          }
          if (fh.seams.status_after_write) fh.seams.status_after_write(hub, open.folder, open.path);
          hub.send_to(open.conn, Reply::ok_record(open.id, *d.result));
        } else if constexpr (std::is_same_v<D, w::done::Written>) {
          write_done(hub, fh, open, std::move(d));
        } else if constexpr (std::is_same_v<D, w::done::StampRead>) {
          stamp_done(hub, fh, job, open, std::move(d));
        } else if constexpr (std::is_same_v<D, w::done::Changed>) {
          stale_done(hub, fh, job, open, std::move(d), true);
        } else if constexpr (std::is_same_v<D, w::done::Custom>) {
          if (fh.seams.custom_done) fh.seams.custom_done(hub, job, open, std::move(d.result), true);
        } else {
          // Every other result type means the job gave nothing to answer with. The waiting
          // question and the write session are dropped here, as no later result would clear them.
          fh.asks.erase(job);
          if (open.kind == fsv::Kind::FilesWrite) fh.write_sessions.erase({open.conn, open.id});
          hub.send_to(open.conn, Reply::err(open.id, "the folder does not answer", not_answering_code(open.kind)));
        }
      },
      done);
}

// By now the window has been told that the folder does not answer, so this function sends no reply
// itself. It keeps what is still of use and clears the state that the job left.
void late(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open, w::Done done) {
  const auto folder = open.folder.text();
  const auto kind = fsv::name(open.kind);
  auto goes = [&] { log::linef("folder {}: the result of a {} came after its deadline, and goes", folder, kind); };
  // A failed listing, or one of a level the window no longer shows, falls through to the end and
  // is dropped.
  if (auto* l = std::get_if<w::done::Listed>(&done); l && l->result &&
                                                     shows_level(hub, fh, open.conn, open.folder, open.path)) {
    log::linef("folder {}: the result of a {} came after its deadline, and stays for the next request", folder,
               kind);
    fh.late_copies.insert_or_assign(CopyKey{open.conn, open.folder, open.path}, copy_of(fh, std::move(*l->result)));
    return;
  }
  // The file on disk has changed even though the window was told of a failure, so a successful
  // late write still has its follow-up steps run.
  if (auto* wr = std::get_if<w::done::Written>(&done)) {
    log::linef("folder {}: the result of a files.write came after its deadline", folder);
    // extract removes the session whether or not the write succeeded; without a session the path
    // of the job itself is used.
    auto session = fh.write_sessions.extract({open.conn, open.id});
    const std::string& path = session ? session.mapped().path : open.path;
    if (wr->result && fh.seams.saved) fh.seams.saved(hub, open.folder, path, *wr->result);
    if (wr->result) after_write(hub, fh, open.folder, path);
    return;
  }
  // Changed results of other kinds answered a window's request, so they fall through and only
  // their entry in asks is erased.
  if (auto* c = std::get_if<w::done::Changed>(&done); c && open.kind == fsv::Kind::ViewedCheck) {
    stale_done(hub, fh, job, open, std::move(*c), false);
    return;
  }
  if (auto* c = std::get_if<w::done::Custom>(&done)) {
    goes();
    if (fh.seams.custom_done) fh.seams.custom_done(hub, job, open, std::move(c->result), false);
    return;
  }
  fh.asks.erase(job);
  if (open.kind == fsv::Kind::FilesWrite) fh.write_sessions.erase({open.conn, open.id});
  goes();
}

}  // namespace

void file_reply(Hub& hub, FileHub& fh, std::uint64_t job, fsv::Arrival arrival, const fsv::Open& open,
                w::Done done) {
  if (arrival == fsv::Arrival::OnTime) return on_time(hub, fh, job, open, std::move(done));
  late(hub, fh, job, open, std::move(done));
}

// Leaves asks and write_sessions untouched: the result may still arrive, and late() then takes the
// write's path from its session.
void expire_jobs(Hub& hub, FileHub& fh, Clock::time_point now) {
  for (const auto& open : fh.deadlines.expired(now)) {
    log::linef("folder {}: a {} passed its deadline: {}", open.folder.text(), fsv::name(open.kind),
               "the folder does not answer");
    if (open.kind == fsv::Kind::ViewedCheck || open.kind == fsv::Kind::AnchorCheck) continue;  // no window waits
    hub.send_to(open.conn, Reply::err(open.id, "the folder does not answer", not_answering_code(open.kind)));
  }
}

void hand_listing(Hub& hub, FileHub& fh, const fsv::Open& open, const std::vector<std::string>& ignored) {
  if (ignored.empty() || !fh.seams.table) return;
  auto* table = fh.seams.table(hub);
  if (!table) return;
  auto body = table->folder_bodies().find(open.folder);
  if (body == table->folder_bodies().end()) return;
  const std::string& root = body->second.path;
  const auto* entry = table->entry(root);
  std::map<std::string, std::vector<std::filesystem::path>> by_reader;
  for (const auto& path : ignored) {
    auto owner = entry && entry->found ? entry->found->owner(path) : std::nullopt;
    // A path that is itself the repository's folder stays with the outer reader; cutting it at
    // size + 1 would start past its end and throw. For owner "libs/x", the path "libs/x/build" is
    // cut at 7 and leaves "build".
    if (owner && *owner != path) {
      by_reader[f::Folders::key_of(root, *owner)].emplace_back(path.substr(owner->size() + 1));
    } else {
      by_reader[root].emplace_back(path);
    }
  }
  // Each reader gets its paths in one message; a key without a running reader is skipped.
  for (auto& [key, paths] : by_reader) {
    const auto* reader = table->entry(key);
    if (reader && reader->reader) {
      (void)reader->reader->inbox.send(::brelk::folders::to_reader::ExtraFolders{std::move(paths)});
    }
  }
}

}  // namespace brelk::daemon::filesvc_hub
