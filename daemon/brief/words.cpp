/*
 * Formats counts, progress and exit notes into new strings, without shared state.
 */
#include "daemon/brief/words.hpp"

#include <fmt/format.h>

namespace brelk::brief::words {

std::string count(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    // Only later items get a joiner, so an empty list gives an empty string.
    if (k > 0) out += kJoiner;
    out += list[k];
  }
  return out;
}

std::string tasks_done(std::uint64_t done, std::uint64_t total) {
  return fmt::format("{} of {} tasks done", done, total);
}

// The name goes in unchanged; a negative status keeps its sign ("exit -1").
std::vector<std::string> ran_in(std::string_view name, std::int32_t exit) {
  return {fmt::format("in {}", name), fmt::format("exit {}", exit)};
}

}  // namespace brelk::brief::words
