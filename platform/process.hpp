#pragma once
// What another process runs, where it works, who its parents are, and when it exits (/proc
// and pidfd).
//
//   process::path(pid)          the executable's path (/proc/<pid>/exe); a program replaced on
//                               disk keeps its path (the " (deleted)" mark is dropped).
//   process::cwd(pid)           the working folder; ENOENT "no working folder" when empty.
//   process::argv(pid)          the first two argument words, lossy UTF-8; an empty command
//                               line (kernel thread, zombie) gives "" and no second word.
//   process::parent_of(pid)     the parent pid from /proc/<pid>/stat.
//   process::start_time(pid)    when the process started, in clock ticks since boot (field 22
//                               of /proc/<pid>/stat): with the pid, it names one process for good.
//   process::ancestors(pid, n)  the process and its parents, nearest first, at most n, stopping
//                               before pid 1 (nothing for pid 0 or 1), guarded against loops.
//   process::open_exit_queue(pid)   a pidfd that becomes readable when the process exits.
//   process::wait_exit_queue(fd)    waits at most 500 ms; true when the process has exited.
//   process::watch_exit(pid, start, cb)   runs `cb` once on thread "exit-watch-<pid>" when the
//                               process exits; dropping the ExitWatch cancels it (noticed
//                               within 500 ms, and `cb` does not run). With a start time, a pid
//                               that another process holds by now is ESRCH, as a gone one is.
//   process::tracer_of(pid)     the pid tracing the process (TracerPid of /proc/<pid>/status),
//                               0 when none.
//   process::started_with(pid, name)  whether the environment the process was started with
//                               (/proc/<pid>/environ) sets `name`.
//   process::pid_of_pidfd(fd)   the pid a pidfd stands for (its fdinfo); ESRCH once it exited.
//   process::remember_start_umask(mask) / start_umask()
//                               the file-creation mask the program was started with, before
//                               it narrowed its own; 022 until remembered. Files made for the
//                               user (new project files) take the user's mask, not the
//                               daemon's.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::process {

struct Argv {
  std::string first;
  std::optional<std::string> second;
  bool operator==(const Argv&) const = default;
};

void remember_start_umask(mode_t mask);
mode_t start_umask();

SysResult<std::filesystem::path> path(std::uint32_t pid);
SysResult<std::filesystem::path> cwd(std::uint32_t pid);
SysResult<Argv> argv(std::uint32_t pid);
SysResult<std::uint32_t> parent_of(std::uint32_t pid);
SysResult<std::uint64_t> start_time(std::uint32_t pid);
std::vector<std::uint32_t> ancestors(std::uint32_t pid, std::size_t limit);
SysResult<std::uint32_t> tracer_of(std::uint32_t pid);
SysResult<bool> started_with(std::uint32_t pid, std::string_view name);
SysResult<std::uint32_t> pid_of_pidfd(int pidfd);

SysResult<Fd> open_exit_queue(std::uint32_t pid);
bool wait_exit_queue(int queue);

class ExitWatch {
 public:
  explicit ExitWatch(std::shared_ptr<std::atomic<bool>> cancel) : cancel_(std::move(cancel)) {}
  ExitWatch(ExitWatch&&) noexcept = default;
  ExitWatch& operator=(ExitWatch&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  ~ExitWatch() { cancel(); }

 private:
  void cancel() {
    if (cancel_) cancel_->store(true);
  }
  std::shared_ptr<std::atomic<bool>> cancel_;
};

SysResult<ExitWatch> watch_exit(std::uint32_t pid, std::optional<std::uint64_t> start,
                                std::move_only_function<void()> callback);

}  // namespace brelk::process
