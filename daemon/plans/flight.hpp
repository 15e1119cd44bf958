#pragma once
// The flight summary of a spec: its short title and reason, whether it is in flight, its next
// task, the spec that leads a project's work, and the initiative that several specs share.
//
//   first_heading(text)      the rest of the first "# " line outside fenced blocks.
//   why_sentence(text)       the first sentence of the paragraph under "## Why".
//   clean(text)              one line of at most 120 characters: trailing "#", Markdown links
//                            (label kept), emphasis and code marks, controls and invisible
//                            formatting characters removed, white space collapsed.
//   title(proposal, tasks, fallback)  the first heading of the proposal, else of the task list,
//                            else the proposal's reason; cleaned and without a leading "Change:"
//                            or "Initiative:" (any case); the fallback when that leaves nothing.
//   why(proposal)            the cleaned reason, or none.
//   in_flight(parsed, held, pinned_at, active_at, now)  a spec with work left that is pinned,
//                            held, active within a day (times in seconds), or has a doing row.
//   next_task(parsed, held)  the first unheld doing row, else the first todo row whose waits
//                            are all done or dropped.
//   lead(candidates)         the pinned spec in flight pinned last, else the spec in flight
//                            active last; equal keys go to the later candidate.
//   shared_initiative(parents, specs)  the initiative that covers all the given specs.
//   open_subtasks(parsed, row, held)  the open, unheld rows below `row`.
// Held sets are row indices of the task list (the rows live agents hold).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/plans/tasks.hpp"

namespace brelk::plans {

using Held = std::set<std::size_t>;

std::optional<std::string> first_heading(std::string_view text);
std::optional<std::string> why_sentence(std::string_view text);
std::string clean(std::string_view text);
std::string title(const std::optional<std::string_view>& proposal,
                  const std::optional<std::string_view>& tasks, std::string_view fallback);
std::optional<std::string> why(std::string_view proposal);

constexpr std::int64_t kActiveSeconds = 86'400;

bool in_flight(const Parsed& parsed, const Held& held, std::optional<std::int64_t> pinned_at,
               std::optional<std::int64_t> active_at, std::int64_t now);
std::optional<std::size_t> next_task(const Parsed& parsed, const Held& held);

struct LeadCandidate {
  std::optional<std::int64_t> pinned_at;
  std::optional<std::int64_t> active_at;
  std::int64_t spec = 0;
  bool in_flight = false;
};
std::optional<std::int64_t> lead(const std::vector<LeadCandidate>& candidates);

struct Parent {
  std::set<std::int64_t> children;  // the specs the initiative points to
  std::int64_t id = 0;              // the initiative's own spec
  std::int64_t order = 0;           // smaller first
};
std::optional<std::int64_t> shared_initiative(const std::vector<Parent>& parents,
                                              const std::vector<std::int64_t>& specs);

std::vector<std::size_t> open_subtasks(const Parsed& parsed, std::size_t row, const Held& held);

}  // namespace brelk::plans
