/*
 * Turns queued messages into inputs for the state machine and carries out the outputs it returns,
 * one after another on a single thread. Work that may take long, such as stopping another daemon,
 * runs on detached threads that post a message when done, so the machine is fed from this thread
 * alone. A connection comes into use in two steps: connect() opens it and sends the hello, and
 * welcome() shares it with the other threads once the daemon's own hello has arrived. Generation
 * numbers keep late messages of an older connection from being taken for the current one's.
 */
#include "app/link/driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "app/link/helpers.hpp"
#include "app/link/hung.hpp"
#include "app/link/reader.hpp"
#include "app/link/threads.hpp"
#include "cli/sock.hpp"
#include "platform/peer.hpp"
#include "protocol/control_project.hpp"
#include "protocol/paths.hpp"
#include "protocol/pull.hpp"

namespace brelk::app::link {

namespace {

using namespace std::chrono_literals;

// Also bounds how long connect() holds up the link's own thread, which handles no other message
// meanwhile.
constexpr auto kConnectLimit = 1s;
constexpr auto kStopOtherRead = 60s;

void print(const std::string& line) { std::fputs(line.c_str(), stderr); }

std::string socket_path(const Config& config) { return (config.data_dir / "run" / paths::kUiSocket).string(); }

// A file that cannot be opened and a text that does not parse both give none, so the exit is then
// reported without a refusal.
std::optional<StartRefusal> read_refusal(const Config& config) {
  std::ifstream in(config.data_dir / "run" / "daemon.refusal", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto refusal = codec::start_refusal(text);
  if (!refusal) return std::nullopt;
  return std::move(*refusal);
}

// Tells another copy's daemon to stop (the stop is the connection's first frame: no hello) and
// drops what it sends until it closes the connection, fails, or stays silent for 60 s.
void stop_other(const std::string& path) {
  // A failed connect ends the attempt quietly. The calling thread posts StopOtherMsg after every
  // return, so the machine hears the end either way.
  auto fd = sock::connect(path, kConnectLimit);
  if (!fd) return;
  constexpr std::string_view kSilent = "the other background process did not stop";
  {
    // The write has a limit of its own, so the time it takes is not charged to the first read.
    sock::Timed io(fd->get(), sock::Clock::now() + kStopOtherRead, std::string(kSilent));
    if (!write_frame(io, Frame{"", Kind::Stop})) return;
  }
  for (;;) {
    // The limit starts again with each frame: a daemon that still talks is not cut off.
    sock::Timed io(fd->get(), sock::Clock::now() + kStopOtherRead, std::string(kSilent));
    // One result covers a closed connection, a failed read and a passed limit alike, as the caller
    // treats them the same.
    if (!read_frame_limited(io, kMaxBody)) return;
  }
}

}  // namespace

// The machine's configuration is read through shared_, not through the parameter, which has been
// moved from by then. This relies on shared_ being declared before machine_.
Driver::Driver(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)),
      machine_(MachineConfig{(shared_->config.data_dir / "logs" / "daemon.log").string(),
                             shared_->config.data_dir.string(), shared_->config.build}) {}

void Driver::run() {
  for (;;) {
    std::optional<Msg> msg;
    // Asked again on each pass, because any input may have moved the deadline.
    if (auto deadline = machine_.deadline()) {
      bool timed_out = false;
      msg = shared_->driver.recv_until(*deadline, timed_out);
      // Tested before msg: a passed deadline and a closed queue both leave msg empty, and just the
      // latter may end the loop.
      if (timed_out) {
        // The lock file is read at the tick itself, so the machine judges by the pid that stands
        // there now.
        step(in::Tick{read_lock_pid(shared_->config.data_dir)});
        continue;
      }
    } else {
      msg = shared_->driver.recv();
    }
    if (!msg) break;
    handle(std::move(*msg));
  }
  // Also answers requests still waiting on this connection, through connection_ended(), so their
  // callers need not sit out their limits.
  disconnect();
}

void Driver::handle(Msg msg) {
  if (auto* input = std::get_if<Input>(&msg)) {
    step(std::move(*input));
  } else if (auto* spawned = std::get_if<SpawnMsg>(&msg)) {
    switch (spawned->event) {
      case ChildEvent::not_ready:
        break;
      case ChildEvent::ready:
        step(in::Ready{});
        break;
      case ChildEvent::exited: {
        std::optional<StartRefusal> refusal;
        // Exit codes 11, 12 and 13 lead to the refusal file. After another code, such as 1, a file
        // left by an earlier start is ignored.
        if (spawned->code >= 11 && spawned->code <= 13) refusal = read_refusal(shared_->config);
        step(in::Exited{spawned->pid, spawned->code, std::move(refusal)});
        break;
      }
    }
  } else if (std::holds_alternative<StopOtherMsg>(msg)) {
    step(in::StopOtherDone{});
  } else if (std::holds_alternative<HungStopMsg>(msg)) {
    step(in::HungStopDone{});
  } else if (std::holds_alternative<FocusMsg>(msg)) {
    // The message carries no value; the focus is read here under the lock. After several quick
    // changes each message therefore sends the latest one. send_request() needs the lock as well.
    std::lock_guard lock(shared_->mutex);
    if (shared_->inner.conn) {
      (void)shared_->send_request(
          codec::Request::of<control::Name::WindowFocus>(pulls::WindowFocus{shared_->inner.focused}), wait::Focus{});
    }
  } else if (auto* read = std::get_if<ReadMsg>(&msg)) {
    // Readers are detached and may still post after disconnect(). Without this test, the end of an
    // old connection would be fed to the machine as the end of the new one.
    if (!conn_ || read->generation != conn_->generation()) return;  // an older connection's
    if (auto* hello = std::get_if<read::Hello>(&read->what)) {
      // Comes before the step, so that threads woken by the outputs already find the shared
      // connection. With another protocol number the connection stays unshared and requests keep
      // failing for want of one.
      if (hello->hello.protocol == kProtocolVersion) welcome();
      step(in::Hello{hello->hello.protocol, hello->hello.pid, hello->hello.build});
    } else if (auto* refusal = std::get_if<read::Refusal>(&read->what)) {
      step(in::Refused{refusal->refusal.daemon});
    } else if (auto* ended = std::get_if<read::Ended>(&read->what)) {
      step(in::Ended{ended->cause});
    }
  }
}

// Feeds one input, then whatever its outputs add, until nothing is left. carry() puts new inputs
// into work instead of calling step(), so the machine is not entered again while its outputs are
// still being carried out: a Connected from connect() waits until the whole output list is done.
void Driver::step(Input input) {
  std::vector<Input> work{std::move(input)};
  while (!work.empty()) {
    Input next = std::move(work.back());
    work.pop_back();
    for (const auto& output : machine_.feed(next, Clock::now())) carry(output, work);
  }
}

void Driver::publish(const State& state) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->inner.state = state;
    // Ends a wait in Link::layout() early, without a layout.
    shared_->inner.layout_gone = state.waits_end();
  }
  shared_->changed.notify_all();
  // Called after the lock is released: a handler that asks Link::state() would otherwise wait for
  // a mutex this very thread holds.
  shared_->events->state(state);
}

