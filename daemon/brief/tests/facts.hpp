/*
 * Builds input records from the few values a test cares about and leaves the other fields at their
 * defaults, so a test sets fields such as `said` or `failing` on the result afterwards.
 */
#pragma once
// Small facts for the brief tests: one maker per item record, and line makers that read like
// the expected lines.
#include <optional>
#include <string>
#include <vector>

#include "daemon/brief/input.hpp"
#include "daemon/brief/words.hpp"
#include "protocol/brief.hpp"

namespace brelk::brief::facts {

using input::AgentState;
using input::PullState;

inline input::AgentIn agent(std::string id, std::string title, AgentState state) {
  input::AgentIn a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.state = state;
  return a;
}

inline input::PullIn pull(std::string key, std::string title, PullState state,
                          std::optional<std::string> number = std::nullopt) {
  input::PullIn p;
  p.key = std::move(key);
  p.title = std::move(title);
  p.state = state;
  p.number = std::move(number);
  return p;
}

// A spec made without counts has 0 of 0 tasks; `in_flight` is set on its own and does not follow
// from them.
inline input::SpecIn spec(std::string id, std::string title, bool in_flight,
                          std::uint64_t done = 0, std::uint64_t total = 0) {
  input::SpecIn s;
  s.id = std::move(id);
  s.title = std::move(title);
  s.in_flight = in_flight;
  s.done = done;
  s.total = total;
  return s;
}

inline input::TerminalIn terminal(std::string name, std::optional<std::string> command,
                                  std::int32_t exit) {
  // Filled by position, so the arguments must keep the order of the record's fields.
  return input::TerminalIn{std::move(name), std::move(command), exit};
}

// Returns the maker, not a finished line: the caller adds notes and a target and ends with
// `done()`.
inline words::LineMaker item(std::string text) {
  return words::line(LineKind::item, std::move(text));
}

}  // namespace brelk::brief::facts
