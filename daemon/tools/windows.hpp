#pragma once
// Authorship windows: the hub's record of when each agent was using a tool on a folder, of the
// writes agents reported, and of the writers outside the daemon's agents, and the rule that
// gives a changed file its author. One copy, kept in the agents' hub state; every time is
// nanoseconds since the Unix epoch.
//
// Who calls what:
//   start(agent, tool, folder, path, at, background)   the write boundary, on a tool start
//   finish(agent, tool, at)          the write boundary, on a tool end
//   report(agent, folder, path, at)  the write boundary, for each path a tool end wrote
//   stop(agent, at)                  the agent end, and the write boundary on a stop or an end
//   close_foreground(agent, at)      the write boundary, on a stop that clears or compacts
//   outside_agent(pid, folder)       the write boundary, for a hook of no known agent
//   holds(folder, at)                the write boundary's test whether authors must be read
//   reports_at / windows_in          the write boundary, when it decides authors
//   prune(now)                       the write boundary, before it decides authors
//
// Bounds: an agent's window counts for at most 2 h after its start, an outside writer's for at
// most 30 min; a report is kept 30 s. Outside writers get keys of their own, from 2^62 up.
//
//   decide_author(at, reports, windows, user_shells, live_agents)
//     1. the reports within 2 s of `at` (either side): one agent is the author, two or more
//        make it unattributed;
//     2. else the windows that started no later than `at` + 0.2 s and were open at `at`: two
//        or more agents, or one while a user shell works in the folder: unattributed; one: that
//        agent;
//     3. else unattributed when a live agent works in the folder, otherwise "you".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::daemon::tools {

inline constexpr std::uint64_t kSecond = 1'000'000'000;
inline constexpr std::uint64_t kReportSpan = 2 * kSecond;
inline constexpr std::uint64_t kStartSlack = 200'000'000;
inline constexpr std::uint64_t kAgentWindowAge = 2 * 3600 * kSecond;
inline constexpr std::uint64_t kOutsideWindowAge = 30 * 60 * kSecond;
inline constexpr std::uint64_t kReportAge = 30 * kSecond;
inline constexpr std::int64_t kOutsideKeys = std::int64_t{1} << 62;

struct Window {
  std::int64_t agent = 0;
  std::string tool;    // the tool call id ("" when the harness gives none)
  std::string folder;  // the folder's path
  std::string path;    // relative to the folder
  std::uint64_t start = 0;
  std::optional<std::uint64_t> end;
  bool background = false;
  bool operator==(const Window&) const = default;
};

struct Report {
  std::int64_t agent = 0;
  std::string folder;
  std::string path;
  std::uint64_t at = 0;
  bool operator==(const Report&) const = default;
};

struct Author {
  enum class Kind { agent, you, unattributed };
  Kind kind = Kind::you;
  std::int64_t agent = 0;  // with Kind::agent
  bool operator==(const Author&) const = default;
};

class Windows {
 public:
  void start(std::int64_t agent, std::string tool, std::string folder, std::string path,
             std::uint64_t at, bool background = false);
  void finish(std::int64_t agent, std::string_view tool, std::uint64_t at);
  void report(std::int64_t agent, std::string folder, std::string path, std::uint64_t at);
  void stop(std::int64_t agent, std::uint64_t at);
  void close_foreground(std::int64_t agent, std::uint64_t at);
  std::int64_t outside_agent(std::uint32_t pid, std::string_view folder);
  bool holds(std::string_view folder, std::uint64_t at) const;
  // Sorted by time, then agent.
  std::vector<Report> reports_at(std::string_view folder, std::string_view path, std::uint64_t at) const;
  // The windows on the folder that may cover `at`, with their end cut to their age bound;
  // sorted by start, then agent.
  std::vector<Window> windows_in(std::string_view folder, std::uint64_t at) const;
  void prune(std::uint64_t now);

  const std::vector<Window>& all_windows() const { return windows_; }
  const std::vector<Report>& all_reports() const { return reports_; }
  std::size_t outside_keys() const { return outside_.size(); }

 private:
  std::vector<Window> windows_;
  std::vector<Report> reports_;
  std::map<std::pair<std::uint32_t, std::string>, std::int64_t> outside_;
  std::int64_t next_outside_ = kOutsideKeys;
};

// The end a window counts until: its end, cut to its age bound.
std::uint64_t counted_end(const Window& w);
Author decide_author(std::uint64_t at, const std::vector<Report>& reports, const std::vector<Window>& windows,
                     std::size_t user_shells, std::size_t live_agents);

}  // namespace brelk::daemon::tools
