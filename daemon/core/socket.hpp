#pragma once
// Unix stream sockets of the daemon.
//
//   listen_unix(path)         binds and listens on `path` (close-on-exec); the caller removed an
//                             old file first.
//   accept_on(listener)       one accepted, close-on-exec stream.
//   dup_cloexec(fd)           a second handle of a socket.
//   set_read_timeout / set_write_timeout (fd, span)
//                             the socket's receive / send timeout. A span under 1 ms is raised
//                             to 1 ms: the system reads a zero timeout as "wait for ever".
//   clear_read_timeout(fd)    later reads wait without limit.
//   time_left(deadline)       what remains until `deadline`, zero once it passed.
//   AcceptFailures            at most one log line per 10 s about failing accepts, each
//                             failure followed by a 100 ms pause.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"

namespace brelk::daemon {

using Clock = std::chrono::steady_clock;

SysResult<Fd> listen_unix(const std::filesystem::path& path);
SysResult<Fd> accept_on(int listener);
SysResult<Fd> dup_cloexec(int fd);
SysResult<void> set_read_timeout(int fd, Clock::duration span);
SysResult<void> set_write_timeout(int fd, Clock::duration span);
void clear_read_timeout(int fd);
Clock::duration time_left(Clock::time_point deadline);

class AcceptFailures {
 public:
  // Logs or counts the failure, then pauses.
  void failed(std::string_view what, const SysError& error);

 private:
  std::optional<Clock::time_point> last_line_;
  std::uint64_t count_ = 0;
};

}  // namespace brelk::daemon
