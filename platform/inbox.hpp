#pragma once
// A queue between threads with many counted senders and one receiver, unbounded or holding at
// most a given number of values for offers. It closes for the receiver when the last sender goes
// (after what was already queued), and for senders when the receiver goes; a value sent into a
// closed queue is dropped.
//
//   make_inbox<T>(capacity)  a sender and the receiver of a new queue; capacity 0: no bound.
//   Sender::send(v)          queues v without waiting, whatever the bound; false when the
//                            receiver is gone.
//   Sender::offer(v)         queues v without waiting: Offer::taken, Offer::full (`capacity`
//                            values wait) or Offer::closed (the receiver is gone).
//   Receiver::recv()         waits for a value; none once every sender is gone and it is empty.
//   Receiver::recv_for(d)    the same, giving up after `d`; `closed()` tells a time-out apart.
//   Receiver::try_recv()     a queued value or none, without waiting.
//   Receiver::close_if_empty()  closes the queue for senders when nothing waits in it, in one
//                            step with the senders' checks: true when it closed (every later
//                            send or offer is refused as closed), false when a value waits.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelk::mpsc {

enum class Offer { taken, full, closed };

namespace detail {
template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> q;
  std::size_t capacity = 0;  // 0: no bound
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  bool send(T v) const { return push(std::move(v), false) == Offer::taken; }
  Offer offer(T v) const { return push(std::move(v), true); }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard g(s_->m);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }
  bool valid() const { return s_ != nullptr; }

 private:
  Offer push(T v, bool bounded) const {
    if (!s_) return Offer::closed;
    {
      std::lock_guard g(s_->m);
      if (s_->receiver_gone) return Offer::closed;
      if (bounded && s_->capacity != 0 && s_->q.size() >= s_->capacity) return Offer::full;
      s_->q.push_back(std::move(v));
    }
    s_->cv.notify_one();
    return Offer::taken;
  }
  void add() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    ++s_->senders;
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!s_) return;
    // What still waits is destroyed outside the lock, so that a value whose end sends or
    // drops a sender of this queue cannot deadlock.
    std::deque<T> dropped;
    std::lock_guard g(s_->m);
    s_->receiver_gone = true;
    dropped.swap(s_->q);
  }

  std::optional<T> recv() {
    std::unique_lock l(s_->m);
    s_->cv.wait(l, [&] { return !s_->q.empty() || s_->senders == 0; });
    return take();
  }
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) {
    std::unique_lock l(s_->m);
    s_->cv.wait_for(l, d, [&] { return !s_->q.empty() || s_->senders == 0; });
    return take();
  }
  std::optional<T> try_recv() {
    std::lock_guard l(s_->m);
    return take();
  }
  bool close_if_empty() {
    std::lock_guard l(s_->m);
    if (!s_->q.empty()) return false;
    s_->receiver_gone = true;
    return true;
  }
  bool closed() const {
    std::lock_guard l(s_->m);
    return s_->q.empty() && s_->senders == 0;
  }

 private:
  std::optional<T> take() {
    if (s_->q.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->q.front()));
    s_->q.pop_front();
    return v;
  }
  std::shared_ptr<detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_inbox(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::State<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace brelk::mpsc
