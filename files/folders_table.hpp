#pragma once
// The hub's table of projects and their folders, and the paths on disk that the daemon follows.
// The hub owns one `Folders` and touches it only on its own thread. The table never writes the
// store and never starts a thread: it plans a project request (`open`, `link`, `relink`,
// `unlink_with` give an error, an immediate reply or a `Plan`), the caller has the store write
// the plan, and `apply` then follows what was written; the thread work a change needs comes
// back as `Effects` for the hub to carry out.
//
//   Reads: state_of, folder, folders_of_project (home first, then linked_at, then id),
//   folders_of, finders_of, shown, home_of, is_active, has_project, folder_in, same_in,
//   bare_project, key_of, name_order.
//   Paths: join / join_effects, resync (decides each path's reader), refresh (the shown state
//   from the reader's state and the found view), set_found / clear_found, remove_project.
//   random_id()  a new folder id from the system's entropy source.
//   pending::Queue  project requests that wait for a path resolve (4-second deadlines).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <deque>

#include "files/found_search.hpp"
#include "files/inbox.hpp"
#include "files/routes.hpp"
#include "protocol/control.hpp"
#include "protocol/folder.hpp"
#include "protocol/ids.hpp"
#include "protocol/json.hpp"
#include "protocol/project.hpp"
#include "store/tables_projects.hpp"

namespace brelk::filesvc {
class FileWorker;
}

namespace brelk::folders {

using ErrorCode = control::ErrorCode;
using Identity = std::pair<std::uint64_t, std::uint64_t>;  // device, file number

// A failure answered to the window: a code (none: the generic failure) and a message.
struct Refusal {
  std::optional<ErrorCode> code;
  std::string message;
  bool operator==(const Refusal&) const = default;
};

struct ProjectBody {
  std::string name;
  std::int64_t made_at = 0;
  ProjectKind kind = ProjectKind::in_place;
  ProjectState state = ProjectState::active;
};

struct FolderBody {
  std::string path;
  std::optional<std::string> given;
  ProjectId project;
  std::int64_t linked_at = 0;
  FolderRole role = FolderRole::home;
  bool made = false;
};

struct Repaired {
  std::map<ProjectId, ProjectBody> projects;
  std::map<FolderId, FolderBody> folders;
  static Repaired of(const std::vector<store::ProjectRow>& projects, const std::vector<store::FolderRow>& folders);
};

struct ReaderHandle {
  Sender<ToReader> inbox;
  std::optional<std::string> finder;  // the finder path it serves; none: the path itself
  std::uint64_t number = 0;
};

struct PathEntry {
  std::optional<Identity> identity;
  std::optional<ReaderHandle> reader;
  std::shared_ptr<filesvc::FileWorker> files;  // the path's file worker, kept by the file service
  std::shared_ptr<void> index;  // the path's file index, kept by search
  std::optional<View> found;
  FolderState shown;
  FolderState read;
  std::set<FolderId> folders;
  std::set<std::string> finders;
  bool flag = false;

  // None: no reader; an empty string: the path itself; else the finder path.
  std::optional<std::string> wanted() const;
};

namespace plan {
struct Open {
  store::NewProject project;
  std::optional<Identity> identity;
};
struct Link {
  ProjectId project;
  store::NewFolder folder;
  std::optional<Identity> identity;
};
struct Relink {
  FolderId folder;
  std::string path;
  std::optional<std::string> given;
  std::int64_t at = 0;
  std::optional<Identity> identity;
};
struct Unlink {
  FolderId folder;
  std::vector<TerminalId> terminals;
};
}  // namespace plan
using Plan = std::variant<plan::Open, plan::Link, plan::Relink, plan::Unlink>;
std::string debug_of(const Plan& p);

struct Effects {
  std::vector<std::string> start;
  std::vector<ReaderHandle> stop;
  std::vector<std::string> unindex;
  std::optional<FolderId> state;
};

// What the store wrote for a plan.
namespace wrote {
struct Project {
  store::InsertedProject inserted;
};
struct Folder {
  store::FolderRow row;
};
struct Nothing {};
}  // namespace wrote
using Wrote = std::variant<wrote::Project, wrote::Folder, wrote::Nothing>;

struct Resolved {
  std::optional<Identity> identity;
  std::string path;
  std::optional<std::string> given;
};

struct Reply {
  json::Value value;
};
struct ReplyRefresh {
  json::Value value;
  FolderId refresh;
};

template <class... T>
using Outcome = std::variant<Refusal, Reply, T...>;

struct Applied {
  json::Value reply;
  ProjectId project;
  Effects effects;
};

using RandomSource = std::function<std::expected<FolderId, std::string>()>;

std::expected<FolderId, std::string> random_id();
bool name_order(const std::pair<std::string, std::int64_t>& a, const std::pair<std::string, std::int64_t>& b);
std::int64_t now_seconds();

struct Shown {
  FolderId folder;
  ProjectId project;
  std::string rel;
  bool operator==(const Shown&) const = default;
};

class Folders {
 public:
  static Folders from_records(Repaired repaired);

