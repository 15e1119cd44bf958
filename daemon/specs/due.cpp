/*
 * Folds bursts of change notices into few rereads per link, and decides by plain string comparison
 * which changed paths concern a spec. Marks wait in one map and past reread times in another;
 * ready_at combines the two. Both wait and take_ready go through it, so a timer set from wait
 * finds its link ready. The maps have no lock, so calls on one object must not overlap.
 */
#include "daemon/specs/due.hpp"

#include <algorithm>

namespace brelk::specs {

namespace {

std::string_view trimmed(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

bool inside(std::string_view path, std::string_view folder) {
  // The size test keeps the index in range, and the slash test keeps "a/bc" from counting as
  // inside "a/b". Equal paths are not inside each other.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

void Due::mark(std::int64_t link, DueClock::time_point now) {
  // An existing mark keeps its first time, so steady changes cannot push the reread past kLongest.
  auto [it, inserted] = marks_.try_emplace(link, Mark{now, now});
  if (!inserted) it->second.last = now;
}

void Due::mark_now(std::int64_t link, DueClock::time_point now) {
  marks_.insert_or_assign(link, Mark{now - kLongest, now - kQuiet});
}

void Due::restore_mark(std::int64_t link, Mark mark) { marks_.try_emplace(link, mark); }

std::optional<Mark> Due::take_mark(std::int64_t link) {
  auto it = marks_.find(link);
  if (it == marks_.end()) return std::nullopt;
  Mark m = it->second;
  marks_.erase(it);
  return m;
}

void Due::forget(std::int64_t link) {
  marks_.erase(link);
  history_.erase(link);
}

DueClock::time_point Due::ready_at(std::int64_t link, const Mark& mark) const {
  // With first at 0 ms and last at 900 ms this is min(1150, 1000) = 1000 ms.
  auto at = std::min(mark.last + kQuiet, mark.first + kLongest);
  auto h = history_.find(link);
  if (h != history_.end() && h->second.size() >= kPerWindow) {
    // After rereads at 0, 300, 600 and 900 ms, a mark ready at 950 ms waits until 1000 ms.
    at = std::max(at, h->second[h->second.size() - kPerWindow] + kWindow);
  }
  return at;
}

std::optional<DueClock::duration> Due::wait(DueClock::time_point now) const {
  std::optional<DueClock::duration> best;
  for (const auto& [link, mark] : marks_) {
    const auto at = ready_at(link, mark);
    const DueClock::duration left = at <= now ? DueClock::duration::zero() : at - now;
    if (!best || left < *best) best = left;
  }
  return best;
}

std::vector<std::int64_t> Due::take_ready(DueClock::time_point now) {
  std::vector<std::int64_t> ready;
  for (const auto& [link, mark] : marks_) {
    if (now >= ready_at(link, mark)) ready.push_back(link);
  }
  // Erasing happens in a second pass because it would invalidate the iterator of the loop above.
  for (auto link : ready) {
    marks_.erase(link);
    auto& h = history_[link];
    // Pushing now first means the trimming loop stops at it at the latest and never empties the
    // deque.
    h.push_back(now);
    while (now - h.front() >= kWindow) h.pop_front();
  }
  return ready;
}

std::optional<std::string_view> changes_top(std::string_view path) {
  if (path.starts_with("openspec/changes/")) return std::string_view("openspec");
  if (path.starts_with("openspec-initiative/changes/")) return std::string_view("openspec-initiative");
  return std::nullopt;
}

bool is_index_path(std::string_view path) {
  path = trimmed(path);
  const auto slash = path.rfind('/');
  const auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == "index" || last == "index.lock";
}

std::vector<std::string> held_paths(std::string_view spec) {
  spec = trimmed(spec);
  std::vector<std::string> out;
  if (spec.empty()) return out;
  for (std::string_view at = spec;;) {
    if (!at.empty()) out.emplace_back(at);
    const auto slash = at.rfind('/');
    if (slash == std::string_view::npos) break;
    at = at.substr(0, slash);
  }
  if (auto top = changes_top(spec)) out.push_back(std::string(*top) + "/changes/archive");
  return out;
}

bool is_due(std::string_view spec, std::string_view changed) {
  if (is_index_path(changed)) return true;
  spec = trimmed(spec);
  changed = trimmed(changed);
  if (changed.empty() || changed == spec) return true;
  if (inside(changed, spec) || inside(spec, changed)) return true;
  const auto top = changes_top(spec);
  if (!top) return false;
  const std::string archive = std::string(*top) + "/changes/archive/";
  const std::string changes = std::string(*top) + "/changes/";
  if (!changed.starts_with(archive) || !spec.starts_with(changes)) return false;
  // For spec "openspec/changes/add-x" and a change below "openspec/changes/archive/7-add-x/",
  // entry is "7-add-x" and tail is "-add-x", so the spec is due. The size test demands something
  // before the dash.
  auto entry = changed.substr(archive.size());
  entry = entry.substr(0, entry.find('/'));
  const std::string tail = "-" + std::string(spec.substr(changes.size()));
  return entry.size() > tail.size() && entry.ends_with(tail);
}

}  // namespace brelk::specs
