#pragma once
// The hub: the one thread that owns the daemon's state, fed by the ToHub channel.
//
// Life: start-up makes the Hub (Hub::Hub), runs Hub::restore on the main thread, then moves it
// into thread "hub", which runs Hub::run until the stop sequence ends the process.
//
//   Hub::run(rx)            the loop; never returns. One turn (Hub::turn): wait for a message or
//                           the nearest of the 18 wait sources, handle that message and up to 15
//                           more already queued, retry held store writes when due, run the 20
//                           due steps in their fixed order.
//   Hub::handle(message)    applies one message; a stop cause when it asks the daemon to stop.
//   Hub::request(n, req)    the requests the hub answers itself (layout.get, record.write,
//                           notice.close); any other: "the hub decides this request elsewhere".
//   Hub::send_to(target, r) a reply to a connection (targets below 2^62) or to a tool call the
//                           projects keep (2^62 and up).
//   Hub::broadcast_quiet(e) an event to every connection, in connection order.
//   Hub::after_commit(res)  what every store write path calls with the store's result: the log
//                           lines, the notices ("disk-full", "cannot-save") and the "notices" event.
//   Hub::write_record(..)   the hub's checked write of named records (stopping, broken, closed).
//   Hub::write_repair(r, w) logs a repair's notes, then applies its writes at once.
//   Hub::begin_stop / finish_stop   the stop sequence; finish_stop ends the process (status 0).
//                           A requested stop waits for the shells at most 5.5 s (Hooks::
//                           stop_limit); a SIGTERM during it finishes it at once.
//
// HOW A DOMAIN PLUGS IN. Each domain (folders, files, terminals, projects, agents, specs, ...)
// keeps its state as one member of `Domains` (below) and writes its operations as free functions
// or Hub methods in its own files. It plugs them into `Plugs` from one function of its own,
// called by Plugs::standard() (daemon/standard.cpp, which links every domain):
//
//   plugs.routes[Name::FilesList]          its request handlers, one per request name. A handler
//                                          gets (hub, connection, request) and replies with
//                                          hub.send_to. Plugs::answer(name, f) wraps a handler
//                                          that returns its Reply. An empty route answers
//                                          "the daemon does not do this yet" ("not-supported").
//   plugs.waits[WaitSource::FileJobs]      its wait: the time until its earliest deadline, or
//                                          none when nothing is pending. Never zero while its
//                                          due step cannot clear it (the hub would spin).
//   plugs.due[DueStep::FileDeadlines]      its due step, run after every batch of messages, in
//                                          the fixed order of DueStep.
//   plugs.restore[RestoreStep::Terminals]  its step of the restore at start, in RestoreStep order.
//   plugs.wiring                           steps that fill the hooks by which one domain reaches
//                                          another (the agents' calls into the holds, the review
//                                          threads, ...); run once, in order, before the first
//                                          restore step, which may already call through them (or
//                                          before the loop on a hub that runs no restore).
//   plugs.before_loop                      steps run once before the first turn, in order.
//   plugs.messages[message_index<msg::FileDone>()]   the handler of its worker results. The
//                                          core messages (Connected, Request, Input, Disconnected,
//                                          Stop, ShellsEnded) are the hub's own; their slots
//                                          are not used.
//   plugs.connected / disconnected         what it does when a window comes or goes.
//   plugs.input                            the terminals' taking of input bytes.
//   plugs.knows_project                    whether a project exists (record.write's per-project
//                                          names); none known until the projects domain plugs it.
//   plugs.stop_services / shell_stops / close_shells / before_records   its parts of the stop.
//   plugs.settings_written                 what follows a write of the "settings" record.
//   plugs.note_event                       the brief's look at every broadcast event.
//   plugs.project_changes                  told of each status result of a project's folder.
//   plugs.tools[tool_index("attach_spec")] the handler of a checked tool call (ToolUse), given
//                                          the caller's scope; see daemon/core/tool_scope.hpp.
//
// Tests build their own Plugs with fake domains and a fake clock (HubInit::clock), and replace
// the process exit (HubInit::exit).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/to_hub.hpp"
#include "daemon/core/tool_scope.hpp"
#include "platform/hooks.hpp"
#include "protocol/control.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/json.hpp"
#include "store/store.hpp"

