#include "platform/utf8.hpp"

#include <cstdint>

namespace brelk::utf8 {

namespace {

// Length of the well-formed sequence at `at`, or 0 when it is ill-formed (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t sequence_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  const std::uint8_t b1 = byte(at + 1);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const std::uint8_t b = byte(at + i);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = sequence_at(bytes, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = sequence_at(bytes, at);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes.substr(at, n));
      at += n;
    }
  }
  return out;
}

std::string_view cut(std::string_view bytes, std::size_t limit) {
  if (bytes.size() <= limit) return bytes;
  std::size_t end = limit;
  // Step back over continuation bytes so the cut lands before a lead byte; a character has at
  // most three of them, so a longer run is ill-formed and is cut where it stands.
  for (int back = 0; back < 3 && end > 0; ++back) {
    if ((static_cast<std::uint8_t>(bytes[end]) & 0xC0) != 0x80) return bytes.substr(0, end);
    --end;
  }
  if ((static_cast<std::uint8_t>(bytes[end]) & 0xC0) != 0x80) return bytes.substr(0, end);
  return bytes.substr(0, limit);
}

}  // namespace brelk::utf8
