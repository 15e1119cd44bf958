/*
 * Holds what the feed knows of asks, watches and cached results, and sends nothing itself: asks
 * that become complete are handed back for the caller to answer. An ask's entries are filled by
 * ticket or by a test the caller gives, each through a maker that sees the ask's scope, and the
 * ask leaves the list with its last result.
 */
#include "daemon/projects/feed.hpp"

#include <algorithm>

#include "protocol/record.hpp"

namespace brelk::daemon::projects::feed {

SessionChanges unavailable(changes::Unavailable reason) {
  return SessionChanges{changes::ChangesUnavailable{reason, std::nullopt}};
}

bool Ask::complete() const {
  // An ask without entries counts as complete, so a project with no folders is answered at once
  // with an empty array.
  return std::all_of(entries.begin(), entries.end(), [](const AskEntry& e) { return e.result.has_value(); });
}

json::Value Ask::reply() const {
  json::Value out = json::Value::array();
  for (const auto& e : entries) {
    if (!e.result) continue;
    changes::FolderChanges fc{e.unit.folder, e.unit.name, e.unit.repo, *e.result};
    out.push_back(record::to_value(fc));
  }
  return out;
}

std::vector<Ask> Changes::fill(const std::function<bool(const AskEntry&)>& pick, const Maker& make) {
  std::vector<Ask> done;
  std::vector<Ask> kept;
  for (auto& ask : asks) {
    for (auto& e : ask.entries) {
      // An entry that has a result keeps it: a later read cannot overwrite the first answer.
      if (!e.result && pick(e)) e.result = make(ask.scope);
    }
    if (ask.complete()) {
      done.push_back(std::move(ask));
    } else {
      kept.push_back(std::move(ask));
    }
  }
  asks = std::move(kept);
  return done;
}

std::vector<Ask> Changes::settle(std::uint64_t ticket, const std::optional<UnitKey>& unit, const Maker& make) {
  return fill(
      [&](const AskEntry& e) { return e.ticket == ticket && (!unit || e.unit.key() == *unit); }, make);
}

bool Changes::wants_path(const std::string& path) const {
  for (const auto& [conn, w] : watches) {
    for (const auto& u : w.units) {
      if (u.path == path) return true;
    }
  }
  for (const auto& ask : asks) {
    for (const auto& e : ask.entries) {
      // An entry with a ticket already has its read, so it does not ask for another.
      if (e.unit.path == path && !e.ticket && !e.result) return true;
    }
  }
  return false;
}

void Changes::drop_conn(std::uint64_t conn) {
  watches.erase(conn);
  brief_watchers.erase(conn);
  std::erase_if(asks, [&](const Ask& a) { return a.conn == conn; });
}

const SessionChanges* Changes::result_of(const UnitKey& key) const {
  auto it = results.find(key);
  return it == results.end() ? nullptr : &it->second.changes;
}

std::set<ProjectId> Changes::watched_by(const std::function<bool(std::uint64_t)>& filter) const {
  std::set<ProjectId> out;
  for (const auto& [conn, w] : watches) {
    if (filter(conn)) out.insert(w.project);
  }
  return out;
}

void Changes::forget_path(const std::string& path) {
  std::erase_if(results, [&](const auto& kv) { return kv.second.path == path; });
}

}  // namespace brelk::daemon::projects::feed
