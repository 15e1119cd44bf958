#pragma once
// The terminals' part of the hub. plug_terminals(plugs) fills the routes of the nine "terminal.*"
// requests, the input of terminal frames, the engine's messages (ShellExited, TerminalChanged,
// Probed, DrainEnded), the guarded-removal wait and due step, the restore step of terminals and
// the stop of every shell. The table is the hub's Domains::terminals, read with state(hub).
//
// "terminal.open" and "terminal.new-shell" (open.cpp) check the project and folder, start the
// shell on a thread "resolve-{id}" and decide on its outcome back on the hub thread.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "daemon/core/hub.hpp"
#include "daemon/terminals/questions.hpp"
#include "daemon/terminals/registry.hpp"
#include "protocol/control_terminal.hpp"

namespace brelk::daemon::terminals {

// What a question does once decided. A terminal close is the terminals' own; an unlink or a
// removal brings its own decision, so that all three wait in one queue and are decided in the
// order they came.
struct Asking;
using Decide = std::function<void(Hub&, const Asking&, std::vector<StillRuns>)>;
struct Asking {
  TerminalId terminal;  // the terminal a close ends; unused when `decide` is set
  std::uint64_t conn = 0;
  std::uint64_t request = 0;
  bool confirm = false;
  Decide decide;
};

// A shell start that waits for its resolve thread.
struct PendingStart {
  std::uint64_t conn = 0;
  std::uint64_t request = 0;
  TerminalId terminal;
  std::string what;  // the request, for the log
  Clock::time_point deadline;
};
// How long a start waits for its resolve thread before "the folder does not answer".
inline constexpr std::chrono::seconds kStartWait{4};

// The closes whose threads still stop a shell and delete its segments. A stop waits for them, so
// that a terminal closed just before it leaves no segments behind.
class Closing {
 public:
  // Held by one close's thread; the close ends when it is dropped.
  class Token {
   public:
    explicit Token(std::shared_ptr<Closing> of);
    Token(Token&& other) noexcept = default;
    Token& operator=(Token&&) = delete;
    ~Token();

   private:
    std::shared_ptr<Closing> of_;
  };
  static Token begin(const std::shared_ptr<Closing>& closing);
  // Waits until no close runs or `until` passed; the number still running.
  std::size_t wait_until(std::chrono::steady_clock::time_point until);
  std::size_t running();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
};

struct Table {
  std::map<TerminalId, Entry> entries;
  std::uint64_t seq = 0;
  std::optional<std::uint64_t> boot;
  std::shared_ptr<Owner> owner;
  std::shared_ptr<terminal::Leader> leader;
  terminal::Fault fault;
  Questions<Asking> questions;
  std::vector<TerminalId> stop_waits_for;
  std::set<TerminalId> stopped_running;  // the terminals whose shell ran when the stop began
  std::map<std::uint64_t, PendingStart> starts;
  std::uint64_t next_start = 0;
  std::shared_ptr<Closing> closing = std::make_shared<Closing>();
};

Table& state(Hub& hub);
void plug_terminals(Plugs& plugs);
void plug_open(Plugs& plugs);
// The starts past their deadline: each answered "the folder does not answer".
std::optional<Clock::duration> starts_wait(Hub& hub, Clock::time_point now);
void starts_due(Hub& hub, Clock::time_point now);

// A shell start for an agent's resume: `command` is typed into the shell once it started, and
// `done` learns the outcome at the decision (the terminal, or none when no shell started). The
// request is answered as "terminal.open" / "terminal.new-shell" answer theirs.
struct AgentStart {
  std::string command;
  std::function<void(Hub&, std::optional<TerminalId>)> done;
  // The reply once the terminal opened, when the asking request has its own form of it.
  std::function<control::Reply(Hub&, std::uint64_t request, const TerminalId&)> reply;
};
void terminal_open_from(Hub& hub, std::uint64_t conn, std::uint64_t request, ProjectId project,
                        const FolderId& folder, std::optional<std::string> at, AgentStart start);
void terminal_new_shell_at(Hub& hub, std::uint64_t conn, std::uint64_t request, const TerminalId& terminal,
                           AgentStart start);

// Registers a question: probes every cover whose shell runs; a terminal that is gone or cannot
// be probed counts as idle. The question is decided on a later timer step, in queue order.
void ask_question(Hub& hub, Asking asking, const std::vector<Cover>& covers);
// The covers of the terminals that `of` picks, in id order.
std::vector<Cover> covers_of(Hub& hub, const std::function<bool(const Entry&)>& of);
// The window's question for a running list.
std::vector<control::Asked> asked_of(const std::vector<StillRuns>& running);
// Ends a terminal whose record is gone (or stays, with `keep`): the entry leaves, the windows get
// "terminal.closed", and the shell stops on a thread; the segments go unless `keep`.
void closed_with(Hub& hub, const TerminalId& id, bool keep);

// Writes the entry's record "terminal:{id}"; a failed write is logged.
void save_terminal(Hub& hub, const TerminalId& id);
// "terminal.changed" with the entry's info to every window, when the entry exists.
void send_changed(Hub& hub, const TerminalId& id);

}  // namespace brelk::daemon::terminals
