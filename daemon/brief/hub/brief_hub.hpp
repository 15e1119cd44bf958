#pragma once
// The hub's side of the brief: "project.touch" and "brief.get", the gathering of a project's
// facts on the hub, their slow half read on the plan pool, the since snapshot kept per project,
// and the "brief.changed" notices to the windows that watch a project. Everything here runs on
// the hub thread; the read sees only the copies its job holds.
//
//   plug(plugs)                 the two routes, the wait source and due step, the stop's write
//                               of the touch times, the look at every broadcast event, the
//                               removal of a closed connection's watch, and the specs' view of
//                               the last interaction.
//   last_interaction(hub, p)    the touch of this run, else the stored one, else none.
//   watch(hub, conn, project)   the project a window watches for brief changes (none: nothing).
//   mark_changed(hub, project)  the project's brief may have changed (only noted while watched).
//   wall_seconds(hub)           the clock in whole Unix seconds (the hooks' test clock when set).
//   gather / read_job / join    the three halves of one brief (gather.cpp, read.cpp, join.cpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/brief/hub/triage.hpp"
#include "daemon/brief/input.hpp"
#include "daemon/core/hub.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon::brief_hub {

namespace in = ::brelk::brief::input;

// How long a gathered brief waits for its read, and how long after a touch the snapshot is taken.
inline constexpr std::chrono::seconds kReadLimit{10};
inline constexpr std::chrono::seconds kSnapDelay{60};
inline constexpr std::chrono::seconds kChangedGap{1};
inline constexpr std::size_t kSnapshotLimit = 65'536;
inline constexpr std::size_t kReadmeLimit = 8'192;
inline constexpr std::int64_t kRecapAfter = 3'600;

enum class RecapSwitch { unknown, on, off };

struct State {
  std::map<ProjectId, std::int64_t> touched;        // Unix seconds
  std::map<ProjectId, Clock::time_point> snap_due;  // monotonic
  std::map<std::uint64_t, ProjectId> watchers;      // connection -> project
  std::map<ProjectId, Clock::time_point> sent;
  std::set<ProjectId> changed;
  std::map<ProjectId, std::int64_t> recap_due;  // Unix seconds
  RecapSwitch recap = RecapSwitch::unknown;
  std::set<std::int64_t> asked;  // agents asked for a recap that have not recorded one yet
  Triage triage;
};

State& state(Hub& hub);
void plug(Plugs& plugs);

std::int64_t wall_seconds(Hub& hub);
std::optional<std::int64_t> last_interaction(Hub& hub, ProjectId project);
void watch(Hub& hub, std::uint64_t conn, std::optional<ProjectId> project);
void mark_changed(Hub& hub, ProjectId project);
// The project exists and is active.
bool project_active(Hub& hub, ProjectId project);

// ---- one brief in three halves
struct FolderEntry {
  std::string key;   // the folder id's text
  std::string name;  // the last component of its path
  std::string path;
};
struct WordsEntry {
  std::int64_t agent = 0;
  std::string harness;
  std::string conversation;
};
struct Gathered {
  in::Input input;
  std::vector<FolderEntry> folders;
  std::vector<WordsEntry> words;
  std::filesystem::path shell;
  bool first_folder_ok = false;
};

struct FolderRead {
  std::optional<std::string> head;
  std::optional<std::string> branch;
  std::optional<in::Commits> since;
  std::uint64_t ahead = 0;
};
struct WordsRead {
  std::int64_t agent = 0;
  std::optional<std::string> asked;
  std::optional<std::string> said;
};
struct Read {
  std::vector<FolderRead> folders;
  std::optional<std::string> readme;
  std::vector<WordsRead> words;
};

// What the pool job holds: copies only.
struct ReadJob {
  std::vector<FolderEntry> folders;
  std::vector<WordsEntry> words;
  std::filesystem::path shell;
  bool first_folder_ok = false;
  std::optional<::brelk::brief::Snapshot> previous;
};

Gathered gather(Hub& hub, ProjectId project);
Read read_job(const ReadJob& job);
void join(Gathered& g, Read read);
// The README.md of a folder, read without following a link or blocking on a special file.
std::optional<std::string> read_readme(const std::filesystem::path& folder);
FolderRead read_folder(const std::string& path, const std::optional<std::string>& old_head);

// Offloads the read of a gathered brief; `then` runs once on the hub with the joined facts, or
// with none when the read did not come back in time or the pool refused it.
using Joined = std::move_only_function<void(Hub&, std::optional<Gathered>)>;
void offload(Hub& hub, Gathered gathered, Joined then);
Clock::duration read_limit(Hub& hub);

// ---- the timer
void brief_poll(Hub& hub, Clock::time_point now);
std::optional<Clock::duration> brief_wait(Hub& hub, Clock::time_point now);
void note_event(Hub& hub, const control::Event& event);
void write_touches(Hub& hub);
// Stores a snapshot's JSON with the interaction time; one over the limit, or one the store
// refuses, is logged and leaves only the interaction time stored.
void store_snapshot(Hub& hub, ProjectId project, std::int64_t interacted, const std::string& text);

}  // namespace brelk::daemon::brief_hub
