#pragma once
// Input from the windows to a shell, and the wake pipe of the output drain.
//
// InputQueue: a FIFO of byte pieces with a 1 MiB limit, shared by the hub (push) and the shell's
//   input thread (pop). A piece is taken whole or refused whole; close drops what waits.
//   push_or_write writes a piece on the caller's thread at once when nothing waits and the input
//   thread is idle (a keystroke then skips a thread hand-off); what the terminal does not take
//   at once is queued behind, in order.
// run_input(fd, queue, on_enter): the body of the input thread "input-{}". It writes every piece
//   whole to the pseudo-terminal; when the descriptor is non-blocking and the terminal is full it
//   waits for room instead of giving up, so a large paste never loses later keystrokes. After a
//   piece that holds a carriage return it calls on_enter (the caller takes the terminal's lock,
//   checks the generation and calls Wake::press). It returns when the queue closes or a write
//   fails, and closes the descriptor.
// Wake: the pending requests for the drain (probes, Enter time, ending, attach) and the write end
//   of the wake pipe. Lives in the terminal's state under the terminal's lock; at most one wake
//   byte waits per batch of requests. The drain calls take() after reading the pipe empty.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "terminal/fd.hpp"

namespace brelk::terminal {

class InputQueue {
 public:
  static constexpr std::size_t kLimit = 1'048'576;

  explicit InputQueue(std::size_t limit = kLimit) : limit_(limit) {}

  // True when queued; false when refused (closed, or the limit would be passed).
  bool push(std::string bytes);

  enum class Taken { Written, Queued, Refused };
  // As push, but when nothing waits and the input thread is not writing, the piece is written to
  // `fd` (which must be non-blocking) here and now. What the terminal does not take (it is full,
  // or the write failed) is queued for the input thread, which waits for room or meets the
  // failure itself. `wrote_enter` tells whether the bytes written here held a carriage return
  // (the input thread's on_enter is not called for them). A negative `fd` always queues.
  Taken push_or_write(std::string bytes, int fd, bool& wrote_enter);
  // The next piece; none once the queue is closed. Blocks while empty and open.
  std::optional<std::string> pop();
  void close();
  std::size_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> pieces_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  bool writing_ = false;  // the input thread holds a piece it took with pop
  std::size_t limit_;
};

// Writes the whole of `bytes`, waiting for room when the descriptor would block. False on any
// other failure (errno is kept).
bool write_all(int fd, std::string_view bytes);

void run_input(Fd fd, InputQueue& queue, const std::function<void()>& on_enter);

namespace wake {
struct Pipe {
  Fd read;
  Fd write;
};
// A pipe whose both ends are close-on-exec and non-blocking.
Result<Pipe> pipe();
// Reads the read end empty (64 bytes at a time). False when the read end failed or closed.
bool drain(int read_fd);
}  // namespace wake

class Wake {
 public:
  using Clock = std::chrono::steady_clock;

  struct Pending {
    std::vector<std::uint64_t> probes;
    std::optional<Clock::time_point> pressed;
    bool ending = false;
    bool attach = false;
  };

  void probe(std::uint64_t token);
  void press(Clock::time_point when);
  void end();
  void want_attach();
  // Takes out and clears every pending request.
  Pending take();
  // A new shell: the new write end (the old one is closed) and nothing pending.
  void reset(Fd write_end);
  bool pending() const;

 private:
  void wake_if(bool was_pending);
  Pending pending_;
  Fd write_;
};

}  // namespace brelk::terminal
