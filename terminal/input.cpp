/*
 * Carries typed bytes to a shell's terminal and wakes the output drain when something is asked of
 * it. Pieces enter a bounded queue, or go straight to the terminal when nothing is ahead of them,
 * and run_input writes the rest in order on its own thread. The queue has its own mutex, while
 * Wake has none and relies on its caller's lock.
 */
#include "terminal/input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brelk::terminal {

bool InputQueue::push(std::string bytes) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queued_ + bytes.size() > limit_) return false;
    queued_ += bytes.size();
    pieces_.push_back(std::move(bytes));
  }
  cv_.notify_all();
  return true;
}

InputQueue::Taken InputQueue::push_or_write(std::string bytes, int fd, bool& wrote_enter) {
  wrote_enter = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queued_ + bytes.size() > limit_) return Taken::Refused;
    std::size_t done = 0;
    // Both checks are needed for order: an empty queue is not enough while the input thread is
    // still writing the piece it took. The mutex is held during the write, so no other piece can
    // slip in between.
    if (fd >= 0 && pieces_.empty() && !writing_) {
      while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
      // Only the bytes written here count. If "ls" of "ls\r" gets through, this is false, and the
      // queued "\r" is reported by run_input later.
      wrote_enter = std::string_view(bytes).substr(0, done).find('\r') != std::string_view::npos;
      if (done == bytes.size()) return Taken::Written;
    }
    bytes.erase(0, done);
    queued_ += bytes.size();
    pieces_.push_back(std::move(bytes));
  }
  cv_.notify_all();
  return Taken::Queued;
}

// Calling pop again is what marks the previous piece as finished, so the queue supports a single
// consumer. Closing wins over pieces that still wait.
std::optional<std::string> InputQueue::pop() {
  std::unique_lock lock(mutex_);
  writing_ = false;  // the piece taken before is written (or its write failed)
  for (;;) {
    if (closed_) return std::nullopt;
    if (!pieces_.empty()) {
      std::string piece = std::move(pieces_.front());
      pieces_.pop_front();
      queued_ -= piece.size();
      writing_ = true;
      return piece;
    }
    cv_.wait(lock);
  }
}

void InputQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pieces_.clear();
    queued_ = 0;
  }
  cv_.notify_all();
}

std::size_t InputQueue::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The terminal is full while its program is busy: wait for room, never drop the piece.
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, -1);
      if (r < 0 && errno != EINTR) return false;
      if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return false;
      continue;
    }
    // A write that returns 0 sets no errno, so one is given for callers that read it.
    if (n == 0) errno = EIO;
    return false;
  }
  return true;
}

void run_input(Fd fd, InputQueue& queue, const std::function<void()>& on_enter) {
  if (!fd) return;
  while (auto piece = queue.pop()) {
    if (!write_all(fd.get(), *piece)) break;
    if (on_enter && piece->find('\r') != std::string::npos) on_enter();
  }
}

namespace wake {

Result<Pipe> pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail("io", std::strerror(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

bool drain(int read_fd) {
  char buf[64];
  for (;;) {
    ssize_t n = ::read(read_fd, buf, sizeof buf);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace wake

bool Wake::pending() const {
  return pending_.ending || pending_.attach || !pending_.probes.empty() || pending_.pressed;
}

// Writes a byte only when the first request arrives. Callers must therefore read pending() before
// they add theirs: a probe followed by a press before take() costs one byte.
void Wake::wake_if(bool was_pending) {
  if (was_pending || !write_) return;
  const char byte = 0x01;
  while (::write(write_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

void Wake::probe(std::uint64_t token) {
  bool was = pending();
  pending_.probes.push_back(token);
  wake_if(was);
}

void Wake::press(Clock::time_point when) {
  bool was = pending();
  pending_.pressed = when;
  wake_if(was);
}

void Wake::end() {
  bool was = pending();
  pending_.ending = true;
  wake_if(was);
}

void Wake::want_attach() {
  bool was = pending();
  pending_.attach = true;
  wake_if(was);
}

// Clearing everything at once makes the next request count as the first again, so it writes a new
// wake byte.
Wake::Pending Wake::take() { return std::exchange(pending_, Pending{}); }

void Wake::reset(Fd write_end) {
  write_ = std::move(write_end);
  pending_ = Pending{};
}

}  // namespace brelk::terminal
