#pragma once
// The foreground program of a terminal and the title state that it and the prompt marks drive.
//
// Leader       what the kernel says: the terminal's foreground group and its leader's
//              executable path and first two arguments. ProcLeader reads them from
//              tcgetpgrp and /proc.
// Reader       turns a reading into a Foreground (or no program), remembering the last group.
// Pace         when the drain reads the foreground: asked moments, and once a second under output.
// Title        per-terminal state (marks, running program, status); apply() reports view changes.
// probe()      three answers: idle, running with a text, running without a text.
// harness_of() names the agent harness of a foreground program through a lookup by program
//              name that the daemon passes in (the harness registry's by-binary lookup).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminal/marks.hpp"

namespace brelk::terminal {

using Clock = std::chrono::steady_clock;

struct LeaderRead {
  std::optional<std::string> path;   // the executable's path, bytes as the kernel gives them
  std::optional<std::string> argv0;  // bytes
  std::optional<std::string> argv1;  // bytes
};

class Leader {
 public:
  virtual ~Leader() = default;
  virtual std::optional<pid_t> group(int master_fd) = 0;
  virtual LeaderRead leader(pid_t group) = 0;
};

// tcgetpgrp of the master and /proc/<group>/exe and /proc/<group>/cmdline.
class ProcLeader : public Leader {
 public:
  std::optional<pid_t> group(int master_fd) override;
  LeaderRead leader(pid_t group) override;
};

namespace foreground {

struct Foreground {
  std::optional<std::string> name;
  std::optional<std::string> argument;
  std::optional<std::string> executable;
  std::optional<pid_t> group;
  bool operator==(const Foreground&) const = default;
};

std::optional<std::string> last_part(std::string_view text);

class Reader {
 public:
  std::optional<Foreground> read(Leader& leader, int master_fd, pid_t shell_pid);

 private:
  std::optional<pid_t> group_;
  std::optional<std::optional<Foreground>> remembered_;
};

class Pace {
 public:
  static constexpr std::size_t kMaxAsks = 8;
  void ask(Clock::time_point t);
  void saw_output() { output_seen_ = true; }
  // The moment the next reading is due, if any.
  std::optional<Clock::time_point> next(Clock::time_point now) const;
  bool due(Clock::time_point now) const;
  // After a reading at `now`.
  void read_done(Clock::time_point now);
  const std::vector<Clock::time_point>& asks() const { return asks_; }

 private:
  std::vector<Clock::time_point> asks_;
  std::optional<Clock::time_point> last_;
  bool output_seen_ = false;
};

}  // namespace foreground

struct Running {
  std::optional<std::string> name;
  std::optional<std::string> command;
  bool operator==(const Running&) const = default;
};

// What a probe of a terminal answers.
struct Probed {
  enum class Kind { Idle, Running };
  Kind kind = Kind::Idle;
  std::optional<std::string> text;  // for Running: the command or the name, when there is one
  bool operator==(const Probed&) const = default;
};

namespace title {

struct Seen {};
struct NoForeground {};
using Event = std::variant<marks::Mark, Seen, foreground::Foreground, NoForeground>;

struct View {
  bool marks_seen = false;
  std::optional<Running> running;
  std::optional<std::uint8_t> status;
  bool unseen_status = false;
  std::optional<std::string> last_command;
  bool operator==(const View&) const = default;
};

class Title {
 public:
  std::string base;
  std::optional<std::string> last_command;  // trimmed; private to the protocol
  std::optional<std::string> current_command;
  std::optional<std::string> executable;
  std::optional<std::string> osc_title;
  std::optional<Running> running;
  std::optional<std::string> fg_name;
  std::optional<std::string> fg_argument;
  std::optional<pid_t> group;
  std::optional<Clock::time_point> command_started;
  std::uint64_t done_count = 0;
  std::optional<std::uint8_t> status;
  bool marks_seen = false;
  bool prompt_seen = false;
  bool unseen_status = false;

  bool apply(const Event& event, Clock::time_point now);
  View view() const;
  Probed probe(const std::optional<foreground::Foreground>& fg) const;
  Running running_with(const std::optional<std::string>& name,
                       const std::optional<std::string>& argument) const;
};

}  // namespace title

namespace harness {
// Program file name -> the harness's key, or none.
using Lookup = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> harness_of(const std::optional<std::string>& name,
                                      const std::optional<std::string>& argument,
                                      const std::optional<std::string>& executable,
                                      const Lookup& by_binary);
}  // namespace harness

}  // namespace brelk::terminal
