#pragma once
// The hub's side of the file service: the ten window requests of files, git and viewed marks,
// the jobs they send to the folders' file workers with their 4-second deadlines, the answers
// built from the workers' results, the paging of level listings, the viewed marks, and the
// change notices that reach every window showing a changed path. Hub thread only (the restore
// steps run on the main thread before the loop).
//
//   plug_standard(plugs)     plug with the daemon's folder table and git status service.
//   plug(plugs, seams)       plugs the ten routes, the FileJobs wait and FileDeadlines due step,
//                            the restore steps InterruptedWrites and ViewedMarks, FileDone and
//                            FilesChanged. `seams` reach the folder table and the git status
//                            service; while the table is absent every request answers that the
//                            daemon does not do this yet.
//   file_request(hub, fh, conn, request)   one window request.
//   send_job_from(...)       one job to the folder's worker (started or restarted on demand),
//                            with its deadline; the job number or the failure to answer.
//   file_worker(hub, fh, table, root)   the worker of the folder at `root`, started if needed.
//   owner_of(table, root, rel)   the root whose worker takes a job on `rel`, with the found
//                            repository that holds `rel` when there is one.
//   file_reply(hub, fh, job, arrival, open, done)   the answer of one worker result.
//   files_changed(hub, fh, root, reader, paths, everything)   one reader batch of changes.
//   clean_writes(hub, fh)    removes the temporaries of writes that a daemon left behind.
//   restore_marks(hub, fh)   the viewed marks of every known folder, from the store.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon/core/hub.hpp"
#include "files/deadlines.hpp"
#include "files/file_worker.hpp"
#include "files/folders_table.hpp"
#include "files/listing.hpp"
#include "git/protected.hpp"
#include "git/remotes.hpp"
#include "git/watcher.hpp"
#include "protocol/stamp.hpp"

