#pragma once
// Shells in pseudo-terminals: resolve the program, start it on a new pseudo-terminal, and end its
// process groups.
//
// API (every call blocks; run each on a thread of its own):
//   resolve_shell(path)         -> the program to run, or a StartError (not found / not executable).
//                                  With no path: "/bin/zsh", then "/bin/bash", then "/bin/sh".
//   spawn(spec)                 -> a Spawned (master, child, input descriptor) or a StartError.
//   shell_name(path)            -> the name under which a shell is shown.
//   stop_groups(groups, timing, reap) -> the record of the signals sent (HUP, wait, TERM, wait, KILL).
//   signal_group / foreground_group   -> kill(-group) and tcgetpgrp of the master.
//   end_spawned(spawned, timing)      -> ends a shell that no terminal owns, reaps it.
//   abandon(spawned, timing, log)     -> does the same on a thread "abandon-{pid}".
//
// Every descriptor is close-on-exec; the child starts with default signal dispositions, an empty
// signal mask, and no descriptor other than 0, 1 and 2 (all on the slave side) and, for a shell
// given a nonce, kNonceFd (a pipe that holds the nonce and nothing else).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <expected>
#include <future>
#include <utility>
#include <vector>

#include "terminal/fd.hpp"

namespace brelk::terminal::pty {

// The descriptor on which a shell with the integration finds its nonce (one line), which its
// start file reads and closes at once.
inline constexpr int kNonceFd = 3;

struct ShellSpec {
  std::filesystem::path shell;
  std::vector<std::string> args;  // argument zero first; empty: login shell named by SHELL
  std::filesystem::path cwd;
  int cwd_fd = -1;  // when open: the folder the child enters (fchdir); `cwd` is then its name
  std::vector<std::pair<std::string, std::string>> env;  // the whole environment, in order
  std::optional<std::string> nonce;  // when set: the line on kNonceFd, never in `env`
  std::uint16_t umask = 022;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

enum class StartKind { NotFound, NotExecutable, SpawnFailed };

struct StartError {
  std::filesystem::path shell;
  std::string message;
  StartKind kind = StartKind::SpawnFailed;
};

// The kebab text of a start failure as the terminal's record stores it.
const char* kind_text(StartKind kind);

// How a child ended: exactly one of code and signal is set.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

// The handle of the shell process: waited for once. Not copyable.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept
      : pid_(std::exchange(o.pid_, -1)), status_(std::exchange(o.status_, std::nullopt)) {}
  Child& operator=(Child&& o) noexcept {
    pid_ = std::exchange(o.pid_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
    return *this;
  }
  pid_t pid() const { return pid_; }
  bool exited() const { return status_.has_value(); }
  const std::optional<ExitStatus>& status() const { return status_; }
  // Without blocking: the exit status once the child has ended.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends. A failure of the wait itself (the child reaped elsewhere) gives
  // the error number.
  std::optional<ExitStatus> wait(int* error = nullptr);

 private:
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// A started shell. Exactly one owner; dropping it closes the master and the input descriptor.
struct Spawned {
  std::filesystem::path shell;
  std::optional<std::string> tty;  // the slave's device name
  Fd master;                       // output is read from it; the foreground group is asked of it
  Child child;
  Fd fd;  // a close-on-exec duplicate of the master: the input thread writes to it
  std::uint32_t pid = 0;

  int master_fd() const { return master.get(); }
};

struct StopTiming {
  std::chrono::milliseconds hup_wait{2000};
  std::chrono::milliseconds term_wait{3000};
  std::chrono::milliseconds poll{50};
};

// One entry per signal sent, in the order sent, with the groups it went to.
using StopRecord = std::vector<std::pair<int, std::vector<pid_t>>>;

std::expected<std::filesystem::path, StartError> resolve_shell(
    const std::optional<std::filesystem::path>& path);

std::expected<Spawned, StartError> spawn(const ShellSpec& spec);

std::string shell_name(const std::filesystem::path& path);

StopRecord stop_groups(std::vector<pid_t> groups, const StopTiming& timing,
                       const std::function<void()>& reap);

bool signal_group(pid_t group, int signal);

std::optional<pid_t> foreground_group(int master_fd);

// Sets the size of the terminal (rows, columns; pixel sizes 0).
bool resize(int master_fd, std::uint16_t cols, std::uint16_t rows);

StopRecord end_spawned(Spawned spawned, const StopTiming& timing);

// Ends the shell on a detached thread "abandon-{pid}". The caller need not wait: the returned
// future (tests wait on it) gives the record; none when the thread could not start, in which case
// the group got SIGKILL at once.
std::optional<std::future<StopRecord>> abandon(Spawned spawned, const StopTiming& timing,
                                   std::function<void(std::string_view)> log);

// "[1, 15]": the signal numbers of a record.
std::string signals_text(const StopRecord& record);

}  // namespace brelk::terminal::pty
