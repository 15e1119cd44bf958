#include "files/found_search.hpp"

#include <gtest/gtest.h>

#include "files/tests/support.hpp"

namespace brelk::folders {
namespace {

TEST(FoundSearchTest, FindsRepositoriesToDepthThreeAndSkipsWhatItMustNot) {
  test::TempDir d;
  const auto& r = d.path;
  test::make_repo(r / "b");
  test::make_repo(r / "A");
  test::make_repo(r / "x/y/z");          // depth 3: found
  test::make_repo(r / "x/y/z2/deep");    // depth 4: not found
  test::make_repo(r / "b/inner");        // inside a repository: not found
  test::make_repo(r / "node_modules/n"); // not found
  test::make_repo(r / ".hidden/h");      // not found
  fs::create_directory_symlink(r / "A", r / "link");  // links are not followed
  auto s = search(r, std::nullopt, Limits{}, nullptr);
  EXPECT_EQ(s.found, (std::vector<std::string>{"A", "b", "x/y/z"}));
  EXPECT_TRUE(s.cut.empty());
  EXPECT_FALSE(s.incomplete);
  // The kept count moves the rest to cut.
  Limits two;
  two.kept = 2;
  auto c = search(r, std::nullopt, two, nullptr);
  EXPECT_EQ(c.found, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(c.cut, std::vector<std::string>{"x/y/z"});
  // A folder limit stops the search and marks it incomplete.
  Limits one;
  one.max_folders = 1;
  EXPECT_TRUE(search(r, std::nullopt, one, nullptr).incomplete);
  // A start path examines only that child.
  EXPECT_EQ(search(r, std::string("x/y"), Limits{}, nullptr).found, std::vector<std::string>{"x/y/z"});
  EXPECT_TRUE(is_repository(r, "b", nullptr));
  EXPECT_FALSE(is_repository(r, "x", nullptr));
  EXPECT_FALSE(within(r, "a/b/c/d", nullptr, true));
  EXPECT_FALSE(within(r, "node_modules/x", nullptr, true));
  EXPECT_TRUE(within(r, "a/b/c", nullptr, true));
}

TEST(FoundSearchTest, FoundSetKeepsOrderCapAndOwners) {
  FoundSet s;
  s.cap = 2;
  EXPECT_TRUE(s.merge({"b", "a/x", "C"}));
  EXPECT_EQ(s.shown, (std::vector<std::string>{"b", "C"}));
  EXPECT_EQ(s.hidden, std::set<std::string>{"a/x"});
  EXPECT_FALSE(s.merge({"b"}));
  EXPECT_TRUE(s.merge({"a"}));  // comes before "C": C moves to hidden
  EXPECT_EQ(s.shown, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.remove("a"), 2);
  EXPECT_EQ(s.remove("C"), 1);
  EXPECT_EQ(s.remove("none"), 0);
  View v{{"a", "a/b"}, 0, false};
  EXPECT_EQ(v.owner("a/b/c"), std::optional<std::string>("a/b"));
  EXPECT_EQ(v.owner("ab"), std::nullopt);
  EXPECT_TRUE(s.holds_below("b/q"));
  EXPECT_TRUE(order("z", "a/b"));
}

}  // namespace
}  // namespace brelk::folders
