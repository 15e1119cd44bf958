#pragma once
// Bounded child processes for the daemon's background work: set-up commands through the login
// shell, gh, curl, openspec, the commands agents ask for. A run blocks the caller's own worker
// thread (never the hub's) and keeps no state beyond the call.
//
//   run_process_until(program, args, env, cwd, limits, slot, input, on_line) -> Ran
//       Starts `program` with `args` in `cwd`, with `env` as its whole environment (nothing of
//       the daemon's own is inherited; a bare program name is searched in the PATH of `env`).
//       The child leads a new session and process group (pgid = pid), starts with default
//       signal dispositions, an empty signal mask and only descriptors 0-2. Standard input is
//       the null device, or a pipe fed with `input`; with a line watcher the pipe stays open
//       until the run ends. The caller's loop wakes at least every 20 ms:
//         - standard output is kept up to `stdout_cap` bytes; a piece that would pass the cap
//           gives WroteTooMuch and the group is killed at once;
//         - standard error keeps its first `stderr_cap` bytes and the rest is read and dropped;
//         - with `on_line`, every complete line of standard output (without its line feed, as
//           lossy UTF-8) is handed over in order; true ends the run as Finished with what was
//           read so far and no code. A last line without a line feed is never handed over;
//         - at `limit` the group gets SIGTERM, after `grace` SIGKILL; the outcome is RanTooLong.
//       At the end the whole group gets SIGKILL whatever happened, while the exited child is
//       still unreaped (it keeps the group id reserved); only then is the child reaped. The
//       output pipes are then drained for at most 250 ms, so a descendant that left the group
//       and holds them cannot keep the caller.
//   ENOENT at the start (no such program, also in the PATH) gives NotThere; any other failure
//   to start (no execute right, a missing working folder) gives DidNotStart.
//
//   ProcessSlot   a locked pair (stopped mark, process id) that lets any thread stop a run.
//                 stop() marks the slot and kills the group of a running child; a run that
//                 starts on a marked slot is killed as soon as its child exists, so a stop asked
//                 before the start is never lost. The mark stays: a slot serves one piece of
//                 work, and every later run on it is stopped too.
//   OutputWatcher the general form of the line watcher: it sees the whole output so far after
//                 each piece (run_watching).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brelk::agents::runner {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RunLimits {
  std::size_t stdout_cap = 0;
  std::size_t stderr_cap = 0;
  std::chrono::nanoseconds limit{0};
  std::chrono::nanoseconds grace{0};
};

class ProcessSlot {
 public:
  // Any thread: stops the run on this slot now, or the next one as soon as it starts.
  void stop();
  bool stopped() const;
  // The runner's side: the child's id right after the start (a marked slot kills it at once),
  // and 0 once the run is over.
  void hold(pid_t pid);
  void release();
  pid_t pid() const;

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  pid_t pid_ = 0;
};
using Slot = std::shared_ptr<ProcessSlot>;
inline Slot new_slot() { return std::make_shared<ProcessSlot>(); }

namespace ran {
struct Finished {
  std::string out;
  std::string err;
  std::optional<int> code;  // present only when the program exited by itself
};
struct WroteTooMuch {};
struct RanTooLong {};
struct NotThere {};
struct DidNotStart {};
}  // namespace ran
using Ran = std::variant<ran::Finished, ran::WroteTooMuch, ran::RanTooLong, ran::NotThere,
                         ran::DidNotStart>;

using LineWatcher = std::function<bool(std::string_view line)>;
using OutputWatcher = std::function<bool(std::string_view output)>;

struct Command {
  std::string program;
  std::vector<std::string> args;
  Pairs env;
  std::filesystem::path cwd;  // empty: the daemon's own
};

Ran run_process_until(std::string program, std::vector<std::string> args, Pairs env,
                      std::filesystem::path cwd, const RunLimits& limits, const Slot& slot,
                      std::optional<std::string> input, LineWatcher on_line);

// `keep_input` keeps the input pipe open after `input` is written, until the run ends.
Ran run_watching(const Command& command, const RunLimits& limits, const Slot& slot,
                 std::optional<std::string> input, OutputWatcher enough, bool keep_input);

// The program a run would start: `program` itself when it holds a "/", else the first
// executable regular file of that name in the PATH of `env`. ENOENT when there is none, EACCES
// when only files without the execute right were found.
std::expected<std::string, int> find_program(const std::string& program, const Pairs& env);

}  // namespace brelk::agents::runner
