#pragma once
// The outgoing queue of one window connection, and the writer thread that drains it.
//
//   Outbox::push(out)           queues one item; false (item dropped) once the box is closed.
//                               Small terminal output is sent at once (non-blocking) while the
//                               writer waits with nothing queued; what the socket does not take
//                               is queued first.
//   Outbox::push_status(f,r,fr) queues a git-status frame, replacing the one already waiting
//                               for the same folder and repository.
//   Outbox::push_changed(p,f,ps) queues the changed paths of a folder, merged with the list
//                               already waiting for that folder; more than 1,024 paths, or
//                               the empty path, collapse to the one empty path (everything).
//   Outbox::close()             no item is accepted any more; the writer sends what waits.
//   Outbox::set_socket(fd)      the handle that an overflow shuts down.
//   Outbox::wait_done(deadline) true once the writer has finished.
//   Outbox::queued()            terminal output bytes that wait (the terminal layer's
//                               back-pressure).
//   Outbox::bytes()             the estimated size of everything that waits.
//   run_writer(box, socket, n)  the body of thread "conn-<n>-writer".
//
// More than kControlLimit bytes of control frames waiting closes the connection: a window that
// stops reading cannot make the daemon's memory grow without bound. Terminal output does not
// count toward that limit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/fd.hpp"
#include "protocol/frame.hpp"
#include "protocol/ids.hpp"

namespace brelk::daemon {

inline constexpr std::size_t kControlLimit = 67'108'864;  // 64 MiB
inline constexpr std::size_t kChangedPathLimit = 1'024;

namespace out {
struct FrameItem {
  Frame frame;
};
// One chunk of terminal output.
struct Output {
  TerminalId terminal;
  std::uint64_t offset = 0;
  std::shared_ptr<const std::string> data;
};
struct Status {
  FolderId folder;
  std::optional<std::string> repo;
  Frame frame;
};
struct Changed {
  std::int64_t project = 0;
  FolderId folder;
  std::vector<std::string> paths;
};
// The rest of a frame the socket took only the front of.
struct Rest {
  std::string bytes;
};
}  // namespace out

using Out = std::variant<out::FrameItem, out::Output, out::Status, out::Changed, out::Rest>;

// Terminal output up to this size is sent by the thread that publishes it when the writer is
// idle, which spares a keystroke's echo the hand-off to the writer thread.
inline constexpr std::size_t kDirectOutput = 16'384;

// The size an item counts for while it waits.
std::size_t estimate(const Out& item);
// The body of the "files.changed" event: "ev", "project", "folder", "paths" in that order.
std::string changed_body(const out::Changed& changed);

class Outbox {
 public:
  bool push(Out item);
  bool push_frame(Frame frame) { return push(out::FrameItem{std::move(frame)}); }
  bool push_status(const FolderId& folder, std::optional<std::string> repo, Frame frame);
  bool push_changed(std::int64_t project, const FolderId& folder,
                    const std::vector<std::string>& paths);
  void close();
  void set_socket(Fd socket);
  bool wait_done(std::chrono::steady_clock::time_point deadline);

  std::size_t queued() const;
  std::size_t bytes() const;
  bool closed() const;
  bool done() const;
  std::size_t size() const;  // items waiting (tests)

  // The writer's side: the next item, waiting for one; nothing when the box is closed and
  // empty. `flush` runs (without the lock) before the writer waits on an empty queue; when it
  // fails the writer ends.
  template <class Flush>
  std::optional<Out> next(Flush&& flush);
  std::optional<Out> try_take();
  void finish();

 private:
  bool after_add(std::unique_lock<std::mutex>& lock);
  bool send_now_locked(Out& item);
  Out take_front_locked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Out> queue_;
  std::size_t bytes_ = 0;
  std::size_t output_bytes_ = 0;
  Fd socket_;
  bool closed_ = false;
  bool done_ = false;
  bool idle_ = false;  // the writer has flushed everything and waits for an item
};

template <class Flush>
std::optional<Out> Outbox::next(Flush&& flush) {
  if (auto item = try_take()) return item;
  if (!flush()) return std::nullopt;
  std::unique_lock lock(mutex_);
  idle_ = true;
  changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
  idle_ = false;
  if (queue_.empty()) return std::nullopt;
  return take_front_locked();
}

// Drains `box` onto the socket until the box is closed and empty or a write fails; then shuts
// the socket down and marks the box done.
void run_writer(const std::shared_ptr<Outbox>& box, Fd socket);

}  // namespace brelk::daemon
