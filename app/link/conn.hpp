#pragma once
// One connection to the daemon's ui.sock: the socket, a lock that orders writes from the link,
// reader and input threads, and the generation it was made for. Writes time out after 2 s.
//
//   send(frame)    one whole frame; a failure logs "brelk: a write to the background process
//                  failed, so the connection closes: <error>", shuts the socket down and
//                  returns the error.
//   shutdown()     both directions, under the write lock (the reader then sees the end).
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/fd.hpp"
#include "platform/failure.hpp"
#include "protocol/frame.hpp"

namespace brelk::app::link {

inline constexpr std::chrono::seconds kWriteTimeout{2};

class Conn {
 public:
  Conn(Fd socket, std::uint64_t generation);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  Result<void> send(const Frame& frame);
  void shutdown();
  std::uint64_t generation() const { return generation_; }

 private:
  std::mutex write_;
  Fd socket_;
  std::uint64_t generation_;
};

}  // namespace brelk::app::link
