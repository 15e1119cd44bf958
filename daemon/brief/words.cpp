#include "daemon/brief/words.hpp"

#include <fmt/format.h>

namespace brelk::brief::words {

std::string count(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k > 0) out += kJoiner;
    out += list[k];
  }
  return out;
}

}  // namespace brelk::brief::words
