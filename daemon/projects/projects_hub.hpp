#pragma once
// The hub's side of the projects: the window's project requests, the jobs that wait on "project"
// threads, making projects, snoozes and recent selections. Everything runs on the hub thread
// against one `State` (hub.domains().projects), except the job bodies, which get copies.
//
//   plug(plugs, seams)       routes project.list, project.rename, project.snooze,
//                            project.resolve-start, idea.start, project.select and the two
//                            worktree requests; the Projects
//                            and Snoozes waits and due steps; the ProjectsDone message; the load
//                            of "recent" before the loop.
//   project_request(hub, st, conn, request)   every path ends in one reply, now or from a job:
//                            while the daemon stops "the daemon is stopping"; a kind decided
//                            elsewhere "the hub decides this request elsewhere".
//   Store writes             write_tables / write_records: a store that did not move aside
//                            "the daemon cannot save: {}" (code cannot-save), a closed store
//                            "the store is closed", else the store's own text. Memory changes
//                            only after a write went through, and then sets `list_changed`.
//   wait_for(hub, st, entry, work)   queues the entry (4 s for previews, starts and opens, 8 s
//                            for ideas) and runs `work` on a thread "project" whose result comes
//                            back as ProjectsDone; a thread that does not start is answered at
//                            once "the thread of the request does not start: {}".
//   project_finish(hub, st, entry, result)   the reply of a finished job.
//   due_waits(hub, st)       entries past their deadline: logged "a request of the projects
//                            passed its deadline" and answered "the background process does not
//                            answer"; their results, when they come, are dropped.
//   make_project / finish_idea   a project with its home folder: rows first, then its records
//                            (a failure there is only logged), then the folder table.
//   home_project(name, id, path, now)   the rows of an active in-place project whose one folder,
//                            its home, is `path`.
//   project_records(st, p)   the record changes that go with a project.
//   load_snoozed / expire_snoozes / snooze_wait   the snoozes: loaded once, ended when their end
//                            time (wall clock) is not after now, memory cleared whatever the
//                            store says.
//   project_select(hub, st, id, p)   the selection time, always one past the current first.
//   restore_recent(hub, st)  the record "recent" read at start, rewritten when it changed.
//   Worktree starts (starts_hub.cpp): plan_input (the active project's name, home folder,
//                            worktree parent: the settings' "worktree_parent" when it passes the
//                            parent rule, cached until "settings" is written, else the home
//                            folder's parent; its repositories); a preview answers the plan; a
//                            start writes the new project in state making with one folder per
//                            chosen repository, answers it, then adds the worktrees (one
//                            "project-add" thread each, one lock per repository shared with the
//                            roll-backs). The last add decides: active, or a "project-rollback"
//                            thread (tried again every second when it does not start) after
//                            which the project's rows and records go in one write and the
//                            windows get "project.removed" then "project.start-failed".
//   Worktree offers (offers_hub.cpp): every folder state that names a repository asks for a
//                            listing of its worktrees (one "worktrees" thread per repository at a
//                            time; asks meanwhile fold into one more); the lists are kept on the
//                            hub, and each project's offers are derived from them in
//                            project.list. The dismissed keys are read once per project; a
//                            record that does not read is not cached, and a dismissal then
//                            fails with the store's text rather than overwrite it.
//   triage_snapshot(hub, st) what the project list is derived from: one entry per project with
//                            the fields the projects own; agents, reviews, attention, blocks and
//                            task waits are not gathered yet.
//
// Seams: the wall clock (seconds since 1970), the thread start and the folder-id source.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/needs/rules.hpp"
#include "daemon/projects/feed.hpp"
#include "daemon/projects/queue.hpp"
#include "daemon/projects/offers.hpp"
#include "daemon/projects/recent.hpp"
#include "daemon/projects/sinks.hpp"
#include "daemon/projects/starts.hpp"
#include "files/folders_table.hpp"
#include "platform/sys_error.hpp"
#include "protocol/control.hpp"
#include "protocol/control_folder.hpp"
#include "protocol/control_project.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"

