#pragma once
// The pull request state of the hub and its pump: one pass per hub turn keeps the schedule in
// step with the read targets and hands the gh worker at most one job: a login lookup that finds
// gh, the first queued GitHub write, the first queued one-thread read, the first due detail read,
// or the read of the first due target. The pump reaches the rest of the daemon only through
// `Host`, so that the hub's glue stays thin and the pass can run against a fake daemon.
//
//   pass(pulls, host)        one pass.
//   done(pulls, host, ..)    a PullsDone of the worker: only the job in flight counts; an ended
//                            worker is dropped (the next pass spawns another) and its job ends
//                            as failed "error".
//   Pulls::wake_at(now, active, writes)   when the hub must turn for the pull requests: at
//                            once while the targets must be derived again, or while a write
//                            waits and no job is out; nothing while a gh job is in flight or no
//                            window is connected; otherwise the next login lookup (without gh)
//                            or the schedule's next wake (with gh).
//   run_env(pulls, host, gh) the environment and folder of one gh run (creates the folder).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <deque>

#include "daemon/pulls/hub/targets.hpp"
#include "daemon/pulls/hub/worker.hpp"
#include "daemon/review/hub/write_job.hpp"

namespace brelk::pulls::hub {

using worker::Pairs;

// The time limits of gh runs and the folder they run in (the daemon's hooks set them; tests
// shorten them).
struct Settings {
  std::chrono::nanoseconds status_limit = std::chrono::seconds(20);
  std::chrono::nanoseconds detail_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds write_limit = std::chrono::seconds(20);
  std::chrono::nanoseconds thread_limit = std::chrono::seconds(30);
  std::chrono::nanoseconds grace = worker::kGrace;
  Time login_every = 300000;  // without gh: at most one login lookup this often
  std::optional<std::filesystem::path> work_folder;  // none: "gh" in the data folder
};

// What the hub remembers of one tracked row between reads; dropped when the row leaves the
// tracked rows.
struct ThreadsMemo {
  std::int64_t seen_at = 0;  // wall seconds of the count
  std::uint32_t open = 0;
  bool capped = false;
  bool operator==(const ThreadsMemo&) const = default;
};
struct RowMemo {
  std::optional<std::int64_t> seen;                                   // wall seconds
  std::optional<std::pair<store::PullStatus, std::int64_t>> overlay;  // the last read's status
  std::optional<fold::Merge> merge;
  std::optional<std::int64_t> merged_at;  // wall seconds of the merge the last read gave
  std::optional<std::vector<fold::Reviewer>> reviewers;
  std::optional<failure::Class> cls;  // only "not-found" and "error" belong to rows
  std::optional<ThreadsMemo> threads;
  bool threads_failed = false;
};

// An agent's command that runs a pull request verb of gh, waiting for its end.
struct VerbEntry {
  std::string tool_use;
  std::string folder;
  std::int64_t agent = 0;
  Time at = 0;
  bool create = false;
};
// An agent created a pull request in a project lately: it looks after the one observed next.
struct OpenerMark {
  std::int64_t project = 0;
  std::int64_t agent = 0;
  Time at = 0;
};
inline constexpr std::size_t kMaxVerbs = 256;
inline constexpr std::size_t kMaxMarks = 64;
inline constexpr Time kMarkAge = 3600000;

struct LoginLookup {
  bool operator==(const LoginLookup&) const = default;
};
struct DetailRead {
  std::string key;
  std::uint32_t number = 0;
  bool small = false;
  bool operator==(const DetailRead&) const = default;
};
// A queued GitHub write handed to the worker.
struct WriteRun {
  daemon::threads::WriteJob job;
};
// The read of one review thread by its GitHub id.
struct ThreadReadRun {
  std::string key;
  std::string thread;
  bool operator==(const ThreadReadRun&) const = default;
};
struct InFlight {
  std::uint64_t id = 0;
  std::variant<Target, LoginLookup, DetailRead, WriteRun, ThreadReadRun> what;
};
// At most this many one-thread reads wait.
inline constexpr std::size_t kMaxThreadReads = 1024;

// When the detail of each pull request key is read again, and how its last reads went.
struct DetailReads {
  std::map<std::string, Time> due;
  std::set<std::string> urgent;
  std::map<std::string, Time> started;
  std::set<std::string> again;  // wanted again while its read ran
  std::map<std::string, std::pair<std::optional<std::int64_t>, std::uint32_t>> seen;  // updated s, comments
  std::map<std::string, std::uint8_t> problems;  // DetailProblem
  std::map<std::string, Time> not_before;
  std::map<std::string, std::uint32_t> errors;
  std::set<std::string> small;
};
inline constexpr std::size_t kMaxAgain = 1024;

class Host {
 public:
  virtual ~Host() = default;
  virtual Time now() = 0;
  virtual bool connected() = 0;
  virtual bool stopping() = 0;
  virtual Facts facts() = 0;
  virtual std::optional<store::PullRow> pull_row(std::int64_t id) = 0;
  virtual std::optional<LiveBranch> live_branch(const FolderRepo& checkout) = 0;
  // Starts the remote reads; gives back the checkouts whose read could not start.
  virtual std::vector<FolderRepo> start_remote_reads(const std::vector<FolderRepo>& checkouts) = 0;
  // Whether a focused window watches the project: its targets are read first.
  virtual bool watched_by_focus(std::int64_t /*project*/) { return false; }
  virtual daemon::HubSender sender() = 0;
  virtual std::filesystem::path data_dir() = 0;
  virtual Pairs daemon_env() = 0;
  virtual std::optional<std::string> env(std::string_view name) = 0;
  virtual void log(std::string_view line) = 0;
  // The windows learn that the global state of gh changed.
  virtual void changed_all() {}
  // One pull request that a finished branch or pull read found; the projects whose rows changed
  // join `announce`.
  virtual void apply(const Target& /*target*/, const fold::Found& /*found*/, Time /*now*/,
                     std::set<std::int64_t>& /*announce*/) {}
  // Whether a live row holds the key (attached, in an active project).
  virtual bool tracked(const std::string& /*key*/) { return false; }
  // A stored detail of the key records exactly this many unresolved threads.
  virtual bool detail_unresolved_is(const std::string& /*key*/, std::uint32_t /*n*/) { return false; }
  // The checkout that holds a row: a found repository of its folder, else the folder itself.
  virtual FolderRepo place_of(const store::PullRow& row) { return FolderRepo{std::nullopt, row.folder}; }
  // "pull.changed" for each project.
  virtual void announce(const std::set<std::int64_t>& /*projects*/) {}
  // The wall clock in whole seconds.
  virtual std::int64_t wall() { return 0; }
  // The end of a detail read (its store write, merge and announcements are the hub's).
  virtual void detail_done(const DetailRead& /*read*/, const worker::Outcome& /*outcome*/, Time /*now*/) {}
  // The GitHub writes that the review threads queue: whether one waits, the front one taken, and
  // the end of one (its rows, its answer and what follows are the threads').
  virtual bool writes_queued() { return false; }
  virtual std::optional<daemon::threads::WriteJob> take_write() { return std::nullopt; }
  virtual void write_done(daemon::threads::WriteJob /*job*/, const daemon::threads::WriteResult& /*result*/) {}
  // Marks the comment writes an earlier run of the daemon left unfinished (once a run).
  virtual void mark_once() {}
  // The end of a one-thread read.
  virtual void thread_read_done(const ThreadReadRun& /*read*/, const worker::Outcome& /*outcome*/, Time /*now*/) {}
};

struct Pulls {
  Settings settings;
  std::optional<Time> last_login;
  std::optional<GhWorker> worker;
  TargetSchedule schedule;
  Pairs login_pairs;
  std::optional<std::string> gh;
  std::optional<InFlight> in_flight;
  std::uint64_t jobs = 0;
  std::map<std::uint64_t, bool> focus;
  std::map<FolderRepo, std::vector<git::RemoteSlug>> known;
  std::map<FolderRepo, std::optional<std::string>> defaults;  // default branches the remote reads found
  std::set<FolderRepo> reading;
  std::set<FolderRepo> reread;
  std::map<FolderRepo, std::uint64_t> changes;
  std::map<FolderRepo, std::optional<std::string>> last_branches;  // found repositories' branches
  std::unordered_map<Target, std::vector<std::int64_t>, TargetHash> projects;
  std::vector<std::pair<std::int64_t, std::uint32_t>> aliases;
  std::map<std::int64_t, Time> thread_counted;  // row id: when its threads were last counted
  bool pump = false;
  std::optional<failure::Class> global;
  std::map<std::int64_t, RowMemo> rows;
  DetailReads details;
  std::map<std::int64_t, FolderRepo> row_checkouts;  // where each row was found at the last derivation
  std::set<std::string> logged_checks, logged_merges;
  std::vector<VerbEntry> verbs;
  std::vector<OpenerMark> marks;
  // (key, thread id) pairs whose thread is read on its own, first in first out.
  std::deque<std::pair<std::string, std::string>> thread_reads;

