#pragma once
// File-name query scoring: a case-insensitive subsequence match of the query, tried on the file
// name first and then on the whole relative path, scored by runs, the boundary before the
// match and the name's length.
//
//   rank::lower(c)          the full lower-case mapping of one character.
//   rank::name_of(path)     the part after the last "/" (the whole path without one).
//   Query::make(text)       the query trimmed of white space, one lower-cased entry per
//                           character, and a byte form when it is all ASCII. Never fails.
//   Query::score(name, path)   the score (higher is better) or none. An empty query scores 1.
//                           Positions and lengths count UTF-16 units. Allocates nothing.
// Score: 40 for one run of matched characters, else 10; +20 when the match starts the text,
// +10 after "-", ".", "/", "_", white space or U+FEFF; a match in the path only counts half;
// then minus the number of runs and minus the name's length / 1000.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelk::search::rank {

std::string lower(char32_t c);
std::string_view name_of(std::string_view path);

class Query {
 public:
  static Query make(std::string_view text);
  std::optional<double> score(std::string_view name, std::string_view path) const;
  std::size_t size() const { return chars_.size(); }

 private:
  struct Match {
    std::size_t start = 0;  // UTF-16 position of the first matched character
    std::size_t runs = 0;
    bool after_boundary = false;  // the unit before `start` is a separator
  };
  std::optional<Match> match(std::string_view text) const;

  std::vector<std::string> chars_;
  std::optional<std::string> ascii_;
};

}  // namespace brelk::search::rank