// Results known at once go onto work; those of a child process or a helper thread come back later
// as messages.
void Driver::carry(const Output& output, std::vector<Input>& work) {
  std::visit(
      [&](const auto& o) {
        using O = std::remove_cvref_t<decltype(o)>;
        if constexpr (std::is_same_v<O, out::Publish>) {
          publish(o.state);
        } else if constexpr (std::is_same_v<O, out::Connect>) {
          connect(work);
        } else if constexpr (std::is_same_v<O, out::Disconnect>) {
          disconnect();
        } else if constexpr (std::is_same_v<O, out::Spawn>) {
          // Held weakly, because the child may outlive the link and its callback must not keep
          // Shared alive.
          std::weak_ptr<Shared> weak = shared_;
          auto pid = spawn(shared_->config.daemon, shared_->config.env,
                           [weak](std::uint32_t child, ChildEvent event, int code) {
                             if (auto shared = weak.lock()) shared->post(SpawnMsg{child, event, code});
                           });
          if (!pid) {
            print(fmt::format("brelk: cannot start {}: {}\n", shared_->config.daemon.string(), pid.error().message()));
            work.push_back(in::SpawnFailed{});
          } else {
            work.push_back(in::Spawned{*pid});
          }
        } else if constexpr (std::is_same_v<O, out::SendStop>) {
          // Leaves just this visitor. Without a connection no stop is sent, and the machine gets
          // no input about it.
          if (!conn_) return;
          // A failure pushes no input: Conn::send() has shut the socket down by then, which the
          // reader sees as the end.
          if (auto sent = conn_->send(Frame{"", Kind::Stop}); !sent) {
            print(fmt::format("brelk: cannot send the stop request: {}\n", sent.error().message));
          }
        } else if constexpr (std::is_same_v<O, out::StopOther>) {
          std::weak_ptr<Shared> weak = shared_;
          // The path is taken before the thread starts, so the thread needs Shared only to report
          // back.
          auto started = start_thread("brelk-stop-other", "brelk-stopother", [weak, path = socket_path(shared_->config)] {
            stop_other(path);
            if (auto shared = weak.lock()) shared->post(StopOtherMsg{});
          });
          // Without a thread no message would ever come, so the end is reported here and the
          // machine does not wait for it.
          if (started) started->detach();
          else work.push_back(in::StopOtherDone{});
        } else if constexpr (std::is_same_v<O, out::StopHung>) {
          std::weak_ptr<Shared> weak = shared_;
          auto started = start_thread("brelk-stop-hung", "brelk-stophung", [weak, pid = o.pid] {
            hung::System system;
            const auto result = hung::stop(pid, system);
            print(fmt::format("brelk: Stop It on process {}: {}\n", pid, hung::stopped_name(result)));
            // The outcome goes to the log alone; the machine learns just that the attempt is over.
            if (auto shared = weak.lock()) shared->post(HungStopMsg{});
          });
          if (started) started->detach();
          else work.push_back(in::HungStopDone{});
        } else if constexpr (std::is_same_v<O, out::ShowWindow>) {
          shared_->events->show_window();
        } else if constexpr (std::is_same_v<O, out::Quit>) {
          shared_->events->quit();
        }
      },
      output);
}

