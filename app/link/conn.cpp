/*
 * Sends frames over one socket, with a lock that keeps frames from different threads from mixing.
 */
#include "app/link/conn.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>

#include <fmt/format.h>

namespace brelk::app::link {

Conn::Conn(Fd socket, std::uint64_t generation) : socket_(std::move(socket)), generation_(generation) {
  timeval limit{};
  // Without a limit, a peer that stops reading could block send for good while it holds the lock.
  limit.tv_sec = kWriteTimeout.count();
  (void)::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

Result<void> Conn::send(const Frame& frame) {
  std::lock_guard lock(write_);
  FdSink sink(socket_.get());
  auto written = write_frame(sink, frame);
  if (written) return {};
  std::fputs(fmt::format("brelk: a write to the background process failed, so the connection closes: {}\n",
                         written.error().message).c_str(), stderr);
  ::shutdown(socket_.get(), SHUT_RDWR);
  // Part of the frame may already be out, so no later frame could be read correctly.
  return written;
}

void Conn::shutdown() {
  std::lock_guard lock(write_);
  ::shutdown(socket_.get(), SHUT_RDWR);
}

}  // namespace brelk::app::link
