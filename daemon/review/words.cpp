/*
 * Turns review states and turns into stored words with a switch each, and back by trying the
 * listed values through that same switch, so both directions share one spelling.
 */
#include "daemon/review/words.hpp"

namespace brelk::review {

std::string_view state_word(State s) {
  switch (s) {
    case State::pending: return "pending";
    case State::open: return "open";
    case State::fixed: return "fixed";
    case State::resolved: return "resolved";
  }
  // Reached only for a value with no case above, such as an enumerator added without one.
  return "open";
}

std::string_view turn_word(Turn t) {
  switch (t) {
    case Turn::you: return "you";
    case Turn::agent: return "agent";
    case Turn::reviewer: return "reviewer";
  }
  return "you";
}

std::optional<State> state_of_word(std::string_view word) {
  for (const State s : {State::pending, State::open, State::fixed, State::resolved}) {
    if (state_word(s) == word) return s;
  }
  return std::nullopt;
}

std::optional<Turn> turn_of_word(std::string_view word) {
  for (const Turn t : {Turn::you, Turn::agent, Turn::reviewer}) {
    if (turn_word(t) == word) return t;
  }
  return std::nullopt;
}

}  // namespace brelk::review
