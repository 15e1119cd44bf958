#pragma once
// The file-name search of the hub ("files.search"): one search message to the file index of
// every folder of a project and of every repository found below them, at most 4 seconds of
// waiting, one merged and ranked reply, and "files.indexed" once the indexes that were still
// listing have finished. Also the index lifecycle on the hub: started on first use, started
// again when its thread ended (quietly when it ended after `index_idle` without a message),
// stopped least recently searched first when all indexes together hold too many paths. Hub
// thread only.
//
//   check_name_query(query)     longer than 256 bytes, or a control character: the error text.
//                               (The text searches' query rule has its own texts.)
//   files_search(hub, n, conn, id, request)   answers files.search.
//   send_to_index(hub, n, path, target, message)   offers a message to the index of a path,
//                               starting it when needed; whether it was queued.
//   make_room(hub, n, paths, id)   stamps the paths; stops other indexes until the total is
//                               under the cap; whether there is room.
//   index_changes(table, root, paths, lost)   a reader's changed paths (relative to `root`)
//                               reach the file index of `root` and of every repository found
//                               below it, relative to each; lost events reset them.
//   found(hub, n, m) / indexed(hub, n, path) / expire(hub, n, now) / left(n, conn)
//                               an index's answer, a finished walk (or a dropped index), the
//                               deadlines, a connection going away.
//   unindexed(hub, n, path)     the path's entry left the folder table with its index: its
//                               slow mark and stamp go, and it counts as finished.
#include <expected>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/search/index_thread.hpp"
#include "files/folders_table.hpp"
#include "git/protected.hpp"
#include "protocol/control_files.hpp"
#include "protocol/files.hpp"

namespace brelk::daemon::search_hub {

inline constexpr std::size_t kLongestNameQuery = 256;
inline constexpr std::size_t kMostChecks = 100;
inline constexpr std::size_t kBestFiles = 50;
inline constexpr std::chrono::seconds kNameSearchTime{4};

std::expected<void, std::string> check_name_query(std::string_view query);

struct Target {
  std::vector<std::string> skip;  // found repositories inside, with indexes of their own
};

struct OpenNames {
  std::uint64_t conn = 0;
  std::uint64_t re = 0;
  ProjectId project;
  Clock::time_point deadline;
  std::map<std::string, std::vector<std::pair<FolderId, std::optional<std::string>>>> targets;
  std::vector<std::tuple<files::SearchFile, std::string, std::string>> checks;
  std::set<std::string> pending;
  std::vector<std::pair<std::string, search::index::Found>> results;
  std::set<std::string> indexed;
};

struct Names {
  std::function<folders::Folders*(Hub&)> table;
  search::index::Counters totals;  // `total` is shared by every index
  std::shared_ptr<search::index::Permits> permits = search::index::Permits::make();
  search::index::Limits limits;
  std::chrono::milliseconds index_idle = search::index::kIdle;
  std::shared_ptr<git::Protected> locations;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, OpenNames> open;
  std::map<std::pair<std::uint64_t, ProjectId>, std::set<std::string>> waits;
  std::set<std::string> slow;
  std::map<std::string, std::uint64_t> stamps;
  std::set<std::string>* scan_slow = nullptr;  // the text scans' hanging folders
  std::function<void(const std::string&)> on_indexed;  // the text searches hear of finished walks
  bool is_slow(const std::string& path) const { return slow.contains(path) || (scan_slow && scan_slow->contains(path)); }
};

void files_search(Hub& hub, Names& n, std::uint64_t conn, std::uint64_t id, const control::req::FilesSearch& request);
bool send_to_index(Hub& hub, Names& n, const std::string& path, const Target& target, search::index::Msg message);
bool make_room(Hub& hub, Names& n, const std::set<std::string>& paths, std::uint64_t id);
void found(Hub& hub, Names& n, const std::string& path, std::uint64_t id, search::index::Found found);
void indexed(Hub& hub, Names& n, const std::string& path);
void expire_names(Hub& hub, Names& n, Clock::time_point now);
std::optional<Clock::duration> names_wait(const Names& n, Clock::time_point now);
void left(Names& n, std::uint64_t conn);
void unindexed(Hub& hub, Names& n, const std::string& path);
void index_changes(const folders::Folders& table, const std::string& root, const std::vector<std::string>& paths,
                   bool lost);

}  // namespace brelk::daemon::search_hub