  // Reads.
  FolderState state_of(const std::string& path) const;
  std::optional<Folder> folder(const FolderId& id) const;
  std::vector<Folder> folders_of_project(ProjectId project) const;
  std::vector<std::pair<ProjectId, FolderId>> folders_of(const std::string& path) const;
  std::vector<std::string> finders_of(const std::string& path) const;
  std::vector<Shown> shown(const std::string& path) const;
  // Whether `project` holds for the project of any of shown(path), read in place: asked for
  // every status key on every turn of the hub.
  bool shown_in(const std::string& path, const std::function<bool(ProjectId)>& project) const;
  std::optional<FolderId> home_of(ProjectId project) const;
  bool is_active(ProjectId project) const;
  std::optional<Refusal> has_project(ProjectId project) const;
  std::expected<FolderBody, Refusal> folder_in(ProjectId project, const FolderId& folder) const;
  std::optional<FolderId> same_in(ProjectId project, const Resolved& resolved, std::optional<FolderId> except) const;
  Project bare_project(ProjectId project) const;
  static std::string key_of(const std::string& folder_path, const std::string& found);

  // Planning.
  Outcome<Plan> open(const Resolved& resolved, bool force, std::int64_t now, const RandomSource& random) const;
  Outcome<Plan> link(ProjectId project, const Resolved& resolved, std::int64_t now, const RandomSource& random) const;
  Outcome<ReplyRefresh, Plan> relink(ProjectId project, const FolderId& folder, const Resolved& resolved,
                                     std::int64_t now) const;
  std::variant<Refusal, Plan> unlink_with(ProjectId project, const FolderId& folder,
                                          std::vector<TerminalId> terminals) const;

  // Changes.
  std::expected<Applied, std::string> apply(const Plan& plan, const Wrote& wrote);
  bool join(const FolderId& folder, const std::string& path, std::optional<Identity> identity);
  void join_effects(const FolderId& folder, const std::string& path, std::optional<Identity> identity,
                    Effects& effects);
  void resync(const std::string& path, bool force, Effects& effects);
  bool refresh(const std::string& path);
  bool set_found(const std::string& path, const View& view, Effects& effects);
  bool clear_found(const std::string& path, Effects& effects);
  Effects remove_project(ProjectId project);
  // A project's name and state, after the store wrote them; false when the project is unknown.
  bool set_name(ProjectId project, std::string name);
  bool set_state(ProjectId project, ProjectState state);

  // The reader's report of a path's state; false when the path is unknown.
  bool set_read(const std::string& path, FolderState state);

  PathEntry* entry(const std::string& path);
  const PathEntry* entry(const std::string& path) const;
  const std::map<ProjectId, ProjectBody>& projects() const { return projects_; }
  const std::map<FolderId, FolderBody>& folder_bodies() const { return folders_; }
  const std::map<std::string, PathEntry>& paths() const { return paths_; }

 private:
  std::expected<FolderId, Refusal> draw(const RandomSource& random) const;
  void leave(const FolderId& id, const std::string& path, Effects& effects);
  void drop_finder(const std::string& key, const std::string& finder, Effects& effects);

  std::map<ProjectId, ProjectBody> projects_;
  std::map<FolderId, FolderBody> folders_;
  std::map<std::string, PathEntry> paths_;
};

namespace pending {
enum class AskKind { Open, Attach, Relink };
struct Ask {
  AskKind kind = AskKind::Open;
  bool force = false;             // open: "new"
  std::optional<ProjectId> project;  // attach, relink
  std::optional<FolderId> folder;    // relink
  std::optional<std::variant<Resolved, Refusal>> result;
};
struct Pending {
  std::uint64_t key = 0;
  std::uint64_t connection = 0;
  std::uint64_t request = 0;
  Ask ask;
  std::chrono::steady_clock::time_point deadline;
};
class Queue {
 public:
  static constexpr std::chrono::seconds kWait{4};
  std::uint64_t push(std::uint64_t connection, std::uint64_t request, Ask ask,
                     std::chrono::steady_clock::time_point now);
  std::optional<Pending> take(std::uint64_t key);
  std::vector<Pending> take_expired(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const;
  std::size_t size() const { return list_.size(); }

 private:
  std::uint64_t count_ = 0;
  std::deque<Pending> list_;
};
}  // namespace pending

}  // namespace brelk::folders