// Pushes exactly one input on each path, Connected or ConnectFailed. Connected means that the
// hello went out, not that the daemon has answered it.
void Driver::connect(std::vector<Input>& work) {
  disconnect();
  const std::string path = socket_path(shared_->config);
  if (path.size() > paths::kMaxSocketPath) {
    work.push_back(in::ConnectFailed{});
    return;
  }
  auto fd = sock::connect(path, kConnectLimit);
  if (!fd) {
    work.push_back(in::ConnectFailed{});
    return;
  }
  std::optional<std::uint32_t> listener;
  // Unknown credentials are no failure: Connected then carries no pid.
  if (auto cred = peer::credentials(fd->get())) listener = cred->pid;
  // The reader gets its own descriptor, since Conn owns and closes the first. Both refer to one
  // socket, so Conn::shutdown() still reaches a reader blocked on the duplicate.
  Fd reading(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (!reading) {
    print(fmt::format("brelk: cannot read the connection: {}\n", SysError{errno, {}}.message()));
    work.push_back(in::ConnectFailed{});
    return;
  }
  // Raised before the Conn and the reader take the number, so that both carry the same new one.
  raise_generation();
  auto conn = std::make_shared<Conn>(std::move(*fd), generation_);
  const Hello hello{kProtocolVersion, shared_->config.build, static_cast<std::uint32_t>(::getpid())};
  if (!conn->send(hello.to_frame())) {
    work.push_back(in::ConnectFailed{});
    return;
  }
  auto reader = start_thread("brelk-link-read", "brelk-link-read",
                             [shared = shared_, fd = std::move(reading), generation = generation_]() mutable {
                               read_loop(shared, std::move(fd), generation);
                             });
  if (!reader) {
    conn->shutdown();
    work.push_back(in::ConnectFailed{});
    return;
  }
  reader->detach();
  // Set last, so a failure in any step above leaves conn_ empty.
  conn_ = std::move(conn);
  work.push_back(in::Connected{listener});
}

// Does nothing without a connection, so callers need not ask first. The socket is shut down before
// the shared side is cleared: the input thread may still hold this Conn, and its writes then fail.
void Driver::disconnect() {
  if (!conn_) return;
  auto conn = std::move(conn_);
  conn->shutdown();
  shared_->connection_ended(conn->generation());
  raise_generation();
}

// Raised when a connection opens and when one ends: if generation 3 is replaced, 4 stands while
// none is open and the new one gets 5. The shared copy changes under the lock, as other threads
// may read it.
void Driver::raise_generation() {
  std::lock_guard lock(shared_->mutex);
  shared_->inner.generation = ++generation_;
}

void Driver::welcome() {
  ClearedFlags flags;
  {
    std::lock_guard lock(shared_->mutex);
    Shared& s = *shared_;
    Inner& inner = s.inner;
    // Must precede the sends below, which go through inner.conn and fail while it is empty.
    inner.conn = conn_;
    inner.layout.reset();
    flags = s.clear_flags();
    // clear_flags() has just failed and removed the "panes:" and "stage:" writes, so the remaining
    // ones go again. They go ahead of the layout request, so a daemon that works in order answers
    // with them applied.
    for (const auto& [name, write] : inner.writes) s.send_write(name);
    using control::Name;
    (void)s.send_request(codec::Request::of<Name::LayoutGet>(control::req::LayoutGet{}), wait::Layout{});
    (void)s.send_request(codec::Request::of<Name::ProjectList>(control::req::ProjectList{}), wait::Projects{});
    if (inner.focused) {
      (void)s.send_request(codec::Request::of<Name::WindowFocus>(pulls::WindowFocus{true}), wait::Focus{});
    }
    // A view that asked from 100 and has received up to 250 goes on from 250. One whose stream
    // never started asks from 100 again, or without an offset if it gave none.
    for (auto& [terminal, a] : inner.attaches) {
      // The view keeps its channel across connections: what was handed to it still reaches
      // it, so the stream goes on from there (from where the view asked, before any start).
      // Sent again from the acknowledged offset, the bytes in flight would be drawn twice.
      const std::optional<std::uint64_t> from = a.started ? std::optional(a.received) : a.from;
      a.stalled = false;  // the attach below catches up; no second one for an acknowledgement
      a.waiting_start = true;
      (void)s.send_request(codec::Request::of<Name::TerminalAttach>(control::req::TerminalAttach{terminal, from}),
                           wait::Reattach{terminal});
    }
  }
  // Collected under the lock but told after it, because this calls the window's handlers.
  shared_->raise(flags);
}

}  // namespace brelk::app::link
