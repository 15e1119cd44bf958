#pragma once
// The front end of user regular expressions: it reads a query in the search dialect (character
// classes, repetition, alternation, groups, inline flags, Unicode classes; no back-references, no
// look-around) to find its faults with the dialect's own texts and the byte offset of each, and
// writes the expression that the matching engine (RE2) is given.
//
//   regex_front::translate(query)   the engine's expression, or the fault. The translation keeps
//                                   the dialect's meaning where the engine differs: \d, \w and \s
//                                   (and their negations outside classes) stand for the Unicode
//                                   sets, \u and \U escapes become \x{..}, (?<name>..) becomes
//                                   (?P<name>..).
//   regex_front::required(query)    characters that every match of a valid query holds in a row,
//                                   as they stand (case-sensitive): the longest run of single
//                                   characters outside groups that no repetition may leave out;
//                                   empty when the query has a top-level '|', an inline i or x
//                                   flag, or no such character.
//   regex_front::kNestLimit         groups and bracketed classes nest at most this deep.
// A fault's `at` is its byte offset in the query, or none ("nested too deeply" has none).
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::search::regex_front {

inline constexpr std::size_t kNestLimit = 64;

struct Fault {
  std::string message;
  std::optional<std::size_t> at;  // byte offset in the query
};

std::expected<std::string, Fault> translate(std::string_view query);
std::string required(std::string_view query);

}  // namespace brelk::search::regex_front
