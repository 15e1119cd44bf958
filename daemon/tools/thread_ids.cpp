/*
 * Converts row numbers to prefixed base-32 ids and back. The encoder collects digits from the low
 * end and reverses them. The decoder checks the prefix, adds up the digits and encodes the sum
 * again, so the encoder alone defines which spelling is accepted.
 */
#include "daemon/tools/thread_ids.hpp"

#include <algorithm>
#include <limits>

namespace brelk::daemon::tools::id {

namespace {

constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kMinDigits = 6;

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return 26 + (c - '2');
  return -1;
}

}  // namespace

std::string_view prefix(Kind k) { return k == Kind::thread ? kThread : kComment; }
std::string_view word(Kind k) { return k == Kind::thread ? "thread" : "comment"; }
std::string_view example(Kind k) { return k == Kind::thread ? "t_4k2mfq" : "c_hft6za"; }

std::string encode_with(std::string_view prefix, std::int64_t number) {
  std::string digits;
  auto rest = static_cast<std::uint64_t>(number < 1 ? 0 : number);
  while (rest > 0) {
    digits += kDigits[rest % 32];
    rest /= 32;
  }
  // The string is still reversed here, so the appended a's become leading zeros; 0 gets all six
  // digits this way.
  if (digits.size() < kMinDigits) digits.append(kMinDigits - digits.size(), 'a');
  std::reverse(digits.begin(), digits.end());
  std::string out(prefix);
  out += digits;
  return out;
}

std::expected<std::int64_t, Refused> decode(Kind wanted, std::string_view text) {
  const Kind other = wanted == Kind::thread ? Kind::comment : Kind::thread;
  if (text.starts_with(prefix(other))) return std::unexpected(Refused::other_kind);
  if (!text.starts_with(prefix(wanted))) return std::unexpected(Refused::not_an_id);
  const std::string_view digits = text.substr(prefix(wanted).size());
  if (digits.size() < kMinDigits) return std::unexpected(Refused::not_an_id);
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : digits) {
    const int d = digit_value(c);
    // Testing before the step avoids signed overflow: value * 32 + d stays within kMax exactly
    // when value is at most (kMax - d) / 32.
    if (d < 0 || value > (kMax - d) / 32) return std::unexpected(Refused::not_an_id);
    value = value * 32 + d;
  }
  if (encode_with(prefix(wanted), value) != text) return std::unexpected(Refused::not_an_id);
  return value;
}

}  // namespace brelk::daemon::tools::id
