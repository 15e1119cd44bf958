#pragma once
// The review threads on the hub: the thread and comment requests of the window, the publishing of
// every change as "threads.changed", and the placing of new threads through the folders' file
// workers. Hub thread only.
//
//   plug(plugs, files)                routes of the thread family, the file worker's answers;
//                                     the state it made
//   thread_request(hub, st, conn, r)  one request of the thread family
//   send_threads_changed(hub, st, project, since, touched, deleted)   publishes a committed change
//   announce_threads(hub, st, project, ids)   publishes threads again without a revision change
//   after_tables(hub, failure)        the log line of a failed table write, then the notices
//   failed(hub, write)                a failed table write as the failure to answer, reported
//
// Store use of a writing request: the store-failed state refuses with "cannot-save", a closed
// store with "the store is closed"; one transaction, the project's cursor read before any write,
// commit only when something was written, then the change is published from that cursor.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/review/hub/anchors.hpp"
#include "daemon/review/hub/events.hpp"
#include "daemon/review/hub/plans.hpp"
#include "daemon/review/hub/write_job.hpp"
#include "protocol/control_thread.hpp"

namespace brelk::daemon::filesvc_hub {
struct FileHub;
}

namespace brelk::daemon::threads {

// A "thread.create" whose placing job runs.
struct Creating {
  std::uint64_t conn = 0;
  std::uint64_t id = 0;
  control::req::ThreadCreate body;
};

// A create_threads call whose file reads run on a folder's file worker.
struct AgentCreate {
  ToolUse use;
  std::vector<std::optional<plans::FileAnswer>> answers;  // by item; filled by the read
  std::vector<std::size_t> read;                          // the items the job reads, in order
  Clock::time_point at;
};

// A committed change that waits for its transaction to end before it is published.
struct Publish {
  ProjectId project;
  std::int64_t since = 0;
  std::set<std::int64_t> touched;
  Deleted deleted;
};

// Threads of ended deliveries that an assign hands to a new agent, once its transaction ended.
struct Handover {
  ProjectId project;
  std::int64_t agent = 0;
  std::vector<std::int64_t> threads;
};

struct State {
  std::vector<Publish> publish;
  // The agent that last received threads of each project (preferred while not hidden).
  std::map<ProjectId, std::int64_t> remembered;
  std::vector<Handover> handovers;
  std::vector<std::pair<AnchorKey, bool>> recheck;  // files whose threads changed, after the publish
  // The file service, kept alive by its own plugs (a shared pointer here would make a cycle
  // with the seams it holds).
  filesvc_hub::FileHub* files = nullptr;
  std::map<std::uint64_t, Creating> creating;  // by file job number
  std::set<std::int64_t> comments_sending;     // GitHub writes queued or running
  std::set<std::int64_t> threads_writing;
  std::deque<WriteJob> writes;                 // first in, first out; run by the pull request side
  std::set<std::string> reread_after_writes;   // keys read again once `writes` is empty
  // Comments whose write may or may not have reached GitHub, with their pull request key.
  std::map<std::int64_t, std::string> unsure_comments;
  bool marked_once = false;  // the writes left over from an earlier run were marked
  GhSide gh;
  std::vector<WriteJob> to_queue;  // writes of a request, queued once its transaction ended
  // The request being handled, and whether its answer comes later (a queued write answers it).
  std::uint64_t conn = 0;
  bool answer_later = false;
  std::function<std::int64_t()> wall;          // Unix seconds (tests may fix it)
  AnchorSet anchors;
  std::map<std::uint64_t, std::uint64_t> check_jobs;  // file job number -> check number
  // A check job must start within check_deadline; one with no result after give_up is given up.
  Clock::duration check_deadline = std::chrono::seconds(30);
  Clock::duration give_up = std::chrono::seconds(35);
  std::map<std::uint64_t, AgentCreate> agent_creates;  // by file job number
  // Folders whose file worker refused a check with a full inbox, until the worker next reports.
  std::set<FolderId> busy;
  // The file the store last moved aside, as seen by the threads (a new one empties the tables).
  std::optional<std::filesystem::path> moved_seen;
};

// The state it made is handed back for the domains that act on the threads' files (the
// removals of folders and projects).
std::shared_ptr<State> plug(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files);
// The same with a state the caller made (tests shorten its deadlines and fix its clock).
void plug(Plugs& plugs, std::shared_ptr<filesvc_hub::FileHub> files, std::shared_ptr<State> st);
// The agents' thread tools: list_threads, get_threads, merge_threads.
void plug_tools(Plugs& plugs, std::shared_ptr<State> st);

void thread_request(Hub& hub, State& st, std::uint64_t conn, control::Request& request);
void send_threads_changed(Hub& hub, State& st, ProjectId project, std::int64_t since,
                          const std::set<std::int64_t>& touched, const Deleted& deleted);
void announce_threads(Hub& hub, State& st, ProjectId project, const std::vector<std::int64_t>& ids);
void after_tables(Hub& hub, const std::optional<store::TableWrite>& failure);
Failure failed(Hub& hub, const store::TableWrite& write);
// A step error as the failure to answer; a store failure is reported on the way.
Failure failed(Hub& hub, const StepError& error);
Marks marks(Hub& hub, const State& st);
void flush_publish(Hub& hub, State& st);
// The failure reply ("error" goes as no code).
control::Reply reply_err(std::uint64_t id, const Failure& f);

// The placing job's answer (the file service hands it over).
void create_done(Hub& hub, State& st, std::uint64_t job, std::any result, bool on_time);
// The reads of an agent's create_threads call came back (none: they are given up).
void agent_reads_done(Hub& hub, State& st, std::uint64_t job, const std::any* result);

}  // namespace brelk::daemon::threads
