#pragma once
// The command-line tool's side of run/agent.sock: a connect that never blocks past its bound,
// and reads and writes that share one deadline.
//
//   sock::connect(path, limit)   a connected, blocking Unix stream socket, or the error: ENOENT
//                                or ECONNREFUSED when no daemon listens there, ETIMEDOUT when
//                                `limit` passed first (a listener whose backlog stays full
//                                gives the same), any other error number as it came.
//   sock::Timed(fd, deadline, text)   reads (and writes) of the socket, each one bounded by the
//                                time left until `deadline`. With no time left the call is not
//                                made and fails with kind kTimedOut and `text`; otherwise the
//                                socket's time-out is set to the time left, rounded up to at
//                                least 1 ms (a time-out of zero would mean "wait for ever"),
//                                and the call is made once. Writes never raise SIGPIPE.
//   Failure kinds of Timed: kTimedOut; kEnded (reset, aborted or missing connection, broken
//   pipe); io::kUnexpectedEof (from read_exact) when the peer closed inside a frame; the
//   kinds of SysError::to_failure for other errors.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"
#include "protocol/frame.hpp"

namespace brelk::sock {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kTimedOut = "timed-out";
inline constexpr std::string_view kEnded = "connection-ended";

SysResult<Fd> connect(const std::string& path, std::chrono::milliseconds limit);

class Timed final : public Source, public Sink {
 public:
  Timed(int fd, Clock::time_point deadline, std::string timeout_text)
      : fd_(fd), deadline_(deadline), text_(std::move(timeout_text)) {}

  Result<std::size_t> read_some(char* data, std::size_t n) override;
  Result<std::size_t> write_some(std::span<const std::string_view> pieces) override;

 private:
  // The socket option set to the time left; false (and `failed` set) when none is left.
  bool arm(int option, Failure& failed);
  int fd_;
  Clock::time_point deadline_;
  std::string text_;
};

// True for a failure that says the peer went away (kEnded or io::kUnexpectedEof).
bool ended(const Failure& f);

}  // namespace brelk::sock
