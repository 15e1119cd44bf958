// The open searches of the hub.
#include "daemon/search/opens.hpp"

namespace brelk::search {

namespace {
// Keeps the running searches in a map by connection and kind, each with a token that its workers
// share. Every way out of the map, a normal finish included, raises that token from 0, so leftover
// work stops. The serial tells a search from one that later took its place under the same key.
void stop(OpenEntry& e) { e.token->fetch_add(1, std::memory_order_release); }
}  // namespace

OpenClock::duration Opens::time_of(Kind kind) {
  return kind == Kind::symbols ? OpenClock::duration(kSymbolSearchTime) : OpenClock::duration(kTextSearchTime);
}

Started Opens::open(std::uint64_t conn, Kind kind, std::uint64_t re, OpenClock::time_point now, std::any payload) {
  Started started;
  // Comes before the assignment below, which would otherwise overwrite the old entry without
  // stopping its workers.
  started.replaced = cancel(conn, kind);
  started.serial = ++serial_;
  started.token = std::make_shared<std::atomic<std::uint64_t>>(0);
  entries_[{conn, kind}] = OpenEntry{std::move(payload), now + time_of(kind), started.token, re, started.serial};
  return started;
}

std::optional<OpenEntry> Opens::cancel(std::uint64_t conn, Kind kind) {
  const auto it = entries_.find({conn, kind});
  if (it == entries_.end()) return std::nullopt;
  OpenEntry e = std::move(it->second);
  entries_.erase(it);
  stop(e);
  return e;
}

std::optional<OpenEntry> Opens::finish(std::uint64_t conn, Kind kind, std::uint64_t serial) {
  // A late result of serial 4 must not end serial 5, which now holds the same key.
  if (!entry(conn, kind, serial)) return std::nullopt;
  return cancel(conn, kind);
}

OpenEntry* Opens::entry(std::uint64_t conn, Kind kind, std::uint64_t serial) {
  const auto it = entries_.find({conn, kind});
  if (it == entries_.end() || it->second.serial != serial) return nullptr;
  return &it->second;
}

std::optional<std::pair<std::uint64_t, Kind>> Opens::locate(std::uint64_t serial) const {
  for (const auto& [key, e] : entries_) {
    if (e.serial == serial) return key;
  }
  return std::nullopt;
}

std::optional<OpenClock::duration> Opens::wait(OpenClock::time_point now) const {
  std::optional<OpenClock::duration> best;
  for (const auto& [key, e] : entries_) {
    const auto left = e.deadline <= now ? OpenClock::duration::zero() : e.deadline - now;
    if (!best || left < *best) best = left;
  }
  return best;
}

std::vector<Expired> Opens::expired(OpenClock::time_point now) {
  std::vector<Expired> out;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    Expired x{it->first.first, it->first.second, std::move(it->second)};
    // The token is reached through x, since the map's entry was just moved from.
    stop(x.entry);
    out.push_back(std::move(x));
    it = entries_.erase(it);
  }
  return out;
}

void Opens::left(std::uint64_t conn) {
  // Kind::files has the lowest value, so this finds the connection's first entry of any kind.
  for (auto it = entries_.lower_bound({conn, Kind::files}); it != entries_.end() && it->first.first == conn;) {
    stop(it->second);
    it = entries_.erase(it);
  }
}

}  // namespace brelk::search