namespace brelk::daemon::projects {

using control::ReplyError;

struct Seams {
  std::function<std::int64_t()> wall;  // seconds since 1970; 0 before it
  std::function<SysResult<std::thread>(std::string, std::move_only_function<void()>)> spawn;
  folders::RandomSource random;
  // The bodies of the start threads (tests slow them down or make them fail).
  std::function<start::AddResult(const std::string&, const start::Planned&, const std::string&)> add_work;
  std::function<start::RollReport(const std::vector<start::MadeWorktree>&, const std::string&, const std::string&)>
      roll_back;
  std::function<offers::Listed(const std::string&, const std::optional<std::string>&,
                               const std::shared_ptr<const git::Protected>&)>
      read_list;
};

// A listing of a repository's worktrees in flight: whether another was asked for meanwhile, with
// the latest working folder it named.
struct Listing {
  bool again = false;
  std::optional<std::string> workdir;
};
Seams standard_seams();

// What a job thread sends back (in ProjectsDone::result, the job number as its token).
namespace done {
struct Idea {
  std::expected<folders::Resolved, ReplyError> made;
};
struct Plan {
  std::expected<start::Plan, ReplyError> plan;
};
struct Open {
  std::optional<folders::Resolved> folder;
};
}  // namespace done
using JobResult = std::variant<done::Idea, done::Plan, done::Open>;
struct JobDone {
  JobResult result;
};

inline constexpr auto kIdeaWait = std::chrono::seconds(8);
inline constexpr auto kJobWait = std::chrono::seconds(4);

// A launch line waiting for the terminal of its project's home folder and its first prompt.
struct PendingLaunch {
  ProjectId project;
  FolderId folder;
  std::string line;
  std::set<TerminalId> before;  // the project's terminals when the line was queued
  Clock::time_point deadline;
  std::optional<TerminalId> terminal;
};

struct State {
  Projects jobs;
  Checks checks;
  std::map<ProjectId, std::optional<std::uint64_t>> snoozed;  // none: without end
  bool snoozed_loaded = false;
  Recent recent;
  bool list_changed = false;  // the project list changed since the hub core last looked
  Seams seams;

  // Worktree starts.
  std::map<ProjectId, start::ActiveStart> starts;
  std::map<std::string, std::shared_ptr<std::mutex>> repo_locks;  // by repository path
  std::optional<std::optional<std::string>> worktree_parent;  // the settings' value once read
  std::optional<ProjectId> spawn_after_reply;  // a start whose adds begin once it is answered
  std::vector<PendingLaunch> launches;

  // Worktree offers.
  std::map<std::string, std::vector<offers::Tree>> worktree_lists;  // by repository path
  std::map<std::string, Listing> listings;
  std::map<ProjectId, std::vector<std::string>> dismissed;  // the records' keys, once read
  std::optional<Clock::duration> resolve_delay;  // the next offer open waits this long first (tests)

