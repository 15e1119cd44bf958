#include "platform/utf8.hpp"

#include <cstdint>

namespace brelk::utf8 {

namespace {

// At `at`: the length of the well-formed sequence there (`whole` true; RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or the length of the maximal ill-formed
// subsequence (`whole` false): the longest prefix of a well-formed sequence, at least one byte.
// Replacing each such subsequence by one U+FFFD is the Unicode recommended practice, so
// "\xE2\x82A" reads as U+FFFD "A", not as two replacements.
struct Step {
  std::size_t length;
  bool whole;
};

Step step_at(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return {1, true};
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
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= s.size()) return {i, false};
    const std::uint8_t b = byte(at + i);
    const std::uint8_t lo = i == 1 ? low : 0x80;
    const std::uint8_t hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {i, false};
  }
  return {length, true};
}

}  // namespace

Decoded decode(std::string_view bytes, std::size_t at) {
  const Step st = step_at(bytes, at);
  if (!st.whole) return {0xFFFD, st.length};
  static constexpr std::uint8_t kLead[] = {0, 0x7F, 0x1F, 0x0F, 0x07};  // value bits of byte 0
  char32_t value = static_cast<std::uint8_t>(bytes[at]) & kLead[st.length];
  for (std::size_t i = 1; i < st.length; ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(bytes[at + i]) & 0x3F);
  }
  return {value, st.length};
}

bool valid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step st = step_at(bytes, at);
    if (!st.whole) return false;
    at += st.length;
  }
  return true;
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step st = step_at(bytes, at);
    if (st.whole) {
      out.append(bytes.substr(at, st.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += st.length;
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

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace brelk::utf8
