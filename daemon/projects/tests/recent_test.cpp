// Recent selections: order, the cap, the record's text and its reading at start.
#include <gtest/gtest.h>

#include "daemon/projects/recent.hpp"

namespace brelk::daemon::projects {
namespace {

// Ids 9 and 10 share the time 100, so the expected order 2, 10, 9 settles two rules at once: the
// latest time comes first, and on a tie the higher id does.
TEST(Recent, OrderCapAndBody) {
  Recent r;
  r.set(9, 100);
  r.set(10, 100);
  r.set(2, 300);
  EXPECT_EQ(r.order(), (std::vector<std::uint64_t>{2, 10, 9}));
  // Ids in numeric order, which text order would not give.
  EXPECT_EQ(r.body(), R"({"at":{"2":300,"9":100,"10":100}})");
  auto back = Recent::parse(r.body());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->times(), r.times());

  Recent big;
  // Ids 1 to 501 get the times 1001 to 1501, then id 501 falls back to time 5. The highest id is
  // now the oldest entry, so a cap that went by id or by order of insertion would drop the wrong
  // one.
  for (std::uint64_t k = 1; k <= 501; ++k) big.set(k, 1000 + k);
  big.set(501, 5);
  big.cap();
  EXPECT_EQ(big.times().size(), 500u);
  EXPECT_FALSE(big.holds(501)) << "the oldest goes";
}

TEST(Recent, ParseRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A repeated key is an error rather than a silent win for the last one, and an id has one
  // spelling only, so "01" is refused although it reads as 1.
  const Case cases[] = {
      {R"({"at":{"1":5},"at":{"2":6}})", "duplicate field `at`"},
      {R"({})", "missing field `at`"},
      {R"({"at":[]})", "the field `at` is not an object"},
      {R"({"at":{"01":5}})", "the key \"01\" is not a project id"},
      {R"({"at":{"x":5}})", "the key \"x\" is not a project id"},
      {R"({"at":{"3":-1}})", "the time of project 3 is not a non-negative integer"},
      {R"({"at":{"3":1.5}})", "the time of project 3 is not a non-negative integer"},
      {R"([1])", "the record is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = Recent::parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Recent, RestoreDropsUnknownProjectsAndRewrites) {
  // Project 4 alone is unknown here, so the first record comes back whole and needs no rewrite.
  auto known = [](std::uint64_t p) { return p != 4; };
  auto same = recent::restore(std::optional<std::string>(R"({"at":{"1":5,"2":6}})"), known);
  EXPECT_EQ(same.recent.order(), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_FALSE(same.rewrite);

  auto dropped = recent::restore(std::optional<std::string>(R"({"at":{"4":9,"1":5}})"), known);
  EXPECT_EQ(dropped.recent.order(), std::vector<std::uint64_t>{1});
  ASSERT_TRUE(dropped.rewrite);
  EXPECT_EQ(*dropped.rewrite, R"({"at":{"1":5}})");

  // An unreadable record gives an empty list but no rewrite, so restore does not ask for the
  // stored text to be replaced.
  auto bad = recent::restore(std::optional<std::string>(R"({"at":{},"at":{}})"), known);
  EXPECT_TRUE(bad.recent.times().empty());
  EXPECT_FALSE(bad.rewrite);
  auto failed = recent::restore(std::unexpected(std::string("disk I/O error")), known);
  EXPECT_TRUE(failed.recent.times().empty());
  auto missing = recent::restore(std::optional<std::string>(), known);
  EXPECT_TRUE(missing.recent.times().empty());
  EXPECT_FALSE(missing.rewrite);
}

}  // namespace
}  // namespace brelk::daemon::projects