  // The changed-files feed of watched projects.
  feed::Changes feed;
  // The agents' attach_folder calls that wait for their attach or for their folder's read.
  Sinks sinks;
};

void plug(Plugs& plugs, Seams seams = standard_seams());
// The projects' state of a hub; none before plug's restore made it the hub's.
State* state_of(Hub& hub);

void project_request(Hub& hub, State& st, std::uint64_t conn, control::Request& request);

// Store writes.
std::expected<void, CommitError> write_records(Hub& hub, std::vector<store::Apply> items);
using TableBody = std::function<std::expected<void, store::TableWrite>(store::TableTx&)>;
std::expected<void, ReplyError> write_tables(Hub& hub, const TableBody& body);
ReplyError reply_error(const CommitError& e);

// Jobs.
void wait_for(Hub& hub, State& st, Entry entry, std::move_only_function<JobResult()> work);
control::Reply project_finish(Hub& hub, State& st, const Entry& entry, JobResult result);
void due_waits(Hub& hub, State& st);
void on_done(Hub& hub, State& st, msg::ProjectsDone& m);

// Making projects.
std::expected<Project, ReplyError> make_project(Hub& hub, State& st, store::NewProject project,
                                                std::optional<folders::Identity> identity,
                                                std::vector<store::Apply> records);
std::expected<Project, ReplyError> finish_idea(Hub& hub, State& st, std::string name,
                                               const folders::Resolved& made);
store::NewProject home_project(std::string name, const FolderId& id, std::string path, std::int64_t now);
std::vector<store::Apply> project_records(const State& st, ProjectId project);

// Snoozes.
void load_snoozed(Hub& hub, State& st);
void expire_snoozes(Hub& hub, State& st);
std::optional<Clock::duration> snooze_wait(const State& st);

// Recent selections.
control::Reply project_select(Hub& hub, State& st, std::uint64_t id, ProjectId project);
void restore_recent(Hub& hub, State& st);

needs::Snapshot triage_snapshot(Hub& hub, State& st);

// Worktree starts (starts_hub.cpp).
std::expected<start::PlanInput, ReplyError> plan_input(Hub& hub, State& st, ProjectId project);
void worktree_preview(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id,
                      const control::req::ProjectWorktreePreview& r);
void worktree_start(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id,
                    const control::req::ProjectWorktreeStart& r);
control::Reply finish_preview(Hub& hub, State& st, std::uint64_t id, done::Plan& plan);
control::Reply finish_start(Hub& hub, State& st, std::uint64_t id, const job::Start& job, done::Plan& plan);
void spawn_adds(Hub& hub, State& st, ProjectId project);
void added(Hub& hub, State& st, ProjectId project, const FolderId& folder, start::AddResult result);
void rolled_back(Hub& hub, State& st, ProjectId project, start::RollReport report);
// Launch lines (launch.cpp).
void queue_launch(Hub& hub, State& st, ProjectId project, std::string line);
std::optional<Clock::duration> launch_wait(const State& st);
void due_launches(Hub& hub, State& st);

// Worktree offers (offers_hub.cpp).
std::vector<std::pair<std::string, std::optional<std::string>>> repositories_named(const FolderState& state);
void refresh_worktrees(Hub& hub, State& st, const std::string& repository, std::optional<std::string> workdir);
std::expected<std::vector<std::string>, std::string> dismissed_keys(Hub& hub, State& st, ProjectId project);
std::vector<offers::OfferOf> offers_of(Hub& hub, State& st, ProjectId project);
void dismiss_offer(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::OnOffer& r);
void open_worktree(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::OnOffer& r);
control::Reply finish_open(Hub& hub, State& st, std::uint64_t id, const job::Open& job, done::Open& done);
// The roll-backs whose thread did not start, tried again every second.
std::optional<Clock::duration> rollback_wait(const State& st, Clock::time_point now);
void retry_rollbacks(Hub& hub, State& st);

// The changed-files feed (feed_hub.cpp).
std::vector<feed::Unit> watched_of(Hub& hub, ProjectId project);
std::optional<feed::SessionChanges> instant_changes(Hub& hub, State& st, const feed::Unit& unit, feed::Scope scope);
void send_changes_to(Hub& hub, State& st, std::uint64_t conn, const feed::Unit& unit,
                     const feed::SessionChanges& changes);
void changes_send_pending(Hub& hub, State& st);
void project_watch_refresh(Hub& hub, State& st, ProjectId project);
// Something the changes of a project show moved (its files' viewed marks): when windows watch
// the project, each readable unit is read again; what is sent is still only what differs.
void changes_again(Hub& hub, ProjectId project);
void project_watch(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::ProjectWatch& r);
void project_files(Hub& hub, State& st, std::uint64_t conn, std::uint64_t id, const control::req::ProjectFiles& r);
void changes_read_lost(Hub& hub, State& st, const std::string& path, std::uint64_t ticket);
// A read's changes; a result of a read the status service no longer holds counts as lost.
void on_changes_read(Hub& hub, State& st, msg::ChangesRead& m);
// Each turn: units whose folder left the table, asks past their bound, units that changed.
void changes_sweep(Hub& hub, State& st, Clock::time_point now);
std::optional<Clock::duration> changes_wait(const State& st, Clock::time_point now);
// Joins the feed to the git status service (its askers, jobs and the ends of its reads).
void join_status(Hub& hub, State& st);
void answer_asks(Hub& hub, std::vector<feed::Ask> done);
void plug_feed(Plugs& plugs, const std::shared_ptr<State>& st);

// The agents' attach_folder tool (attach_hub.cpp).
Clock::duration tool_deadline(const Hub& hub);  // the hub's tool-deadline option, else 9 s
void attach_folder_call(Hub& hub, State& st, ToolUse& use);
// The attach work's reply to a sink number (Hub::send_to of a target from 2^62).
void attach_replied(Hub& hub, State& st, std::uint64_t number, const control::Reply& reply);
// Every parked answer whose folder's state is set or whose deadline passed.
void answer_parked(Hub& hub, State& st);
// Calls past their deadline: "E42".
void expire_sinks(Hub& hub, State& st);

}  // namespace brelk::daemon::projects
