/*
 * Keeps tool windows and reported writes, and derives from them who changed a file at a given
 * time. Starts, ends and reports edit the stored lists; the queries copy out what lies near a
 * time, and decide_author judges such copies without touching stored state. Queries and pruning
 * measure a window by counted_end, so one whose end never came still stops counting at its age
 * bound. Outside writers share the agents' number space from kOutsideKeys up, which is how age_of
 * picks the shorter bound.
 */
#include "daemon/tools/windows.hpp"

#include <algorithm>
#include <set>

namespace brelk::daemon::tools {
namespace {

std::uint64_t age_of(std::int64_t agent) { return agent >= kOutsideKeys ? kOutsideWindowAge : kAgentWindowAge; }

// Times are unsigned, so the smaller is subtracted from the larger: 5 and 8 give 3 in either order
// instead of wrapping.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::uint64_t counted_end(const Window& w) {
  auto bound = w.start + age_of(w.agent);
  // An agent's window started at 0 h counts until 1 h when closed at 1 h, but until 2 h when
  // closed at 3 h or left open.
  return w.end ? std::min(*w.end, bound) : bound;
}

void Windows::start(std::int64_t agent, std::string tool, std::string folder, std::string path,
                    std::uint64_t at, bool background) {
  // A tool call id opens one window: a repeated start moves nothing.
  if (!tool.empty()) {
    for (const auto& w : windows_) {
      if (w.agent == agent && w.tool == tool && !w.end) return;
    }
  }
  // Calls without an id cannot be told apart, so each adds a window; an id whose window has ended
  // may open another.
  windows_.push_back({agent, std::move(tool), std::move(folder), std::move(path), at, std::nullopt, background});
}

void Windows::finish(std::int64_t agent, std::string_view tool, std::uint64_t at) {
  for (auto& w : windows_) {
    // An end time before the start is raised to the start, so no window has a negative length. An
    // empty id ends every open window of this agent that has no id.
    if (w.agent == agent && w.tool == tool && !w.end) w.end = std::max(at, w.start);
  }
}

void Windows::report(std::int64_t agent, std::string folder, std::string path, std::uint64_t at) {
  reports_.push_back({agent, std::move(folder), std::move(path), at});
}

void Windows::stop(std::int64_t agent, std::uint64_t at) {
  for (auto& w : windows_) {
    if (w.agent == agent && !w.end) w.end = std::max(at, w.start);
  }
}

void Windows::close_foreground(std::int64_t agent, std::uint64_t at) {
  for (auto& w : windows_) {
    // Background windows stay open here until finish, stop or their age bound.
    if (w.agent == agent && !w.end && !w.background) w.end = std::max(at, w.start);
  }
}

std::int64_t Windows::outside_agent(std::uint32_t pid, std::string_view folder) {
  auto key = std::pair(pid, std::string(folder));
  auto it = outside_.find(key);
  if (it != outside_.end()) return it->second;
  // Numbers only rise, so a key dropped by prune is never handed to another writer. One pid in two
  // folders gets two keys.
  auto id = next_outside_++;
  outside_.emplace(std::move(key), id);
  return id;
}

bool Windows::holds(std::string_view folder, std::uint64_t at) const {
  return std::any_of(windows_.begin(), windows_.end(), [&](const Window& w) {
    return w.folder == folder && w.start <= at && counted_end(w) >= at;
  });
}

std::vector<Report> Windows::reports_at(std::string_view folder, std::string_view path, std::uint64_t at) const {
  std::vector<Report> out;
  for (const auto& r : reports_) {
    if (r.folder == folder && r.path == path && distance(r.at, at) <= kReportAge) out.push_back(r);
  }
  std::sort(out.begin(), out.end(), [](const Report& a, const Report& b) {
    return a.at != b.at ? a.at < b.at : a.agent < b.agent;
  });
  return out;
}

std::vector<Window> Windows::windows_in(std::string_view folder, std::uint64_t at) const {
  std::vector<Window> out;
  for (const auto& w : windows_) {
    // The slack lets a start recorded just after the change still count: a start at 10.1 s covers
    // a change at 10.0 s.
    if (w.folder != folder || w.start > at + kStartSlack || counted_end(w) < at) continue;
    auto copy = w;
    copy.end = counted_end(w);
    // The bound served only the filter; a window nobody ended goes out without an end.
    if (!w.end && copy.end >= at) copy.end.reset();  // still open at `at`
    out.push_back(std::move(copy));
  }
  std::sort(out.begin(), out.end(), [](const Window& a, const Window& b) {
    return a.start != b.start ? a.start < b.start : a.agent < b.agent;
  });
  return out;
}

void Windows::prune(std::uint64_t now) {
  std::erase_if(reports_, [&](const Report& r) { return r.at + kReportAge < now; });
  // A closed window matters as long as a report would; an open one until its age bound.
  std::erase_if(windows_, [&](const Window& w) {
    auto end = counted_end(w);
    return w.end ? end + kReportAge < now : end < now;
  });
  // This must follow the erasing of windows, or a key whose last window just went would stay until
  // the next prune.
  std::erase_if(outside_, [&](const auto& e) {
    return std::none_of(windows_.begin(), windows_.end(), [&](const Window& w) { return w.agent == e.second; });
  });
}

Author decide_author(std::uint64_t at, const std::vector<Report>& reports, const std::vector<Window>& windows,
                     std::size_t user_shells, std::size_t live_agents) {
  // A set counts agents, not reports, so one agent reporting the same write twice is still a
  // single author.
  std::set<std::int64_t> reporters;
  for (const auto& r : reports) {
    if (distance(r.at, at) <= kReportSpan) reporters.insert(r.agent);
  }
  if (reporters.size() == 1) return {Author::Kind::agent, *reporters.begin()};
  if (reporters.size() > 1) return {Author::Kind::unattributed, 0};
  std::set<std::int64_t> open;
  for (const auto& w : windows) {
    if (w.start <= at + kStartSlack && counted_end(w) >= at) open.insert(w.agent);
  }
  if (open.size() > 1) return {Author::Kind::unattributed, 0};
  if (open.size() == 1) {
    if (user_shells > 0) return {Author::Kind::unattributed, 0};
    return {Author::Kind::agent, *open.begin()};
  }
  return {live_agents > 0 ? Author::Kind::unattributed : Author::Kind::you, 0};
}

}  // namespace brelk::daemon::tools
