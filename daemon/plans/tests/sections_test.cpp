// The section of one task: its notes and the heading section it links to or is numbered by.
#include "daemon/plans/sections.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::plans {
namespace {

const std::string kText =
    "# Plan\n"                                              // 1
    "\n"                                                    // 2
    "## 1. Setup\n"                                         // 3
    "- [ ] 1.1 First, see [notes](design.md#data-model)\n"  // 4
    "  Notes of the first task.\n"                          // 5
    "  - [ ] 1.1a nested subtask\n"                         // 6
    "  - blocked: not shown\n"                              // 7
    "\n"                                                    // 8
    "  ```sh\n"                                             // 9
    "  # not a heading\n"                                   // 10
    "  ```\n"                                               // 11
    "- [ ] 2 Second\n"                                      // 12
    "- [ ] 3 Third [x](#missing)\n"                         // 13
    "  only its own notes\n"                                // 14
    "- [ ] 30 Thirty\n"                                     // 15
    "- [ ] 4 [dup](x.md#data-model-1)\n"                    // 16
    "## Data model\n"                                       // 17
    "\n"                                                    // 18
    "Rows and keys.\n"                                      // 19
    "### Tables\n"                                          // 20
    "Table text.\n"                                         // 21
    "```\n"                                                 // 22
    "## Data model\n"                                       // 23
    "```\n"                                                 // 24
    "## 2. Second part\n"                                   // 25
    "Text of two.\n"                                        // 26
    "##\n"                                                  // 27
    "## Data model\n"                                       // 28
    "Second copy.\n"                                        // 29
    "## 30 Later\n"                                         // 30
    "Thirty text.\n";                                       // 31

std::size_t row_at(const Parsed& p, std::uint32_t line) {
  for (std::size_t i = 0; i < p.tasks.size(); ++i) {
    if (p.tasks[i].line == line) return i;
  }
  ADD_FAILURE() << "no row at line " << line;
  return 0;
}

TEST(Anchor, SlugsAndRepeats) {
  Anchors seen;
  EXPECT_EQ(anchor("Setup", seen), "setup");
  EXPECT_EQ(anchor(" Setup ", seen), "setup-1");
  EXPECT_EQ(anchor("Setup", seen), "setup-2");
  EXPECT_EQ(anchor("1. Data model!", seen), "1-data-model");
  EXPECT_EQ(anchor("\xC3\x89T\xC3\x89 \xC4\xB0stanbul_x-y", seen), "\xC3\xA9t\xC3\xA9-i\xCC\x87stanbul_x-y");
  EXPECT_EQ(anchor("\xCE\xA3\xCE\xA3", seen), "\xCF\x83\xCF\x83");
  EXPECT_EQ(anchor("a\xC2\xA0" "b", seen), "a-b");
  EXPECT_EQ(anchor("`code`?", seen), "code");
}

TEST(SectionOf, LinkNumberAndBody) {
  const Parsed p = parse(kText);
  struct Case {
    std::uint32_t line;
    std::optional<Section> want;
  };
  const std::vector<Case> cases = {
      // The link's anchor wins over the number; nested tasks and properties are left out, the
      // fenced block and its lines are kept; the section runs through its deeper heading and
      // skips the heading inside a fence.
      {4, Section{"  Notes of the first task.\n\n  ```sh\n  # not a heading\n  ```\n\n"
                  "Rows and keys.\n### Tables\nTable text.\n```\n## Data model\n```",
                  5, false}},
      // By number: "2" matches the heading "2. Second part"; the bare "##" ends its section.
      {12, Section{"Text of two.", 26, false}},
      // An anchor no heading has: only the task's own notes, the number is not tried.
      {13, Section{"  only its own notes", 14, false}},
      // "30" matches "30 Later" only.
      {15, Section{"Thirty text.", 31, false}},
      // The second heading of the same text has the numbered anchor.
      {16, Section{"Second copy.", 29, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(section_of(kText, p, row_at(p, c.line)), c.want) << c.line;
  EXPECT_EQ(section_of(kText, p, p.tasks.size()), std::nullopt);
}

TEST(SectionOf, NothingAndCuts) {
  const std::string bare = "- [ ] 9 Alone\n";
  const Parsed p = parse(bare);
  EXPECT_EQ(section_of(bare, p, 0), std::nullopt);
  // A row whose line is past the text (a parse of another text) gives none.
  Parsed other = p;
  other.tasks[0].line = 5;
  EXPECT_EQ(section_of(bare, other, 0), std::nullopt);
  other.tasks[0].line = 0;
  EXPECT_EQ(section_of(bare, other, 0), std::nullopt);

  // 70,000 bytes of short lines: cut at a line end within the bound.
  std::string big = "- [ ] 1 Big\n";
  for (int i = 0; i < 7000; ++i) big += "  line 0123\n";  // 12 bytes each
  const Parsed b = parse(big);
  const auto s = section_of(big, b, 0);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->cut);
  EXPECT_LE(s->text.size(), kMaxSectionBytes);
  EXPECT_GT(s->text.size(), kMaxSectionBytes - 12);
  EXPECT_TRUE(s->text.ends_with("line 0123"));

  // One long line of multi-byte text: cut at a character boundary.
  std::string wide = "- [ ] 1 Wide\n  ";
  for (int i = 0; i < 30000; ++i) wide += "\xE2\x82\xAC";
  const auto w = section_of(wide, parse(wide), 0);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->cut);
  EXPECT_EQ(w->text.size(), 65'534u);  // 2 spaces and 21,844 three-byte characters
}

TEST(SectionOf, LineNumbersFollowTheParser) {
  const std::string text = "\xEF\xBB\xBF- [ ] 1 a\r\n  body\r\n";
  const Parsed p = parse(text);
  EXPECT_EQ(section_of(text, p, 0), (Section{"  body", 2, false}));
}

}  // namespace
}  // namespace brelk::plans