namespace brelk::daemon {

using Clock = std::chrono::steady_clock;

// The answer of a request that no part of the daemon handles yet.
inline constexpr std::string_view kNotYet = "the daemon does not do this yet";
// The reply target from which the projects keep tool calls instead of connections.
inline constexpr std::uint64_t kToolTargets = std::uint64_t{1} << 62;

// One notice shown by the window.
using Notice = control::Notice;

// The failure of a hub store write, with the text the window sees.
struct CommitError {
  enum class Kind { CannotSave, Closed, Stopping, Store };
  Kind kind = Kind::Store;
  std::string reason;       // CannotSave
  store::StoreError error;  // Store

  static CommitError cannot_save(std::string reason);
  static CommitError closed();
  static CommitError stopping();
  static CommitError of(store::StoreError e);
  std::string text() const;
};

// What one repair pass found: the store writes and one worded log line per repaired record.
struct Repair {
  std::vector<store::Apply> writes;
  std::vector<std::string> notes;
};

// The 18 wait sources, in the order the loop lists them.
enum class WaitSource : std::uint8_t {
  WriteRetry, PathRequests, AnchorChecks, GuardedRemovals, FileJobs, NameSearches,
  TextSearches, ParkedCalls, Projects, Agents, Pulls, Specs, Holds, Brief, Recap, Triage,
  Snoozes, GitStatus,
};
inline constexpr std::size_t kWaitSources = 18;

// The 20 due steps, in the order they run after every batch of messages.
enum class DueStep : std::uint8_t {
  PathRequests, GuardedRemovals, AnchorJobs, FileDeadlines, NameSearches, TextSearches,
  ParkedCalls, ProjectWaits, Agents, Holds, Snoozes, Triage, AdvanceCalls, AnchorChecks,
  SessionChanges, GitStatus, PullsSpecs, Brief, Recap, Moves,
};
inline constexpr std::size_t kDueSteps = 20;

// The 12 steps of the restore at start, in order.
enum class RestoreStep : std::uint8_t {
  Terminals, Projects, TerminalRepair, WaitingHolds, Avatars, Agents, HiddenAgents,
  HeldThreads, LayoutRecords, InterruptedWrites, ViewedMarks, Anchors,
};
inline constexpr std::size_t kRestoreSteps = 12;

// What the terminals say to input bytes.
enum class InputTaken { Queued, Full, NoShell, Unknown };

struct Plugs {
  using Route = std::function<void(Hub&, std::uint64_t conn, control::Request& request)>;
  using Answer = std::function<control::Reply(Hub&, std::uint64_t conn, control::Request& request)>;
  using Wait = std::function<std::optional<Clock::duration>(Hub&, Clock::time_point now)>;
  using Due = std::function<void(Hub&, Clock::time_point now)>;
  using Step = std::function<void(Hub&)>;
  using Message = std::function<void(Hub&, ToHub& message)>;
  // One blocking stop of one shell, named by its terminal id.
  using ShellStop = std::pair<std::string, std::move_only_function<void()>>;

  std::array<Route, control::kNameCount> routes{};
  std::array<Wait, kWaitSources> waits{};  // the slot of WriteRetry is the hub's own
  std::array<Due, kDueSteps> due{};
  std::array<Step, kRestoreSteps> restore{};
  std::vector<Step> wiring;
  std::vector<Step> before_loop;
  std::array<Message, kMessageKinds> messages{};
  std::vector<std::function<void(Hub&, std::uint64_t conn)>> connected;
  std::vector<std::function<void(Hub&, std::uint64_t conn)>> disconnected;
  std::function<InputTaken(Hub&, const TerminalId&, std::string bytes)> input;
  std::function<bool(Hub&, ProjectId)> knows_project;
  std::function<void(Hub&)> stop_services;
  std::function<std::vector<ShellStop>(Hub&)> shell_stops;  // one blocking stop per shell
  std::function<void(Hub&)> close_shells;
  std::function<void(Hub&)> before_records;
  std::function<void(Hub&)> settings_written;
  std::function<void(Hub&, const control::Event& event)> note_event;
  // Told of each status result of a project's unit (a folder, or a repository found inside
  // one: `repo`) and of each change of a watched project's units, so that other domains (the
  // pull requests) hear of new checkouts and branches.
  std::vector<std::function<void(Hub&, ProjectId, const FolderId&, const std::optional<std::string>& repo)>>
      project_changes;
  // The replies to tool calls a domain keeps (targets from 2^62; see Hub::send_to).
  std::function<void(Hub&, std::uint64_t target, const control::Reply& reply)> tool_replies;
  // The domains' tool handlers, by the tool's index in tools::kToolNames (daemon/core/tool_scope.hpp).
  ToolRoutes tools{};

