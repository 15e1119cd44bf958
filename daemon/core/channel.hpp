#pragma once
// Channels between threads.
//
//   channel<T>()            an unbounded multi-producer, single-consumer queue: a Sender (copy
//                           it for every producer) and the one Receiver.
//   Sender::send(v)         false (and `v` is dropped) once the Receiver is gone.
//   Receiver::recv()        the next value; waits; nothing once every Sender is gone and the
//                           queue is empty.
//   Receiver::recv_for(d)   the same, giving up after `d` (nothing then too).
//   Receiver::try_recv()    the next value when one waits, else nothing; never waits.
//
//   bounded<T>(capacity)    the same queue holding at most `capacity` values for try_send.
//   Sender::try_send(v)     offers `v` without waiting: Offer::sent, Offer::full (`capacity`
//                           values wait) or Offer::closed (the Receiver is gone); `v` is dropped
//                           unless sent. send() does not look at the bound.
//
//   oneshot<T>()            a reply channel for one value: a ReplySender (move-only) and a
//                           ReplyWaiter. A ReplySender dropped without sending closes it, so the
//                           waiter learns that no answer will come.
//   ReplyWaiter::wait()     the value, or nothing when the sender was dropped unanswered.
//   ReplyWaiter::wait_for(d)  the same, nothing also when `d` passes first.
//   ReplyWaiter::wait_until(t)  the value, or why none came: the sender was dropped, or `t`
//                           passed first. Then the waiter gives up for good, and tells whether
//                           the answering side had begun the work (ReplySender::begin).
//   ReplySender::begin()    marks the work as begun; false when the waiter already gave up, so
//                           that work nobody waits for any more is not started.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelk::daemon {

namespace detail {
template <class T>
struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  std::size_t capacity = 0;  // 0: no bound
  bool receiver_gone = false;
};
}  // namespace detail

enum class Offer { sent, full, closed };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Queue<T>> q) : q_(std::move(q)) { attach(); }
  Sender(const Sender& other) : q_(other.q_) { attach(); }
  Sender(Sender&& other) noexcept : q_(std::move(other.q_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(q_, other.q_);
    return *this;
  }
  ~Sender() { detach(); }

  bool send(T value) const {
    if (!q_) return false;
    {
      std::lock_guard lock(q_->mutex);
      if (q_->receiver_gone) return false;
      q_->items.push_back(std::move(value));
    }
    q_->ready.notify_one();
    return true;
  }
  Offer try_send(T value) const {
    if (!q_) return Offer::closed;
    {
      std::lock_guard lock(q_->mutex);
      if (q_->receiver_gone) return Offer::closed;
      if (q_->capacity != 0 && q_->items.size() >= q_->capacity) return Offer::full;
      q_->items.push_back(std::move(value));
    }
    q_->ready.notify_one();
    return Offer::sent;
  }
  bool valid() const { return q_ != nullptr; }

 private:
  void attach() {
    if (!q_) return;
    std::lock_guard lock(q_->mutex);
    ++q_->senders;
  }
  void detach() {
    if (!q_) return;
    {
      std::lock_guard lock(q_->mutex);
      --q_->senders;
    }
    q_->ready.notify_all();
    q_.reset();
  }
  std::shared_ptr<detail::Queue<T>> q_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Queue<T>> q) : q_(std::move(q)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!q_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(q_->mutex);
      q_->receiver_gone = true;
      dropped.swap(q_->items);
    }
  }

  std::optional<T> recv() {
    std::unique_lock lock(q_->mutex);
    q_->ready.wait(lock, [&] { return !q_->items.empty() || q_->senders == 0; });
    return take(lock);
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> span) {
    std::unique_lock lock(q_->mutex);
    q_->ready.wait_for(lock, span, [&] { return !q_->items.empty() || q_->senders == 0; });
    return take(lock);
  }
  std::optional<T> try_recv() {
    std::unique_lock lock(q_->mutex);
    return take(lock);
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (q_->items.empty()) return std::nullopt;
    std::optional<T> value(std::move(q_->items.front()));
    q_->items.pop_front();
    return value;
  }
  std::shared_ptr<detail::Queue<T>> q_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto q = std::make_shared<detail::Queue<T>>();
  return {Sender<T>(q), Receiver<T>(q)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto q = std::make_shared<detail::Queue<T>>();
  q->capacity = capacity;
  return {Sender<T>(q), Receiver<T>(q)};
}

namespace detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;
  bool begun = false;      // the answering side started the work
  bool abandoned = false;  // the waiter gave up before it was answered
};
}  // namespace detail

template <class T>
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::Slot<T>> s) : s_(std::move(s)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept {
    if (this != &other) {
      close();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }

  bool begin() {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    if (s_->abandoned) return false;
    s_->begun = true;
    return true;
  }

  // Answers once; later calls do nothing.
  void send(T value) {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      // A waiter that gave up takes nothing: the answer goes now, not with the last owner.
      if (!s_->closed && !s_->abandoned) s_->value = std::move(value);
      s_->closed = true;
    }
    s_->ready.notify_all();
    s_.reset();
  }

 private:
  void close() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mutex);
      s_->closed = true;
    }
    s_->ready.notify_all();
    s_.reset();
  }
  std::shared_ptr<detail::Slot<T>> s_;
};

enum class Waited { answered, dropped, late, late_begun };

template <class T>
struct WaitOutcome {
  std::optional<T> value;  // set only when answered
  Waited how = Waited::dropped;
};

template <class T>
class ReplyWaiter {
 public:
  explicit ReplyWaiter(std::shared_ptr<detail::Slot<T>> s) : s_(std::move(s)) {}
  std::optional<T> wait() {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait(lock, [&] { return s_->closed; });
    return std::move(s_->value);
  }
  template <class Rep, class Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> span) {
    std::unique_lock lock(s_->mutex);
    if (!s_->ready.wait_for(lock, span, [&] { return s_->closed; })) return std::nullopt;
    return std::move(s_->value);
  }
  template <class TimePoint>
  WaitOutcome<T> wait_until(TimePoint deadline) {
    std::unique_lock lock(s_->mutex);
    if (!s_->ready.wait_until(lock, deadline, [&] { return s_->closed; })) {
      s_->abandoned = true;
      return {std::nullopt, s_->begun ? Waited::late_begun : Waited::late};
    }
    if (!s_->value) return {std::nullopt, Waited::dropped};
    return {std::move(s_->value), Waited::answered};
  }

 private:
  std::shared_ptr<detail::Slot<T>> s_;
};

template <class T>
std::pair<ReplySender<T>, ReplyWaiter<T>> oneshot() {
  auto s = std::make_shared<detail::Slot<T>>();
  return {ReplySender<T>(s), ReplyWaiter<T>(s)};
}

}  // namespace brelk::daemon
