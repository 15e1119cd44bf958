#pragma once
// The changed-files feed of watched projects: per connection the units it watches and what it
// was last told of each, the "project.files" asks that wait for status reads, and the last
// result of every unit that was read. Pure state, owned by the hub thread; the hub side is
// feed_hub.cpp.
//
//   Unit (a "watched" unit)   one folder of a project, or one repository found inside a folder
//                    that holds no repository itself; `readable` is false only for such a
//                    folder itself.
//   Changes::settle(ticket, unit, make)   fills every entry waiting on `ticket` (only those of
//                    `unit` when one is given) with `make(scope)`; returns the asks that are now
//                    complete and takes them out of the list, the others keep their order.
//   Changes::wants_path(path)   a watch shows the path, or an ask waits for it without a ticket.
//   Changes::drop_conn(conn)    the connection's watch and asks go, unanswered.
//   Ask::reply()     the "project.files" answer: one FolderChanges per entry with a result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/changes.hpp"
#include "protocol/ids.hpp"
#include "protocol/json.hpp"

namespace brelk::daemon::projects::feed {

using changes::SessionChanges;
using Clock = std::chrono::steady_clock;

// The key of a unit: its folder and, for a found repository, its path below the folder.
struct UnitKey {
  FolderId folder;
  std::optional<std::string> repo;
  auto operator<=>(const UnitKey&) const = default;
  bool operator==(const UnitKey&) const = default;
};

struct Unit {
  std::string name;  // the last part of the folder's (or found repository's) path
  std::string path;  // the status key: the folder path, or the found repository's full path
  std::optional<std::string> repo;
  FolderId folder;
  bool readable = true;
  UnitKey key() const { return {folder, repo}; }
  bool operator==(const Unit&) const = default;
};

struct Watch {
  ProjectId project;
  std::vector<Unit> units;
  std::map<UnitKey, SessionChanges> sent;  // what this connection was last told
  std::set<UnitKey> requested;             // units it already asked a read for
};

enum class Scope { uncommitted, branch };

struct AskEntry {
  std::optional<std::uint64_t> ticket;  // the status read that answers it
  Unit unit;
  std::optional<SessionChanges> result;
};

struct Ask {
  std::vector<AskEntry> entries;
  std::uint64_t id = 0;
  std::uint64_t conn = 0;
  ProjectId project;
  Scope scope = Scope::uncommitted;
  Clock::time_point deadline;  // entries still without a result then answer "not-readable"

  bool complete() const;
  json::Value reply() const;
};

struct Cached {
  std::string path;
  ProjectId project;
  SessionChanges changes;
};

// What one status read gives for a unit: its uncommitted changes and, when the read covered
// them, the branch changes.
struct ChangesResult {
  SessionChanges uncommitted;
  std::optional<SessionChanges> branch;
};

// What the changes work of one read sends back (in msg::ChangesRead::changes).
struct ReadPayload {
  UnitKey unit;
  ProjectId project;
  ChangesResult result;
};

using Maker = std::function<SessionChanges(Scope)>;

SessionChanges unavailable(changes::Unavailable reason);

struct Changes {
  std::vector<Ask> asks;
  std::map<std::uint64_t, Watch> watches;  // by connection
  std::map<UnitKey, Cached> results;
  std::map<std::uint64_t, ProjectId> brief_watchers;  // connections that follow a project's brief
  std::set<ProjectId> brief_changed;                  // projects whose brief the feed moved
  struct Reading {
    std::uint64_t ticket = 0;
    UnitKey unit;
    ProjectId project;
  };
  std::map<std::string, Reading> reading;  // status key -> its read in flight with changes work
  std::map<UnitKey, std::uint64_t> generations;
  std::uint64_t generation = 0;
  bool moved = false;  // results changed since the hub core last looked

  std::vector<Ask> settle(std::uint64_t ticket, const std::optional<UnitKey>& unit, const Maker& make);
  // Fills every entry without a result that `pick` selects; the complete asks, taken out.
  std::vector<Ask> fill(const std::function<bool(const AskEntry&)>& pick, const Maker& make);
  bool wants_path(const std::string& path) const;
  void drop_conn(std::uint64_t conn);
  const SessionChanges* result_of(const UnitKey& key) const;
  std::set<ProjectId> watched_by(const std::function<bool(std::uint64_t conn)>& filter) const;
  // Drops the cached results of a status key.
  void forget_path(const std::string& path);
};

}  // namespace brelk::daemon::projects::feed
