/*
 * Turns SIGTERM into a byte on a pipe, so that an ordinary thread can react outside the handler.
 * The write end is stored before the handler is installed.
 */
#include "platform/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace brelk::signals {

namespace {
std::atomic<int> g_write_end{-1};
// A handler may only touch atomics that are lock-free.
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

void on_sigterm(int) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const int fd = g_write_end.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

SysResult<Fd> watch_sigterm() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return last_error();
  Fd read_end(ends[0]);
  const int flags = ::fcntl(ends[1], F_GETFL);
  // A full pipe must not block the handler; a byte dropped then is no loss, as unread ones already
  // wake the reader.
  if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(ends[1]);
    return sys_fail(code);
  }
  g_write_end.store(ends[1]);
  struct sigaction action {};
  action.sa_handler = on_sigterm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0) return last_error();
  return read_end;
}

bool wait(int read_end) {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(read_end, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

}  // namespace brelk::signals
