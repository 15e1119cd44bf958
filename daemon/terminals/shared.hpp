#pragma once
// The inside of a Terminal: the state under its one lock, and the output drain of a shell.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/terminals/sizes.hpp"
#include "daemon/terminals/terminal.hpp"
#include "terminal/fd.hpp"

namespace brelk::daemon::terminals {

// A one-way signal between threads.
class Flag {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool wait_for(Clock::duration span) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, span, [&] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct Shell {
  std::shared_ptr<Flag> input_done;
  std::optional<std::string> tty;
  std::shared_ptr<const terminal::Fd> master;
  std::shared_ptr<terminal::InputQueue> queue;
  std::thread drain;
  std::uint32_t pid = 0;
  bool direct = false;  // the master is non-blocking: input may be written straight to it

  Shell() = default;
  Shell(Shell&&) = default;
  Shell& operator=(Shell&&) = default;
  // A shell dropped without its end steps: its drain sees the newer generation and stops.
  ~Shell() {
    if (queue) queue->close();
    if (drain.joinable()) drain.detach();
  }
  int master_fd() const { return master ? master->get() : -1; }
};

struct Sub {
  std::shared_ptr<Sink> sink;
  std::uint64_t conn = 0;
  bool lagging = false;
};

struct State {
  explicit State(terminal::Scrollback s) : scrollback(std::move(s)) {}

  std::optional<Shell> shell;
  terminal::Scrollback scrollback;
  std::vector<Sub> subs;
  terminal::Wake wake;
  terminal::title::Title title;
  std::optional<std::string> osc_title;
  std::optional<Clock::time_point> started;
  std::uint64_t next_offset = 0;
  std::uint64_t generation = 0;
  std::uint64_t ends = 0;
  bool write_failed = false;
  bool integrated = false;
  bool delete_pending = false;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  // The size history of the output (sizes.hpp); the first mark is the size the terminal made.
  std::vector<control::SizeMark> sizes;
};

struct Shared {
  Shared(std::shared_ptr<Owner> o, TerminalId i, State s)
      : owner(std::move(o)), id(std::move(i)), state(std::move(s)) {}

  std::shared_ptr<Owner> owner;
  TerminalId id;
  std::mutex mutex;
  State state;

  // Appends a piece at the stream position and hands it to every attached window. Takes the lock.
  void publish(std::string_view bytes);
  void publish_locked(std::string_view bytes);
  // SIGWINCH to the foreground group of a running shell.
  void winch();
  // Deletes the segment files and drops every window (under the lock).
  void delete_now();
};

struct DrainSetup {
  std::weak_ptr<Shared> shared;
  std::shared_ptr<Owner> owner;
  TerminalId id;
  std::uint64_t generation = 0;
  std::shared_ptr<const terminal::Fd> master;
  std::uint32_t pid = 0;
  terminal::Fd wake;
  std::shared_ptr<terminal::Leader> leader;
  std::optional<std::string> nonce;
};

// The body of thread "drain-{id}"; returns after Owner::drain_ended.
void run_drain(DrainSetup setup);

}  // namespace brelk::daemon::terminals
