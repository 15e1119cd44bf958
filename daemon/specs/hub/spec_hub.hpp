#pragma once
// The hub's side of specs: the plan links a project holds, their cached reads, the reads that are
// due, the plan pool and the waits and joins of spec work. Everything here runs on the hub thread
// against one `State` (hub.domains().specs); reads run on the plan pool and come back as deferred
// operations.
//
// Store access.
//   spec_tx(hub, write, work)   runs `work` in one transaction: none while no store is open, and
//                          for a write also while the store refuses writes; a write commits, a
//                          read rolls back. A failure comes back as its text (for the caller's
//                          log); nothing is logged here.
// Timed work.
//   spec_wait_push(hub, deadline, callback)   runs the callback on the hub once the deadline
//                          passed (run_waits, each turn; those added meanwhile wait a turn).
//   spec_offload_within(hub, limit, lane, work, then)   runs `work` on the plan pool; `then`
//                          runs once on the hub: with the work's result when it finished within
//                          the limit, with none at the limit, and at once (before this returns)
//                          when the pool refused the work. The two paths share one slot, so
//                          exactly one acts.
// Reads.
//   spec_checkouts / spec_target / spec_folder / lane_of_link / spec_home_name   where a link's
//                          spec lies: checkouts are the project's folders that are not missing;
//                          a link with a folder reads in the folder's lane, one without in the
//                          lane of its home (the root of its absolute path).
//   spec_job / spec_submit_read   one read with the next read generation; submit answers
//                          whether the pool took it.
//   spec_apply(hub, link, outcome)  applies a finished read (the branches of its steps are
//                          written out in apply.cpp).
//   specs_joined / specs_joins_run / spec_join   callbacks that wait for reads of some links.
// Heads and rows.
//   spec_head / spec_head_ended / spec_rows / spec_heads   what the window shows of a link.
// Links.
//   spec_attach_commit(...)  a new held link of a project (at most 20 held); its read follows.
//   specs_announce(_only)    "specs.changed" to every window, for the project and for the
//                          projects whose pointers lead to the changed specs.
//   specs_rescan(hub)        at start: every held link due, every checkout's git status read.
//   files_changed_specs(..)  the plan step of a reader's change notice.
//   specs_work(path, found)  collects the specs that changed paths belong to.
//
// Calls into the holds side and into the plan flights and pointer world go through `Seams`;
// until those are built, their defaults do nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "daemon/core/hub.hpp"
#include "daemon/plans/keys.hpp"
#include "daemon/specs/due.hpp"
#include "daemon/specs/jobs.hpp"
#include "daemon/specs/pool.hpp"
#include "daemon/specs/pointers.hpp"
#include "daemon/specs/sheets.hpp"
#include "daemon/specs/stores.hpp"
#include "daemon/specs/paths.hpp"
#include "daemon/projects/queue.hpp"
#include "daemon/tools/answer.hpp"
#include "daemon/tools/tool_error.hpp"
#include "platform/sys_error.hpp"
#include "protocol/ids.hpp"
#include "protocol/spec.hpp"
#include "protocol/spec_requests.hpp"
#include "protocol/task.hpp"
#include "store/table_tx.hpp"
#include "store/tables_projects.hpp"
#include "store/tables_specs.hpp"
#include "store/tables_brief.hpp"

namespace brelk::filesvc::pending {
class Writes;
}

