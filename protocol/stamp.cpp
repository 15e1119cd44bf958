#include "protocol/stamp.hpp"

#include <algorithm>

namespace brelk {

std::string Stamp::mtime_text(std::int64_t seconds, std::int64_t nanoseconds) {
  __extension__ using Wide = __int128;
  const Wide total = static_cast<Wide>(seconds) * 1'000'000'000 + nanoseconds;
  // Digits of the magnitude, taken from a negative value so that no value overflows.
  Wide rest = total > 0 ? -total : total;
  std::string out;
  do {
    out += static_cast<char>('0' - static_cast<int>(rest % 10));
    rest /= 10;
  } while (rest != 0);
  if (total < 0) out += '-';
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace brelk
