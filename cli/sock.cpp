/*
 * Opens a Unix stream socket within a time limit and bounds later reads and writes by one fixed
 * deadline. The connect runs on a non-blocking socket, so that it can retry or poll until its
 * limit, and then makes the socket blocking again, because the send and receive time-outs that
 * bound the transfers have no effect on a non-blocking one. Before each attempt the time-out is
 * set afresh to the time left, and transfer errors are sorted into timed out, ended or other.
 */
#include "cli/sock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

namespace brelk::sock {

namespace {

using std::chrono::milliseconds;

// Whole milliseconds left, rounded up; 0 when the deadline has passed.
long long ms_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<milliseconds>(left).count();
}

// On a blocking socket EAGAIN is how an expired SO_RCVTIMEO or SO_SNDTIMEO shows, so here it means
// that the time ran out, not "try again".
Failure failure_of(int code, std::string_view timeout_text) {
  switch (code) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two numbers differ; a second case label of the same value would be
    // an error.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
      return Failure{std::string(kTimedOut), std::string(timeout_text)};
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
      return Failure{std::string(kEnded), SysError{code, {}}.message()};
    default:
      return SysError{code, {}}.to_failure();
  }
}

}  // namespace

SysResult<Fd> connect(const std::string& path, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the terminating zero, which addr{} already holds: with the 108-byte
  // sun_path of Linux, 107 bytes fit.
  if (path.size() >= sizeof addr.sun_path) return sys_fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.data(), path.size());

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return last_error();
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    const int code = errno;
    // A connect repeated after an interruption may find that the first one has completed, which is
    // success.
    if (code == EISCONN) break;
    if (code == EINTR) continue;
    if (code == EAGAIN) {
      // A Unix listener with a full backlog refuses a non-blocking connect at once instead of
      // starting it, so there is nothing to poll: wait a little and try again.
      const long long left = ms_left(deadline);
      if (left == 0) return sys_fail(ETIMEDOUT);
      std::this_thread::sleep_for(milliseconds(std::min(5LL, left)));
      continue;
    }
    // An interrupted connect goes on by itself; a repeated one then says EALREADY.
    if (code != EINPROGRESS && code != EALREADY) return sys_fail(code);
    pollfd p{fd.get(), POLLOUT, 0};
    for (;;) {
      // Worked out again on each pass, so interruptions cannot stretch the limit. A poll cut short
      // by the INT_MAX cap just goes round once more.
      const long long left = ms_left(deadline);
      if (left == 0) return sys_fail(ETIMEDOUT);
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) return last_error();
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A socket also becomes ready when its connect failed; SO_ERROR tells the two apart.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return last_error();
    if (err != 0) return sys_fail(err);
    break;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return fd;
}

bool Timed::arm(int option, Failure& failed) {
  const long long left = ms_left(deadline_);
  if (left == 0) {
    failed = Failure{std::string(kTimedOut), text_};
    return false;
  }
  timeval tv{};
  // 1,500 ms left becomes 1 s and 500,000 µs.
  tv.tv_sec = static_cast<time_t>(left / 1000);
  tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
  if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) {
    failed = failure_of(errno, text_);
    return false;
  }
  return true;
}

Result<std::size_t> Timed::read_some(char* data, std::size_t n) {
  for (;;) {
    Failure failed;
    // Inside the loop, so a retry after EINTR gets only the time still left.
    if (!arm(SO_RCVTIMEO, failed)) return std::unexpected(failed);
    const ssize_t got = ::recv(fd_, data, n, 0);
    // Zero means that the peer closed its side; it is returned as a count, not as a failure.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(failure_of(errno, text_));
  }
}

// May send less than all the pieces, so the caller has to come back with the rest.
Result<std::size_t> Timed::write_some(std::span<const std::string_view> pieces) {
  std::vector<iovec> iov;
  for (const auto& p : pieces) {
    if (p.empty()) continue;
    // sendmsg refuses more than IOV_MAX pieces; those beyond it are left out of the returned
    // count.
    if (iov.size() == IOV_MAX) break;
    iov.push_back(iovec{const_cast<char*>(p.data()), p.size()});
  }
  // Nothing to send succeeds even after the deadline, since arm is not reached.
  if (iov.empty()) return std::size_t{0};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = iov.size();
  for (;;) {
    Failure failed;
    if (!arm(SO_SNDTIMEO, failed)) return std::unexpected(failed);
    const ssize_t put = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno != EINTR) return std::unexpected(failure_of(errno, text_));
  }
}

bool ended(const Failure& f) { return f.kind == kEnded || f.kind == io::kUnexpectedEof; }

}  // namespace brelk::sock
