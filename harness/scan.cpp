#include "harness/scan.hpp"

#include <charconv>
#include <cmath>

#include "platform/utf8.hpp"

namespace brelk::harness::scan {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at pos; -1 when fewer remain or one is not a digit.
long hex4(std::string_view text, std::size_t pos) {
  if (pos + 4 > text.size()) return -1;
  long v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int d = hex_digit(text[pos + i]);
    if (d < 0) return -1;
    // Each digit moves the earlier ones up by four bits: "00e9" ends as 14 * 16 + 9 = 233. Four
    // digits reach at most 65535, so a negative result can only mean failure.
    v = v * 16 + d;
  }
  return v;
}
}  // namespace

// Judges the number alone and leaves what follows it to the caller: "12abc" gives 2, and
// "-1.5e+3," gives 7 when pos is 0.
std::optional<std::size_t> number_end(std::string_view text, std::size_t pos) {
  std::size_t i = pos;
  if (i < text.size() && text[i] == '-') ++i;
  if (i >= text.size() || !digit(text[i])) return std::nullopt;
  if (text[i] == '0') {
    ++i;
    if (i < text.size() && digit(text[i])) return std::nullopt;  // leading zero
  } else {
    while (i < text.size() && digit(text[i])) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || !digit(text[i])) return std::nullopt;
    while (i < text.size() && digit(text[i])) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= text.size() || !digit(text[i])) return std::nullopt;
    while (i < text.size() && digit(text[i])) ++i;
  }
  return i;
}

// The text must not be empty, since its first character is read to choose the signed or unsigned
// form. out is written only when the answer is None.
NumberError number_value(std::string_view number, Json& out) {
  const char* first = number.data();
  const char* last = number.data() + number.size();
  bool integer = number.find_first_of(".eE") == std::string_view::npos;
  // "-0" skips the integer forms because they would lose its sign. An integer that does not fit,
  // such as 18446744073709551616 (2 to the 64th), fails in from_chars and falls through to the
  // double below.
  if (integer && number != "-0") {
    if (number[0] != '-') {
      std::uint64_t u = 0;
      auto r = std::from_chars(first, last, u);
      if (r.ec == std::errc() && r.ptr == last) {
        out = Json(static_cast<unsigned long long>(u));
        return NumberError::None;
      }
    } else {
      std::int64_t s = 0;
      auto r = std::from_chars(first, last, s);
      if (r.ec == std::errc() && r.ptr == last) {
        out = Json(static_cast<long long>(s));
        return NumberError::None;
      }
    }
  }
  double d = 0;
  auto r = std::from_chars(first, last, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars also answers out of range for underflow; a tiny magnitude reads as zero.
    bool tiny = false;
    auto e = number.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-') tiny = true;
    if (!tiny) return NumberError::OutOfRange;
    // The sign is taken from the text, so "-1e-400" becomes -0.0 and "1e-400" becomes 0.0, while
    // "1e400" was refused above.
    d = number[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return NumberError::OutOfRange;
  }
  if (!std::isfinite(d)) return NumberError::NotFinite;
  out = Json(d);
  return NumberError::None;
}

void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }

// pos moves only on success. On failure it stays at the opening quote, and out may already hold
// the part decoded so far.
StringError string(std::string_view text, std::size_t& pos, std::string& out) {
  std::size_t i = pos + 1;
  out.clear();
  while (true) {
    if (i >= text.size()) return StringError::NotClosed;
    // Taken as unsigned so that bytes from 0x80 up, where char is signed, do not count as below
    // 0x20 and get refused as control characters.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      pos = i + 1;
      return StringError::None;
    }
    if (c < 0x20) return StringError::Control;
    if (c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return StringError::BadEscape;
    char e = text[i + 1];
    switch (e) {
      case '"': out += '"'; break;
      case '/': out += '/'; break;
      case '\\': out += '\\'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        long u = hex4(text, i + 2);
        if (u < 0) return StringError::BadEscape;
        // Steps over the backslash, the u and the four digits. This case therefore leaves through
        // continue, past the i += 2 that serves the two-character escapes.
        i += 6;
        if (u >= 0xDC00 && u <= 0xDFFF) return StringError::Invalid;
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u')
            return StringError::Invalid;
          long low = hex4(text, i + 2);
          if (low < 0) return StringError::BadEscape;
          if (low < 0xDC00 || low > 0xDFFF) return StringError::Invalid;
          i += 6;
          append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                               (static_cast<char32_t>(low) - 0xDC00));
        } else {
          append_utf8(out, static_cast<char32_t>(u));
        }
        continue;
      }
      default: return StringError::BadEscape;
    }
    i += 2;
  }
}

// length starts at 1 and grows only after the whole sequence has passed, so after a failure the
// caller tries again at the very next byte.
char32_t decode_utf8(std::string_view text, std::size_t pos, std::size_t& length) {
  length = 1;
  if (pos >= text.size()) return 0xFFFD;
  unsigned char b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return b;
  std::size_t n = 0;
  char32_t c = 0, min = 0;
  // The lead byte fixes the number of continuation bytes, the payload bits and the smallest value
  // that needs this length. C0, C1 and F5 upward can start no valid character and are left out.
  if (b >= 0xC2 && b <= 0xDF) { n = 1; c = b & 0x1F; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 2; c = b & 0x0F; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 3; c = b & 0x07; min = 0x10000; }
  else return 0xFFFD;
  for (std::size_t k = 1; k <= n; ++k) {
    if (pos + k >= text.size()) return 0xFFFD;
    unsigned char t = static_cast<unsigned char>(text[pos + k]);
    if ((t & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (t & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the last code point. E0 80 80, for example,
  // has the right shape but decodes to 0, below its minimum of 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = n + 1;
  return c;
}

bool valid_utf8(std::string_view text) { return utf8::valid(text); }

}  // namespace brelk::harness::scan

namespace brelk::harness::scan {

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    if (!unicode_space(decode_utf8(text, start, len))) break;
    start += len;
  }
  // Going forward avoids decoding backwards: end moves only behind a character that is not a
  // space. For " a b " start is 1 and end goes to 2, then 4, giving "a b"; an all-space text
  // leaves both at its size.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    std::size_t len = 0;
    char32_t c = decode_utf8(text, i, len);
    i += len;
    if (!unicode_space(c)) end = i;
  }
  return text.substr(start, end - start);
}

std::string_view cut_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[n] is the first byte cut off. While it is a continuation byte the cut lies inside a
  // character, so it moves back: "a\xC3\xA9" with limit 2 gives "a".
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    char32_t c = decode_utf8(text, i, len);
    // Compares decoded characters, not bytes: C2 85 is the control U+0085, but a lone 85 byte
    // decodes to U+FFFD and does not count.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    i += len;
  }
  return false;
}

}  // namespace brelk::harness::scan

namespace brelk::harness::scan {

std::string lossy(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace brelk::harness::scan
