// The words a thread's state and turn are stored under in state.db, both ways.
#include "daemon/review/words.hpp"

#include <gtest/gtest.h>

namespace brelk::review {
namespace {

// Both directions run over one table, so a word that is stored but not read back as the same value
// fails here.
TEST(Words, EveryStateAndTurnHasItsStoredWordAndBack) {
  const std::pair<State, std::string_view> states[] = {
      {State::pending, "pending"}, {State::open, "open"}, {State::fixed, "fixed"}, {State::resolved, "resolved"}};
  for (const auto& [s, w] : states) {
    EXPECT_EQ(state_word(s), w);
    EXPECT_EQ(state_of_word(w), s) << w;
  }
  const std::pair<Turn, std::string_view> turns[] = {
      {Turn::you, "you"}, {Turn::agent, "agent"}, {Turn::reviewer, "reviewer"}};
  for (const auto& [t, w] : turns) {
    EXPECT_EQ(turn_word(t), w);
    EXPECT_EQ(turn_of_word(w), t) << w;
  }
}

// One list serves both lookups, so its words must belong to neither enum: "Open" and "open " show
// that case and a trailing space count, "agents" that a known beginning is not enough.
TEST(Words, AWordThisBuildDoesNotKnowHasNoValue) {
  for (const std::string_view w : {"", "held", "Open", "open ", "agents"}) {
    EXPECT_FALSE(state_of_word(w)) << w;
    EXPECT_FALSE(turn_of_word(w)) << w;
  }
}

}  // namespace
}  // namespace brelk::review
