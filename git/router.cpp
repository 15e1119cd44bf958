/*
 * Carries file-system events from a watcher to a callback, gathered into batches for each watched
 * root. Handler puts items into a bounded Channel without waiting, and run takes them out and
 * passes them to Router. The router filters paths against the shared table, collects them per root
 * and delivers once a root falls quiet or has waited long enough. Wherever detail is lost, through
 * a full queue, a watcher error or an oversized batch, a rescan is sent instead.
 */
#include "git/router.hpp"

#include <fmt/core.h>

#include <cstdio>

namespace brelk::watcher {
namespace fs = std::filesystem;

Channel::Sent Channel::try_send(Item item) {
  {
    std::lock_guard lock(m_);
    // A gone receiver is tested before a full queue, so senders do not raise the overflow flag
    // when nobody is left to read it.
    if (receiver_gone_) return Sent::Closed;
    if (q_.size() >= capacity_) return Sent::Full;
    q_.push_back(std::move(item));
  }
  cv_.notify_one();
  return Sent::Ok;
}

Channel::Got Channel::recv(Item& out, std::optional<Instant> until) {
  std::unique_lock lock(m_);
  // The queue counts before the senders do, so items queued before the last sender left are still
  // handed out, and Closed comes after them.
  auto ready = [&] { return !q_.empty() || senders_ == 0; };
  if (until) {
    // The condition is tested once more at the deadline, so a waiting item wins over Timeout even
    // when the time has passed.
    if (!cv_.wait_until(lock, *until, ready)) return Got::Timeout;
  } else {
    cv_.wait(lock, ready);
  }
  if (q_.empty()) return Got::Closed;
  out = std::move(q_.front());
  q_.pop_front();
  return Got::Item;
}

void Channel::add_sender() {
  std::lock_guard lock(m_);
  ++senders_;
}

void Channel::drop_sender() {
  {
    std::lock_guard lock(m_);
    --senders_;
  }
  // A receiver may be asleep on an empty queue; without this wake-up it would not notice that the
  // last sender has gone.
  cv_.notify_all();
}

void Channel::close_receiver() {
  std::lock_guard lock(m_);
  receiver_gone_ = true;
  q_.clear();
}

void send_or_flag(const Sender& sender, std::atomic<bool>& overflow, Item item) {
  // The item is lost when the queue is full; the flag makes run send a rescan in its place. A
  // closed channel drops the item without a flag.
  if (sender.try_send(std::move(item)) == Channel::Sent::Full) overflow.store(true);
}

std::string error_text(const watch::StreamError& e) {
  using K = watch::StreamError::Kind;
  if (e.kind == K::Generic) return "a generic error";
  if (e.kind == K::Io) return e.code ? fmt::format("errno {}", e.code) : std::string("Other");
  return e.kind_name();
}

void Handler::operator()(std::expected<watch::Event, watch::StreamError> r) const {
  Item item;
  if (r) {
    item.kind = Item::Kind::Event;
    item.event = std::move(*r);
  } else {
    item.kind = Item::Kind::Error;
    item.error = error_text(r.error());
  }
  send_or_flag(*sender, *overflow, std::move(item));
}

bool below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r) {
    if (r->empty()) continue;  // a trailing separator
    // Components are compared whole, so "/a/bc" is not below "/a/b". A path equal to the root
    // counts as below it.
    if (p == path.end() || *p != *r) return false;
    ++p;
  }
  return true;
}

namespace {

std::vector<std::string> parts(const fs::path& p) {
  std::vector<std::string> out;
  for (auto& c : p)
    if (!c.empty()) out.push_back(c.string());
  return out;
}

// Tells whether quiet folder q silences a change at r, both given as names relative to the root.
// Only paths strictly below q are silenced, so a change to q itself still passes.
bool quiets(const std::vector<std::string>& q, const std::vector<std::string>& r) {
  if (r.size() <= q.size()) return false;
  for (std::size_t i = 0; i < q.size(); ++i)
    if (q[i] != r[i]) return false;
  if (r.size() == q.size() + 1 && r.back() == ".git") return false;
  if (r.size() == 2 && r[0] == "worktrees") return false;
  // With "worktrees" quiet, "worktrees/x/index" is silenced, while "worktrees/x" and its HEAD,
  // gitdir and locked files still get through.
  if (r.size() == 3 && r[0] == "worktrees" && (r[2] == "HEAD" || r[2] == "gitdir" || r[2] == "locked"))
    return false;
  return true;
}

}  // namespace

bool keeps(const Key& key, const fs::path& root, const fs::path& path, const std::set<fs::path>& open) {
  if (!below(path, root)) return true;
  auto rp = parts(path);
  // Only the names below the root remain. parts drops empty components on both sides, so a
  // trailing separator on the root does not shift the count.
  std::vector<std::string> r(rp.begin() + static_cast<std::ptrdiff_t>(parts(root).size()), rp.end());
  bool recursive = false;
  for (auto& [n, route] : key) recursive = recursive || route.mode == WatchMode::Recursive;
  // Without a recursive route only the root and its direct children count. This comes before the
  // open set, so even an open path deeper down is dropped.
  if (!recursive && r.size() >= 2) return false;
  if (open.count(path)) return true;
  if (key.empty()) return true;
  for (auto& [n, route] : key) {
    bool kept = true;
    for (auto& q : route.quiet)
      if (quiets(parts(q), r)) kept = false;
    // One route that does not silence the path is enough to keep it; it is dropped only when each
    // route has a quiet folder covering it.
    if (kept) return true;
  }
  return false;
}