namespace brelk::daemon::specs_hub {

struct Armed;
struct OutsideTools;
// One root of specs outside every project folder: the folders wanted, its shared arm state,
// and whether an arming job runs.
struct Outside {
  std::set<std::filesystem::path> wanted;
  std::shared_ptr<Armed> armed;
  std::shared_ptr<std::atomic<bool>> arming;
};

// A leaf of the pointer world: a change of one home.
struct LeafKey {
  std::string home;  // the home's root
  SpecFormat format = SpecFormat::openspec;
  std::string name;
  std::filesystem::path change_folder() const;
  auto operator<=>(const LeafKey&) const = default;
};
struct HomeEntry {
  std::string name;  // the base name pointers use
  std::set<std::int64_t> projects;
};
// Every spec home: the roots of the open links (checkout homes and outside ones) and of the
// spec stores, one entry per root path; and the home of each open link.
struct SpecWorld {
  std::map<std::string, HomeEntry> homes;
  std::map<std::int64_t, std::string> home_of;
};

using specs::Lane;
// The journal of spec saves in flight, beside the file service's own.
inline constexpr const char* kSpecJournal = "spec-write-pending";

inline constexpr std::uint64_t kHeldSpecs = 20;
inline constexpr std::size_t kEventNames = 100;

struct Checkout {
  FolderId folder;
  std::string path;
  bool operator==(const Checkout&) const = default;
};

struct Target {
  std::filesystem::path path;
  SpecFormat format = SpecFormat::openspec;
  std::string name;
};

// For each spec, its read file's canonical path and the repository it lies in.
struct FileKey {
  std::filesystem::path path;
  std::optional<std::string> repo;
};

struct Wait {
  Clock::time_point at;
  std::move_only_function<void(Hub&)> run;
};

struct Join {
  std::map<std::int64_t, std::uint64_t> waits;  // link id -> the generation waited for
  Clock::time_point deadline;
  std::move_only_function<void(Hub&)> done;
};

// The cached read of a link: the rules' Cached plus what the hub keeps of the read.
struct Entry {
  specs::Cached cached;
  std::int64_t read_at = 0;  // milliseconds since 1970
  std::optional<Counts> counts;
};

using Submit = std::function<bool(Hub&, Lane, specs::PoolJob)>;

struct Seams {
  std::function<std::int64_t()> wall_ms;  // milliseconds since 1970; 0 before it
  // The pool; default: the real plan pool, made on first use.
  Submit submit;
  // Spec flights (touch: true when something changed; arm after a read).
  std::function<bool(Hub&, std::int64_t link, std::int64_t project)> touch;
  std::function<void(Hub&, std::int64_t project)> flight_arm;
  // The pointer world: for the changed links, the other projects' specs whose pointers lead to
  // them.
  std::function<std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>>(
      Hub&, const std::vector<store::SpecLink>&)>
      pointing;
  // The holds side: pending closes of a link, and the three kinds of read it is handed.
  std::function<void(Hub&, const store::SpecLink&)> settle_closes;
  std::function<void(Hub&, const store::SpecLink&, const specs::ReadOutcome&)> on_counted_read;
  std::function<void(Hub&, const store::SpecLink&, const specs::ReadOutcome&)> on_archived_read;
  std::function<void(Hub&, const store::SpecLink&, const specs::ReadOutcome&)> on_outside_or_no_git_read;
  // The holds side: whether the plan's confirmation fired, so that its next read confirms.
  std::function<bool(Hub&, std::int64_t link)> confirm;
  // The git status read of a checkout seen for the first time.
  std::function<void(Hub&, const std::string& path)> status_changed;
  // When the user last looked at a project (Unix seconds); none: never, so views measure
  // recent activity against now.
  std::function<std::optional<std::int64_t>(Hub&, std::int64_t project)> last_interaction;
  // The task positions of a plan that live holds cover (the holds side); empty by default.
  std::function<std::set<std::size_t>(Hub&, std::int64_t spec, const std::vector<plans::Task>& tasks)> live_held;
  // The (project, spec) pairs of an agent's task holds; none by default.
  std::function<std::vector<std::pair<std::int64_t, std::int64_t>>(Hub&, std::int64_t agent)> agent_specs;
  // The holds side: removes a detached plan's task holds and announces their end.
  std::function<void(Hub&, const store::SpecLink&)> holds_ended;
  // The write boundary's side of a window's save of a plan file (its absolute path): the save
  // begins, and it ends with the stamp it left, none when it wrote nothing or passed its deadline.
  std::function<void(Hub&, const std::string& path)> save_began;
  std::function<void(Hub&, const std::string& path, const std::optional<Stamp>& left)> save_ended;
  // The folder reader of a checkout root (its number), and the held-paths message to it.
  std::function<std::optional<std::uint64_t>(Hub&, const std::string& root)> reader_of;
  std::function<void(Hub&, const std::string& root, const std::vector<std::string>& paths)> send_held;
  // Starts a named thread (tests make it fail); default: thread::spawn.
  std::function<SysResult<std::thread>(std::string, std::move_only_function<void()>)> spawn;
  // The bodies of the stores and command runs (tests give their own); default: the real ones.
  std::function<specs::stores::StoresDone(const specs::stores::StoresJob&)> perform;
  std::function<specs::stores::CliDone(const specs::stores::StoresJob&)> perform_cli;
  // The check of an attach_spec path (tests hold it); default: check_path in tool mode.
  std::function<specs::paths::Checked(std::string_view, const std::vector<std::filesystem::path>&,
                                      const std::filesystem::path&)>
      check;
  // The shared count of agents' checks; default: the projects'.
  std::function<projects::Checks*(Hub&)> checks;
};

// The plan stores on the hub: what the last runs found of the command, the requests waiting for
// a run, the listed stores whose roots are still being read, and the counters of reads and
// tickets.
struct StoreWaiter {
  std::uint64_t conn = 0;
  std::uint64_t id = 0;
  std::int64_t project = 0;
};
struct StoresPending {
  std::uint64_t generation = 0;
  specs::stores::StoresDone done;
  std::size_t out = 0;
};
struct StoresHub {
  std::optional<specs::stores::Tools> tools;
  std::optional<std::string> version;
  bool lists = false;
  std::optional<std::vector<StoreWaiter>> waiters;  // none: no run and no reads under way
  std::uint64_t runs = 0;
  std::uint64_t running = 0;  // the number of the run under way, 0 when none
  std::optional<StoresPending> pending;
  std::uint64_t generation = 0;
  std::uint64_t tickets = 0;
  std::optional<std::vector<store::SpecStoreRow>> rows;  // the store's spec_store rows, once read
};
inline constexpr auto kStoresRequest = std::chrono::seconds(38);
inline constexpr auto kStoreReads = std::chrono::seconds(3);

enum class WriteMark { in_flight, attached, refused_limit, refused };

// The flight standing of one held spec in a project's view.
struct FlightEntry {
  std::optional<std::string> next;  // the id of the next task, while in flight
  bool pinned = false;
  bool in_flight = false;
  bool operator==(const FlightEntry&) const = default;
};
struct Signature {
  std::vector<std::int64_t> flying;  // ascending
  std::optional<std::int64_t> lead;
  bool operator==(const Signature&) const = default;
};
struct View {
  std::optional<std::int64_t> lead;
  std::map<std::int64_t, FlightEntry> entries;
  Signature signature() const;
};
inline constexpr std::int64_t kFlightSeconds = 86'400;

// One waiting task line of a plan: its position, number, identity, wait text and kind.
struct WaitLine {
  std::size_t position = 0;
  std::string number;
  std::string identity;
  std::string text;
  WaitKind kind = WaitKind::review;
};
struct WaitKey {
  std::int64_t project = 0;
  std::int64_t spec = 0;
  std::string number;
  std::string text;
  auto operator<=>(const WaitKey&) const = default;
};
Seams standard_seams();

struct State {
  specs::Due due;
  std::unique_ptr<specs::Pool> pool;
  std::vector<Wait> waits;
  std::vector<Join> joins;
  specs::Specs specs;
  std::map<std::int64_t, Entry> cache;
  std::map<std::int64_t, FileKey> file_keys;
  std::map<std::int64_t, std::vector<plans::Pointer>> pointers;
  std::map<std::int64_t, std::vector<std::string>> held_names;
  std::set<std::pair<std::int64_t, std::string>> wanted_files;  // (link, path) of outside specs
  std::set<std::int64_t> leaf_flags;                            // links whose pointer leaf asks for more
  // Attach on write: by project, the plan paths an agent's write attached, refused or is
  // attaching; a key whose attempt gave nothing is removed, so that a later write tries again.
  std::map<std::int64_t, std::map<std::string, WriteMark>> write_maps;
  std::uint64_t generation = 0;
  std::uint64_t next_row = 1;
  bool links_changed = false;
  std::set<FolderId> spec_folders;
  std::set<FolderId> new_spec_folders;
  std::map<std::string, std::vector<std::pair<std::int64_t, FolderId>>> folders_by_path;
  // Held paths last sent, by checkout root: the reader's number and the sorted list.
  std::map<std::string, std::pair<std::uint64_t, std::vector<std::string>>> held_sent;
  // Flights: the armed expiry deadline (Unix seconds) and the signature last announced, by
  // project; both only in memory.
  std::map<std::int64_t, std::int64_t> flight_deadlines;
  std::map<std::int64_t, Signature> flight_signatures;
  std::optional<Clock::time_point> outside_rearm;
  std::map<std::string, Outside> outside;  // by root text
  // Leaves: being read, to read again after the running read, their last results and users.
  std::set<LeafKey> leaves_reading;
  std::set<LeafKey> leaves_again;
  std::map<LeafKey, std::optional<specs::pointers::Leaf>> leaf_results;
  std::map<LeafKey, std::set<std::pair<std::int64_t, std::int64_t>>> leaf_users;  // (project, spec)
  std::shared_ptr<OutsideTools> outside_tools;
  // Task waits by project, in the store's order, and the title each wait's line had last.
  std::map<std::int64_t, std::vector<store::TaskWaitRow>> waits_by_project;
  std::map<WaitKey, std::string> wait_titles;
  // The copies of spec files the window holds: (link, path) -> "<mtime_ns>:<size>".
  std::map<std::pair<std::int64_t, std::string>, std::string> open_documents;
  std::shared_ptr<filesvc::pending::Writes> journal;
  StoresHub stores;
  // The specs already linked for agents' work, or refused for good: (project, folder, name).
  std::set<std::tuple<std::int64_t, std::string, std::string>> work_attached;
  Seams seams;
};

void plug(Plugs& plugs, Seams seams = standard_seams());
// The daemon's plug: the git status of a newly seen checkout is read through its folder reader.
void plug_standard(Plugs& plugs);
// The specs state of a hub, made on first use.
State& state_of(Hub& hub);

// ---- store and timed work
using TxText = std::string;
template <class T>
using TxWork = std::function<std::expected<T, store::TableWrite>(store::TableTx&)>;
std::expected<void, TxText> spec_tx_void(Hub& hub, bool write, const TxWork<std::monostate>& work);
template <class T>
std::expected<T, TxText> spec_tx(Hub& hub, bool write, const TxWork<T>& work) {
  std::optional<T> out;
  auto done = spec_tx_void(hub, write, [&](store::TableTx& tx) -> std::expected<std::monostate, store::TableWrite> {
    auto r = work(tx);
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return std::monostate{};
  });
  if (!done) return std::unexpected(done.error());
  return std::move(*out);
}

void spec_wait_push(Hub& hub, Clock::time_point deadline, std::move_only_function<void(Hub&)> callback);
void run_waits(Hub& hub, Clock::time_point now);
std::optional<Clock::time_point> next_wait(const State& st);

template <class T>
using Work = std::move_only_function<T()>;
template <class T>
using Then = std::move_only_function<void(Hub&, std::optional<T>)>;
// One slot for the two paths of an offload; whichever takes the continuation first acts.
template <class T>
struct Slot {
  std::mutex m;
  std::optional<Then<T>> then;
  std::optional<Then<T>> take() {
    std::lock_guard lock(m);
    auto out = std::move(then);
    then.reset();
    return out;
  }
};
bool pool_submit(Hub& hub, Lane lane, specs::PoolJob job);
template <class T>
void spec_offload_within(Hub& hub, Clock::duration limit, Lane lane, Work<T> work, Then<T> then) {
  auto slot = std::make_shared<Slot<T>>();
  slot->then.emplace(std::move(then));
  specs::PoolJob job = [slot, work = std::move(work)]() mutable -> std::optional<specs::Deferred> {
    auto result = std::make_shared<T>(work());
    return specs::Deferred([slot, result](Hub& h) mutable {
      if (auto then = slot->take()) (*then)(h, std::move(*result));
    });
  };
  if (pool_submit(hub, std::move(lane), std::move(job))) {
    spec_wait_push(hub, hub.now() + limit, [slot](Hub& h) {
      if (auto then = slot->take()) (*then)(h, std::nullopt);
    });
  } else if (auto then = slot->take()) {
    (*then)(hub, std::nullopt);
  }
}

// ---- where a link's spec lies
SpecFormat format_of(std::string_view text);
const char* format_text(SpecFormat format);
SpecHow how_of(std::string_view text);
std::vector<Checkout> spec_checkouts(Hub& hub, std::int64_t project);
std::optional<Target> spec_target(const store::SpecLink& link, const std::vector<Checkout>& checkouts);
std::optional<std::filesystem::path> spec_folder(Hub& hub, const store::SpecLink& link);
Lane lane_of_link(const store::SpecLink& link);
std::optional<std::string> spec_home_name(const store::SpecLink& link);
std::optional<store::ProjectRow> spec_project(Hub& hub, std::int64_t project);
// The checkout a path lies in, by whole components: the deepest, a later one winning ties.
std::optional<Checkout> checkout_of(const std::vector<Checkout>& checkouts, const std::filesystem::path& path);

// ---- reads
std::optional<std::pair<Lane, specs::ReadJob>> spec_job(Hub& hub, const store::SpecLink& link,
                                                        const std::vector<Checkout>& checkouts);
bool spec_submit_read(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts);
void spec_apply(Hub& hub, std::int64_t link, specs::ReadOutcome outcome);
void specs_joined(Hub& hub, std::int64_t link, std::uint64_t generation);
void specs_joins_run(Hub& hub, std::optional<Clock::time_point> now);
// Submits due reads: the links Due says are ready, when they are still open.
void submit_due(Hub& hub, Clock::time_point now);

// ---- heads
SpecHead spec_head(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts,
                   const std::vector<store::SpecLink>& open);
SpecHead spec_head_ended(const store::SpecLink& link);
std::optional<std::pair<std::vector<SpecRow>, std::uint32_t>> spec_rows(Hub& hub, std::int64_t link);
SpecList spec_heads(Hub& hub, std::int64_t project);

// ---- links and announcements
struct Attached {
  store::SpecLink link;
  bool already = false;
};
struct AttachFail {
  // NoRead: the reads before the attach did not come back.
  enum class Code { Project = 0, Limit = 1, Refused = 2, Store = 3, NoRead = 4 };
  Code code = Code::Store;
  std::string text;  // the store's text for Store
};
struct AttachSpec {
  std::int64_t project = 0;
  SpecFormat format = SpecFormat::openspec;
  std::filesystem::path target;  // absolute
  std::string how = "work";
  std::optional<std::int64_t> agent;
  bool has_plan = false;
};
std::expected<Attached, AttachFail> spec_attach_commit(Hub& hub, const AttachSpec& spec);
void specs_announce_only(Hub& hub, std::int64_t project, const std::vector<std::int64_t>& ids);
void specs_announce(Hub& hub, std::int64_t project, const std::vector<std::int64_t>& ids);
void specs_rescan(Hub& hub);
// The plan a changed repository-relative path belongs to, with its name, added unless the
// same pair is already in `found`.
void specs_work(std::string_view path, std::vector<std::pair<plans::SpecKey, std::string>>& found);
void files_changed_specs(Hub& hub, const std::string& root, const std::vector<std::string>& paths, bool everything);

// ---- the plan turn of the hub loop
// Held paths to the folder readers (after the open links may have changed), joins, due waits,
// flight expiry and due reads, in that order.
void specs_poll(Hub& hub, Clock::time_point now);
// The held paths of every checkout root sent to its reader when the reader or the list changed;
// an empty list is sent once, then the root is forgotten.
void send_held_paths(Hub& hub, const std::vector<store::SpecLink>& open);
// The "tracker_address" string of the settings record, if any.
std::optional<std::string> tracker_address(Hub& hub);
// The link a project holds under an id text (optional sign, digits, signed 64-bit); none for
// text that does not parse, a missing link or project, or a link of another project.
std::optional<store::SpecLink> spec_held(Hub& hub, std::int64_t project, std::string_view id);
std::optional<std::int64_t> parse_spec_id(std::string_view text);

// ---- flights
std::int64_t wall_seconds(Hub& hub);
bool spec_touch(Hub& hub, std::int64_t spec, std::int64_t project);
bool spec_is_open(Hub& hub, std::int64_t spec);
std::set<std::size_t> spec_live_held(Hub& hub, std::int64_t spec, const std::vector<plans::Task>& tasks);
struct NextRow {
  std::string number;
  std::optional<std::string> identity;
  std::string text;
  bool operator==(const NextRow&) const = default;
};
std::optional<NextRow> spec_next_row(Hub& hub, std::int64_t spec);
control::Reply spec_pin_reply(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view spec, bool pin);
std::vector<store::SpecLink> spec_flight_links(Hub& hub, std::int64_t project);
View spec_flight_view(Hub& hub, std::int64_t project, const std::vector<store::SpecLink>& links);
void spec_flight_arm(Hub& hub, std::int64_t project);
void spec_flight_changed(Hub& hub, std::int64_t project, std::int64_t spec);
void spec_flight_of_agent(Hub& hub, std::int64_t agent);
void spec_flight_announce(Hub& hub, std::int64_t project);
void spec_flight_expired(Hub& hub, std::int64_t project, std::int64_t deadline);

// ---- task waits
std::vector<WaitLine> lines_of(const std::vector<plans::Task>& tasks, const std::set<std::size_t>& held);
// The number behind "#" or "/pull/" (an optional "+", digits, unsigned 32-bit), if any.
std::optional<std::uint32_t> pull_number(std::string_view text);
// Recomputes the waits of the projects with held links or stored waits; one replace and one
// quiet "specs.waits" per changed project.
void waits_refresh(Hub& hub);
std::vector<store::TaskWaitRow> waits_of(Hub& hub, std::int64_t project);
TaskWaits waits_reply(Hub& hub, std::int64_t project);

// ---- pointers
SpecWorld spec_world(Hub& hub);
// Records the link as a user of the leaves its pointers lead to and reads those not read yet.
void spec_pointer_of(Hub& hub, const store::SpecLink& link, const SpecWorld& world);
// The pointers of an initiative's rows (rows in the order of its cached tasks): each pointer
// with the state of its leaf ("pending" while unread, "text" when no home is known), the held
// specs of open projects that are its target, and whether the target is on the default branch.
void spec_row_pointers(Hub& hub, const store::SpecLink& link, std::vector<SpecRow>& rows);
// The home root of a link that is no longer open: its checkout's spec root, or for a link
// without a folder the deepest home of the world that holds its path; none when neither is found.
std::optional<std::string> spec_detached_home(Hub& hub, const store::SpecLink& link, const SpecWorld& world);
// Removes the plan as a user of every leaf but those in `keep`; a leaf left without users is
// forgotten with its result.
void spec_leaf_users_drop(Hub& hub, std::int64_t project, std::int64_t link, const std::set<LeafKey>& keep);
bool spec_leaf_read(Hub& hub, const LeafKey& key);
void spec_leaf_done(Hub& hub, const LeafKey& key, std::optional<specs::pointers::Leaf> leaf);
// Re-reads the leaves whose change folder holds a changed path (by whole components; plain
// leaves never); no paths: every leaf below the root.
void spec_leaves_changed(Hub& hub, const std::filesystem::path& root, const std::vector<std::string>& paths);
// The specs of every project whose pointers lead to the given links.
std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> spec_pointing(Hub& hub,
                                                                              const std::vector<store::SpecLink>& links);

// ---- outside roots
struct OutsideRoot {
  std::filesystem::path root;
  std::filesystem::path watched;  // the changes folder, or a plain plan's own folder
  bool changes = false;
  bool operator==(const OutsideRoot&) const = default;
};
// The root of a link outside its project's folders, by format: openspec and initiative specs
// three folders up (watching <root>/openspec/changes or <root>/openspec-initiative/changes), a
// plain list two up (one when there is no second) watching its own folder; none when the path
// has too few parents.
std::optional<OutsideRoot> root_of_link(const store::SpecLink& link);
// Due marks for the outside links of a root; arming (one job per root) and dropping a root.
void specs_mark_root(Hub& hub, const std::string& root);
void specs_arm(Hub& hub, const std::string& root);
void specs_drop_root(Hub& hub, const std::string& root);
// The polling's steps: roots kept in step with the open links; roots waiting re-armed at most
// every 5 s.
void outside_roots_step(Hub& hub, const std::vector<store::SpecLink>& open);
void outside_rearm_step(Hub& hub, Clock::time_point now);

// ---- reads and writes of the window
// The folder the files of a plan lie in, from its row: the folder's path joined with the
// plan's, a plain list's own folder, an archived change's entry in "archive" ("<date>-<name>");
// none without the folder row.
std::optional<std::filesystem::path> spec_ended_folder(Hub& hub, std::int64_t project, const store::SpecLink& link);
Clock::duration spec_deadline(Hub& hub);
void list_request(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project);
void rows_request(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project, std::string_view spec);
control::Reply lines_request(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view text, bool initiative);
control::Reply close_request(Hub& hub, std::uint64_t id, std::string_view spec, const std::string& path);
void read_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecPath& req);
void write_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecWrite& req);
void context_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecContext& req);
void spec_written(Hub& hub, std::int64_t project, std::int64_t link, const std::string& path, const Stamp& stamp);
std::optional<Stamp> stamp_of_version(std::string_view version);
// Deletes the temporaries of spec saves a daemon left mid-write (a job on the plan pool).
void clean_spec_journal(Hub& hub);

