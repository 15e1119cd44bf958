#pragma once
// The folder reader: one thread "reader-<n>" per followed path. It watches the folder through
// the shared routes, follows its presence and its git state, and, when the folder holds no
// repository, searches below it for repositories and keeps that set current. It tells the hub
// what it found through `Sink` (false from the sink: the hub is gone and the reader ends).
//
//   Reports: State (after every check), Changes (changed paths relative to the folder, or the
//   everything flag after a rescan), Found (a found set after a search), FoundNotice.
//   spawn(number, path, found_root, live, inbox, sink)  starts the thread; the hub registered
//   the reader in the routes before. It ends when its inbox closes, then gives up every route.
//   state_of_git(state) the folder state of a git layer failure.
//
// Presence goes through the path sentinel (Live::sentinel): a present folder arms the chain of
// itself and its ancestors, whose removal, move or lost volume makes the reader look again; a
// missing one arms the entries of its nearest existing ancestor, which tell when it may be
// back, and drops that entry once it is. A missing folder is "unmounted" when the path checks
// say so (below one of Live::volume_roots) or the sentinel reported a volume gone since the
// folder was last seen; else "gone".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "files/found_search.hpp"
#include "files/inbox.hpp"
#include "files/routes.hpp"
#include "git/errors.hpp"
#include "platform/sys_error.hpp"
#include "protocol/folder.hpp"

namespace brelk::folders {

namespace report {
struct State {
  std::string path;
  FolderState state;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  std::uint64_t id = 0;
  bool problem = false;
};
struct Changes {
  std::vector<std::string> paths;
  std::string path;
  std::uint64_t id = 0;
  bool everything = false;
};
struct Found {
  std::uint64_t id = 0;
  View view;
  std::string trigger;
  std::uint64_t levels = 0;
  std::uint64_t ms = 0;
  std::string root;
  std::string path;
};
struct FoundNotice {
  std::string path;
  std::uint64_t id = 0;
};
}  // namespace report
using ReaderReport = std::variant<report::State, report::Changes, report::Found, report::FoundNotice>;
using Sink = std::function<bool(ReaderReport)>;

inline constexpr std::size_t kChangedCap = 1024;

FolderState state_of_git(const git::GitState& s);

SysResult<std::thread> spawn_reader(std::uint64_t number, std::string path, std::optional<std::string> found_root,
                                    std::shared_ptr<Live> live, Receiver<ToReader> inbox, Sink sink);

}  // namespace brelk::folders
