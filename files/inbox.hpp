#pragma once
// An unbounded queue with many counted senders and one receiver. The queue closes for the
// receiver when the last sender goes (after what was already queued), and for senders when the
// receiver goes; a send into a closed queue is dropped and answers false.
//
//   make_inbox<T>()     a sender and the receiver of a new queue.
//   Sender::send(v)     queues v without waiting; false when the receiver is gone.
//   Receiver::recv()    waits for a value; none once every sender is gone and the queue is empty.
//   Receiver::try_recv() a queued value or none, without waiting; `closed()` tells the two apart.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brelk::folders {

template <class T>
struct InboxState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> q;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<InboxState<T>> s) : s_(std::move(s)) { add(); }
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  bool send(T v) const {
    if (!s_) return false;
    {
      std::lock_guard g(s_->m);
      if (s_->receiver_gone) return false;
      s_->q.push_back(std::move(v));
    }
    s_->cv.notify_one();
    return true;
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
  bool valid() const { return s_ != nullptr; }

 private:
  void add() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    ++s_->senders;
  }
  std::shared_ptr<InboxState<T>> s_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<InboxState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard g(s_->m);
    s_->receiver_gone = true;
    s_->q.clear();
  }
  std::optional<T> recv() {
    std::unique_lock g(s_->m);
    s_->cv.wait(g, [&] { return !s_->q.empty() || s_->senders == 0; });
    return pop();
  }
  template <class Duration>
  std::optional<T> recv_for(Duration d) {
    std::unique_lock g(s_->m);
    s_->cv.wait_for(g, d, [&] { return !s_->q.empty() || s_->senders == 0; });
    return pop();
  }
  std::optional<T> try_recv() {
    std::lock_guard g(s_->m);
    return pop();
  }
  bool closed() const {
    std::lock_guard g(s_->m);
    return s_->q.empty() && s_->senders == 0;
  }

 private:
  std::optional<T> pop() {
    if (s_->q.empty()) return std::nullopt;
    T v = std::move(s_->q.front());
    s_->q.pop_front();
    return v;
  }
  std::shared_ptr<InboxState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_inbox() {
  auto s = std::make_shared<InboxState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace brelk::folders
