#pragma once
// The window app's handle on the daemon. One Link per app; copies share one Shared record.
// The "brelk-link" thread runs the Driver (the state machine and its outputs), each connection
// has its "brelk-link-read" thread, and "brelk-input" writes terminal input.
//
//   Link::start(config, events)  the link, or the error of a thread start; the driver begins
//                                with Start (connect, else start the daemon).
//   ask(request, limit)          one request on the current connection and its reply: the
//                                value, the daemon's failure, or the link's own failure (code
//                                "error"): no connection, the connection closed (with the
//                                write's error when the request could not be written), or no
//                                answer within the limit (the waiter is then removed; a late
//                                reply is dropped).
//   list(limit)                  "project.list": the list goes to Events::projects; "ok", or
//                                "older" when the daemon does not know the request.
//   terminal_list(limit)         "terminal.list": the daemon's terminals.
//   attach(t, from, token, sink) output of a terminal from an offset to a sink (replacing an
//                                earlier attach of it), then "terminal.attach".
//   detach(t, token)             only the attach of that token; "terminal.detach" when one
//                                was removed and a connection is up.
//   ack(t, offset)               the UI has consumed output up to offset; a stalled terminal
//                                attaches again once all it received is consumed.
//   input(t, bytes)              on the input thread, as Input frames; dropped without a
//                                connection.
//   write_dropping(name, body, drop)  a kept record written through the daemon; writes of one
//                                name coalesce (every caller gets the answer of the newest), and
//                                pending writes are sent again on every new connection.
//   flush(limit)                 true once no write is pending (within the limit).
//   layout(limit)                the layout of the current connection, or none when it does not
//                                come (within the limit, or in a state where none will).
//   focus(on)                    whether the main window has the focus: kept for every new
//                                connection, and told to the daemon by the link thread (never
//                                written on the caller's thread) when a connection is up.
//   state(), notices(), log_path(), command(c)
//   stop()                       closes the queues and waits for the driver to end (its
//                                connection is shut down); for the tests and the app's end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/codec/codec.hpp"
#include "app/link/conn.hpp"
#include "app/link/events.hpp"
#include "app/link/machine.hpp"
#include "app/link/queue.hpp"
#include "app/link/spawn.hpp"
#include "app/link/state.hpp"
#include "platform/failure.hpp"
#include "protocol/control_layout.hpp"
#include "protocol/control_terminal.hpp"
#include "protocol/hello.hpp"

namespace brelk::app::link {

using codec::ThreadError;

inline constexpr std::string_view kNoConnection = "the window app has no connection to the background process";
inline constexpr std::string_view kClosed = "the connection to the background process closed";
inline constexpr std::string_view kNoAnswer = "the background process did not answer";
inline constexpr std::string_view kPanesFirst =
    "the link writes a pane layout only after a list of the terminals on this connection";
inline constexpr std::string_view kStagesFirst =
    "the link writes a stage layout only after a list of the terminals on a connection whose layout held stages";
// Output in flight to one terminal's view beyond which the link drops output until it catches up.
inline constexpr std::uint64_t kInFlightBound = 2'097'152;

struct Config {
  std::filesystem::path data_dir;
  std::filesystem::path daemon;  // brelk-daemon beside the running app
  Environment env;               // what the daemon is started with (BRELK_READY_FD added)
  BuildId build;
  // The standard configuration: the data folder of HOME, the daemon beside /proc/self/exe,
  // this process's environment and build.
  static Result<Config> standard();
};

// What the connection reader reports to the driver.
namespace read {
struct Hello {
  brelk::Hello hello;
};
struct Refusal {
  hello::Refusal refusal;
};
struct Ended {
  EndCause cause = EndCause::none;
};
}  // namespace read

struct ReadMsg {
  std::uint64_t generation = 0;
  std::variant<read::Hello, read::Refusal, read::Ended> what;
};
struct SpawnMsg {
  std::uint32_t pid = 0;
  ChildEvent event = ChildEvent::not_ready;
  int code = 0;
};
struct StopOtherMsg {};
struct HungStopMsg {};
// The window's focus changed while connected: the link thread tells the daemon.
struct FocusMsg {};

using Msg = std::variant<Input, ReadMsg, SpawnMsg, StopOtherMsg, HungStopMsg, FocusMsg>;

// One answer for one waiting caller; closed when none will come.
template <class T>
class Answer {
 public:
  void put(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_ || closed_) return;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The answer; none when closed or at the limit (`closed` tells which).
  std::optional<T> wait_for(std::chrono::milliseconds limit, bool& closed) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return value_ || closed_; });
    closed = !value_ && closed_;
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool closed_ = false;
};

using AskResult = std::expected<json::Value, ThreadError>;
enum class Listed { ok, older };
using ListResult = std::expected<Listed, ThreadError>;
using TerminalsResult = std::expected<std::vector<control::TerminalInfo>, ThreadError>;
using WriteAnswer = std::expected<codec::WriteResult, std::string>;