// ---- spec stores
specs::stores::StoresJob stores_job(Hub& hub);
void stores_fresh(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project);
void stores_done(Hub& hub, std::uint64_t run, specs::stores::StoresDone done);
void stores_finish(Hub& hub, specs::stores::StoresDone done);
void stores_reply(Hub& hub, std::uint64_t conn, std::uint64_t id, std::int64_t project);
specs::stores::Snapshot stores_snapshot(Hub& hub);
void stores_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecsStoresReq& req);
void cli_request(Hub& hub, std::uint64_t conn, std::uint64_t id);
control::Reply stores_stop(Hub& hub, std::uint64_t id, const std::string& ticket);
// The spec_store rows, read from the store on first use and kept until a listing changes them.
std::vector<store::SpecStoreRow> store_rows(Hub& hub);
// A home record of `entries` under `root` for the project: each entry marked held when the
// project holds a link to that spec.
SpecHome home_of(Hub& hub, std::int64_t project, std::string id, HomeKind kind, std::string name,
                 const std::filesystem::path& root, const std::vector<specs::read::Found>& entries);
// The absolute path of an entry of a home: its change folder or its task list.
std::filesystem::path entry_path(const std::filesystem::path& root, const specs::read::Found& entry);

// ---- choosing and attaching specs
void choose_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecChoose& req);
void attach_request(Hub& hub, std::uint64_t conn, std::uint64_t id, const SpecAttach& req);
using AttachResult = std::expected<Attached, AttachFail>;
// Commits the specs whose reads came back (none: no read came back, every result NoRead; a
// false entry: that spec was not found, Refused), then announces the project's new links.
std::vector<AttachResult> spec_attach_many(Hub& hub, std::int64_t project, const std::vector<AttachSpec>& specs,
                                           const std::optional<std::vector<bool>>& prepared);
