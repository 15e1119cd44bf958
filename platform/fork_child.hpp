#pragma once
// What a child of the daemon does between fork and exec, and how the parent hears of a start
// that failed before the exec. The child side makes only async-signal-safe calls.
//
//   fork_child::block_all(old)      the parent, before the fork: every signal blocked, so that no
//                                   handler of the daemon runs in the child (restore `old` after).
//   fork_child::reset_signals()     the child: every disposition back to its default, none blocked.
//   fork_child::keep_std_and(fd)    the child: every descriptor above 2 closed but `fd` (the
//                                   report pipe, which is close-on-exec).
//   fork_child::die(report, stage)  the child: writes {stage, errno} to the report pipe, ends with
//                                   status 127.
//   fork_child::read_report(fd)     the parent: the {stage, errno} the child wrote, or none when
//                                   the exec closed the pipe.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace brelk::fork_child {

inline void block_all(sigset_t& old) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
}

inline void reset_signals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

inline void keep_std_and(int fd) {
  if (fd > 3) ::close_range(3, fd - 1, 0);
  ::close_range(fd + 1, ~0U, 0);
}

[[noreturn]] inline void die(int report, int stage) {
  int msg[2] = {stage, errno};
  ssize_t ignored = ::write(report, msg, sizeof msg);
  (void)ignored;
  ::_exit(127);
}

inline std::optional<std::pair<int, int>> read_report(int fd) {
  int msg[2] = {0, 0};
  ssize_t got;
  do {
    got = ::read(fd, msg, sizeof msg);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof msg)) return std::nullopt;
  return std::pair{msg[0], msg[1]};
}

}  // namespace brelk::fork_child
