#pragma once
// A bounded queue with many counted senders and one receiver, for inboxes that the hub must
// never block on: a send is an offer that says whether the queue was full or closed.
//
//   bounded<T>(capacity)     a sender and the receiver of a new queue.
//   Sender::offer(v)         Offer::taken, Offer::full or Offer::closed (the receiver is gone);
//                            never waits.
//   Receiver::recv()         waits for a value; none once every sender is gone and it is empty.
//   Receiver::recv_for(d)    the same, giving up after `d`; `closed()` tells a time-out apart.
//   Receiver::try_recv()     a queued value or none, without waiting.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelk::search {

enum class Offer { taken, full, closed };

namespace bounded_detail {
template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> q;
  std::size_t capacity = 0;
  std::size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace bounded_detail

template <class T>
class BoundedSender {
 public:
  BoundedSender() = default;
  explicit BoundedSender(std::shared_ptr<bounded_detail::State<T>> s) : s_(std::move(s)) { add(); }
  BoundedSender(const BoundedSender& o) : s_(o.s_) { add(); }
  BoundedSender(BoundedSender&& o) noexcept : s_(std::move(o.s_)) {}
  BoundedSender& operator=(BoundedSender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~BoundedSender() { reset(); }

  Offer offer(T v) const {
    if (!s_) return Offer::closed;
    {
      std::lock_guard g(s_->m);
      if (s_->receiver_gone) return Offer::closed;
      if (s_->q.size() >= s_->capacity) return Offer::full;
      s_->q.push_back(std::move(v));
    }
    s_->cv.notify_one();
    return Offer::taken;
  }
  void reset() {
    if (!s_) return;
    {
      std::lock_guard g(s_->m);
      --s_->senders;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    ++s_->senders;
  }
  std::shared_ptr<bounded_detail::State<T>> s_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<bounded_detail::State<T>> s) : s_(std::move(s)) {}
  BoundedReceiver(BoundedReceiver&&) noexcept = default;
  BoundedReceiver& operator=(BoundedReceiver&&) noexcept = default;
  ~BoundedReceiver() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    s_->receiver_gone = true;
    s_->q.clear();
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
  std::shared_ptr<bounded_detail::State<T>> s_;
};

template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
  auto s = std::make_shared<bounded_detail::State<T>>();
  s->capacity = capacity;
  return {BoundedSender<T>(s), BoundedReceiver<T>(s)};
}

}  // namespace brelk::search
