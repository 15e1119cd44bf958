// The size history of a terminal's output: which marks a resize adds, replaces or drops.
#include "daemon/terminals/sizes.hpp"

#include <gtest/gtest.h>

namespace brelk::daemon::terminals {
namespace {

using control::SizeMark;

// Runs note_size through tables of resizes and checks its return value and the marks it edits in
// place, then checks the limit on marks and what kept_sizes selects. A mark holds an output offset
// and the size in force from there. Steps of a case work on the marks the step before left, so
// their order counts.
struct Step {
  std::uint64_t at;
  std::uint16_t cols;
  std::uint16_t rows;
  std::optional<std::uint64_t> oldest;
  bool changed;
};

struct Case {
  const char* name;
  std::vector<SizeMark> start;
  std::vector<Step> steps;
  std::vector<SizeMark> end;
};

TEST(SizeHistory, ResizesAddReplaceOrDropMarks) {
  const std::vector<Case> cases = {
      {"a new size after output adds a mark at the offset",
       {{0, 80, 24}}, {{120, 100, 30, 0, true}}, {{0, 80, 24}, {120, 100, 30}}},
      {"the same size adds nothing",
       {{0, 80, 24}}, {{120, 80, 24, 0, false}}, {{0, 80, 24}}},
      {"sizes with no byte between them are one mark",
       {{0, 80, 24}}, {{50, 100, 30, 0, true}, {50, 90, 30, 0, true}}, {{0, 80, 24}, {50, 90, 30}}},
      {"back to the size before, with no byte between, is no mark at all",
       {{0, 80, 24}}, {{50, 100, 30, 0, true}, {50, 80, 24, 0, true}}, {{0, 80, 24}}},
      {"a mark whose bytes left the scrollback goes; the one in force at the oldest byte stays",
       {{0, 80, 24}, {100, 90, 24}, {200, 70, 24}}, {{300, 60, 24, 250, true}},
       {{200, 70, 24}, {300, 60, 24}}},
      {"a cleared scrollback keeps only the size in force",
       {{0, 80, 24}, {100, 90, 24}}, {{400, 60, 24, 400, true}}, {{400, 60, 24}}},
  };
  for (const auto& c : cases) {
    auto marks = c.start;
    for (const auto& s : c.steps) {
      // The result tells whether the size changed, not whether a mark was added: going back to
      // 80x24 at offset 50 removes a mark and still gives true.
      EXPECT_EQ(note_size(marks, s.at, s.cols, s.rows, s.oldest), s.changed) << c.name;
    }
    EXPECT_EQ(marks, c.end) << c.name;
  }
}

TEST(SizeHistory, KeepsAtMostItsLimitAndTheKeptOutputsMarks) {
  std::vector<SizeMark> marks{{0, 80, 24}};
  // The width alternates between 100 and 90, so no resize repeats the size before it. With the
  // start mark that makes kSizeMarks + 11 marks, and the oldest offset 0 lets none expire, so the
  // limit alone drops them.
  for (std::uint64_t i = 1; i <= kSizeMarks + 10; ++i) {
    note_size(marks, i * 10, static_cast<std::uint16_t>(i % 2 ? 100 : 90), 24, 0);
  }
  ASSERT_EQ(marks.size(), kSizeMarks);
  EXPECT_EQ(marks.back().offset, (kSizeMarks + 10) * 10);
  // What a window is given: from the mark in force at the oldest kept byte on.
  const std::vector<SizeMark> three{{0, 80, 24}, {100, 90, 24}, {200, 70, 24}};
  EXPECT_EQ(kept_sizes(three, 150), (std::vector<SizeMark>{{100, 90, 24}, {200, 70, 24}}));
  EXPECT_EQ(kept_sizes(three, 100), (std::vector<SizeMark>{{100, 90, 24}, {200, 70, 24}}));
  EXPECT_EQ(kept_sizes(three, std::nullopt), three);
}

}  // namespace
}  // namespace brelk::daemon::terminals
