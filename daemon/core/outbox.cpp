/*
 * Holds the items that wait for one connection in a queue under a single mutex, and drains them to
 * the socket from a writer thread. An item that is added ends in after_add, which enforces the
 * limit on control frames and wakes the writer, unless send_now_locked could put small terminal
 * output on the socket at once. The writer loops in run_writer: next hands it an item, write_item
 * turns it into bytes, and finish ends the box. The byte counters move with the queue, under the
 * same lock, by each item's estimate.
 */
#include "daemon/core/outbox.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <set>
#include <string_view>

#include "platform/log.hpp"
#include "protocol/control_events.hpp"

namespace brelk::daemon {

namespace {
// Joins several lambdas into one callable for std::visit. None of them is a catch-all, so a new
// alternative of Out does not compile until every visit handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Sizes the event without building its text: the paths "a" and "bc" count 128 + 4 + 5 = 137.
std::size_t changed_estimate(const std::vector<std::string>& paths) {
  std::size_t sum = 128;
  for (const auto& p : paths) sum += p.size() + 3;
  return sum;
}
}  // namespace

// Must give the same number when an item enters the queue and when it leaves, or bytes_ drifts.
// Output without data counts 0.
std::size_t estimate(const Out& item) {
  return std::visit(Overloaded{
                        [](const out::FrameItem& f) { return f.frame.body.size() + kHeaderBytes; },
                        [](const out::Output& o) { return o.data ? o.data->size() : 0; },
                        [](const out::Status& s) { return s.frame.body.size() + kHeaderBytes; },
                        [](const out::Changed& c) { return changed_estimate(c.paths); },
                        [](const out::Rest& r) { return r.bytes.size(); },
                    },
                    item);
}

std::string changed_body(const out::Changed& changed) {
  return control::Event{control::ev::FilesChanged{ProjectId{changed.project}, changed.folder,
                                                  changed.paths}}
      .to_text();
}

bool Outbox::push(Out item) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  if (send_now_locked(item)) return true;
  std::size_t size = estimate(item);
  bytes_ += size;
  if (std::holds_alternative<out::Output>(item)) output_bytes_ += size;
  queue_.push_back(std::move(item));
  return after_add(lock);
}

bool Outbox::push_status(const FolderId& folder, std::optional<std::string> repo, Frame frame) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  // The new frame goes to the back, not into the place of the old one, so it is sent after
  // whatever was queued in between. An absent repo matches only another absent one.
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    auto* s = std::get_if<out::Status>(&*it);
    if (s && s->folder == folder && s->repo == repo) {
      bytes_ -= estimate(*it);
      queue_.erase(it);
      break;
    }
  }
  Out item = out::Status{folder, std::move(repo), std::move(frame)};
  bytes_ += estimate(item);
  queue_.push_back(std::move(item));
  return after_add(lock);
}

bool Outbox::push_changed(std::int64_t project, const FolderId& folder,
                          const std::vector<std::string>& paths) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  std::vector<std::string> merged;
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    auto* c = std::get_if<out::Changed>(&*it);
    if (c && c->folder == folder) {
      bytes_ -= estimate(*it);
      merged = std::move(c->paths);
      queue_.erase(it);
      break;
    }
  }
  std::set<std::string, std::less<>> seen(merged.begin(), merged.end());
  for (const auto& path : paths) {
    // Once the list means everything or is over the limit, more paths cannot change the result.
    // 1,024 distinct paths stay as they are; the 1,025th ends the loop, and the list becomes the
    // one empty path.
    if (seen.contains(std::string_view{}) || merged.size() > kChangedPathLimit) break;
    if (seen.insert(path).second) merged.push_back(path);
  }
  if (seen.contains(std::string_view{}) || merged.size() > kChangedPathLimit) {
    merged.assign(1, std::string{});
  }
  Out item = out::Changed{project, folder, std::move(merged)};
  bytes_ += estimate(item);
  queue_.push_back(std::move(item));
  return after_add(lock);
}

namespace {
Result<void> write_item(Sink& sink, const Out& item);
}  // namespace

