#pragma once
// Forks: whether an agent may be forked, the harness command lines for resumes and forks, the
// name a fork takes and the short-lived reservations of fork names. Hub thread only.
//
//   registry::all()                     the built harnesses in registry order.
//   registry::fits(h, conversation)     the harness is known and its pattern accepts the id.
//   registry::forks(h)                  the harness is known and can fork (asked with "probe").
//   registry::resume_line / fork_line(h, conversation)   the typed command line, or none.
//   fork_of(live)                       none (deleted, or the harness cannot fork), "no" while
//                                       the agent works or waits, "yes" with a valid conversation.
//   fork_name(name, taken)              "<base> fork", "<base> fork 2", ...: at most 80 characters.
//   ForkNames                           a fork name reserved per terminal for 60 s.
//   ForkAsk                             a fork in flight; its name counts as taken.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/agents/live.hpp"
#include "harness/harness.hpp"
#include "protocol/agent.hpp"

namespace brelk::daemon::agents {

namespace registry {
std::vector<const harness::Harness*> all();
bool fits(std::string_view harness, std::string_view conversation);
bool forks(std::string_view harness);
std::optional<std::string> resume_line(std::string_view harness, std::string_view conversation);
std::optional<std::string> fork_line(std::string_view harness, std::string_view conversation);
}  // namespace registry

inline constexpr std::string_view kInTurn = "The agent is in a turn.";
inline constexpr std::size_t kForkNameChars = 80;
inline constexpr auto kForkNameAge = std::chrono::seconds(60);

std::optional<Resume> fork_of(const Live& live);
std::string fork_name(std::string_view name, const std::function<bool(std::string_view)>& taken);

struct ForkNames {
  struct Entry {
    TerminalId terminal;
    std::string name;
    Clock::time_point at;
  };
  std::vector<Entry> entries;

  void insert(const TerminalId& terminal, std::string name, Clock::time_point now);
  // The names still reserved at `now` (older entries are dropped).
  std::vector<std::string> names(Clock::time_point now);
  // The reservation of a terminal, taken off the list.
  std::optional<std::string> take(const TerminalId& terminal, Clock::time_point now);
};

struct ForkAsk {
  std::string name;
  std::int64_t from = -1;  // the agent forked
  ProjectId project;
};
using ForkAsks = std::map<std::pair<std::uint64_t, std::uint64_t>, ForkAsk>;

}  // namespace brelk::daemon::agents
