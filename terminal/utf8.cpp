/*
 * Writes code points as UTF-8, reads them back and shortens text without splitting a character.
 */
#include "terminal/utf8.hpp"

namespace brelk::terminal::utf8 {

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// text[end] is the first byte left out. While it is a continuation byte the cut moves back, so C3
// A9 with a max of 1 gives an empty result.
std::string_view cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// pos must be inside the text and on a lead byte. E2 82 AC gives 2, then 130, then 0x20AC, and
// returns 3.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& c) {
  unsigned char b = static_cast<unsigned char>(text[pos]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  // A sequence cut off by the end of the text is shortened, so the loop stays within it.
  if (pos + len > text.size()) len = text.size() - pos;
  char32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) v = (v << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  c = v;
  return len;
}

}  // namespace brelk::terminal::utf8
