/*
 * Wraps the system calls for Unix stream sockets so that a handle comes back as an Fd and a
 * failure as a SysResult error. The listener, the accepted streams and the duplicates are made
 * close-on-exec in the same call that creates them, which leaves no moment for a started program
 * to inherit them.
 */
#include "daemon/core/socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "platform/log.hpp"

namespace brelk::daemon {

SysResult<Fd> listen_unix(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path as long as sun_path is refused too, since the last byte must stay zero to end the text.
  if (text.size() >= sizeof(addr.sun_path)) return sys_fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, text.data(), text.size());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return last_error();
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return last_error();
  if (::listen(fd.get(), 128) != 0) return last_error();
  return fd;
}

SysResult<Fd> accept_on(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    // A signal that interrupts the wait is not a failure, so the accept is tried again.
    if (errno == EINTR) continue;
    return last_error();
  }
}

SysResult<Fd> dup_cloexec(int fd) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  return Fd(copy);
}

namespace {
SysResult<void> set_timeout(int fd, int option, Clock::duration span) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
  if (us < 1000) us = 1000;
  timeval tv{};
  // Splits the span as timeval wants it: 1,500 ms becomes 1 second and 500,000 microseconds.
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) != 0) return last_error();
  return {};
}
}  // namespace

SysResult<void> set_read_timeout(int fd, Clock::duration span) {
  return set_timeout(fd, SO_RCVTIMEO, span);
}
SysResult<void> set_write_timeout(int fd, Clock::duration span) {
  return set_timeout(fd, SO_SNDTIMEO, span);
}
void clear_read_timeout(int fd) {
  timeval tv{};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

Clock::duration time_left(Clock::time_point deadline) {
  auto now = Clock::now();
  return deadline > now ? deadline - now : Clock::duration::zero();
}

void AcceptFailures::failed(std::string_view what, const SysError& error) {
  auto now = Clock::now();
  // The first failure is logged with a count of 0. Those of the next 10 s are only counted, and
  // the line after that reports their number.
  if (last_line_ && now - *last_line_ < std::chrono::seconds(10)) {
    ++count_;
  } else {
    log::linef("{} failed: {} ({} more failures since the last line)", what, error.message(),
               count_);
    last_line_ = now;
    count_ = 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace brelk::daemon