namespace brelk::daemon::filesvc_hub {

namespace fsv = ::brelk::filesvc;
namespace f = ::brelk::folders;

// How the file service reaches the domains it builds on.
struct Seams {
  // The hub's folder table; none while the folders are not plugged.
  std::function<f::Folders*(Hub&)> table;
  // The daemon wrote or staged a path of a folder: its git status is read again.
  std::function<void(Hub&, const FolderId&, const std::string&)> status_after_write;
  // A window's save of a path of a folder left the file with this stamp (the write boundary).
  std::function<void(Hub&, const FolderId&, const std::string&, const Stamp&)> saved;
  // Files below a reader's root changed (the reader's number is the status slot's identity).
  std::function<void(Hub&, const std::string&, std::uint64_t)> status_changed;
  // The file watcher, once it runs: it is told the files open in the daemon, and its set of
  // paths that the daemon writes itself holds the temporaries of the window's saves.
  std::function<::brelk::watcher::Watcher*(Hub&)> file_watcher;
  // The result of a Custom job reached the hub (on time, or after its deadline was answered).
  std::function<void(Hub&, std::uint64_t job, const fsv::Open&, std::any result, bool on_time)> custom_done;
  // Files below a reader's root changed (the review threads check their anchors again).
  std::function<void(Hub&, const std::string& root)> folder_changed;
  // The check that a window's read or diff of the file carries (the review threads' anchors).
  std::function<std::optional<fsv::worker::Later>(Hub&, const FolderId&, const std::string&)> check_for_read;
  // A carried check did not go out with its read (`full`: the worker's inbox was full).
  std::function<void(Hub&, std::uint64_t check, const FolderId&, bool full)> check_refused;
  // The result of a carried check, under the check's number.
  std::function<void(Hub&, std::uint64_t check, std::any result)> check_done;
  // A folder's file worker handed the hub a result.
  std::function<void(Hub&, const FolderId&)> reported;
  // The viewed marks of a project's files changed: the project's changes are read again where
  // windows watch them (the projects set it; empty: nothing to do).
  std::function<void(Hub&, ProjectId)> changes_again;
  // The result of a remotes read (send_remotes), under the number its owner gave, with the
  // repository's default branch.
  std::function<void(Hub&, std::uint64_t number, std::optional<std::vector<git::RemoteSlug>>,
                     std::optional<std::string> default_branch)>
      slugs_done;
};

using FolderPath = std::pair<FolderId, std::string>;

// What one window connection lists and reads.
struct Shown {
  std::set<FolderPath> levels;
  std::set<FolderPath> files;
};

using CopyKey = std::tuple<std::uint64_t, FolderId, std::string>;
using Pairs = std::vector<std::pair<std::string, Stamp>>;

// A request that waits for the worker's stamps.
struct Ask {
  enum class Kind { Viewed, List, Check };
  Kind kind = Kind::Viewed;
  std::uint64_t conn = 0;
  std::uint64_t id = 0;
  FolderId folder;
  std::string path;
  std::optional<Stamp> stamp;  // Viewed: the stamp the window read (none: the one on disk)
  Pairs pairs;                 // List, Check: the marks that were checked
};

struct WriteSession {
  ProjectId project;
  FolderId folder;
  std::string path;
};

struct FileHub {
  Seams seams;
  std::map<std::uint64_t, Shown> shown;
  std::map<CopyKey, fsv::LevelCopy> late_copies;
  std::map<CopyKey, fsv::LevelCopy> page_copies;
  fsv::Deadlines deadlines;
  std::uint64_t worker_count = 1;
  std::uint32_t listing_count = 0;
  // Viewed marks: per folder, path -> the stamp the user looked at.
  std::map<FolderId, std::map<std::string, Stamp>> marks;
  std::map<std::uint64_t, Ask> asks;  // by job number
  std::map<std::pair<std::uint64_t, std::uint64_t>, WriteSession> write_sessions;
  std::shared_ptr<fsv::pending::Writes> journal;
  std::shared_ptr<const git::Protected> locations;
};

inline constexpr std::size_t kViewedListLimit = 5'000;
inline constexpr std::size_t kStagePathLimit = 5'000;

// Both give the FileHub they plugged, for the domains that send jobs of their own.
std::shared_ptr<FileHub> plug(Plugs& plugs, Seams seams);
// The daemon's plug: the folders' table and the git status service as the seams.
std::shared_ptr<FileHub> plug_standard(Plugs& plugs);

void file_request(Hub& hub, FileHub& fh, std::uint64_t conn, control::Request& request);

struct JobFailure {
  std::optional<control::ErrorCode> code;
  std::string message;
  bool full = false;  // the worker's inbox was full
};
std::expected<std::uint64_t, JobFailure> send_job_from(Hub& hub, FileHub& fh, std::uint64_t conn,
                                                      std::uint64_t id, const FolderId& folder,
                                                      const std::string& root, fsv::worker::Work work,
                                                      Clock::time_point from);

// The GitHub slugs of the remotes of the folder at `root`, read on its file worker (started if
// needed); the result comes to seams.slugs_done under `number`. False when the job could not go
// out (no folder table or reader, a full inbox, no thread): the owner tries again later.
bool send_remotes(Hub& hub, FileHub& fh, const std::string& root, std::uint64_t number);

std::expected<std::shared_ptr<fsv::FileWorker>, std::string> file_worker(Hub& hub, FileHub& fh,
                                                                        f::Folders& table,
                                                                        const std::string& root);

struct Owner {
  std::string root;
  std::optional<fsv::FoundJob> found;
};
Owner owner_of(const f::Folders& table, const std::string& root, const std::string& rel);

bool shows_level(Hub& hub, const FileHub& fh, std::uint64_t conn, const FolderId& folder,
                 const std::string& level);
// Hands the watcher every file that a window reads or diffs and every file with a viewed mark,
// so that it follows them closely even inside quiet folders.
void set_open(Hub& hub, FileHub& fh);

// The ignored folders a level listing met go to the reader of the folder that owns each (a
// repository found below the folder owns what lies inside it), relative to that folder: its rules
// pass learns them and makes them quiet.
void hand_listing(Hub& hub, FileHub& fh, const fsv::Open& open, const std::vector<std::string>& ignored);
void file_reply(Hub& hub, FileHub& fh, std::uint64_t job, fsv::Arrival arrival,
                const fsv::Open& open, fsv::worker::Done done);
void expire_jobs(Hub& hub, FileHub& fh, Clock::time_point now);

void files_changed(Hub& hub, FileHub& fh, const std::string& root, std::uint64_t reader,
                   const std::vector<std::string>& paths, bool everything);

// True for git's own index lock: ".git/index.lock" or a path ending in "/.git/index.lock"
// (trailing "/" removed), so that a user's own file named index.lock still counts as a change.
bool is_index_lock(std::string_view path);

void clean_writes(Hub& hub, FileHub& fh);
void restore_marks(Hub& hub, FileHub& fh);

// Viewed marks (viewed.cpp).
void stamp_done(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open,
                fsv::worker::done::StampRead done);
void stale_done(Hub& hub, FileHub& fh, std::uint64_t job, const fsv::Open& open,
                fsv::worker::done::Changed done, bool on_time);
void write_done(Hub& hub, FileHub& fh, const fsv::Open& open, fsv::worker::done::Written done);
void after_write(Hub& hub, FileHub& fh, const FolderId& folder, const std::string& path);
std::expected<bool, std::string> clear_mark(Hub& hub, FileHub& fh, const FolderId& folder,
                                            const std::string& path);
// The marks of these paths changed: the folder's project has its changes read again where it is
// watched (Seams::changes_again), and every window gets "viewed.changed".
void send_viewed_changed(Hub& hub, FileHub& fh, const FolderId& folder,
                         const std::vector<std::string>& paths);

}  // namespace brelk::daemon::filesvc_hub
