#pragma once
// An unbounded queue of many senders and one receiver, with a close that drops what follows.
//
//   send(v)            false (and v dropped) once the queue is closed.
//   recv()             the next value; none once closed and empty.
//   recv_until(t)      the same, or none at `t` (timed_out() then tells the two apart).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace brelk::app::link {

template <class T>
class Queue {
 public:
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::optional<T> recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return take();
  }

  // None at the deadline or at the close; `timed_out` says which.
  template <class Instant>
  std::optional<T> recv_until(Instant deadline, bool& timed_out) {
    std::unique_lock lock(mutex_);
    timed_out = !ready_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    if (timed_out) return std::nullopt;
    return take();
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;  // closed
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace brelk::app::link
