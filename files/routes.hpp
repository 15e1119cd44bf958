#pragma once
// The switchboard between the one file watcher and the folder readers: which reader asked to
// hear about which path under which filter, the watcher's callback that posts each event into
// the inboxes of the readers concerned, the filter tests that decide which changes inside a git
// folder are changes of git state, the shared `Live` record, and the folder state of a head.
//
//   Filter             Work (a work tree), GitDir (a git folder), Common (a common git folder,
//                      with the checked-out branch's reference path when there is one).
//   git_read(f, route, changed)    a change of git state for a route on `route`.
//   index_lock(f, route, changed)  the change is git's "index.lock" in a git folder.
//   list_reference(rel) / worktree_metadata(rel)   the two tests inside a common folder.
//   Routes             the table (every call with its lock held by the caller): add_reader,
//                      remove_reader, add, remove, remove_all, send, set_near; on_watched and
//                      on_sentinel are the two callbacks' bodies.
//   Live::start(hooks) the shared record; never fails (a watcher or sentinel that does not start
//                      is logged and left out).
//   from_head(head, repository, workdir)   the FolderState of a repository's head.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "files/inbox.hpp"
#include "git/locate.hpp"
#include "git/protected.hpp"
#include "git/sentinel.hpp"
#include "git/watcher.hpp"
#include "platform/hooks.hpp"
#include "protocol/folder.hpp"

namespace brelk::folders {

namespace fs = std::filesystem;

namespace filter {
struct Work {
  bool operator==(const Work&) const = default;
};
struct GitDir {
  bool operator==(const GitDir&) const = default;
};
struct Common {
  std::optional<fs::path> branch;  // "refs/heads/<branch>"
  bool operator==(const Common&) const = default;
};
}  // namespace filter
using Filter = std::variant<filter::Work, filter::GitDir, filter::Common>;

bool git_read(const Filter& f, const fs::path& route, const fs::path& changed);
bool index_lock(const Filter& f, const fs::path& route, const fs::path& changed);
bool list_reference(const fs::path& rel);
bool worktree_metadata(const fs::path& rel);
// The rest of `path` below `root`, compared component by component; none when not below.
std::optional<fs::path> rest_below(const fs::path& path, const fs::path& root);

namespace to_reader {
struct Changed {
  fs::path root;
  std::vector<fs::path> paths;
  bool operator==(const Changed&) const = default;
};
struct Rescan {
  bool operator==(const Rescan&) const = default;
};
struct Check {
  std::optional<std::uint8_t> kind;  // a sentinel kind 0..3; none from the hub
  bool operator==(const Check&) const = default;
};
struct ExtraFolders {
  std::vector<fs::path> paths;
  bool operator==(const ExtraFolders&) const = default;
};
struct SpecFolders {
  std::vector<fs::path> paths;
  bool operator==(const SpecFolders&) const = default;
};
struct Candidates {
  std::vector<fs::path> paths;
  bool operator==(const Candidates&) const = default;
};
}  // namespace to_reader
using ToReader = std::variant<to_reader::Changed, to_reader::Rescan, to_reader::Check,
                              to_reader::ExtraFolders, to_reader::SpecFolders, to_reader::Candidates>;

class Routes {
 public:
  struct Reader {
    Sender<ToReader> inbox;
    fs::path root;
    std::optional<fs::path> near;
  };

  void add_reader(std::uint64_t number, fs::path root, Sender<ToReader> inbox);
  void remove_reader(std::uint64_t number);
  void add(const fs::path& path, std::uint64_t number, const Filter& f);
  void remove(const fs::path& path, std::uint64_t number, const Filter& f);
  void remove_all(std::uint64_t number);
  void send(std::uint64_t number, ToReader message) const;
  void set_near(std::uint64_t number, std::optional<fs::path> near);

  void on_watched(const watcher::Watched& event) const;
  void on_sentinel(const fs::path& path, std::uint8_t kind) const;

  bool has_reader(std::uint64_t number) const { return readers_.contains(number); }
  const std::vector<std::pair<std::uint64_t, Filter>>* at(const fs::path& path) const;

 private:
  std::unordered_map<std::uint64_t, Reader> readers_;
  std::unordered_map<std::string, std::vector<std::pair<std::uint64_t, Filter>>> paths_;
};

struct LockedRoutes {
  mutable std::mutex lock;
  Routes table;
};

struct Limits {
  std::size_t kept = 100;
  std::size_t max_folders = 2000;
  std::size_t max_entries = 200000;
  std::chrono::milliseconds max_time{2000};
};

struct Live {
  std::unique_ptr<watcher::Watcher> watcher;  // none when it did not start
  std::unique_ptr<watcher::Sentinel> sentinel;  // none when it did not start
  // Where removable volumes are mounted: a missing folder below one whose volume went away is
  // "unmounted". Tests put a temporary folder here.
  std::vector<fs::path> volume_roots = watcher::check::volume_roots();
  std::chrono::milliseconds check_pause{0};
  std::chrono::milliseconds batch_pause{0};
  std::atomic<std::uint64_t> search_pause{0};  // milliseconds, once
  std::shared_ptr<git::Protected> protected_;
  Limits limits;
  bool observe_search = false;
  std::shared_ptr<LockedRoutes> routes = std::make_shared<LockedRoutes>();

  static std::shared_ptr<Live> start(const Hooks& hooks);
};

// The home folder that protected locations are built from.
fs::path home_folder();

FolderState from_head(const git::Head& head, const fs::path& repository,
                      const std::optional<fs::path>& workdir);

}  // namespace brelk::folders
