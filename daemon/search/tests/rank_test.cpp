// File-name scoring on a few paths: values and orderings.
#include "daemon/search/rank.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelk::search::rank {
namespace {

std::optional<double> score(std::string_view query, std::string_view path) {
  return Query::make(query).score(name_of(path), path);
}

TEST(Rank, Scores) {
  struct Case {
    std::string query, path;
    std::optional<double> score;
  };
  const std::vector<Case> cases = {
      {"main", "src/main.rs", 58.993},
      {"rs", "src/main.rs", 48.993},
      {"ain", "src/main.rs", 38.993},
      {"mrs", "src/main.rs", 27.993},
      {"srcmain", "src/main.rs", 12.993},  // in the path only: half
      {"Main", "src/main.rs", 58.993},
      {"main", "src/Main.rs", 58.993},
      {"  ", "src/main.rs", 1.0},
      {"zz", "src/main.rs", std::nullopt},
      {"abcdefghijkl", "a/b.c", std::nullopt},  // longer than the path
      {"ab", "x/a_xab", 10 + 20 - 2 - 0.005},  // greedy: the first a, two runs
      {"x", "d/a-x", 40 + 10 - 1 - 0.003},
      {"x", "d/a\xE3\x80\x80x", 40 + 10 - 1 - 0.003},  // after an ideographic space
      {"x", "d/\xF0\x9F\x98\x80x", 40 + 0 - 1 - 0.003},  // after a pair: no bonus
      {"\xC3\xA9t\xC3\xA9", "docs/\xC3\x89T\xC3\x89.md", 40 + 20 - 1 - 0.006},
      // İ lower-cases to two characters: only a query İ matches it.
      {"\xC4\xB0", "a/\xC4\xB0x", 40 + 20 - 1 - 0.002},
      {"i\xCC\x87", "a/\xC4\xB0x", std::nullopt},
      {"i", "a/\xC4\xB0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = score(c.query, c.path);
    ASSERT_EQ(got.has_value(), c.score.has_value()) << c.query << " / " << c.path;
    if (got) {
      EXPECT_NEAR(*got, *c.score, 1e-9) << c.query << " / " << c.path;
    }
  }
}

TEST(Rank, Orderings) {
  const auto q = Query::make("main");
  const std::vector<std::string> best_first = {"main.rs", "src/main.rs.bak", "src/domain.rs", "m/a/i/n.txt"};
  std::vector<double> scores;
  for (const auto& p : best_first) scores.push_back(*q.score(name_of(p), p));
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << scores[0] << " " << scores[1] << " "
                                                              << scores[2] << " " << scores[3];
  // Names 1,000 units longer score exactly 1 lower.
  const std::string long_name = "main" + std::string(1'000, 'x');
  EXPECT_NEAR(*q.score("main", "main") - *q.score(long_name, long_name), 1.0, 1e-9);
}

TEST(Rank, AsciiFastPathAgreesWithTheGeneralOne) {
  // The same query once as ASCII and once with a non-ASCII character that never matches.
  for (const std::string path : {"src/main.rs", "a/b_main-x.rs", "Makefile", "x/y/z/mAiN"}) {
    const auto ascii = Query::make("mai").score(name_of(path), path);
    const std::string wide = path + "\xC3\xA9";
    const auto general = Query::make("mai").score(name_of(wide), wide);
    ASSERT_EQ(ascii.has_value(), general.has_value()) << path;
    if (ascii) {
      EXPECT_NEAR(*ascii, *general + 0.001, 1e-9) << path;  // one unit longer name
    }
  }
}

}  // namespace
}  // namespace brelk::search::rank