// Attach on write: the written paths (absolute) that lie in a plan store's root attach their
// spec to the project, once per spec.
void spec_write_map(Hub& hub, std::int64_t agent, const std::vector<std::string>& paths, std::int64_t project);

// ---- the agents' attach_spec tool
// The call: a slot of the shared count (E29 at once when four checks run), the path checked on
// a "project" thread, the plan attached on the hub; E29 when the check does not come back within
// 10 s, E5 when its thread does not start.
void attach_spec_call(Hub& hub, ToolUse& use);
// The work specs' callback of a batch attach: each success, and each refusal for the limit or
// by the store's rule, enters (project, folder, name) in the work-attach set, so that the plan is
// not attached for work again; other failures leave it out.
void work_attached(Hub& hub, std::int64_t project, const FolderId& folder, const std::vector<std::string>& names,
                   const std::vector<AttachResult>& results);
bool work_attach_known(Hub& hub, std::int64_t project, const FolderId& folder, const std::string& name);
// The shared count of agents' spec checks (the claims use it too); none when there is no count.
projects::Checks* spec_checks(Hub& hub);
// The read of a plan that a task claim names: the plan read at its home (read::root_of); I26
// for an archived spec, I17 when its task list is not found.
std::expected<specs::Read, tools::ToolError> peek(SpecFormat format, const std::filesystem::path& path,
                                                 const std::string& text);
// The item of a plan in a tool answer: path, name, format and, with a plan, plan.
tools::J wire(Hub& hub, const store::SpecLink& link, const std::vector<Checkout>& checkouts,
              const std::optional<std::filesystem::path>& found);

// ---- requests answered from the hub's state
control::Reply waits_request(Hub& hub, std::uint64_t id, std::int64_t project);
control::Reply detach_request(Hub& hub, std::uint64_t id, std::int64_t project, std::string_view spec);
// One checked task link: the folder or the plan it lies in and its path's components.
struct Linked {
  std::optional<FolderId> folder;
  std::optional<std::string> spec;
  std::vector<std::string> components;
};
using LinkChecked = std::expected<Linked, LinkReason>;
// The "task.links" reply from the check's results (none: the check gave nothing).
control::Reply task_links_reply(std::uint64_t id, const std::vector<std::string>& hrefs,
                                const std::optional<std::vector<LinkChecked>>& results);

}  // namespace brelk::daemon::specs_hub
