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
//   process::ancestors(pid, n)  the process and its parents, nearest first, at most n, stopping
//                               before pid 1 (nothing for pid 0 or 1), guarded against loops.
//   process::open_exit_queue(pid)   a pidfd that becomes readable when the process exits.
//   process::wait_exit_queue(fd)    waits at most 500 ms; true when the process has exited.
//   process::watch_exit(pid, cb)    runs `cb` once on thread "exit-watch-<pid>" when the
//                               process exits; dropping the ExitWatch cancels it (noticed
//                               within 500 ms, and `cb` does not run).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::process {

struct Argv {
  std::string first;
  std::optional<std::string> second;
  bool operator==(const Argv&) const = default;
};

SysResult<std::filesystem::path> path(std::uint32_t pid);
SysResult<std::filesystem::path> cwd(std::uint32_t pid);
SysResult<Argv> argv(std::uint32_t pid);
SysResult<std::uint32_t> parent_of(std::uint32_t pid);
std::vector<std::uint32_t> ancestors(std::uint32_t pid, std::size_t limit);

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

SysResult<ExitWatch> watch_exit(std::uint32_t pid, std::move_only_function<void()> callback);

}  // namespace brelk::process
