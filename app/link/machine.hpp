#pragma once
// The link's state machine: pure, fed one input at a time with the instant it happens at; it
// decides the next state and the outputs for the driver to carry out. No I/O, no clock of its
// own, no threads.
//
// Timers: start (5 s: a hello or readiness overdue gives Hung), retry (1 s: connect again),
// lock wait (5 s after the first "data folder in use" exit gives StateInUse), stop (10 s: a stop
// without an answer gives StopTimeout and shows the window). Crash limit: more than 2 losses
// within 60 s, a daemon process counted once. After a SIGTERM'd daemon (AfterShutdown) the link
// polls for 5 s; then it starts a daemon of its own as after any failed connect.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/link/state.hpp"
#include "protocol/hello.hpp"
#include "protocol/refusal.hpp"

namespace brelk::app::link {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::seconds kStartWait{5};
inline constexpr std::chrono::seconds kRetryWait{1};
inline constexpr std::chrono::seconds kLockWait{5};
inline constexpr std::chrono::seconds kStopWait{10};
inline constexpr std::chrono::seconds kCrashWindow{60};
inline constexpr std::chrono::seconds kAfterShutdownPoll{5};

// The times of recent losses and the daemon processes already counted.
class Crashes {
 public:
  // Counts a loss (once per pid); true when more than 2 lie within the last 60 s.
  bool loss(std::optional<std::uint32_t> pid, Instant now);
  // Drops losses 60 s or more old; how many remain.
  std::size_t recent(Instant now);
  void clear();

 private:
  std::deque<Instant> times_;
  std::set<std::uint32_t> pids_;
};

// Commands of the UI side.
enum class Command : std::uint8_t {
  retry = 0,          // after the crash limit
  restart = 1,        // an older daemon
  stop_other = 2,     // the daemon that refused this app
  stop_hung = 3,
  quit_and_stop = 4,
  try_again = 5,      // the stop that timed out
  quit_anyway = 6,    // after a quit's stop timed out
};

// The daemon's end causes, as the frame reader reports them.
enum class EndCause : std::uint8_t { request = 0, sigterm = 1, none = 2 };

namespace in {
struct Start {};
struct ConnectFailed {};
// The kernel's word for the process on the other end (the one that listens), when it gives one.
struct Connected {
  std::optional<std::uint32_t> pid;
};
struct Hello {
  std::uint32_t protocol = 0;
  std::uint32_t pid = 0;
  BuildId build;
};
struct Refused {
  std::string path;  // the refusing daemon's program
};
struct Ended {
  EndCause cause = EndCause::none;
};
struct Spawned {
  std::uint32_t pid = 0;
};
struct SpawnFailed {};
struct Ready {};
struct Exited {
  std::uint32_t pid = 0;
  int code = 0;
  std::optional<StartRefusal> refusal;
};
struct StopOtherDone {};
struct HungStopDone {};
struct Tick {
  std::optional<std::uint32_t> lock_pid;
};
struct Command {
  link::Command code;
};
}  // namespace in

using Input = std::variant<in::Start, in::ConnectFailed, in::Connected, in::Hello, in::Refused, in::Ended,
                           in::Spawned, in::SpawnFailed, in::Ready, in::Exited, in::StopOtherDone, in::HungStopDone,
                           in::Tick, in::Command>;

namespace out {
struct Publish {
  link::State state;
  bool operator==(const Publish&) const = default;
};
struct Connect {
  bool operator==(const Connect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct Spawn {
  bool operator==(const Spawn&) const = default;
};
struct SendStop {
  bool operator==(const SendStop&) const = default;
};
struct StopOther {
  bool operator==(const StopOther&) const = default;
};
struct StopHung {
  std::uint32_t pid = 0;
  bool operator==(const StopHung&) const = default;
};
struct ShowWindow {
  bool operator==(const ShowWindow&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
}  // namespace out

using Output = std::variant<out::Publish, out::Connect, out::Disconnect, out::Spawn, out::SendStop, out::StopOther,
                            out::StopHung, out::ShowWindow, out::Quit>;

struct MachineConfig {
  std::string log_path;  // logs/daemon.log in the data folder
  std::string data_dir;
  BuildId build;         // this app's
};

class Machine {
 public:
  explicit Machine(MachineConfig config) : config_(std::move(config)) {}

  // One input at `now`; the outputs in order, a Publish of the new state first when it changed.
  std::vector<Output> feed(const Input& input, Instant now);

  const State& state() const { return state_; }
  // The instant of the next timer: start, retry, stop, then lock wait + 5 s (not while
  // StateInUse); on equal instants the earlier one in this order.
  std::optional<Instant> deadline() const;
  bool live() const { return live_; }

 private:
  void step(const Input& input, Instant now, std::vector<Output>& out);
  void connect_failed(Instant now, std::vector<Output>& out);
  void ended(EndCause cause, Instant now, std::vector<Output>& out);
  void exited(const in::Exited& e, Instant now, std::vector<Output>& out);
  void tick(const in::Tick& t, Instant now, std::vector<Output>& out);
  void command(Command code, Instant now, std::vector<Output>& out);
  void hello(const in::Hello& h);
  // Counts a loss; at the limit the state becomes CrashLimit and the start and retry timers end.
  bool lost(Instant now, std::optional<std::uint32_t> pid);
  // Refused, CrashLimit, CannotStart, Stopping or StopTimeout: states that nothing retries.
  bool settled() const;

  MachineConfig config_;
  State state_{st::Connecting{}};
  Crashes crashes_;
  bool child_alive_ = false;
  std::uint32_t child_pid_ = 0;
  bool spawn_pending_ = false;
  std::optional<std::uint32_t> hello_pid_;
  // The listening process of the live connection: a connection lost before its hello is that
  // daemon's loss, so a daemon that dies with such a connection is counted once, not twice.
  std::optional<std::uint32_t> peer_pid_;
  // This app's child whose connection ended without an announcement: its loss is counted at
  // its exit, whatever the exit code.
  std::optional<std::uint32_t> unannounced_end_;
  bool live_ = false;
  bool after_shutdown_ = false;
  std::optional<Instant> after_shutdown_since_;
  std::optional<StopKind> stop_;
  std::optional<Instant> start_timer_;
  std::optional<Instant> retry_timer_;
  std::optional<Instant> lock_wait_;
  std::optional<Instant> stop_timer_;
};

}  // namespace brelk::app::link