namespace wait {
struct Ask {
  std::shared_ptr<Answer<AskResult>> answer;
};
struct List {
  std::shared_ptr<Answer<ListResult>> answer;
};
struct Terminals {
  std::shared_ptr<Answer<TerminalsResult>> answer;
};
struct Write {
  std::string name;
};
struct Layout {};
struct Projects {};
struct Reattach {
  TerminalId terminal;
};
struct Focus {};
}  // namespace wait
using Waiter = std::variant<wait::Ask, wait::List, wait::Terminals, wait::Write, wait::Layout, wait::Projects,
                            wait::Reattach, wait::Focus>;

// Where a terminal's output goes: the stream's messages as app/link/channel.hpp writes them
// (output, stream start, ended), in the order the daemon sent what they carry.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void message(std::string bytes) = 0;
};

struct Attach {
  std::optional<std::uint64_t> from;
  std::shared_ptr<Sink> sink;
  std::uint64_t received = 0;  // handed to the sink up to here
  std::uint64_t acked = 0;     // consumed by the UI up to here
  std::uint32_t token = 0;
  bool stalled = false;        // output dropped until the UI catches up and it attaches again
  bool waiting_start = true;   // output dropped until the daemon's stream start
  bool started = false;        // a stream start came: gaps in the output are reported
};

struct PendingWrite {
  std::optional<std::uint64_t> sent;  // the request that carries `body`
  std::string body;
  std::vector<std::shared_ptr<Answer<WriteAnswer>>> waiters;
  std::optional<std::string> drop;
};

// The state shared by the link's threads and its callers, under Shared::mutex.
struct Inner {
  std::optional<control::LayoutBodies> layout;
  std::vector<control::Notice> notices;
  std::optional<State> state;
  bool layout_gone = false;
  std::map<std::uint64_t, Waiter> waiters;
  std::map<TerminalId, Attach> attaches;
  std::shared_ptr<Conn> conn;
  std::uint64_t generation = 0;  // the driver's current one; readers of others are ignored
  std::map<std::string, PendingWrite> writes;
  bool projects_listed = false;
  bool terminals_listed = false;
  bool panes_ready = false;
  bool stages_ready = false;
  bool focused = false;
};

// Which connection flags were set when they were cleared.
struct ClearedFlags {
  bool lists = false;
  bool panes = false;
  bool stages = false;
};

class Shared {
 public:
  Shared(Config config, std::shared_ptr<Events> events)
      : config(std::move(config)), events(std::move(events)) {}

  const Config config;
  const std::shared_ptr<Events> events;

  // One message for the driver; dropped once the driver has ended.
  void post(Msg msg) { driver.send(std::move(msg)); }
  // Called by the reader and the driver when a connection of this generation ended.
  void connection_ended(std::uint64_t generation);
  // With the lock held: writes one request with a new id, its waiter registered first. The id,
  // or the failure (the waiter removed).
  std::expected<std::uint64_t, ThreadError> send_request(const codec::Request& request, Waiter waiter);
  // With the lock held: writes the pending write of `name`.
  void send_write(const std::string& name);
  // With the lock held: attaches a stalled terminal again once the UI consumed all it got.
  void attach_again(const TerminalId& terminal);
  // With the lock held: fails the pending pane and stage writes and clears the connection
  // flags; which were set.
  ClearedFlags clear_flags();
  // Without the lock: the events of cleared flags.
  void raise(const ClearedFlags& flags);

  Queue<Msg> driver;
  std::shared_ptr<Queue<std::pair<TerminalId, std::string>>> input =
      std::make_shared<Queue<std::pair<TerminalId, std::string>>>();
  std::mutex mutex;  // guards inner
  Inner inner;
  std::condition_variable changed;  // after every reply, state change and connection end
  std::atomic<std::uint64_t> next_id{1};
};

class Link {
 public:
  static Result<Link> start(Config config, std::shared_ptr<Events> events);

  AskResult ask(const codec::Request& request, std::chrono::milliseconds limit) const;
  ListResult list(std::chrono::milliseconds limit) const;
  TerminalsResult terminal_list(std::chrono::milliseconds limit) const;
  std::expected<void, ThreadError> attach(const TerminalId& terminal, std::optional<std::uint64_t> from,
                                          std::uint32_t token, std::shared_ptr<Sink> sink) const;
  std::expected<void, ThreadError> detach(const TerminalId& terminal, std::uint32_t token) const;
  void ack(const TerminalId& terminal, std::uint64_t offset) const;
  void input(const TerminalId& terminal, std::string_view bytes) const;
  std::shared_ptr<Answer<WriteAnswer>> write_dropping(const std::string& name, std::string body,
                                                      std::optional<std::string> drop) const;
  bool flush(std::chrono::milliseconds limit) const;
  std::optional<control::LayoutBodies> layout(std::chrono::milliseconds limit) const;
  void focus(bool on) const;

  std::optional<State> state() const;
  std::vector<control::Notice> notices() const;
  void command(Command code) const;
  std::string log_path() const;
  void stop();

  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<std::thread> driver_;
  std::shared_ptr<std::thread> input_;
};

}  // namespace brelk::app::link
