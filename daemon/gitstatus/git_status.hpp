#pragma once
// The hub's side of the git status service: which window follows which project ("git.watch"),
// the status pump (due step GitStatus) and its wait, the worker results (StatusDone), the fan-out
// of new statuses as "git.status" events, and the refresh after the daemon's own writes.
//
//   plug(plugs, table)      plugs "git.watch", the GitStatus wait and due step, StatusDone and
//                           the forgetting of a closed connection's watch. `table` gives the
//                           hub's folder table; while it gives none, "git.watch" answers that
//                           the daemon does not do this yet.
//   changed(hub, key, n)    the files of a status key changed (a reader's batch or read); `n`
//                           is the number of the key's reader, which is the slot's identity.
//   status_after_write(hub, folder, path)   the daemon itself wrote or staged `path` of the
//                           folder: the key that owns the path is read again. The file service
//                           calls this from its reply handling.
//   send_status(hub, key, bytes)   the status of a key to every window that follows a project
//                           showing the key.
//
// All of it runs on the hub thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/core/hub.hpp"
#include "files/folders_table.hpp"
#include "git/protected.hpp"
#include "git/status_service.hpp"

namespace brelk::daemon::gitstatus {

namespace st = ::brelk::git::statuses;

// The hub's folder table, or none while the folders are not plugged.
using FolderTable = std::function<const folders::Folders*(Hub&)>;

// What the project changes add to the service (set by the projects; each may be empty): askers
// of a key's status, the changes work of a starting read, and the ends of reads (a lapsed lease,
// a read that did not start, a finished status with its bytes).
struct ChangesHooks {
  using Work = std::function<void(const git::Located&, const git::Scope&, const std::vector<git::StatusFile>&)>;
  // The work with the paths whose stamps the read takes for it (StatusJob::stamps).
  struct Job {
    Work work;
    std::vector<std::string> stamps;
  };
  std::function<bool(Hub&, const std::string& key)> wanted;
  std::function<Job(Hub&, const std::string& key, std::uint64_t lease)> job;
  std::function<void(Hub&, const std::string& key)> lapsed;
  std::function<void(Hub&, const std::string& key)> lost;
  std::function<void(Hub&, const std::string& key, std::uint64_t lease, const st::Bytes& bytes)> done;
};

struct GitStatus {
  st::StatusState state;
  ChangesHooks changes;
  // Whether the write boundary wants the changed paths of a key (it sets this; empty: never).
  std::function<bool(Hub&, const std::string& key)> authors_wanted;
  std::map<std::uint64_t, ProjectId> watchers;  // connection -> the project it follows
  std::shared_ptr<const git::Protected> locations;
  FolderTable table;
  std::set<std::string> keys;  // the table's status keys as last seen (see folder_paths)
};

void plug(Plugs& plugs, FolderTable table);

// The service's state, made on first use; none when the service is not plugged.
GitStatus* state(Hub& hub);

void changed(Hub& hub, const std::string& key, std::uint64_t reader);
void status_after_write(Hub& hub, const FolderId& folder, const std::string& path);
void send_status(Hub& hub, const std::string& key, const st::Bytes& bytes);

// The "total" of a "files" status: its number when the status has one, else the length of its
// "files" list; none for any other status or bytes that do not read.
std::optional<std::uint64_t> files_total(const std::string& bytes);

}  // namespace brelk::daemon::gitstatus