  // A route that sends the reply `answer` returns to the asking connection.
  void answer(control::Name name, Answer answer);
  template <class M>
  void on(std::function<void(Hub&, M&)> handler) {
    messages[message_index<M>()] = [h = std::move(handler)](Hub& hub, ToHub& m) {
      h(hub, std::get<M>(m));
    };
  }

  // The hub's own requests and every domain that is built, plugged. Defined beside the daemon's
  // main (daemon/standard.cpp): the domains' libraries build on the core, not the other way.
  static Plugs standard();
  // The hub's own requests only (tests add their fake domains to this).
  static Plugs core();
};

namespace terminals {
struct Table;
}
namespace gitstatus {
struct GitStatus;
}
namespace folders_hub {
struct FolderHub;
}
namespace projects {
struct State;
}
namespace specs_hub {
struct State;
}
namespace agents {
struct State;
}
namespace pulls_hub {
struct State;
}
namespace holds {
struct State;
}
namespace brief_hub {
struct State;
}
namespace threads {
struct State;
}

// The domains' state, one member per domain; each domain's issue adds its member here (folders,
// files, terminals, projects, agents, specs, holds, threads, pulls, brief, ...).
struct Domains {
  // The terminal table, made on first use by terminals::state(hub).
  std::shared_ptr<terminals::Table> terminals;
  // The git status service: slots, status threads and the windows' watches (gitstatus::plug).
  std::shared_ptr<gitstatus::GitStatus> git_status;
  // The folder table, the readers and the queued project requests (folders_hub::plug).
  std::shared_ptr<folders_hub::FolderHub> folders;
  // The projects: the job queue, snoozes, recent selections (projects::plug).
  std::shared_ptr<projects::State> projects;
  // The plan folders: due reads, cached reads, their read pool, waits and joins (specs_hub::plug).
  std::shared_ptr<specs_hub::State> specs;
  // The agent table and its timed lists (agents::state(hub)).
  std::shared_ptr<agents::State> agents;
  // The pull requests: the pump's state and the gh worker (pulls_hub::plug).
  std::shared_ptr<pulls_hub::State> pulls;
  // The task holds: the mirror of the holds tables, its timers and queues (holds::plug).
  std::shared_ptr<holds::State> holds;
  // The brief: touches, snapshot timers, watchers and change notices, recap due times
  // (brief_hub::plug).
  std::shared_ptr<brief_hub::State> brief;
  // The review threads: their hub maps and the GitHub write queue (threads::plug).
  std::shared_ptr<threads::State> threads;
};

// What a test's exit seam throws so that the end of the stop leaves the hub's code; the hub's
// catch around each message lets it pass.
struct HubExited {
  int code = 0;
};

struct HubInit {
  std::optional<store::Store> store;
  Hooks hooks;
  std::filesystem::path data_dir;
  std::filesystem::path ui_socket;
  std::filesystem::path daemon_binary;
  std::vector<Notice> notices;
  HubSender tx;
  Plugs plugs = Plugs::core();
  std::function<Clock::time_point()> clock;  // default: the steady clock
  std::function<void(int)> exit;             // default: _exit; a test's may throw
};

class Hub {
 public:
  explicit Hub(HubInit init);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // ---- loop (hub_loop.cpp)
  [[noreturn]] void run(HubReceiver rx);
  // One turn; the number of messages it handled.
  std::size_t turn(HubReceiver& rx);
  // The 18 candidates (plus the stop limit, while stopping) and their smallest.
  std::array<std::optional<Clock::duration>, kWaitSources> waits(Clock::time_point now);
  std::optional<Clock::duration> next_wait(Clock::time_point now);
  void run_due();
  void before_loop();
  static constexpr std::size_t kTurnBudget = 16;

