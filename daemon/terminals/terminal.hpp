#pragma once
// One terminal of the daemon: its scrollback, its stream position, the windows attached to it,
// its title state and, while a shell runs, the shell with the three threads that serve it.
//
//   Terminal::make(id, scrollback, next, owner)   no shell, generation 0, 80 x 24.
//   adopt(spawned, facts, leader)   installs a started shell: threads "drain-{id}", "input-{id}",
//                                   "wait-{id}". On failure the Spawned comes back unchanged.
//   attach(conn, sink, known)       stream start + replay item, then live output: every byte
//                                   reaches the window exactly once (same lock as publishing).
//   detach / input / resize / probe / seen / title / clear
//   stop(timing)                    HUP/TERM/KILL of the shell's groups, then end_shell(false).
//   end_shell(delete)               takes the shell out; thread "end-{id}" joins the drain, closes
//                                   input and drops the master. close_shell / delete_scrollback.
//   queries: running, shell_pid, tty, generation, next_offset, oldest, search_view,
//            first_prompt_passed, size, sizes (the size history of the kept output).
//
// Threads hold only weak references: the terminal goes when its last handle goes. The Owner hears
// of exits, title changes, probe answers and drain ends; only Owner::log is ever called with the
// terminal's lock held. Sinks are called with the lock held and must not call back.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "protocol/control_terminal.hpp"
#include "protocol/ids.hpp"
#include "terminal/foreground.hpp"
#include "terminal/input.hpp"
#include "terminal/pty.hpp"
#include "terminal/scrollback.hpp"

namespace brelk::daemon::terminals {

using Clock = std::chrono::steady_clock;

// Output to a window lags once this many bytes of its terminal output wait unread.
inline constexpr std::size_t kLagLimit = 4'194'304;
// The final drain of an ending shell publishes at most this much.
inline constexpr std::size_t kFinalDrain = 4'194'304;

struct ShellExit {
  std::uint32_t pid = 0;
  std::uint32_t code = 0;
  std::optional<std::string> signal;  // "SIGHUP" ...
};

class Owner {
 public:
  virtual ~Owner() = default;
  virtual void shell_exited(const TerminalId& id, ShellExit exit) = 0;
  virtual void log(std::string_view line) = 0;
  virtual void changed(const TerminalId& id) = 0;
  virtual void probed(const TerminalId& id, std::uint64_t token, terminal::Probed answer) = 0;
  virtual void drain_ended(const TerminalId& id, std::uint64_t generation) = 0;
};

namespace item {
struct Output {
  TerminalId terminal;
  std::shared_ptr<const std::string> data;
  std::uint64_t position = 0;
};
struct StreamStart {
  TerminalId terminal;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool whole = false;
};
struct Replay {
  TerminalId terminal;
  terminal::Replay replay;
  std::move_only_function<void()> then;  // run after the whole replay was written
};
struct Reset {
  TerminalId terminal;
  std::uint64_t position = 0;
};
}  // namespace item
using Item = std::variant<item::Output, item::StreamStart, item::Replay, item::Reset>;

class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::size_t queued() const = 0;
  virtual bool push(Item item) = 0;
};

struct ShellFacts {
  std::string name;
  std::optional<std::string> nonce;
};

enum class InputOutcome { Queued, Refused, NoShell };

struct Attached {
  std::uint64_t from = 0;
  std::uint64_t end = 0;
  bool whole = false;
};

struct AdoptFailure {
  terminal::pty::StartError error;
  terminal::pty::Spawned spawned;
};

struct Shared;

class Terminal {
 public:
  static Terminal make(TerminalId id, terminal::Scrollback scrollback, std::uint64_t next_offset,
                       std::shared_ptr<Owner> owner);

  const TerminalId& id() const;

  std::expected<std::uint32_t, AdoptFailure> adopt(terminal::pty::Spawned spawned,
                                                   ShellFacts facts,
                                                   std::shared_ptr<terminal::Leader> leader);
  Result<Attached> attach(std::uint64_t conn, std::shared_ptr<Sink> sink,
                          std::optional<std::uint64_t> known);
  void detach(std::uint64_t conn);
  InputOutcome input(std::string bytes);
  Result<void> resize(std::uint16_t cols, std::uint16_t rows);
  bool probe(std::uint64_t token);
  bool seen();
  terminal::title::Title title() const;
  std::optional<std::string> osc_title() const;
  std::vector<std::filesystem::path> clear();
  terminal::pty::StopRecord stop(const terminal::pty::StopTiming& timing);
  std::optional<std::thread> end_shell(bool remove);
  std::optional<std::thread> close_shell() { return end_shell(false); }
  std::optional<std::thread> delete_scrollback() { return end_shell(true); }

  bool running() const;
  std::optional<std::uint32_t> shell_pid() const;
  std::optional<std::string> tty() const;
  std::uint64_t generation() const;
  std::uint64_t next_offset() const;
  std::optional<std::uint64_t> oldest() const;
  Result<terminal::Replay> search_view() const;
  bool first_prompt_passed(Clock::duration span) const;
  bool integrated() const;
  std::pair<std::uint16_t, std::uint16_t> size() const;
  // The sizes of the kept output, each from its offset on (sizes.hpp).
  std::vector<control::SizeMark> sizes() const;
  std::size_t subs() const;  // attached windows (tests)

  // The state itself (the drain and tests).
  const std::shared_ptr<Shared>& shared() const { return shared_; }

 private:
  explicit Terminal(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace brelk::daemon::terminals