void Router::handle(const Item& item, Instant now) {
  switch (item.kind) {
    case Item::Kind::Error:
      std::fprintf(stderr, "watcher: the file-event watcher gave an error, so each folder reads again: %s\n",
                   item.error.c_str());
      call(Watched::rescan());
      return;
    case Item::Kind::Rewatched:
      call(Watched::rescan());
      return;
    case Item::Kind::Event: break;
  }
  const auto& e = item.event;
  // The rescan request is handled before the kind filter below, so it is not lost on an access or
  // metadata event.
  if (e.rescan) {
    call(Watched::rescan(e.paths.empty() ? std::nullopt : std::optional(e.paths.front())));
    return;
  }
  using K = watch::EventKind;
  if (e.kind == K::Access || e.kind == K::ModifyMetadata) return;
  if (e.paths.empty()) {
    call(Watched::rescan());
    return;
  }
  route(e, now);
}

void Router::route(const watch::Event& event, Instant now) {
  std::shared_lock lock(table_->lock);
  const Table& t = table_->table;
  std::vector<fs::path> kept;
  for (auto& p : event.paths) {
    if (!t.held.empty()) {
      auto h = t.held.find(p);
      if (h != t.held.end()) {
        if (h->second.writing) continue;
        // The cast cuts off fractions, so a path is ignored until two full seconds after its
        // release: 1.9 s counts as 1 and is dropped, 2.0 s passes.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - h->second.released).count();
        if (secs <= 1) continue;
      }
    }
    kept.push_back(p);
  }
  if (kept.empty()) return;
  for (auto& [root, key] : t.keys) {
    std::vector<const fs::path*> wanted;
    for (auto& p : kept)
      if (below(p, root) && keeps(key, root, p, t.open)) wanted.push_back(&p);
    if (wanted.empty()) continue;
    // The batch is made only once a path is wanted, so roots without a matching change get no
    // delivery.
    auto [it, made] = pending_.try_emplace(root);
    Pending& pend = it->second;
    // The first time stays fixed while the last one moves with each event; deadline needs both.
    if (made) pend.first = now;
    pend.last = now;
    if (pend.over) continue;
    // The set removes duplicates, while the vector keeps the order in which paths first arrived.
    for (auto* p : wanted)
      if (pend.seen.insert(*p).second) pend.paths.push_back(*p);
    if (pend.paths.size() > kBatchPaths) {
      // The batch is cut to the limit and closed to further paths. The set is no longer needed,
      // and deliver_due adds a rescan to cover what was cut.
      pend.paths.resize(kBatchPaths);
      pend.seen.clear();
      pend.over = true;
    }
  }
}

std::optional<Instant> Router::deadline() const {
  std::optional<Instant> best;
  for (auto& [root, p] : pending_) {
    // Each event pushes the quiet time back, but the ceiling counts from the first event, so a
    // steady stream cannot delay delivery without end.
    Instant d = std::min(p.last + kQuiet, p.first + kCeiling);
    if (!best || d < *best) best = d;
  }
  return best;
}

void Router::deliver_due(Instant now) {
  std::vector<Watched> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // This has to match the formula in deadline; otherwise run could wake for a batch that is not
    // yet due and loop without delivering it.
    Instant d = std::min(it->second.last + kQuiet, it->second.first + kCeiling);
    if (d > now) {
      ++it;
      continue;
    }
    out.push_back(Watched::changed(it->first, std::move(it->second.paths)));
    if (it->second.over) out.push_back(Watched::rescan(it->first));
    it = pending_.erase(it);
  }
  // The callbacks run after the walk over the map is finished. For an oversized batch the change
  // goes out before its rescan.
  for (auto& w : out) call(std::move(w));
}

void run(std::shared_ptr<Channel> channel, std::shared_ptr<std::atomic<bool>> overflow,
         std::shared_ptr<SharedTable> table, Router::Callback callback) {
  Router router(std::move(table), std::move(callback));
  Item item;
  bool have = false;
  for (;;) {
    if (!have) {
      // With nothing pending there is no deadline to keep, so the wait is open-ended.
      if (channel->recv(item, std::nullopt) == Channel::Got::Closed) break;
    }
    router.handle(item, Clock::now());
    have = false;
    for (;;) {
      // Reading and clearing the flag is one atomic step, so an overflow raised meanwhile stays
      // set for the next round.
      if (overflow->exchange(false)) router.call(Watched::rescan());
      router.deliver_due(Clock::now());
      if (router.empty()) break;
      auto got = channel->recv(item, router.deadline());
      if (got == Channel::Got::Item) {
        // The item is carried to the outer loop, which handles it without receiving again;
        // otherwise it would be overwritten.
        have = true;
        break;
      }
      if (got == Channel::Got::Closed) {
        // No more events can come, so time is moved one second ahead to send batches that would
        // fall due within it. The callback is dropped last, after its final use.
        router.deliver_due(Clock::now() + std::chrono::seconds(1));
        channel->close_receiver();
        router.drop_callback();
        return;
      }
    }
  }
  router.deliver_due(Clock::now() + std::chrono::seconds(1));
  channel->close_receiver();
  router.drop_callback();
}

}  // namespace brelk::watcher