  // ---- dispatch (hub_dispatch.cpp)
  std::optional<StopCause> handle(ToHub message);

  // ---- immediate requests (hub_immediate.cpp)
  control::Reply request(std::uint64_t conn, control::Request request);
  Result<control::LayoutBodies> layout();
  // Writes (and drops) named records through every check of a hub write. True when the write
  // waits in memory.
  std::expected<bool, CommitError> write_record(const store::Record& record, std::string body,
                                                std::optional<store::Record> drop);
  std::expected<void, std::string> close_notice(std::string_view id);

  // ---- fan-out and commit outcomes (hub_fanout.cpp)
  void send_to(std::uint64_t target, const control::Reply& reply);
  // Every event the daemon sends is a control::Event, written by its record.
  void broadcast_quiet(const control::Event& event);
  void send_event(std::uint64_t target, const control::Event& event);
  void after_commit(const store::WriteResult& result);
  bool full_notice_changes();
  // Puts `notice` in the list in place of any of its kind with the same name (a store-corrupt
  // notice names its moved file); true when the list changed.
  bool replace_notice(Notice notice);
  // The CommitError of a store that cannot save: the reason of the first "cannot-save" notice.
  CommitError cannot_save() const;
  control::Event notices_event() const;

  // ---- stop (hub_stop.cpp)
  void begin_stop(StopCause cause);
  [[noreturn]] void finish_stop();
  static void remove_socket(const std::filesystem::path& path);

  // ---- restore (hub_restore.cpp)
  void restore();
  bool write_repair(Repair repair, std::string_view what);

  // ---- state for the domains (hub_state.cpp)
  Clock::time_point now() const { return clock_(); }
  store::Store* store() { return store_ ? &*store_ : nullptr; }
  bool store_broken() const { return store_broken_; }
  void note_write() { last_write_at_ = now(); }
  Clock::time_point last_write_at() const { return last_write_at_; }
  bool stopping() const { return stopping_; }
  std::optional<Clock::time_point> stop_began() const { return stop_began_; }
  const std::vector<Notice>& notices() const { return notices_; }
  const std::map<std::uint64_t, std::shared_ptr<Outbox>>& outboxes() const { return outboxes_; }
  const Hooks& hooks() const { return hooks_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const HubSender& tx() const { return tx_; }
  Domains& domains() { return domains_; }
  const Plugs& plugs() const { return plugs_; }
  Clock::duration write_retry_span() const;
  Clock::duration stop_limit_span() const;

 private:
  void on_connected(msg::Connected& m);
  void on_request(msg::Request& m);
  void on_input(msg::Input& m);
  void on_disconnected(msg::Disconnected& m);
  std::optional<StopCause> on_stop(msg::Stop& m);
  void on_other(ToHub& message);
  void retry_writes();
  bool handle_guarded(ToHub message, std::optional<StopCause>& stop);
  void wire();

  std::optional<store::Store> store_;
  bool store_broken_ = false;
  Clock::time_point last_write_at_;
  Hooks hooks_;
  std::filesystem::path data_dir_;
  std::filesystem::path ui_socket_;
  std::filesystem::path daemon_binary_;
  std::vector<Notice> notices_;
  HubSender tx_;
  Plugs plugs_;
  std::function<Clock::time_point()> clock_;
  std::function<void(int)> exit_;
  std::map<std::uint64_t, std::shared_ptr<Outbox>> outboxes_;
  Domains domains_;
  bool stopping_ = false;
  bool finishing_ = false;
  bool wired_ = false;
  std::optional<Clock::time_point> stop_began_;
};

}  // namespace brelk::daemon