  bool focused() const;
  // A window reports its focus: gaining it makes every target due and asks for a new login
  // lookup on the next pass.
  void set_focus(std::uint64_t conn, bool on, Time now);
  void drop_conn(std::uint64_t conn) { focus.erase(conn); }
  // `active`: a window is connected and the hub is not stopping; `writes`: a GitHub write waits.
  std::optional<Time> wake_at(Time now, bool active, bool writes = false) const;
  // Queues the read of one thread unless the pair waits already or the queue is full; true when
  // it was queued.
  bool thread_read_want(const std::string& key, const std::string& thread);
  // A read of the key's detail is wanted: at once, but 15 s (urgent) or 60 s after its last
  // start; a want while that very read runs is kept for its end.
  void detail_want(const std::string& key, bool urgent, Time now);
  // Reads wait while the schedule's shared pause lasts.
  bool reads_blocked(Time now) const;
};

void pass(Pulls& pulls, Host& host);
// The rows of a target: a pull target its own row; a branch target the live rows on its branch
// of its repository whose folder has a checkout at its path; a repository target none.
std::vector<std::int64_t> rows_of(const Target& target, const Facts& facts);
// The owner and name a target reads.
std::optional<Slug> target_slug(const Target& target, Host& host);
// Every project with a tracked row.
std::set<std::int64_t> projects_with_rows(const Facts& facts);
void done(Pulls& pulls, Host& host, std::uint64_t job, worker::Outcome outcome, bool ended);
// What a write's outcome means: the comment posted or the thread's flag, or the failure's class
// ("unknown" for an answer that cannot be read, "error" for an outcome of another kind).
daemon::threads::WriteResult write_result(const pulls::write::Write& write, const worker::Outcome& outcome);
std::pair<Pairs, std::filesystem::path> run_env(const Pulls& pulls, Host& host, const std::string& gh);

}  // namespace brelk::pulls::hub
