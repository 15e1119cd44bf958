/*
 * Turns what many routes want into a small set of inotify watches and feeds one router thread.
 * Adding or removing a route edits the shared table, and reconcile() then compares what the table
 * asks for with the watches open now. Stream events and the items the watcher sends itself go
 * through the same channel to the router. The streams mutex is taken before the table's lock and
 * released before anything is sent. The table is shared with the router and with Held handles, so
 * it can outlive the Watcher.
 */
#include "git/watcher.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstring>

#include "platform/thread.hpp"
#include "platform/utf8.hpp"

namespace brelk::watcher {
namespace fs = std::filesystem;

// ENOTDIR means that a part of the path is a file, so the path cannot exist either.
WatchError WatchError::from_io(int code) {
  if (code == ENOENT || code == ENOTDIR) return does_not_exist();
  return {false, code, "Other", std::strerror(code)};
}

WatchError WatchError::from_stream_error(const watch::StreamError& e) {
  using K = watch::StreamError::Kind;
  // Without a code there is nothing for strerror to name, so a fixed text is used.
  if (e.kind == K::Io) return e.code ? from_io(e.code) : io("Other", "an I/O error");
  if (e.kind == K::PathNotFound) return does_not_exist();
  return io("Other", e.kind_name());
}

std::string kind_of(const WatchError& e) {
  if (e.missing) return e.text;
  if (e.code) return fmt::format("errno {}", e.code);
  return e.kind;
}

// "HEAD" alone is refused but "HEAD/x" is allowed, while for "refs" the first part decides, so
// "refs/heads/x" is refused too. Empty parts, as a trailing slash gives, are skipped.
bool quiet_prefix(const fs::path& path) {
  if (path.empty() || path.has_root_path()) return false;
  std::vector<std::string> parts;
  for (auto& c : path) {
    std::string s = c.string();
    if (s.empty()) continue;
    if (s == "." || s == "..") return false;
    parts.push_back(s);
  }
  if (parts.empty()) return false;
  if (parts.size() == 1 && (parts[0] == "HEAD" || parts[0] == "index" || parts[0] == "packed-refs")) return false;
  return parts[0] != "refs";
}

// A Held made without a table does nothing.
void Held::hold(const fs::path& path) const {
  if (!table_) return;
  std::unique_lock lock(table_->lock);
  table_->table.held[path] = HoldState{true, {}};
}

void Held::release_at(const fs::path& path, Instant now) const {
  if (!table_) return;
  std::unique_lock lock(table_->lock);
  auto& held = table_->table.held;
  for (auto it = held.begin(); it != held.end();) {
    // The cast drops fractions: an entry released 1.9 seconds ago counts as 1 and stays, one of
    // 2.0 seconds goes. A path still being written stays however old it is.
    bool old = !it->second.writing &&
               std::chrono::duration_cast<std::chrono::seconds>(now - it->second.released).count() > 1;
    it = old ? held.erase(it) : std::next(it);
  }
  held[path] = HoldState{false, now};
}

HoldGuard Held::guard(const fs::path& path) const {
  hold(path);
  return HoldGuard(*this, path);
}

SysResult<std::unique_ptr<Watcher>> Watcher::create(Callback callback, std::size_t capacity) {
  std::unique_ptr<Watcher> w(new Watcher());
  w->channel_ = std::make_shared<Channel>(capacity);
  w->sender_ = std::make_unique<Sender>(w->channel_);
  w->overflow_ = std::make_shared<std::atomic<bool>>(false);
  w->table_ = std::make_shared<SharedTable>();
  // The handler gets a sending end of its own, so the channel has two, and both must go before it
  // closes.
  Handler handler{std::make_shared<Sender>(w->channel_), w->overflow_};
  auto stream = watch::InotifyStream::create(std::move(handler));
  if (!stream) return std::unexpected(stream.error());
  w->stream_ = std::move(*stream);
  // The thread captures the shared parts and not the Watcher, which is why it can be detached and
  // go on after the Watcher is gone.
  auto t = thread::spawn("brelk-router", [c = w->channel_, o = w->overflow_, tb = w->table_,
                                          cb = std::move(callback)]() mutable {
    run(std::move(c), std::move(o), std::move(tb), std::move(cb));
  });
  if (!t) return std::unexpected(t.error());
  t->detach();
  return w;
}

Watcher::~Watcher() {
  // The stream's thread holds the handler's sending end; ending it and dropping ours closes the
  // channel, and the router delivers what waits before it ends.
  stream_.reset();
  sender_.reset();
}

void Watcher::send(Item item) { send_or_flag(*sender_, *overflow_, std::move(item)); }

std::map<fs::path, WatchMode> Watcher::watched() const {
  std::lock_guard lock(streams_m_);
  return watched_;
}

// Works out the wanted watches under the table's lock, then closes what no longer fits and opens
// what is missing. With a recursive route at /r and a one-level route at /r/a, only /r is watched.
Watcher::Reconciled Watcher::reconcile() {
  std::map<fs::path, WatchMode> desired;
  {
    std::shared_lock lock(table_->lock);
    auto& keys = table_->table.keys;
    // A path counts as a root only through a recursive route that does not itself rely on an
    // ancestor.
    auto is_root = [](const Route& r) { return r.mode == WatchMode::Recursive && !r.covered; };
    std::vector<fs::path> roots;
    for (auto& [p, key] : keys)
      for (auto& [n, r] : key)
        if (is_root(r)) {
          roots.push_back(p);
          break;
        }
    for (auto& [p, key] : keys) {
      bool uncovered = false, root = false;
      for (auto& [n, r] : key) {
        uncovered = uncovered || !r.covered;
        root = root || is_root(r);
      }
      // When every route here is covered, an ancestor's watch serves them and the path gets none
      // of its own.
      if (!uncovered) continue;
      bool inside = false;
      for (auto& r : roots)
        if (r != p && below(p, r)) inside = true;
      if (inside) continue;
      desired[p] = root ? WatchMode::Recursive : WatchMode::OneLevel;
    }
  }
  Reconciled out;
  for (auto it = watched_.begin(); it != watched_.end();) {
    auto d = desired.find(it->first);
    // A watch whose mode changed does not match either: it is closed here and opened again below
    // with the new mode.
    if (d != desired.end() && d->second == it->second) {
      ++it;
      continue;
    }
    out.changed = true;
    auto r = stream_->unwatch(it->first);
    // A watch the stream no longer knows is already in the wanted state, so it is not logged.
    if (!r && r.error().kind != watch::StreamError::Kind::WatchNotFound)
      std::fprintf(stderr, "watcher: an unwatch fails: %s\n",
                   kind_of(WatchError::from_stream_error(r.error())).c_str());
    it = watched_.erase(it);
  }
  for (auto& [p, mode] : desired) {  // a map: ascending by path, component by component
    if (watched_.count(p)) continue;
    out.changed = true;
    auto r = stream_->watch(p, mode == WatchMode::Recursive ? watch::Depth::Recursive : watch::Depth::OneLevel);
    // A path that fails stays out of watched_, so the next reconcile tries it again.
    if (r) watched_[p] = mode;
    else out.failed.emplace_back(p, WatchError::from_stream_error(r.error()));
  }
  return out;
}

// Takes the table's lock itself, so the caller must not hold it. The line names the route numbers,
// such as "3,7", and not the path.
void Watcher::log_failed(const fs::path& path, const WatchError& e) const {
  std::string routes;
  {
    std::shared_lock lock(table_->lock);
    auto it = table_->table.keys.find(path);
    if (it != table_->table.keys.end())
      for (auto& [n, r] : it->second) routes += (routes.empty() ? "" : ",") + std::to_string(n);
  }
  std::fprintf(stderr, "watcher: the watch of a path of route %s fails: %s\n", routes.c_str(), kind_of(e).c_str());
}

std::expected<bool, WatchError> Watcher::add(const fs::path& path, std::uint64_t route, WatchMode mode,
                                             std::optional<bool> covered) {
  if (!utf8::valid(path.native())) return std::unexpected(WatchError::io("InvalidInput", "the path is not UTF-8"));
  // Held over both reconciles, so no other add or unwatch comes between the attempt and its
  // undoing.
  std::unique_lock streams(streams_m_);
  std::optional<WatchMode> before;
  {
    std::unique_lock lock(table_->lock);
    auto& key = table_->table.keys[path];
    auto it = key.find(route);
    if (it != key.end()) before = it->second.mode;
    Route& r = key[route];
    r.mode = mode;
    if (covered) r.covered = *covered;
  }
  auto first = reconcile();
  std::optional<WatchError> own;
  // Only a failure at the caller's own path is returned. Others belong to other routes and are
  // logged.
  for (auto& [p, e] : first.failed) {
    if (p == path) own = e;
    else log_failed(p, e);
  }
  if (!own) {
    streams.unlock();
    if (first.changed) send(Item{Item::Kind::Rewatched, {}, {}});
    return first.changed;
  }
  {
    std::unique_lock lock(table_->lock);
    auto& keys = table_->table.keys;
    auto& key = keys[path];
    if (before) key[route].mode = *before;
    else key.erase(route);
    if (key.empty()) keys.erase(path);
  }
  // The first attempt may have closed a working watch: going from one level to recursive closes
  // the old one before the new one fails. This pass opens it again.
  auto second = reconcile();
  streams.unlock();
  for (auto& [p, e] : second.failed) log_failed(p, e);
  if (first.changed || second.changed) send(Item{Item::Kind::Rewatched, {}, {}});
  return std::unexpected(*own);
}

bool Watcher::unwatch(const fs::path& path, std::uint64_t route) {
  std::unique_lock streams(streams_m_);
  {
    std::unique_lock lock(table_->lock);
    auto& keys = table_->table.keys;
    auto it = keys.find(path);
    if (it == keys.end() || !it->second.erase(route)) return false;
    if (it->second.empty()) keys.erase(it);
  }
  // Removing a recursive route can leave paths below it without cover, so new watches may open
  // here, and fail. The result is also false when the route was removed but the watches stayed as
  // they were.
  auto r = reconcile();
  streams.unlock();
  for (auto& [p, e] : r.failed) log_failed(p, e);
  if (r.changed) send(Item{Item::Kind::Rewatched, {}, {}});
  return r.changed;
}

// The new list replaces the old one, and prefixes that are not allowed are dropped without an
// error.
bool Watcher::set_quiet(const fs::path& path, std::uint64_t route, const std::vector<fs::path>& prefixes) {
  std::vector<fs::path> kept;
  for (auto& p : prefixes)
    if (quiet_prefix(p)) kept.push_back(p);
  std::unique_lock lock(table_->lock);
  auto it = table_->table.keys.find(path);
  if (it == table_->table.keys.end()) return false;
  auto r = it->second.find(route);
  if (r == it->second.end()) return false;
  r->second.quiet = std::move(kept);
  return true;
}

void Watcher::set_open(std::set<fs::path> paths) {
  std::unique_lock lock(table_->lock);
  table_->table.open = std::move(paths);
}

// Without a path the event carries an empty list of paths. It takes the same way through the
// channel as real events.
void Watcher::inject_overflow(std::optional<fs::path> path) {
  Item item{Item::Kind::Event, {}, {}};
  item.event.kind = watch::EventKind::Other;
  item.event.rescan = true;
  if (path) item.event.paths.push_back(*path);
  send(std::move(item));
}

}  // namespace brelk::watcher
