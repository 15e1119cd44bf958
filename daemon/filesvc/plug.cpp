// The file service's plugs into the hub, all sharing one FileHub.
#include <memory>

#include "daemon/filesvc/file_hub.hpp"
#include "daemon/folders/folder_hub.hpp"
#include "daemon/gitstatus/git_status.hpp"
#include "platform/log.hpp"

namespace brelk::daemon::filesvc_hub {

namespace {

std::shared_ptr<FileHub> make(Seams seams) {
  auto fh = std::make_shared<FileHub>();
  fh->seams = std::move(seams);
  return fh;
}

// The parts that need the hub's data folder are made when the hub first needs them.
FileHub& ready(Hub& hub, FileHub& fh) {
  // Workers are given the journal and the locations when they start, so the routes call this
  // before a request can start one. Later calls find both set and change nothing.
  if (!fh.journal) fh.journal = std::make_shared<fsv::pending::Writes>(hub.data_dir() / "write-pending");
  // The watcher starts with the first reader; from then on the temporaries of saves are held.
  if (!fh.journal->held() && fh.seams.file_watcher) {
    // No watcher yet leaves the journal as it is, and the next call tries again.
    if (auto* w = fh.seams.file_watcher(hub)) fh.journal->set_held(w->held());
  }
  if (!fh.locations) {
    auto locations = git::Protected::of(folders::home_folder());
    // The hub's own data folder joins the protected places before the set is stored where workers
    // get it.
    locations->add(hub.data_dir());
    fh.locations = std::move(locations);
  }
  return fh;
}

}  // namespace

// Enters the file service in the hub's tables. Each handler holds the shared FileHub, which
// therefore lives as long as the plugs do; the caller gets it too.
std::shared_ptr<FileHub> plug(Plugs& plugs, Seams seams) {
  auto fh = make(std::move(seams));
  using control::Name;
  for (Name name : {Name::FilesList, Name::FilesClose, Name::FileRead, Name::FileReadImage, Name::FilesWrite,
                    Name::FileViewed, Name::ViewedList, Name::GitDiff, Name::GitStage, Name::GitUnstage}) {
    plugs.routes[static_cast<std::size_t>(name)] = [fh](Hub& hub, std::uint64_t conn, control::Request& request) {
      file_request(hub, ready(hub, *fh), conn, request);
    };
  }
  // The wait and the due step belong together: one tells the hub when the next deadline falls, the
  // other expires what has passed.
  plugs.waits[static_cast<std::size_t>(WaitSource::FileJobs)] = [fh](Hub&, Clock::time_point now) {
    return fh->deadlines.wait(now);
  };
  plugs.due[static_cast<std::size_t>(DueStep::FileDeadlines)] = [fh](Hub& hub, Clock::time_point now) {
    expire_jobs(hub, *fh, now);
  };
  plugs.restore[static_cast<std::size_t>(RestoreStep::InterruptedWrites)] = [fh](Hub& hub) {
    clean_writes(hub, ready(hub, *fh));
  };
  plugs.restore[static_cast<std::size_t>(RestoreStep::ViewedMarks)] = [fh](Hub& hub) {
    restore_marks(hub, ready(hub, *fh));
  };
  plugs.on<msg::FileDone>([fh](Hub& hub, msg::FileDone& m) {
    auto* done = std::any_cast<std::shared_ptr<fsv::worker::Done>>(&m.result);
    // A remotes read is no file request: no deadline knows its number, its owner takes it.
    if (done && *done) {
      if (auto* slugs = std::get_if<fsv::worker::done::Slugs>(&**done)) {
        if (fh->seams.slugs_done) fh->seams.slugs_done(hub, m.job, std::move(slugs->slugs), std::move(slugs->default_branch));
        return;
      }
    }
    // Takes the job out by its number. What the deadline list does not know may still be a check
    // that rode on a read, which is tried next.
    auto [arrival, open] = fh->deadlines.arrived(m.job);
    if (arrival == fsv::Arrival::Unknown && done && *done && fh->seams.check_done) {
      // A check that rode on a read comes under its own number, which no deadline knows.
      if (auto* c = std::get_if<fsv::worker::done::Custom>(&**done)) {
        fh->seams.check_done(hub, m.job, std::move(c->result));
        return;
      }
    }
    if (open && fh->seams.reported) fh->seams.reported(hub, open->folder);
    // With no result or no open request there is nothing to answer, but an Ask under this number
    // must not stay behind.
    if (!done || !*done || arrival == fsv::Arrival::Unknown || !open) {
      fh->asks.erase(m.job);
      return;
    }
    // This has to come before file_reply, which moves the result away.
    if (auto* listed = std::get_if<fsv::worker::done::Listed>(&**done); listed && listed->result) {
      hand_listing(hub, *fh, *open, listed->result->ignored);
    }
    file_reply(hub, *fh, m.job, arrival, *open, std::move(**done));
  });
  plugs.on<msg::FilesChanged>([fh](Hub& hub, msg::FilesChanged& m) {
    files_changed(hub, ready(hub, *fh), m.folder_key, m.reader, m.paths, m.overflow);
  });
  plugs.disconnected.push_back([fh](Hub& hub, std::uint64_t conn) {
    auto it = fh->shown.find(conn);
    // Noted before the entry is erased. set_open runs after the erase, so the new set no longer
    // counts this connection, and it is skipped if the connection had no files.
    const bool had_files = it != fh->shown.end() && !it->second.files.empty();
    if (it != fh->shown.end()) fh->shown.erase(it);
    if (had_files) set_open(hub, *fh);
    std::erase_if(fh->late_copies, [&](const auto& kv) { return std::get<0>(kv.first) == conn; });
    std::erase_if(fh->page_copies, [&](const auto& kv) { return std::get<0>(kv.first) == conn; });
  });
  return fh;
}

std::shared_ptr<FileHub> plug_standard(Plugs& plugs) {
  // Null until the folders are live; ready and set_open both accept that.
  auto file_watcher = [](Hub& hub) -> watcher::Watcher* {
    auto& folders = hub.domains().folders;
    if (!folders || !folders->live) return nullptr;
    return folders->live->watcher.get();
  };
  // Seams not set here stay empty, and the handlers above test them before each call.
  Seams seams;
  seams.table = folders_hub::table;
  seams.status_after_write = gitstatus::status_after_write;
  seams.status_changed = gitstatus::changed;
  seams.file_watcher = file_watcher;
  return plug(plugs, std::move(seams));
}

}  // namespace brelk::daemon::filesvc_hub