// The writer waits on an empty queue with its buffer flushed, and holds back while the lock is
// held: the socket is this thread's for one non-blocking send. True when the item is gone, whole
// or with its rest queued; false when it is to be queued as it is.
bool Outbox::send_now_locked(Out& item) {
  auto* o = std::get_if<out::Output>(&item);
  // After a push, idle_ stays true until the writer wakes, so the queue is checked too: output
  // sent now would overtake the item that waits there.
  if (!o || !idle_ || !queue_.empty() || !socket_ || estimate(item) > kDirectOutput) return false;
  StringSink frame;
  if (!write_item(frame, item)) return false;
  const std::string& bytes = frame.bytes;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(socket_.get(), bytes.data() + sent, bytes.size() - sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // full, or failing: the writer sends it and meets any failure itself
    }
  }
  if (sent == bytes.size()) return true;
  if (sent == 0) return false;
  // The socket has the front of this frame, so nothing may come between it and the rest. The queue
  // is empty and the lock is held, which puts the rest first: when 100 bytes of a 300-byte frame
  // are taken, 200 wait.
  Out rest = out::Rest{bytes.substr(sent)};
  bytes_ += estimate(rest);
  queue_.push_back(std::move(rest));
  changed_.notify_all();
  return true;
}

// Releases the caller's lock on both paths. Exactly kControlLimit still passes; one byte more
// closes the box, drops the whole queue and shuts the socket down, which also ends a write that
// the writer is blocked in.
bool Outbox::after_add(std::unique_lock<std::mutex>& lock) {
  if (bytes_ - output_bytes_ > kControlLimit) {
    log::line(
        "a connection holds more than 64 MiB of control frames that the window does not read, "
        "so the daemon closes it");
    closed_ = true;
    std::deque<Out> dropped;
    dropped.swap(queue_);
    bytes_ = 0;
    output_bytes_ = 0;
    Fd socket = std::move(socket_);
    if (socket) ::shutdown(socket.get(), SHUT_RDWR);
    lock.unlock();
    changed_.notify_all();
    return false;
  }
  lock.unlock();
  changed_.notify_all();
  return true;
}

void Outbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void Outbox::set_socket(Fd socket) {
  std::lock_guard lock(mutex_);
  socket_ = std::move(socket);
}

bool Outbox::wait_done(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return done_; });
}

std::size_t Outbox::queued() const {
  std::lock_guard lock(mutex_);
  return output_bytes_;
}
std::size_t Outbox::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}
bool Outbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}
bool Outbox::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}
std::size_t Outbox::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Needs the lock and a queue that is not empty.
Out Outbox::take_front_locked() {
  Out item = std::move(queue_.front());
  queue_.pop_front();
  std::size_t size = estimate(item);
  bytes_ -= size;
  if (std::holds_alternative<out::Output>(item)) output_bytes_ -= size;
  return item;
}

std::optional<Out> Outbox::try_take() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return take_front_locked();
}

void Outbox::finish() {
  // Declared outside the locked block, so that the items and the handle are destroyed after the
  // lock is released.
  std::deque<Out> dropped;
  Fd socket;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    done_ = true;
    dropped.swap(queue_);
    bytes_ = 0;
    output_bytes_ = 0;
    socket = std::move(socket_);
  }
  changed_.notify_all();
}

namespace {
Result<void> write_item(Sink& sink, const Out& item) {
  return std::visit(
      Overloaded{
          [&](const out::FrameItem& f) { return write_frame(sink, f.frame); },
          [&](const out::Status& s) { return write_frame(sink, s.frame); },
          [&](const out::Changed& c) {
            return write_frame(sink, Frame{changed_body(c), Kind::Control});
          },
          [&](const out::Output& o) -> Result<void> {
            auto body = term::output_body(o.terminal, o.offset, o.data ? *o.data : std::string{});
            if (!body) return std::unexpected(body.error());
            return write_frame(sink, Frame{std::move(*body), Kind::Output});
          },
          [&](const out::Rest& r) -> Result<void> {
            // These bytes continue a frame already begun, so they get no header. A write that
            // takes nothing counts as a failure, or the loop would not end.
            std::string_view left = r.bytes;
            while (!left.empty()) {
              std::string_view piece[] = {left};
              auto n = sink.write_some(piece);
              if (!n) return std::unexpected(n.error());
              if (*n == 0) return fail(std::string(io::kWriteZero), "the socket took nothing");
              left.remove_prefix(*n);
            }
            return {};
          },
      },
      item);
}
}  // namespace

void run_writer(const std::shared_ptr<Outbox>& box, Fd socket) {
  {
    FdSink raw(socket.get());
    BufferedSink sink(raw);
    for (;;) {
      auto item = box->next([&] { return sink.flush().has_value(); });
      if (!item) break;
      if (!write_item(sink, *item)) break;
    }
    (void)sink.flush();
  }
  ::shutdown(socket.get(), SHUT_RDWR);
  // Comes last, so that wait_done reports the end only after the socket is shut down.
  box->finish();
}

}  // namespace brelk::daemon
