// The path mask: include and exclude sets of globs, and each refusal.
#include "daemon/search/mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::search {
namespace {

TEST(Mask, KeepsAndDrops) {
  struct Case {
    std::string mask;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  };
  const std::vector<Case> cases = {
      {"*.md", {"x.md", "docs/x.md", "a/b/c.md"}, {"x.mdx", "md", "docs/x.md/y"}},
      {"docs/*.md", {"docs/x.md"}, {"docs/sub/x.md", "x.md", "a/docs/x.md"}},
      {"*.rs, !target/**", {"src/main.rs", "a/target/x.rs"}, {"target/x.rs", "target/a/b.rs", "x.c"}},
      {"!*.min.js", {"a.js", "x/y.txt"}, {"a.min.js", "x/b.min.js"}},
      {" , ,  ", {"anything", "a/b"}, {}},
      {"{a,b}/*.md, !**/draft*", {"a/x.md", "b/y.md"}, {"c/x.md", "a/draft1.md", "draft.md"}},
      {"**/gen/*.h", {"gen/x.h", "a/b/gen/x.h"}, {"agen/x.h", "gen/a/x.h"}},
      {"a/**/b", {"a/b", "a/x/b", "a/x/y/b"}, {"ab", "a/xb"}},
      {"?.txt", {"a.txt"}, {"ab.txt", ".txt"}},
      {"[a-c]*.py, [!x]y", {"apple.py", "zy"}, {"dog.py", "xy"}},
      {"\\*.c", {"*.c"}, {"a.c"}},
      {"*.{c,h}", {"a.c", "b.h"}, {"a.cc", "a."}},
      {"*.C", {"x.C"}, {"x.c"}},  // case-sensitive
      {"\xC3\xA9t\xC3\xA9.*", {"\xC3\xA9t\xC3\xA9.txt"}, {"ete.txt"}},
  };
  for (const Case& c : cases) {
    auto m = Mask::compile(c.mask);
    // Stops the test at a mask that fails to compile, as the checks below dereference the result.
    ASSERT_TRUE(m.has_value()) << c.mask << ": " << m.error().message;
    for (const auto& p : c.kept) EXPECT_TRUE(m->keeps(p)) << c.mask << " should keep " << p;
    for (const auto& p : c.dropped) EXPECT_FALSE(m->keeps(p)) << c.mask << " should drop " << p;
  }
}

TEST(Mask, Refusals) {
  std::string many;
  // Gives a0 to a32, one pattern too many in only 122 bytes, so the length limit can't be what
  // refuses it.
  for (int k = 0; k < 33; ++k) many += "a" + std::to_string(k) + ",";
  // One bad pattern refuses the whole mask, even after a good one, as in "*.c, !  ".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(513, 'a'), "the mask is over 512 bytes"},
      {many, "the mask holds more than 32 patterns"},
      {"!", "a pattern is empty after the !"},
      {"*.c, !  ", "a pattern is empty after the !"},
      {"[ab", "unclosed character class; missing ']'"},
      {"a**", "invalid use of **; must be one path component"},
      {"**b/c", "invalid use of **; must be one path component"},
      {"{a,b", "unclosed alternate group; missing '}'"},
      {"a}", "unopened alternate group; missing '{'"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a\\", "dangling '\\'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
  };
  for (const auto& [mask, message] : cases) {
    auto m = Mask::compile(mask);
    ASSERT_FALSE(m.has_value()) << mask;
    EXPECT_EQ(m.error().field, "mask");
    EXPECT_EQ(m.error().message, message) << mask;
    EXPECT_FALSE(m.error().at.has_value());
  }
  // Exactly at the limits.
  EXPECT_TRUE(Mask::compile(std::string(512, 'a')));
  // The trailing comma leaves an empty piece after a31, which must not count as a 33rd pattern.
  std::string thirty_two;
  for (int k = 0; k < 32; ++k) thirty_two += "a" + std::to_string(k) + ",";
  EXPECT_TRUE(Mask::compile(thirty_two));
}

}  // namespace
}  // namespace brelk::search
