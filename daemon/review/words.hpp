#pragma once
// The stored words of a review thread's state and of whose turn it is (the thread tables keep
// them as text; the author of a comment is a turn word too).
//
//   state_word(s) / turn_word(t)           the word stored for a value
//   state_of_word(w) / turn_of_word(w)     the value of a stored word, none for a word this
//                                          build does not know
#include <optional>
#include <string_view>

#include "daemon/review/rules.hpp"

namespace brelk::review {

std::string_view state_word(State s);
std::string_view turn_word(Turn t);
std::optional<State> state_of_word(std::string_view word);
std::optional<Turn> turn_of_word(std::string_view word);

}  // namespace brelk::review
